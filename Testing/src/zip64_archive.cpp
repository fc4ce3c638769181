/*
 * Builds a zip archive in memory from name and content pairs, with every entry stored uncompressed
 * and its sizes carried in Zip64 extra fields. The loop writes each local header and its data into
 * archive while collecting the matching central directory entry in central. The end record then
 * points at the central directory appended after the data.
 */
#include "testing/zip64_archive.h"

#include <cstdint>

namespace corvalo_testing {
namespace {

// Computes the standard reflected CRC-32 bit by bit. (0u - (crc & 1u)) is all ones when the low
// bit is set and zero otherwise, which selects the polynomial XOR without a branch. An empty input
// gives 0.
std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the low bytes of value, least significant first: Put(s, 0x0102, 2) adds 0x02 and then
// 0x01.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string Zip64Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    // A size field holding this value means the real value is in the Zip64 extra field.
    constexpr std::uint32_t kMarked = 0xFFFFFFFFu;
    std::string archive;
    std::string central;
    for (const auto& [name, content] : entries) {
        const std::uint64_t offset = archive.size();
        const std::uint32_t crc = Crc32(content);
        Put(archive, 0x04034b50, 4);
        Put(archive, 45, 2);  // version needed: Zip64
        Put(archive, 0, 2);   // flags
        Put(archive, 0, 2);   // stored
        Put(archive, 0x5A210000, 4);
        Put(archive, crc, 4);
        // The local header marks both sizes, so its extra field carries both sizes as 8 bytes
        // each.
        Put(archive, kMarked, 4);
        Put(archive, kMarked, 4);
        Put(archive, name.size(), 2);
        // 20 bytes of extra field: 4 for the tag and length, plus 16 for the two sizes.
        Put(archive, 20, 2);
        archive += name;
        Put(archive, 0x0001, 2);
        Put(archive, 16, 2);
        Put(archive, content.size(), 8);
        Put(archive, content.size(), 8);
        archive += content;

        Put(central, 0x02014b50, 4);
        Put(central, (3 << 8) | 30, 2);  // made by Unix
        Put(central, 45, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0x5A210000, 4);
        Put(central, crc, 4);
        // The central entry gives the compressed size directly and marks only the uncompressed
        // size, so its extra field holds one 8-byte value, 12 bytes in all.
        Put(central, content.size(), 4);
        Put(central, kMarked, 4);
        Put(central, name.size(), 2);
        Put(central, 12, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        // Unix mode 0100644 is placed in the high 16 bits of the external attributes.
        Put(central, static_cast<std::uint64_t>(0100644) << 16, 4);
        Put(central, offset, 4);
        central += name;
        Put(central, 0x0001, 2);
        Put(central, 8, 2);
        Put(central, content.size(), 8);
    }
    const std::uint64_t centralAt = archive.size();
    archive += central;
    Put(archive, 0x06054b50, 4);
    Put(archive, 0, 4);
    // Entry counts go into 2-byte fields, and the central directory's size and offset into 4-byte
    // fields.
    Put(archive, entries.size(), 2);
    Put(archive, entries.size(), 2);
    Put(archive, central.size(), 4);
    Put(archive, centralAt, 4);
    Put(archive, 0, 2);
    return archive;
}

}  // namespace corvalo_testing
