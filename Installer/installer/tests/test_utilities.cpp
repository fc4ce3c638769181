// The setup program's file, path and text helpers, the version comparison, the
// install-folder check and the lenient JSON reading.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/install_tools.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include <cwchar>
#include "installer/setup_manager.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "testing/prefix_fixture.h"

namespace {

using namespace setup;

TEST(SetupText, PathAndTextEdgeCases) {
    struct Case {
        const char* what;
        std::wstring got, expected;
    } cases[] = {
        {"clean: first '.' only", CleanInstallPath(std::wstring(L"C:\\a.b\\c.d")), L"C:\\ab\\c.d"},
        {"clean: token inside a name", CleanInstallPath(std::wstring(L"C:\\icons\\app")), L"C:\\is\\app"},
        {"clean: con leaves two backslashes", CleanInstallPath(std::wstring(L"C:\\con\\x\\")), L"C:\\\\x"},
        {"clean: case-sensitive tokens", CleanInstallPath(std::wstring(L"C:\\CON\\x")), L"C:\\CON\\x"},
        {"clean: last colon not at 1", CleanInstallPath(std::wstring(L"D:\\a:b")), L"D:\\a:b"},
        {"clean: no colon", CleanInstallPath(std::wstring(L"relative\\x")), L"relative\\x"},
        {"clean: trailing backslashes", CleanInstallPath(std::wstring(L"E:\\\\")), L"E:"},
        {"long form", ToLongPathForm(L"\\\\?\\C:\\a\\\\b//c/d"), L"\\\\?\\C:\\a\\b\\c/d"},
        {"long form: three backslashes", ToLongPathForm(L"C:\\a\\\\\\b"), L"\\\\?\\C:\\a\\\\b"},
        {"short path < 260 is the long form", ToShortPath(L"C:\\x"), L"\\\\?\\C:\\x"},
        {"parent: trailing separators", GetParentDir(L"C:\\a\\b\\\\"), L"C:\\a\\"},
        {"parent: no separator left", GetParentDir(L"abc/"), L"abc"},
        {"parent: only separators", GetParentDir(L"\\\\"), L"\\\\"},
        {"parent: empty", GetParentDir(L""), L""},
        {"file name: mixed separators", GetFileName(L"C:\\a/b.txt"), L"b.txt"},
        {"file name: none", GetFileName(L"b.txt"), L"b.txt"},
        {"replace all: no rescan", ReplaceAll(std::wstring(L"aaa"), L"aa", L"a"), L"aa"},
        {"replace all: empty pattern", ReplaceAll(std::wstring(L"abc"), L"", L"x"), L"abc"},
        {"replace first", ReplaceFirst(L"$P$\\$P$", L"$P$", L"C:"), L"C:\\$P$"},
        {"trim left", TrimLeft(std::wstring(L"xxabx"), L"x"), L"abx"},
        {"trim right", TrimRight(std::wstring(L"xxabx"), L"x"), L"xxab"},
        {"int", IntToWString(-2147483647 - 1), L"-2147483648"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(SetupText, CodePageConversions) {
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 ok";  // two Chinese characters
    EXPECT_EQ(CCodeChange::UTF8toUTF16(utf8), L"\x4E2D\x6587 ok");
    EXPECT_EQ(CCodeChange::UTF16toUTF8(L"\x4E2D\x6587 ok"), utf8);
    EXPECT_EQ(CCodeChange::UTF8toUTF16(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(CCodeChange::UTF8toUTF16("ab\0cd", 5), L"ab");
    EXPECT_EQ(CCodeChange::UTF8toUTF16(nullptr, 3), L"");
    std::wstring text(3000, L'x');  // beyond the short-text buffer
    EXPECT_EQ(CCodeChange::UTF16toUTF8(text.c_str(), text.size()), std::string(3000, 'x'));
    EXPECT_EQ(CCodeChange::ANSItoUTF16(CCodeChange::UTF16toANSI(L"\x4E2D\x6587")), L"\x4E2D\x6587");
    EXPECT_EQ(CCodeChange::UTF16toANSI(L""), "");
}

TEST(SetupText, SplitCompareAndLanguage) {
    auto split = [](const std::string& text, const std::string& delimiter) {
        std::vector<std::string> parts;
        Split(text, delimiter, parts);
        return parts;
    };
    EXPECT_EQ(split("a;b;", ";"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split("a;;b", ";"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split(";a", ";"), (std::vector<std::string>{"", "a"}));
    EXPECT_EQ(split("", ";"), (std::vector<std::string>{}));
    EXPECT_EQ(Trim("  a b  "), "a b");

    EXPECT_TRUE(EqualsNoCase(L"QuenZEL", L"quenzel"));
    EXPECT_FALSE(EqualsNoCase(L"quenzel", L"quenzels"));
    EXPECT_EQ(CompareNoCase(L"abc", L"ABD"), -1);
    EXPECT_EQ(CompareNoCase(L"ab", L"AB"), 0);
    EXPECT_EQ(CompareNoCase(L"abc", L"ab"), 1);
    EXPECT_TRUE(EndsWith(L"setup.exe", L".exe"));
    EXPECT_FALSE(EndsWith(L"setup.EXE", L".exe"));

    struct Lang {
        unsigned id;
        const wchar_t* name;
    } langs[] = {{0x0404, L"zh_TW"}, {0x0804, L"zh_CN"}, {0x0C04, L"en_US"}, {0x0411, L"ja_JP"},
                 {0x041E, L"th_TH"}, {0x042A, L"vi_VN"}, {0x0421, L"id_ID"}, {0x1407, L"de_DE"},
                 {0x1807, L"en_US"}, {0x500A, L"es_ES"}, {0x540A, L"en_US"}, {0x0416, L"en_US"}};
    for (const Lang& l : langs) EXPECT_EQ(LanguageNameForId(l.id), l.name) << std::hex << l.id;
}

TEST(SetupText, CompareVersion) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {{"3.6.11.68", "3.6.11.69", -1}, {"3.6.11.69", "3.6.11.69", 0}, {"3.6.12.0", "3.6.11.69", 1},
                 {"3.6", "3.6.11.69", -1},       {"3.6.11.69", "3.6", 1},       {"1.2.3.x", "1.2.3.0", 0},
                 {"10.0.0.0", "9.9.9.9", 1}};
    for (const Case& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SetupJson, ReadsLenientlyAndNeverThrows) {
    Json::Value v;
    ASSERT_TRUE(ParseJson("{\"s\":\"x\",\"t\":true,\"n\":5,\"a\":[1],\"o\":{},\"z\":\"\"} ]}", v));  // trailing junk
    EXPECT_EQ(JsonText(v, "s"), "x");
    EXPECT_EQ(JsonText(v, "t"), "true");
    EXPECT_EQ(JsonText(v, "n"), "");
    EXPECT_EQ(JsonText(v, "a"), "");
    EXPECT_EQ(JsonText(v, "o"), "");
    EXPECT_EQ(JsonText(v, "missing"), "");
    EXPECT_TRUE(JsonFlag(v, "s"));  // a non-empty text is true
    EXPECT_FALSE(JsonFlag(v, "z"));
    EXPECT_TRUE(JsonFlag(v, "n"));
    EXPECT_FALSE(JsonFlag(v, "a"));
    EXPECT_EQ(JsonInt(v, "n"), 5);
    EXPECT_EQ(JsonInt(v, "s"), 0);
    EXPECT_EQ(JsonText(Json::Value("top"), "s"), "");  // not an object
    // Comments are dropped; no JSON at all fails; nesting beyond the reader's limit fails.
    EXPECT_TRUE(ParseJson("// c\n{\"a\":1}", v));
    EXPECT_FALSE(ParseJson("not json", v));
    EXPECT_FALSE(ParseJson(std::string(5000, '[') + std::string(5000, ']'), v));
}

class InstallDirTest : public corvalo_testing::PrefixTest {};

TEST_F(InstallDirTest, CheckInstallDirCases) {
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    std::wstring base = L"C:\\";
    std::wstring long151 = base + std::wstring(151 - base.size(), L'a');
    std::wstring quenzel158 = L"C:\\" + std::wstring(158 - 3 - 8, L'b') + L"\\QUENZEL";
    struct Case {
        std::wstring path;
        bool ok;
        std::wstring key;
    } cases[] = {
        {L"no colon", false, L"write"},
        {long151, false, L"toolong"},
        {long151.substr(0, 150), true, L""},
        {quenzel158, true, L""},
        {L"C:\\" + std::wstring(146, L'b') + L"\\QUENZEL\\", true, L""},  // trailing backslash: same component
        {quenzel158 + L"\\", false, L"toolong"},                          // ... but counts in the length
        {L"C:\\x" + quenzel158.substr(2), false, L"toolong"},
    };
    for (const Case& c : cases) {
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(c.path, key, plenty), c.ok) << c.path.size();
        EXPECT_EQ(key, c.key) << c.path.size();
    }
    std::wstring key;
    auto justBelow = [](const std::wstring&) { return std::optional<std::uint64_t>(314572799); };
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, justBelow));
    EXPECT_EQ(key, L"nospace");
    key.clear();
    auto exactly = [](const std::wstring&) { return std::optional<std::uint64_t>(314572800); };
    EXPECT_TRUE(InstallTools::CheckInstallDir(L"C:\\Apps", key, exactly));
    auto unknown = [](const std::wstring&) { return std::optional<std::uint64_t>(); };
    key.clear();
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, unknown));
    EXPECT_EQ(key, L"");
    // The write probe already existing counts as "write".
    std::wstring probe = sys::GetSpecialFolderPath(sys::CSIDL_SYSTEM) + L"\\8CE40F35C6D64a938D2DBF7555FBF48F";
    ASSERT_TRUE(sys::CreateDirectories(probe));
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, plenty));
    EXPECT_EQ(key, L"write");
}

// The folder check refuses what the file actions would refuse, decided by where a
// drive's link points rather than by its letter.
TEST_F(InstallDirTest, CheckInstallDirRefusesWhatTheFileActionsRefuse) {
    namespace fs = std::filesystem;
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    corvalo_testing::MapDrive(prefix(), 'e', "/");
    corvalo_testing::MapDrive(prefix(), 'f', prefix() / "ddrive");  // an absolute link
    fs::create_directories(prefix() / "drive_c" / "Apps");
    fs::create_directory_symlink("/", prefix() / "drive_c" / "Apps" / "toHost");
    fs::create_directory_symlink(prefix() / "ddrive", prefix() / "drive_c" / "Apps" / "toD");
    fs::create_directory_symlink(prefix() / "missing", prefix() / "dosdevices" / "m:");
    struct Case {
        std::wstring path;
        bool ok;
    } cases[] = {
        {L"C:\\Apps\\Quenzel", true},
        {L"D:\\Apps\\Quenzel", true},
        {L"d:\\Apps", true},
        {L"F:\\Apps\\Quenzel", true},
        {L"D:\\", false},  // a drive's root is no folder of its own
        {L"E:\\tmp\\Quenzel", false},
        {L"Z:\\tmp\\Quenzel", false},
        {L"Z:\\", false},
        {L"Q:\\Apps", false},  // no such drive
        {L"M:\\Apps", false},  // a drive whose link leads nowhere
        {L"M:\\", false},
        {L"C:\\Apps\\CON", false},
        {L"C:\\nul\\Quenzel", false},
        {L"C:\\Apps\\lpt9.txt", false},
        {L"C:\\Apps\\Aux .\\x", false},
        {L"C:\\Apps\\CONSOLE", true},
        {L"C:\\Apps\\COM10", true},
        {L"C:\\Apps\\ab|c\\Quenzel", false},
        {L"C:\\Apps\\a<b", false},
        {L"C:\\Apps\\a?b", false},
        {L"C:\\Apps\\toHost\\tmp", false},
        {L"C:\\Apps\\toD\\x", false},
        {L"D:\\..\\..\\tmp", false},
    };
    for (const Case& c : cases) {
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(c.path, key, plenty), c.ok) << CCodeChange::UTF16toUTF8(c.path);
        EXPECT_EQ(key, c.ok ? L"" : L"write") << CCodeChange::UTF16toUTF8(c.path);
    }
    // What CleanInstallPath leaves of a typed folder: only its first "|" goes; the
    // lower-case device names go, the others stay and are refused.
    std::wstring key;
    EXPECT_FALSE(InstallTools::CheckInstallDir(CleanInstallPath(std::wstring(L"C:\\Apps\\a|b|c")), key, plenty));
    EXPECT_EQ(key, L"write");
    key.clear();
    EXPECT_TRUE(InstallTools::CheckInstallDir(CleanInstallPath(std::wstring(L"C:\\Apps\\con")), key, plenty));
    EXPECT_FALSE(InstallTools::CheckInstallDir(CleanInstallPath(std::wstring(L"C:\\CON\\x")), key, plenty));
    EXPECT_EQ(key, L"write");
    EXPECT_FALSE(fs::exists(prefix() / "missing")) << "nothing made where the link leads";
}

