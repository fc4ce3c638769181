// Unpacking zip archives: folder structure, overwrite, names, and archives whose
// entries would leave the target folder.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "hesper/CFileOperation.h"
#include "hesper/QelZlib.h"
#include "sys/file.h"
#include "sys/path.h"
#include "testing/prefix_fixture.h"

namespace {

struct ZipEntry {
    std::string name;
    std::string data;
    bool utf8Name = true;
};

// Writes a zip archive at a Windows path.
void MakeZip(const std::wstring& path, const std::vector<ZipEntry>& entries, const char* password = nullptr) {
    auto host = sys::ToHostPath(path);
    ASSERT_TRUE(host);
    zipFile zip = zipOpen64(host->c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size());
        ASSERT_EQ(zipOpenNewFileInZip4(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                       password, crc, 0, e.utf8Name ? 0x800 : 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string Read(const std::wstring& path) { return CFileOperation::ReadFile(path).value_or("<missing>"); }

class Unzip : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\dl"));
    }
};

TEST_F(Unzip, KeepsFolderStructureAndOverwrites) {
    MakeZip(L"C:\\dl\\pkg.zip", {{"setup.exe", "MZ"},
                                 {"bin/", ""},
                                 {"bin/lib/a.dll", std::string(100000, 'a')},
                                 {"\xE6\x96\x87\xE4\xBB\xB6.txt", "utf8"},  // 文件.txt
                                 {"\xCE\xC4.txt", "gbk", false}});          // 文 in the ANSI code page
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\out"));
    ASSERT_TRUE(CFileOperation::WriteBinFile(L"C:\\out\\setup.exe", "old"));
    QelZlib zlib;
    ASSERT_TRUE(zlib.UnZipFile(L"C:\\dl\\pkg.zip", L"C:\\out\\new", L"", true, L"", false));
    EXPECT_EQ(Read(L"C:\\out\\new\\setup.exe"), "MZ");
    EXPECT_EQ(Read(L"C:\\out\\new\\bin\\lib\\a.dll").size(), 100000u);
    EXPECT_EQ(Read(L"C:\\out\\new\\文件.txt"), "utf8");
    EXPECT_EQ(Read(L"C:\\out\\new\\文.txt"), "gbk");

    EXPECT_TRUE(CFileOperation::UnZipFile(L"C:\\dl\\pkg.zip", L"C:\\out", L"", false, L"", false));
    EXPECT_EQ(Read(L"C:\\out\\setup.exe"), "old");  // kept
    EXPECT_TRUE(CFileOperation::UnZipFile(L"C:\\dl\\pkg.zip", L"C:\\out", L"", true, L"", false));
    EXPECT_EQ(Read(L"C:\\out\\setup.exe"), "MZ");  // replaced
}

TEST_F(Unzip, RefusesArchivesThatLeaveTheFolder) {
    const char* bad[] = {"../evil.txt",  "a/../../evil.txt", "/etc/evil.txt", "\\evil.txt",
                         "C:\\evil.txt", "..\\evil.txt",     "a/\x01.txt",    "a/../b.txt"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        sys::DeleteFile(L"C:\\dl\\bad.zip");
        MakeZip(L"C:\\dl\\bad.zip", {{"good.txt", "g"}, {name, "evil"}});
        EXPECT_FALSE(QelZlib().UnZipFile(L"C:\\dl\\bad.zip", L"C:\\dl\\x", L"", true, L"", false));
        EXPECT_FALSE(sys::PathExists(L"C:\\dl\\x\\good.txt"));  // nothing written
        EXPECT_FALSE(sys::PathExists(L"C:\\dl\\evil.txt"));
        EXPECT_FALSE(sys::PathExists(L"C:\\evil.txt"));
    }
    // "." parts and doubled separators are harmless.
    MakeZip(L"C:\\dl\\ok.zip", {{"./a//b.txt", "b"}});
    EXPECT_TRUE(QelZlib().UnZipFile(L"C:\\dl\\ok.zip", L"C:\\dl\\y", L"", true, L"", false));
    EXPECT_EQ(Read(L"C:\\dl\\y\\a\\b.txt"), "b");
}

TEST_F(Unzip, RefusesAWriteThroughALinkInTheTarget) {
    MakeZip(L"C:\\dl\\pkg.zip", {{"sub/f.txt", "x"}});
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\target"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\elsewhere"));
    std::filesystem::create_directory_symlink(*sys::ToHostPath(L"C:\\elsewhere"),
                                              *sys::ToHostPath(L"C:\\target") / "sub");
    EXPECT_FALSE(QelZlib().UnZipFile(L"C:\\dl\\pkg.zip", L"C:\\target", L"", true, L"", false));
    EXPECT_FALSE(sys::PathExists(L"C:\\elsewhere\\f.txt"));
}

