// Texts of a download that come from outside: file names, save folders, header lines.
#include <gtest/gtest.h>

#include "taskcenter/core/DownloadSafety.h"

namespace {

using namespace download_safety;

// The name comes from the request when one is given, else from the engine's stem. The extension
// comes from fileExt, else from the engine's name. Path separators, reserved characters and CR/LF
// become '_', trailing dots and blanks are trimmed, and a bare ".." falls back to "download".
TEST(DownloadSafetyTest, FinalFileNamesAreOneSafeNameFromTheRequestAndTheEngine) {
    struct Case {
        std::wstring engine, fileName, fileExt, expected;
    } cases[] = {
        {L"a1b2.apk", L"Game", L"", L"Game.apk"},
        {L"a1b2.apk", L"", L"", L"a1b2.apk"},
        {L"a1b2.apk", L"", L"epub", L"a1b2.epub"},
        {L"a1b2", L"Game", L"", L"Game"},
        {L"x.apk", L"a:b*c?", L"apk", L"a_b_c_.apk"},
        {L"x.apk", L"..\\..\\Windows\\evil", L"dll", L".._.._Windows_evil.dll"},
        {L"x.apk", L"name", L"..\\..\\x", L"name._.._x"},
        {L"..\\..\\up.bin", L"", L"", L"up.bin"},
        {L"x.bin", L"..", L"", L"...bin"},
        {L"..", L"", L"", L"download"},
        {L"x.bin", L"trail. . ", L" ", L"trail"},
        {L"x.bin", L"a\r\nb", L"", L"a__b.bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildFinalFileName(c.engine, c.fileName, c.fileExt), c.expected)
            << c.engine << L" " << c.fileName << L" " << c.fileExt;
    }
    // 500 'n' plus ".apk" is cut to 200 characters with the extension kept: 196 'n' followed by
    // ".apk".
    const std::wstring longName = SafeFileName(std::wstring(500, L'n') + L".apk");
    EXPECT_EQ(longName.size(), 200u);
    EXPECT_EQ(longName.substr(196), L".apk");
}

// Case and slash direction are ignored and ".." is resolved before comparing, so
// Corvalo\..\..\AppData lands outside. CorvaloX is not inside Corvalo, and neither a relative
// folder nor one on another drive is inside.
TEST(DownloadSafetyTest, FoldersAreComparedAfterResolvingDotsAndIgnoringCase) {
    struct Case {
        std::wstring folder, root;
        bool inside;
    } cases[] = {
        {L"C:\\Users\\me\\Documents\\Corvalo\\App", L"C:\\Users\\me\\Documents\\Corvalo\\", true},
        {L"c:/users/ME/documents/corvalo", L"C:\\Users\\me\\Documents\\Corvalo", true},
        {L"C:\\Users\\me\\Documents\\Corvalo\\..\\..\\AppData", L"C:\\Users\\me\\Documents\\Corvalo", false},
        {L"C:\\Users\\me\\Documents\\CorvaloX", L"C:\\Users\\me\\Documents\\Corvalo", false},
        {L"D:\\Users\\me\\Documents\\Corvalo", L"C:\\Users\\me\\Documents\\Corvalo", false},
        {L"App\\sub", L"C:\\Users\\me\\Documents\\Corvalo", false},
        {L"C:\\..\\Windows", L"C:\\", false},
        {L"\\\\?\\C:\\Data\\.\\x", L"C:\\Data", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsInsideFolder(c.folder, c.root), c.inside) << c.folder << L" in " << c.root;
    }
    // Slashes become backslashes, "." and "b\.." vanish, and the trailing separator goes. A bare
    // drive gets its root backslash.
    EXPECT_EQ(NormalizeFolder(L"C:/a/./b/../c/"), L"C:\\a\\c");
    EXPECT_EQ(NormalizeFolder(L"C:"), L"C:\\");
}

TEST(DownloadSafetyTest, HeaderTextsCannotAddLinesOfTheirOwn) {
    EXPECT_EQ(SanitizeHeaderLines(L"User-Agent: x\r\nReferer: http://a/\r\n"),
              L"User-Agent: x\r\nReferer: http://a/\r\n");
    // A bare LF also ends a line. The request line and the empty line are dropped, and each kept
    // line ends in CR LF.
    EXPECT_EQ(SanitizeHeaderLines(L"X-A: 1\nGET /evil HTTP/1.1\r\n\r\nX-B: 2"), L"X-A: 1\r\nX-B: 2\r\n");
    // Names with a blank, empty names and lines without a colon are all dropped, leaving nothing.
    EXPECT_EQ(SanitizeHeaderLines(L"Bad Name: 1\r\n: empty\r\nno colon"), L"");
    EXPECT_EQ(SanitizeHeaderLines(L""), L"");
    // Header values lose CR and LF outright, while OneLogLine turns each of them into a blank.
    EXPECT_EQ(SanitizeHeaderValue(L"a=1\r\nX-Injected: 1"), L"a=1X-Injected: 1");
    EXPECT_EQ(OneLogLine(L"a\r\nb"), L"a  b");
}

}  // namespace
