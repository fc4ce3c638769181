// Unpacking zip archives: folder structure, overwrite, names, and archives whose
// entries would leave the target folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "hesper/CFileOperation.h"
#include "hesper/QelZlib.h"
#include "hesper/ZipNames.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "testing/zip64_archive.h"

namespace {

struct ZipEntry {
    std::string name;
    std::string data;
    bool utf8Name = true;
    unsigned host = 0;       // of "version made by": 0 MS-DOS and Windows packers, 3 Unix
    std::string extra = {};  // its extra field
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
        ASSERT_EQ(zipOpenNewFileInZip4(zip, e.name.c_str(), &info, nullptr, 0, e.extra.data(),
                                       static_cast<uInt>(e.extra.size()), nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                       -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, password, crc, (e.host << 8) | 20,
                                       e.utf8Name ? 0x800 : 0),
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

// Unpacking into an open folder writes through its descriptor: once the folder is open,
// a link put at its name (the folder itself moved away) leads nothing elsewhere.
TEST_F(Unzip, AnOpenFolderIsWrittenThroughItsDescriptor) {
    MakeZip(L"C:\\dl\\pkg.zip", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\mine"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\elsewhere"));
    const auto mine = *sys::ToHostPath(L"C:\\mine");
    const int fd = ::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::filesystem::rename(mine, *sys::ToHostPath(L"C:\\moved"));
    std::filesystem::create_directory_symlink(*sys::ToHostPath(L"C:\\elsewhere"), mine);
    EXPECT_TRUE(QelZlib().UnZipInto(L"C:\\dl\\pkg.zip", fd));
    ::close(fd);
    EXPECT_EQ(Read(L"C:\\moved\\a.txt"), "a");
    EXPECT_EQ(Read(L"C:\\moved\\sub\\b.txt"), "b");
    EXPECT_TRUE(std::filesystem::is_empty(*sys::ToHostPath(L"C:\\elsewhere")));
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

// A Unicode Path extra field (0x7075) naming utf8 for the raw name whose CRC-32 is crc.
std::string UnicodePathField(const std::string& utf8, uLong crc) {
    std::string data(1, '\x01');
    for (int i = 0; i < 4; ++i) data += static_cast<char>((crc >> (8 * i)) & 0xFF);
    data += utf8;
    std::string field = {'\x75', '\x70', static_cast<char>(data.size() & 0xFF), static_cast<char>(data.size() >> 8)};
    return field + data;
}

uLong Crc(const std::string& bytes) { return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()); }

// Names without bit 11: the zip tool of a Linux system stores UTF-8 with neither the flag
// nor a Unicode Path field, while a Windows packer stores the code page, whose text is
// often valid UTF-8 too ("\xCB\xB5", 说, reads as U+02F5).
TEST_F(Unzip, NamesWithoutTheUtf8FlagAreReadAsTheirPackerWroteThem) {
    const std::string music = "\xE9\x9F\xB3\xE4\xB9\x90-\xE4\xB8\xAD\xE6\x96\x87.txt";  // 音乐-中文.txt
    struct Case {
        ZipEntry entry;
        const wchar_t* landsAs;
    } cases[] = {
        {{music, music, false, 3}, L"音乐-中文.txt"},
        {{"\xCB\xB5.txt", "said", false, 0}, L"说.txt"},
        {{"\xCE\xC4.txt", "text", false, 3}, L"文.txt"},  // from a Unix host, but no valid UTF-8
        {{"?.txt", "sound", false, 0, UnicodePathField("\xE9\x9F\xB3.txt", Crc("?.txt"))}, L"音.txt"},
        {{"x.txt", "x", false, 0, UnicodePathField("evil.txt", Crc("y.txt"))}, L"x.txt"},  // stands for another name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sys::WideToUtf8(c.landsAs));
        sys::RemoveTree(L"C:\\out");
        MakeZip(L"C:\\dl\\names.zip", {c.entry});
        ASSERT_TRUE(QelZlib().UnZipFile(L"C:\\dl\\names.zip", L"C:\\out", L"", true, L"", false));
        EXPECT_EQ(Read(std::wstring(L"C:\\out\\") + c.landsAs), c.entry.data);
    }

    // Text packed beside them (a list of names) is read as its own entry's name would be.
    EXPECT_EQ(ZipTextOf(music, ZipEntryOrigin{0, 3 << 8}), L"音乐-中文.txt");
    EXPECT_EQ(ZipTextOf("\xCB\xB5.txt", ZipEntryOrigin{0, 0}), L"说.txt");
    EXPECT_EQ(ZipTextOf("\xCE\xC4.txt", ZipEntryOrigin{0, 3 << 8}), L"文.txt");
    EXPECT_EQ(ZipTextOf("\xE6\x96\x87", ZipEntryOrigin{0x800, 0}), L"文");
}

// An archive whose sizes only Zip64 fields hold (as "zip -fz" writes it) unpacks; the
// check sum that minizip leaves out for such entries is compared all the same.
TEST_F(Unzip, AZip64ArchiveUnpacksWithItsCheckSumCompared) {
    const std::string big(70000, 'b');
    const std::string archive = corvalo_testing::Zip64Archive({{"a.txt", "hello"}, {"sub/b.txt", big}});
    ASSERT_TRUE(sys::WriteFile(L"C:\\dl\\z64.zip", archive));
    ASSERT_TRUE(QelZlib().UnZipFile(L"C:\\dl\\z64.zip", L"C:\\out\\z64", L"", true, L"", false));
    EXPECT_EQ(Read(L"C:\\out\\z64\\a.txt"), "hello");
    EXPECT_EQ(Read(L"C:\\out\\z64\\sub\\b.txt"), big);

    std::string spoiled = archive;
    spoiled[spoiled.find("hello")] = 'j';
    ASSERT_TRUE(sys::WriteFile(L"C:\\dl\\spoiled.zip", spoiled));
    EXPECT_FALSE(QelZlib().UnZipFile(L"C:\\dl\\spoiled.zip", L"C:\\out\\spoiled", L"", true, L"", false));
    EXPECT_FALSE(sys::PathExists(L"C:\\out\\spoiled\\a.txt"));
}

}  // namespace
