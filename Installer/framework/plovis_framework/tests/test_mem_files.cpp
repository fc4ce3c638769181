/*
 * Tests MemFiles, the index over a UI pack. A pack is a 4-byte little-endian file count, then one
 * 16-byte record per file, then the names and data. Each record gives name offset, name length,
 * data offset and data length, with offsets counted from the start of the pack. U32 and Record
 * build packs by hand so that malformed or colliding records can be tested that BuildPack would
 * not write.
 */
#include <gtest/gtest.h>

#include "plovis/mem_files.h"
#include "uipack/uipack_writer.h"

namespace {

std::string U32(std::uint32_t v) {
    std::string s;
    // Little-endian, so 20 becomes the bytes 0x14, 0, 0, 0.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string Record(std::uint32_t nameOff, std::uint32_t nameLen, std::uint32_t dataOff, std::uint32_t dataLen) {
    return U32(nameOff) + U32(nameLen) + U32(dataOff) + U32(dataLen);
}

TEST(MemFiles, IndexesThePackByLowerCasedName) {
    auto pack = uipack::BuildPack({{"/sdk/VeltUI.tis", "lib"}, {"/app/installer/install.htm", "<html>"}});
    ASSERT_TRUE(pack);
    MemFiles files;
    files.Init(*pack);
    EXPECT_EQ(files.Count(), 2u);
    EXPECT_EQ(files.Get("/sdk/veltui.tis"), "lib");
    EXPECT_EQ(files.Get("/app/installer/install.htm"), "<html>");
    // Get compares exactly: callers lower-case.
    EXPECT_EQ(files.Get("/sdk/VeltUI.tis"), "");
    EXPECT_EQ(files.Get("/missing"), "");
}

TEST(MemFiles, PacksWithoutFilesGiveAnEmptyIndex) {
    for (const std::string& pack :
         {std::string(), std::string("\x01\x00", 2), U32(0), U32(0x80000000u) + Record(20, 2, 22, 1) + "/ax"}) {
        MemFiles files;
        files.Init(pack);
        EXPECT_EQ(files.Count(), 0u) << pack.size();
    }
}

TEST(MemFiles, LaterRecordOfANameEqualButForCaseWins) {
    // Written by hand: the writer refuses equal names, but only exact ones.
    std::string pack = U32(2) + Record(36, 2, 38, 5) + Record(43, 2, 45, 4) + "/Aearly/alate";
    MemFiles files;
    files.Init(pack);
    EXPECT_EQ(files.Count(), 1u);
    EXPECT_EQ(files.Get("/a"), "late");
}

TEST(MemFiles, RecordsOutsideThePackAreLeftOut) {
    // 84 is the count plus five 16-byte records, where the names and data begin.
    const std::uint32_t base = 4 + 16 * 5;
    std::string body = "/okDATA";                               // name at base, data at base + 3
    std::string pack = U32(5) + Record(base, 3, base + 3, 4) +  // sound
                       Record(base, 3, base + 3, 5) +           // data one byte past the end
                       Record(base + 7, 1, base, 1) +           // name starts at the end
                       Record(0xFFFFFFF0u, 0x20, base, 1) +     // offset + length overflows 32 bits
                       Record(base, 3, 0xFFFFFFFFu, 0xFFFFFFFFu) + body;
    MemFiles files;
    files.Init(pack);
    EXPECT_EQ(files.Count(), 1u);
    EXPECT_EQ(files.Get("/ok"), "DATA");
}

TEST(MemFiles, ACountBeyondTheRecordTableKeepsTheRecordsThatAreThere) {
    // A count of 1000 with only one record present: its name sits at 20 (4 + 16) and its data at
    // 22.
    std::string pack = U32(1000) + Record(20, 2, 22, 1) + "/ax";
    MemFiles files;
    files.Init(pack);
    EXPECT_EQ(files.Count(), 1u);
    EXPECT_EQ(files.Get("/a"), "x");
}

TEST(MemFiles, InitReplacesTheEarlierIndex) {
    MemFiles files;
    files.Init(*uipack::BuildPack({{"/one", "1"}}));
    files.Init(*uipack::BuildPack({{"/two", "2"}}));
    EXPECT_EQ(files.Get("/one"), "");
    EXPECT_EQ(files.Get("/two"), "2");
}

}  // namespace