TEST(SetupText, ReservedDeviceNames) {
    struct Case {
        const wchar_t* path;
        const wchar_t* reserved;
    } cases[] = {
        {L"C:\\CON", L"CON"},
        {L"C:\\Apps\\con\\x", L"con"},
        {L"C:\\a\\Nul.txt", L"Nul.txt"},
        {L"C:\\aux.tar.gz\\b", L"aux.tar.gz"},
        {L"C:\\PRN ", L"PRN "},
        {L"C:\\x\\prn.", L"prn."},
        {L"D:/com1/x", L"com1"},
        {L"C:\\COM9", L"COM9"},
        {L"C:\\lpt1\\", L"lpt1"},
        {L"C:\\LPT5.x", L"LPT5.x"},
        {L"C:\\Con .log", L"Con .log"},
        {L"CON", L"CON"},
        {L"C:\\COM0", L""},
        {L"C:\\COM10", L""},
        {L"C:\\LPT", L""},
        {L"C:\\CONSOLE", L""},
        {L"C:\\xcon", L""},
        {L"C:\\nul1", L""},
        {L"C:\\a.con", L""},
        {L"C:\\Apps\\Quenzel", L""},
        {L"C:", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReservedDeviceName(c.path), c.reserved) << CCodeChange::UTF16toUTF8(c.path);
}

// The chosen place itself is asked: a probe folder and file are made and removed where
// the folder will be (its nearest existing folder), and that file system must take the
// folder, its missing parents and everything the install makes inside.
TEST_F(InstallDirTest, CheckInstallDirAsksThePlaceItself) {
    namespace fs = std::filesystem;
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps"));
    std::vector<std::wstring> asked;
    struct Case {
        const wchar_t* path;
        std::uint64_t inside, free;
        bool ok;
        const wchar_t* askedAt;
    } cases[] = {
        {L"C:\\Apps\\New\\Quenzel", 3, 5, true, L"C:\\Apps"},  // New, Quenzel and three inside
        {L"C:\\Apps\\New\\Quenzel", 3, 4, false, L"C:\\Apps"},
        {L"C:\\Apps", 4, 4, true, L"C:\\Apps"},
        {L"C:\\Apps", 0, 1, false, L"C:\\Apps"},  // not even room for the probe
        {L"C:\\Apps", 0, 2, true, L"C:\\Apps"},
        {L"C:\\Fresh", 0, 1, false, L"C:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCodeChange::UTF16toUTF8(c.path) + " " + std::to_string(c.free));
        asked.clear();
        InstallTools::InstallDirCheck how;
        how.entriesInside = c.inside;
        how.freeSpace = plenty;
        how.freeEntries = [&](const std::wstring& at) {
            asked.push_back(at);
            return std::optional<std::uint64_t>(c.free);
        };
        std::string why;
        how.why = &why;
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(c.path, key, how), c.ok);
        EXPECT_EQ(key, c.ok ? L"" : L"nospace");
        EXPECT_EQ(asked, std::vector<std::wstring>{c.askedAt});
        if (!c.ok) EXPECT_NE(why.find("more files and folders"), std::string::npos) << why;
    }
    InstallTools::InstallDirCheck how;
    how.freeSpace = plenty;
    how.freeEntries = [](const std::wstring&) { return std::optional<std::uint64_t>(); };
    std::wstring key = L"unchanged";
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, how)) << "a drive that cannot be asked";
    EXPECT_EQ(key, L"unchanged");
    // Nothing of the probes is left, and nothing of the folder was made.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(prefix() / "drive_c"))
        if (entry.path().filename().string().rfind("8CE40F35", 0) == 0) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_FALSE(sys::PathExists(L"C:\\Apps\\New"));
    EXPECT_FALSE(sys::PathExists(L"C:\\Fresh"));
}

