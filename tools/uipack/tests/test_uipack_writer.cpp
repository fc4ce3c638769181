/*
 * Tests the pack writer directly. BuildPack's layout and name rules are checked against hand-built
 * bytes, and CollectFolder and WritePackFile against real folders made by TempFolder in the system
 * temporary folder. TempFolder removes its folder when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "uipack/uipack_writer.h"

namespace {

// Same little-endian encoding as the writer's, so expected packs can be spelled out by hand.
std::string U32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

class TempFolder {
public:
    // The run's random seed plus the test's name keeps the folders of different tests apart;
    // anything left from an earlier run is removed first.
    TempFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("uipack-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    // Creates missing parent folders, so a nested relative path such as
    // "app/installer/install.htm" works in a fresh folder.
    void Write(const std::string& relative, const std::string& bytes) const {
        auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path path_;
};

TEST(UipackWriter, LaysOutRecordsSortedWithNamesAndDataBackToBack) {
    auto pack = uipack::BuildPack({{"/sdk/b.tis", "BB"}, {"/app/a.htm", "<a>"}, {"/Z", ""}});
    ASSERT_TRUE(pack);
    // "/Z" sorts first (byte order), then "/app/a.htm", then "/sdk/b.tis".
    const std::uint32_t first = 4 + 16 * 3;
    std::string expected = U32(3);
    expected += U32(first) + U32(2) + U32(first + 2) + U32(0);
    expected += U32(first + 2) + U32(10) + U32(first + 12) + U32(3);
    expected += U32(first + 15) + U32(10) + U32(first + 25) + U32(2);
    expected += "/Z/app/a.htm<a>/sdk/b.tisBB";
    EXPECT_EQ(*pack, expected);
}

TEST(UipackWriter, NoFilesGiveACountOfZero) {
    auto pack = uipack::BuildPack({});
    ASSERT_TRUE(pack);
    EXPECT_EQ(*pack, U32(0));
}

TEST(UipackWriter, RefusesNamesTheFormatCannotCarry) {
    const std::vector<std::vector<uipack::PackEntry>> cases = {
        {{"", "x"}},
        {{"/", "x"}},
        {{"app/a.htm", "x"}},
        {{"/app\\a.htm", "x"}},
        {{"/caf\xc3\xa9.htm", "x"}},
        {{"/a\nb", "x"}},
        {{"/same", "1"}, {"/same", "2"}},
    };
    // Each case must fail and give a reason; the last pair fails only as a duplicate, since each
    // name is valid alone.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(uipack::BuildPack(c, &error)) << c.front().name;
        EXPECT_FALSE(error.empty()) << c.front().name;
    }
}

TEST(UipackWriter, CollectsEveryFileBelowTheFolderExceptTheExcluded) {
    TempFolder dir;
    dir.Write("CMakeLists.txt", "cmake");
    dir.Write("app/installer/install.htm", "<html/>");
    dir.Write("sdk/veltui.tis", "lib");
    dir.Write("app/installer/CMakeLists.txt", "kept: only the top one is excluded");
    // Folders with no files must add no entries.
    std::filesystem::create_directories(dir.path() / "empty/sub");

    auto entries = uipack::CollectFolder(dir.path(), {"/CMakeLists.txt"});
    ASSERT_TRUE(entries);
    std::map<std::string, std::string> got;
    // Compared as a map because CollectFolder keeps the listing order, which the test does not
    // fix.
    for (auto& e : *entries) got[e.name] = e.data;
    std::map<std::string, std::string> want = {{"/app/installer/install.htm", "<html/>"},
                                               {"/app/installer/CMakeLists.txt", "kept: only the top one is excluded"},
                                               {"/sdk/veltui.tis", "lib"}};
    EXPECT_EQ(got, want);
}

TEST(UipackWriter, EmptyFolderGivesAnEmptyPackAndMissingFolderAnError) {
    TempFolder dir;
    std::filesystem::create_directories(dir.path() / "pages");
    auto out = dir.path() / "uipack.bin";
    std::string error;
    // An empty folder gives a pack holding only a count of zero, and the rename leaves no ".tmp"
    // file behind.
    ASSERT_TRUE(uipack::WritePackFile(dir.path() / "pages", {}, out, &error)) << error;
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, U32(0));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "uipack.bin.tmp"));

    error.clear();
    // Collecting fails before anything is written, so no output file appears.
    EXPECT_FALSE(uipack::WritePackFile(dir.path() / "missing", {}, dir.path() / "other.bin", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.bin"));
}

}  // namespace
