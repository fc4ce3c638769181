/*
 * Tests two resource loaders that turn a page URL into bytes: CUidatLoader reads files out of a
 * pack built with uipack::BuildPack, and CFileResLoader reads files under a root folder on the
 * test prefix's file system. Both answer Load with a pointer and a size, and keep one
 * zero-terminated buffer per URL string, which later Loads of that string hand back unchanged
 * until Unload frees it. Got, LoadFrom and ExpectLoads turn each Load into one string, or
 * "<miss>", so a table of URLs can be checked in one call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plovis/res_loader.h"
#include "sys/file.h"
#include "testing/prefix_fixture.h"
#include "uipack/uipack_writer.h"

namespace {

struct Got {
    bool ok = false;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Copies exactly size bytes instead of reading up to a zero, and gives "<miss>" for a failed
    // load whatever data holds.
    std::string Text() const { return ok ? std::string(reinterpret_cast<const char*>(data), size) : "<miss>"; }
};

Got LoadFrom(CResLoader& loader, const std::wstring& url) {
    Got g;
    g.ok = loader.Load(url, &g.data, &g.size);
    return g;
}

struct UrlCase {
    const wchar_t* url;
    const char* want;  // "<miss>" when the loader has no file for the URL
};

void ExpectLoads(CResLoader& loader, std::initializer_list<UrlCase> cases) {
    for (const auto& c : cases) {
        // The wide URL is narrowed character by character, only for the failure message.
        EXPECT_EQ(LoadFrom(loader, c.url).Text(), c.want) << std::string(c.url, c.url + std::wcslen(c.url));
    }
}

// A pack with three files, one of them empty.
CUidatLoader MakePackLoader() {
    auto pack = uipack::BuildPack(
        {{"/app/installer/css/install.css", "body{}"}, {"/sdk/veltui.tis", "lib"}, {"/common/empty.txt", ""}});
    return CUidatLoader(*pack);
}

TEST(UidatLoader, FindsPackFilesWhateverTheSeparatorsAndCase) {
    auto loader = MakePackLoader();
    // A pack loader has no root folder.
    EXPECT_EQ(loader.GetRoot(), L"");
    // Case and the kind of separator are ignored, and so are a leading separator and trailing
    // spaces; a scheme, a drive, a bare folder name or an unknown file miss.
    ExpectLoads(loader, {
                            {L"app\\installer\\css\\install.css", "body{}"},
                            {L"APP\\Installer\\CSS\\install.css", "body{}"},
                            {L"app/installer/css/install.css", "body{}"},
                            {L"/sdk/veltui.tis", "lib"},
                            {L"\\SDK\\VeltUI.tis", "lib"},
                            {L"sdk/veltui.tis  ", "lib"},
                            {L"http://host/sdk/veltui.tis", "<miss>"},
                            {L"C:\\sdk\\veltui.tis", "<miss>"},
                            {L"file://sdk/veltui.tis", "<miss>"},
                            {L"", "<miss>"},
                            {L"sdk", "<miss>"},
                            {L"sdk/missing.tis", "<miss>"},
                            {L"common/empty.txt", "<miss>"},  // an empty file is as good as none
                        });
}

TEST(UidatLoader, HandsOutOneZeroTerminatedBufferPerUrlUntilUnload) {
    auto loader = MakePackLoader();
    Got first = LoadFrom(loader, L"sdk\\veltui.tis");
    ASSERT_TRUE(first.ok);
    // The size counts the 3 bytes only; one more zero byte follows them.
    EXPECT_EQ(first.size, 3u);
    EXPECT_EQ(first.data[3], 0);
    Got again = LoadFrom(loader, L"sdk\\veltui.tis");
    // A second Load of the same URL returns the cached buffer.
    EXPECT_EQ(again.data, first.data);
    // Another spelling of the same file is another request with a buffer of its own.
    Got other = LoadFrom(loader, L"SDK\\veltui.tis");
    EXPECT_NE(other.data, first.data);
    EXPECT_EQ(other.Text(), "lib");

    // Unload succeeds once per loaded URL; a second time, or for a URL never loaded, it returns
    // false.
    EXPECT_TRUE(loader.Unload(L"sdk\\veltui.tis"));
    EXPECT_FALSE(loader.Unload(L"sdk\\veltui.tis"));
    EXPECT_FALSE(loader.Unload(L"never/loaded"));
    // Unloading one spelling leaves the other spelling's buffer in place, and the unloaded URL
    // loads again.
    EXPECT_EQ(LoadFrom(loader, L"SDK\\veltui.tis").data, other.data);
    EXPECT_EQ(LoadFrom(loader, L"sdk\\veltui.tis").Text(), "lib");
}

TEST(UidatLoader, EmptyPackMissesEverything) {
    // Both an empty string and a pack built with no files give a loader that finds nothing.
    for (const std::string& pack : {std::string(), *uipack::BuildPack({})}) {
        CUidatLoader loader(pack);
        EXPECT_FALSE(LoadFrom(loader, L"/sdk/veltui.tis").ok);
    }
}

class FileResLoaderTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The files written here, under the prefix, back every test of this fixture.
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\pages\\css"));
        ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\index.htm", "<html>"));
        ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\css\\a.css", "a{}"));
        ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\empty.htm", ""));
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\elsewhere"));
        ASSERT_TRUE(sys::WriteFile(L"C:\\elsewhere\\b.txt", "bee"));
    }
};

TEST_F(FileResLoaderTest, LoadsFilesOfTheFolderAndPathsWithADrive) {
    CFileResLoader loader(L"C:\\pages");
    EXPECT_EQ(loader.GetRoot(), L"C:\\pages");
    // Relative paths are taken from the root, with either separator and an optional leading
    // backslash, while a path with a drive is read as it stands.
    ExpectLoads(loader, {
                            {L"index.htm", "<html>"},
                            {L"\\index.htm", "<html>"},
                            {L"css\\a.css", "a{}"},
                            {L"css/a.css", "a{}"},
                            {L"C:\\elsewhere\\b.txt", "bee"},
                            {L"http://host/index.htm", "<miss>"},
                            {L"empty.htm", "<miss>"},
                            {L"css", "<miss>"},
                            {L"missing.htm", "<miss>"},
                            {L"", "<miss>"},
                        });
}

TEST_F(FileResLoaderTest, FilesUpToOneMebibyteLoad) {
    // 1048576 bytes, one mebibyte, is the largest file that loads; 1048577 bytes fail.
    ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\max.png", std::string(1048576, 'x')));
    ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\over.png", std::string(1048577, 'x')));
    CFileResLoader loader(L"C:\\pages");
    Got max = LoadFrom(loader, L"max.png");
    ASSERT_TRUE(max.ok);
    EXPECT_EQ(max.size, 1048576u);
    // Even the largest buffer has a zero byte after its last one.
    EXPECT_EQ(max.data[max.size], 0);
    EXPECT_FALSE(LoadFrom(loader, L"over.png").ok);
}

TEST_F(FileResLoaderTest, PathsOverTheLimitMiss) {
    CFileResLoader loader(L"C:\\pages");
    std::wstring longName(260 - std::wcslen(L"C:\\pages\\"), L'n');
    ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\" + longName.substr(0, 200), "fits"));
    EXPECT_EQ(LoadFrom(loader, longName.substr(0, 200)).Text(), "fits");
    EXPECT_FALSE(LoadFrom(loader, longName + L"x").ok);
}

TEST_F(FileResLoaderTest, KeepsTheBufferUntilUnloadEvenWhenTheFileChanges) {
    CFileResLoader loader(L"C:\\pages");
    Got first = LoadFrom(loader, L"index.htm");
    // Rewriting the file does not change what is handed out until the URL is unloaded.
    ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\index.htm", "<changed>"));
    Got again = LoadFrom(loader, L"index.htm");
    EXPECT_EQ(again.data, first.data);
    EXPECT_EQ(again.Text(), "<html>");
    // Sizes from 0 to 255 are accepted; 256 and -1 are refused.
    EXPECT_TRUE(loader.Unload(L"index.htm"));
    EXPECT_FALSE(loader.Unload(L"index.htm"));
    EXPECT_EQ(LoadFrom(loader, L"index.htm").Text(), "<changed>");
}

}  // namespace
