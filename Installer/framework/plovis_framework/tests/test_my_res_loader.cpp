// Each test runs in a process of its own, so the resource registered by one test is
// not seen by another.
#include <gtest/gtest.h>

#include "plovis/my_res_loader.h"
#include "sys/file.h"
#include "sys/resource.h"
#include "testing/prefix_fixture.h"
#include "uipack/uipack_writer.h"

namespace {

// Built once per process, so every EmbedPack registers the same static bytes, which outlive the
// loader.
const std::string& EmbeddedPack() {
    static const std::string pack =
        *uipack::BuildPack({{"/app/installer/install.htm", "<pack page>"}, {"/sdk/veltui.tis", "pack lib"}});
    return pack;
}

// The tests below show Init serving these bytes once they are registered.
void EmbedPack() { sys::RegisterResource(L"BIN", 173, EmbeddedPack().data(), EmbeddedPack().size()); }

// Returns "<miss>" on a failed load, otherwise a copy of the r.size bytes at r.data.
std::string Load(MyResLoader& loader, const std::wstring& url) {
    Plovis::ResRequest r{url};
    if (!loader.Load(r)) return "<miss>";
    return std::string(reinterpret_cast<const char*>(r.data), r.size);
}

TEST(MyResLoader, WithoutLoadersNothingLoads) {
    EmbedPack();
    MyResLoader loader(nullptr);
    // Constructed without Init, the loader has no source and every load misses.
    EXPECT_EQ(loader.LoaderCount(), 0u);
    EXPECT_EQ(Load(loader, L"sdk\\veltui.tis"), "<miss>");
}

TEST(MyResLoader, InitServesTheEmbeddedPack) {
    EmbedPack();
    MyResLoader loader(nullptr);
    EXPECT_TRUE(loader.Init());
    EXPECT_EQ(loader.LoaderCount(), 1u);
    EXPECT_EQ(Load(loader, L"app\\installer\\install.htm"), "<pack page>");
    // A leading backslash and upper case still find "/sdk/veltui.tis", and the web address misses
    // even though its path matches.
    EXPECT_EQ(Load(loader, L"\\SDK\\VELTUI.TIS"), "pack lib");
    EXPECT_EQ(Load(loader, L"http://host/sdk/veltui.tis"), "<miss>");
}

// No EmbedPack here. Init still succeeds with one loader, over an empty pack.
TEST(MyResLoader, WithoutTheResourceThePackIsEmpty) {
    MyResLoader loader(nullptr);
    EXPECT_TRUE(loader.Init());
    EXPECT_EQ(loader.LoaderCount(), 1u);
    EXPECT_EQ(Load(loader, L"app\\installer\\install.htm"), "<miss>");
}

TEST(MyResLoader, ReleaseHandsTheBufferBackToItsLoader) {
    EmbedPack();
    MyResLoader loader(nullptr);
    loader.Init();
    Plovis::ResRequest first{L"sdk\\veltui.tis"};
    ASSERT_TRUE(loader.Load(first));
    Plovis::ResRequest again{L"sdk\\veltui.tis"};
    ASSERT_TRUE(loader.Load(again));
    // The second load is served from the cache, so it gets the same pointer as the first.
    EXPECT_EQ(again.data, first.data);
    loader.Release(first);
    // Releasing twice, or releasing a URL never loaded, leaves later loads unaffected.
    loader.Release(first);  // nothing recorded any more: no effect
    Plovis::ResRequest unknown{L"never\\loaded"};
    loader.Release(unknown);
    EXPECT_EQ(Load(loader, L"sdk\\veltui.tis"), "pack lib");
}

class MyResLoaderFolderTest : public corvalo_testing::PrefixTest {};

TEST_F(MyResLoaderFolderTest, LoadersAreAskedInTheOrderTheyWereCreated) {
    EmbedPack();
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\pages\\sdk"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\sdk\\veltui.tis", "folder lib"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\only_here.htm", "folder page"));

    MyResLoader loader(nullptr);
    loader.Init();
    loader.CreateLoader(L"file", L"C:\\pages");
    loader.CreateLoader(L"file", L"C:\\no such folder");
    loader.CreateLoader(L"zip", L"C:\\pages");
    // The missing folder and the "zip" kind add no loader, so only the pack and the first folder
    // remain.
    EXPECT_EQ(loader.LoaderCount(), 2u);

    // Loaders are asked in order. The pack answers first for a name both have, the folder answers
    // what only it has, and an absolute path with a colon misses the pack and is read from disk.
    EXPECT_EQ(Load(loader, L"sdk\\veltui.tis"), "pack lib");
    EXPECT_EQ(Load(loader, L"only_here.htm"), "folder page");
    EXPECT_EQ(Load(loader, L"C:\\pages\\sdk\\veltui.tis"), "folder lib");

    // The folder loader keeps its buffer until the release reaches it.
    ASSERT_TRUE(sys::WriteFile(L"C:\\pages\\only_here.htm", "changed"));
    // The folder loader still returns its cached copy. After Release drops that entry, the file is
    // read again.
    EXPECT_EQ(Load(loader, L"only_here.htm"), "folder page");
    Plovis::ResRequest r{L"only_here.htm"};
    loader.Release(r);
    EXPECT_EQ(Load(loader, L"only_here.htm"), "changed");
}

}  // namespace