// A deflated entry whose data ends at once although the directory announces six bytes:
// zlib sees a whole stream and the check sum is never compared, so the entry must be
// refused by its size instead of unpacked as an empty file.
TEST_F(Unzip, AnEntryWhoseDataEndsShortOfItsSizeIsRefused) {
    auto host = sys::ToHostPath(L"C:\\dl\\short.zip");
    ASSERT_TRUE(host);
    zipFile zip = zipOpen64(host->c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip2(zip, "s.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 1),
              ZIP_OK);
    const unsigned char emptyFinalBlock[] = {0x03, 0x00};
    ASSERT_EQ(zipWriteInFileInZip(zip, emptyFinalBlock, sizeof emptyFinalBlock), ZIP_OK);
    const std::string data = "secret";
    ASSERT_EQ(
        zipCloseFileInZipRaw(zip, data.size(), crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())),
        ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    EXPECT_FALSE(QelZlib().UnZipFile(L"C:\\dl\\short.zip", L"C:\\dl\\t", L"", true, L"", false));
    EXPECT_FALSE(sys::PathExists(L"C:\\dl\\t\\s.txt"));
}

TEST_F(Unzip, BrokenMissingOrEncipheredArchives) {
    ASSERT_TRUE(CFileOperation::WriteBinFile(L"C:\\dl\\broken.zip", "PK\x03\x04 not really"));
    MakeZip(L"C:\\dl\\secret.zip", {{"s.txt", "secret"}}, "pw");
    MakeZip(L"C:\\dl\\ok.zip", {{"o.txt", "ok"}});
    struct Case {
        const wchar_t* archive;
        const wchar_t* password;
        bool ok;
    } cases[] = {
        {L"C:\\dl\\none.zip", L"", false},   {L"C:\\dl\\broken.zip", L"", false},
        {L"C:\\dl\\secret.zip", L"", false}, {L"C:\\dl\\secret.zip", L"pw", false},  // no deciphering here
        {L"C:\\dl\\ok.zip", L"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::filesystem::path(c.archive).string() + " " + std::filesystem::path(c.password).string());
        EXPECT_EQ(QelZlib().UnZipFile(c.archive, L"C:\\dl\\s", c.password, true, L"", false), c.ok);
    }
    EXPECT_FALSE(sys::PathExists(L"C:\\dl\\s\\s.txt"));  // a failed entry leaves no file
    EXPECT_FALSE(QelZlib().UnZipFile(L"C:\\dl\\ok.zip", L"C:\\dl\\s", L"", true, L"x", false));
    EXPECT_FALSE(QelZlib().UnZipFile(L"C:\\dl\\ok.zip", L"C:\\dl\\s", L"", true, L"", true));
}

}  // namespace

namespace {

// A small archive that inflates without limit is refused like a broken one, and the
// target folder is left as it was: nothing of it stays unpacked.
TEST_F(Unzip, ArchivesThatInflatePastTheCapAreRefused) {
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::uint64_t ratio, ceilingBytes;  // 0: the defaults
        bool accepted;
    } cases[] = {
        {"100 MiB of zeros under the default cap", {{"big.bin", std::string(100u << 20, '\0')}}, 0, 0, false},
        {"the sum of several entries counts",
         {{"a.bin", std::string(600u << 10, 'a')}, {"b.bin", std::string(600u << 10, 'b')}},
         100,
         1u << 20,
         false},
        {"below the ceiling", {{"a.bin", std::string(600u << 10, 'a')}}, 100, 1u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys::DeleteFile(L"C:\\dl\\bomb.zip");
        sys::RemoveTree(L"C:\\out");
        MakeZip(L"C:\\dl\\bomb.zip", c.entries);
        QelZlib zlib;
        if (c.ratio != 0) zlib.SetUnpackLimit(c.ratio, c.ceilingBytes);
        EXPECT_EQ(c.accepted, zlib.UnZipFile(L"C:\\dl\\bomb.zip", L"C:\\out\\pkg", L"", true, L"", false));
        EXPECT_EQ(c.accepted, sys::PathExists(L"C:\\out\\pkg"));
    }
    // The cap follows the archive's size between its floor and its ceiling.
    QelZlib zlib;
    EXPECT_EQ(zlib.UnpackLimit(1024), QelZlib::kMinimumLimit);
    EXPECT_EQ(zlib.UnpackLimit(10u << 20), 1000ull << 20);
    EXPECT_EQ(zlib.UnpackLimit(~0ull), QelZlib::kCeiling);
    zlib.SetUnpackLimit(100, ~0ull);
    EXPECT_EQ(zlib.UnpackLimit(1ull << 40), QelZlib::kCeiling);
}

}  // namespace
