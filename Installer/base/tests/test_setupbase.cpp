// The helpers every part of the setup program shares: paths and texts, code pages,
// lenient JSON, files and the log bridge.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "testing/prefix_fixture.h"

namespace {

using namespace setup;

// Each case pairs an actual and an expected value; a failure prints the case's name.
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

// Round-trips UTF-8 and wide text, and checks that an embedded NUL ends the result and that a null
// pointer gives empty text.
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

// The Split cases cover a delimiter ending each token, an empty middle part, an empty first part
// and no parts for empty text.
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
    // CompareNoCase returns exactly -1, 0 or 1, so its results are compared directly.
    EXPECT_EQ(CompareNoCase(L"abc", L"ABD"), -1);
    EXPECT_EQ(CompareNoCase(L"ab", L"AB"), 0);
    EXPECT_EQ(CompareNoCase(L"abc", L"ab"), 1);
    EXPECT_TRUE(EndsWith(L"setup.exe", L".exe"));
    EXPECT_FALSE(EndsWith(L"setup.EXE", L".exe"));

    // 0x0C04 is not in the exact list and falls to en_US. 0x1407 and 0x500A fall inside the German
    // and Spanish sub ranges, while 0x1807 and 0x540A lie just beyond them.
    struct Lang {
        unsigned id;
        const wchar_t* name;
    } langs[] = {{0x0404, L"zh_TW"}, {0x0804, L"zh_CN"}, {0x0C04, L"en_US"}, {0x0411, L"ja_JP"},
                 {0x041E, L"th_TH"}, {0x042A, L"vi_VN"}, {0x0421, L"id_ID"}, {0x1407, L"de_DE"},
                 {0x1807, L"en_US"}, {0x500A, L"es_ES"}, {0x540A, L"en_US"}, {0x0416, L"en_US"}};
    for (const Lang& l : langs) EXPECT_EQ(LanguageNameForId(l.id), l.name) << std::hex << l.id;
}

TEST(SetupJson, ReadsLenientlyAndNeverThrows) {
    Json::Value v;
    // The text after the closing brace is ignored, since only the first complete value is taken.
    ASSERT_TRUE(ParseJson("{\"s\":\"x\",\"t\":true,\"n\":5,\"a\":[1],\"o\":{},\"z\":\"\"} ]}", v));  // trailing junk
    EXPECT_EQ(JsonText(v, "s"), "x");
    EXPECT_EQ(JsonText(v, "t"), "true");
    EXPECT_EQ(JsonText(v, "n"), "");
    EXPECT_EQ(JsonText(v, "a"), "");
    EXPECT_EQ(JsonText(v, "o"), "");
    EXPECT_EQ(JsonText(v, "missing"), "");
    EXPECT_TRUE(JsonFlag(v, "s"));  // a non-empty text is true
    EXPECT_FALSE(JsonFlag(v, "z"));
    // The number 5 is true as a flag but gives empty text; the empty array is false.
    EXPECT_TRUE(JsonFlag(v, "n"));
    EXPECT_FALSE(JsonFlag(v, "a"));
    EXPECT_EQ(JsonInt(v, "n"), 5);
    EXPECT_EQ(JsonInt(v, "s"), 0);
    EXPECT_EQ(JsonText(Json::Value("top"), "s"), "");  // not an object
    // Comments are dropped; no JSON at all fails; nesting beyond the reader's limit fails.
    EXPECT_TRUE(ParseJson("// c\n{\"a\":1}", v));
    EXPECT_FALSE(ParseJson("not json", v));
    // Nesting 5000 levels deep makes ParseJson return false instead of throwing.
    EXPECT_FALSE(ParseJson(std::string(5000, '[') + std::string(5000, ']'), v));
}

class SetupFilesTest : public corvalo_testing::PrefixTest {};

