/*
 * Indexes a packed blob: a little-endian record count, then 16-byte records of name offset, name
 * length, data offset and data length, all pointing into the same blob. Names are stored
 * lowercased, lookups are exact, and GetView returns views into the held copy.
 */
#include "plovis/mem_files.h"

namespace {

// Little-endian: bytes 01 00 00 00 read as 1.
std::uint32_t ReadU32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

bool InsidePack(std::uint64_t offset, std::uint64_t length, std::uint64_t packSize) {
    // Subtracting instead of adding avoids overflow: with size 100, offset 90 and length 20, 20 >
    // 10 fails.
    return offset <= packSize && length <= packSize - offset;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void MemFiles::Init(const std::string& pack) {
    pack_ = pack;
    index_.clear();
    if (pack_.size() < 4) return;
    // A count with the top bit set reads negative and leaves the index empty.
    auto count = static_cast<std::int32_t>(ReadU32(pack_, 0));
    if (count <= 0) return;
    const std::uint64_t size = pack_.size();
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint64_t at = 4 + 16 * static_cast<std::uint64_t>(i);
        // A count larger than the record table: the records that are there still count.
        if (at + 16 > size) break;
        UidatRecord r;
        r.nameOffset = ReadU32(pack_, at);
        r.nameLength = ReadU32(pack_, at + 4);
        r.dataOffset = ReadU32(pack_, at + 8);
        r.dataLength = ReadU32(pack_, at + 12);
        if (!InsidePack(r.nameOffset, r.nameLength, size) || !InsidePack(r.dataOffset, r.dataLength, size)) continue;
        std::string name = pack_.substr(r.nameOffset, r.nameLength);
        for (char& c : name) c = AsciiLower(c);
        // A later record with the same lowercased name replaces an earlier one.
        index_[std::move(name)] = r;
    }
}

std::string_view MemFiles::GetView(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return {};
    return std::string_view(pack_).substr(it->second.dataOffset, it->second.dataLength);
}

std::string MemFiles::Get(const std::string& name) const { return std::string(GetView(name)); }
