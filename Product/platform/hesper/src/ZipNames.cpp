#include "hesper/ZipNames.h"

#include <zlib.h>

#include <cstdint>

#include "hesper/ZipEntries.h"
#include "sys/text.h"

namespace {

constexpr unsigned long kUtf8Flag = 0x800;
constexpr unsigned kUnicodePathField = 0x7075;
constexpr unsigned long kUnixHost = 3;
constexpr unsigned kZip64Field = 0x0001;
constexpr std::uint64_t kZip64Marker = 0xFFFFFFFF;

unsigned Le16(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

std::uint64_t Le64(std::string_view bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Calls f(id, data) for each field of an extra field, to the first that does not fit.
template <typename F>
void ForEachField(std::string_view extra, F f) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const unsigned id = Le16(extra, at);
        const std::size_t size = Le16(extra, at + 2);
        if (at + 4 + size > extra.size()) break;
        f(id, extra.substr(at + 4, size));
        at += 4 + size;
    }
}

// The sizes that a Zip64 field holds for those the record marks with 0xFFFFFFFF, in the
// field's order (uncompressed, then compressed). The system's minizip compares them with
// a 64-bit -1 on this platform and so keeps the marker as the size.
void ApplyZip64Sizes(std::string_view extra, unz_file_info64& info) {
    ForEachField(extra, [&info](unsigned id, std::string_view data) {
        if (id != kZip64Field) return;
        std::size_t at = 0;
        for (ZPOS64_T* size : {&info.uncompressed_size, &info.compressed_size}) {
            if (*size != kZip64Marker) continue;
            if (at + 8 > data.size()) return;
            *size = Le64(data, at);
            at += 8;
        }
    });
}

// The UTF-8 name of a Unicode Path field that stands for this raw name: version 1, the
// CRC-32 of the raw name, the name. Empty when there is none.
std::string_view UnicodePath(std::string_view raw, std::string_view extra) {
    std::string_view found;
    ForEachField(extra, [&](unsigned id, std::string_view data) {
        if (id != kUnicodePathField || data.size() < 5 || data[0] != 1 || !found.empty()) return;
        const std::uint32_t stated = Le16(data, 1) | (static_cast<std::uint32_t>(Le16(data, 3)) << 16);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
        const std::string_view name = data.substr(5);
        if (stated == crc && !name.empty() && IsValidUtf8(name)) found = name;
    });
    return found;
}

}  // namespace

ZipEntryOrigin ZipOriginOf(const unz_file_info64& info) { return ZipEntryOrigin{info.flag, info.version}; }

bool IsValidUtf8(std::string_view bytes) { return sys::WideToUtf8(sys::Utf8ToWide(bytes)) == bytes; }

bool ZipTextReadsAsUtf8(std::string_view bytes, const ZipEntryOrigin& origin) {
    return (origin.flag & kUtf8Flag) != 0 || ((origin.versionMadeBy >> 8) == kUnixHost && IsValidUtf8(bytes));
}

std::wstring ZipTextOf(std::string_view bytes, const ZipEntryOrigin& origin) {
    return ZipTextReadsAsUtf8(bytes, origin) ? sys::Utf8ToWide(bytes) : sys::AnsiToWide(bytes);
}

std::wstring ZipNameOf(std::string_view raw, const ZipEntryOrigin& origin, std::string_view extraField) {
    if ((origin.flag & kUtf8Flag) == 0) {
        if (const std::string_view name = UnicodePath(raw, extraField); !name.empty()) return sys::Utf8ToWide(name);
    }
    return ZipTextOf(raw, origin);
}

std::wstring ZipCurrentEntryName(unzFile zip, unz_file_info64& info, bool* zip64Sizes) {
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return {};
    std::string raw(info.size_filename, '\0');
    std::string extra(info.size_file_extra, '\0');
    if (unzGetCurrentFileInfo64(zip, &info, raw.data(), raw.size(), extra.data(), extra.size(), nullptr, 0) != UNZ_OK)
        return {};
    const bool marked = info.uncompressed_size == kZip64Marker || info.compressed_size == kZip64Marker;
    ApplyZip64Sizes(extra, info);
    if (zip64Sizes != nullptr) *zip64Sizes = marked;
    return ZipNameOf(raw, ZipOriginOf(info), extra);
}