TEST_F(InstallDirTest, CreateDirectoryRecursive) {
    EXPECT_FALSE(CreateDirectoryRecursive(L"C:\\"));
    EXPECT_TRUE(CreateDirectoryRecursive(L"C:\\x\\y\\z"));
    EXPECT_TRUE(sys::IsDirectory(L"C:\\x\\y\\z"));
    EXPECT_TRUE(CreateDirectoryRecursive(L"C:\\x\\y\\z\\"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\file", "x"));
    EXPECT_FALSE(CreateDirectoryRecursive(L"C:\\file\\sub"));
}

TEST_F(InstallDirTest, FilesReadWriteAndBufferWritesDoNotTruncate) {
    EXPECT_EQ(ReadFileToString(L"C:\\missing", true), "");
    EXPECT_EQ(WriteStringToFile(L"C:\\f.bin", std::string("abcdef")), 6u);
    EXPECT_EQ(WriteBufferToFile(L"C:\\f.bin", "XY", 2), S_OK);
    EXPECT_EQ(ReadFileToString(L"C:\\f.bin", true), "XYcdef");
    EXPECT_EQ(WriteBufferToFile(L"", "XY", 2), E_INVALIDARG);
    EXPECT_EQ(WriteBufferToFile(L"C:\\nofolder\\f.bin", "XY", 2), E_FAIL);
    EXPECT_EQ(WriteStringToFile(L"C:\\nofolder\\f.bin", "x"), 0u);
    ASSERT_TRUE(sys::WriteFile(L"C:\\a.ini", "[BaseSetting]\r\nlan=vi_VN\r\n"));
    EXPECT_EQ(ReadIniString(L"C:\\a.ini", L"basesetting", L"LAN"), L"vi_VN");
    EXPECT_EQ(ReadIniString(L"C:\\a.ini", L"BaseSetting", L"other"), L"");
}

}  // namespace

namespace {

std::vector<std::wstring> g_lines;
int Record(int level, const wchar_t* tag, const wchar_t* format, va_list args) {
    wchar_t buffer[512];
    std::vswprintf(buffer, 512, format, args);
    g_lines.push_back(std::to_wstring(level) + L"|" + tag + L"|" + buffer);
    return 7;
}

TEST(SetupLogBridge, LinesAreDroppedUntilTheModuleIsPresentThenWritten) {
    setup::SetLogModule(nullptr);
    g_lines.clear();
    EXPECT_EQ(setup::LogV(16, L"func", L"FUNCTION: %ls", L"lost"), 0);
    EXPECT_EQ(setup::LoadLogModule(), -1) << "searched again on every line, found nowhere";
    setup::SetLogModule(&Record);
    EXPECT_EQ(setup::LogV(16, L"func", L"FUNCTION: %ls", L"kept"), 7);
    EXPECT_EQ(setup::LoadLogModule(), 1);
    sys::SetLastError(5);
    setup::GetFileName(L"");  // an assertion line
    setup::SetLogModule(nullptr);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], L"16|func|FUNCTION: kept");
    EXPECT_EQ(g_lines[1].rfind(L"64|assert|ASSERT(pszFilePath && pszFilePath[0]) LastError=0X5 @ FileSystem(", 0), 0u)
        << std::string(g_lines[1].begin(), g_lines[1].end());
}

}  // namespace