// A root is refused, a missing chain is created, and a trailing backslash on an existing folder
// succeeds. A file in the way makes it fail.
TEST_F(SetupFilesTest, CreateDirectoryRecursive) {
    EXPECT_FALSE(CreateDirectoryRecursive(L"C:\\"));
    EXPECT_TRUE(CreateDirectoryRecursive(L"C:\\x\\y\\z"));
    EXPECT_TRUE(sys::IsDirectory(L"C:\\x\\y\\z"));
    EXPECT_TRUE(CreateDirectoryRecursive(L"C:\\x\\y\\z\\"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\file", "x"));
    EXPECT_FALSE(CreateDirectoryRecursive(L"C:\\file\\sub"));
}

// The buffer write overwrites the first two bytes in place and keeps the rest. A missing folder
// fails both writers, and the INI lookup matches section and key regardless of case.
TEST_F(SetupFilesTest, FilesReadWriteAndBufferWritesDoNotTruncate) {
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

// Lines the registered log function received, each as "level|tag|text".
std::vector<std::wstring> g_lines;
// Registered as the log module's XLogV. It formats into 512 wide characters and returns 7, so the
// test sees LogV pass the result through.
int Record(int level, const wchar_t* tag, const wchar_t* format, va_list args) {
    wchar_t buffer[512];
    std::vswprintf(buffer, 512, format, args);
    g_lines.push_back(std::to_wstring(level) + L"|" + tag + L"|" + buffer);
    return 7;
}

// With no module present, a line returns 0 and is lost. Once one is registered, LogV reaches it,
// LoadLogModule reports it as found before, and an assertion line carries the last error set
// before it.
TEST(SetupLogBridge, LinesAreDroppedUntilTheModuleIsPresentThenWritten) {
    setup::SetLogModule(nullptr);
    g_lines.clear();
    EXPECT_EQ(setup::LogV(16, L"func", L"FUNCTION: %ls", L"lost"), 0);
    EXPECT_EQ(setup::LoadLogModule(), -1) << "searched again on every line, found nowhere";
    setup::SetLogModule(&Record);
    EXPECT_EQ(setup::LogV(16, L"func", L"FUNCTION: %ls", L"kept"), 7);
    EXPECT_EQ(setup::LoadLogModule(), 1);
    // Error 5 appears as "LastError=0X5" in the assertion line.
    sys::SetLastError(5);
    // An empty path makes GetFileName log its failed check.
    setup::GetFileName(L"");  // an assertion line
    // Unregistering before the checks keeps later tests from writing into g_lines.
    setup::SetLogModule(nullptr);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], L"16|func|FUNCTION: kept");
    // Only the start is compared, because the line number in the assertion changes with the
    // source.
    EXPECT_EQ(g_lines[1].rfind(L"64|assert|ASSERT(pszFilePath && pszFilePath[0]) LastError=0X5 @ FileSystem(", 0), 0u)
        << std::string(g_lines[1].begin(), g_lines[1].end());
}

}  // namespace

// A line for the person shows the control characters of the text it carries escaped
// (C0, DEL, U+0080 to U+009F), so a typed folder cannot split it or steer the terminal;
// everything else, backslashes and other languages among it, stays as it is.
TEST(SetupTellUser, ControlCharactersAreShownEscaped) {
    const struct {
        std::wstring text, shown;
    } cases[] = {
        {L"D:\\Apps\\Quenzel", L"D:\\Apps\\Quenzel"},
        {L"a\nb", L"a\\u000Ab"},
        {L"a\x1F"
         L"b\x1B[31m",
         L"a\\u001Fb\\u001B[31m"},
        {L"\t\r\x7F\x80\x9F\xA0", L"\\u0009\\u000D\\u007F\\u0080\\u009F\xA0"},
        {L"\u4E2D\uFFFD", L"\u4E2D\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(setup::EscapeControlCharacters(c.text), c.shown);
    ::testing::internal::CaptureStderr();
    setup::TellUser(std::wstring(L"the folder D:\\a\nb\x1F is refused"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "setup.exe: the folder D:\\a\\u000Ab\\u001F is refused\n");
}
