// The pure rules of the main program's start and of its window: start source, the
// text wWinMain gets, launch-text quotes and -appbind, the drop table, pack texts,
// the download-path check and the dump name.
#include <gtest/gtest.h>

#include "shell/LaunchTexts.h"
#include "shell/ShellStartup.h"
#include "sys/text.h"

namespace {

// GetStartSource returns 8807 only when the raw text begins with "fromweb" in any letter case. A
// leading quote, an empty text or any other link gives 1, so no unquoting happens before the
// match.
TEST(StartSource, FromwebInAnyCaseOnlyAtTheStart) {
    EXPECT_EQ(shell::GetStartSource(L"fromweb&%5B%5D"), 8807);
    EXPECT_EQ(shell::GetStartSource(L"FromWeb&x"), 8807);
    EXPECT_EQ(shell::GetStartSource(L"\"fromweb&x\""), 1);
    EXPECT_EQ(shell::GetStartSource(L""), 1);
    EXPECT_EQ(shell::GetStartSource(L"mobiletesk://h/a.mp3"), 1);
}

TEST(WinMainCommandLine, DropsTheProgramToken) {
    // The quoted program path contains a blank, so the token ends at its closing quote rather than
    // at the first blank.
    EXPECT_EQ(shell::WinMainCommandLine(L"\"C:\\P F\\Corvalo.exe\" -appbind=\"Z:\\a.apk\""), L"-appbind=\"Z:\\a.apk\"");
    EXPECT_EQ(shell::WinMainCommandLine(L"Corvalo.exe   mobiletesk://h/a"), L"mobiletesk://h/a");
    EXPECT_EQ(shell::WinMainCommandLine(L"Corvalo.exe"), L"");
    EXPECT_EQ(shell::WinMainCommandLine(L"\"Corvalo.exe\""), L"");
}

// StripOnePairOfQuotes removes exactly one outer pair. An inner pair survives, a lone quote is
// returned as it is, and a text that opens with a quote but does not close with one is left
// unchanged.
TEST(LaunchText, OnePairOfQuotesIsRemoved) {
    EXPECT_EQ(shell::StripOnePairOfQuotes(L"\"\"a\"\""), L"\"a\"");
    EXPECT_EQ(shell::StripOnePairOfQuotes(L"\""), L"\"");
    // Two quotes form one pair around nothing, so the result is empty.
    EXPECT_EQ(shell::StripOnePairOfQuotes(L"\"\""), L"");
    EXPECT_EQ(shell::StripOnePairOfQuotes(L"\"mobiletesk:x"), L"\"mobiletesk:x");
}

TEST(LaunchText, AppBindInBothForms) {
    // As the association starts the program, and as a second start hands it over
    // (its closing quote stripped with the outer quotes).
    EXPECT_EQ(shell::AppBindPath(L"-appbind=\"Z:\\my apps\\a.apk\""), L"Z:\\my apps\\a.apk");
    // The closing quote is gone here, so the path runs to the end of the text.
    EXPECT_EQ(shell::AppBindPath(L"-appbind=\"Z:\\my apps\\a.apk"), L"Z:\\my apps\\a.apk");
    // The switch name matches in any case, and a quoted value stops at its closing quote, so the
    // following "-from=x" is not part of the path.
    EXPECT_EQ(shell::AppBindPath(L"-AppBind=\"Z:\\a.ipa\" -from=x"), L"Z:\\a.ipa");
    EXPECT_EQ(shell::AppBindPath(L"-appbind=Z:\\a.apk"), L"Z:\\a.apk");
    // Without the -appbind switch the result is empty, even when the text is a path.
    EXPECT_EQ(shell::AppBindPath(L"Z:\\a.apk"), L"");
}

// One row of the drop table. It holds ClassifyUpload's inputs (path, folder flag, platform, key
// flag) and the row expected back: kind text, resource type, task type, and the platform that row
// carries (-1 in many rows).
struct DropCase {
    const wchar_t* path;
    bool folder;
    int platform;
    bool key;
    const char* kind;
    int resType;
    int taskType;
    int platformPassed;
};

// With the key flag set, a type tied to one platform becomes "other" on the wrong one: wav and apt
// need 0, and m4a, m4v and apt fall back the other way. apk with key needs 0, so -1 gives "other".
// Without the key, the type keeps its kind and passes its own platform; for example, a.m4a with -1
// gives music with platform 1. m4v is the exception and is "other" without the key. Extensions
// match in any case, and only apk and ipa rows use task type 4.
TEST(DropTable, EveryRowAndItsConditions) {
    const DropCase cases[] = {
        {L"Z:\\d", true, -1, false, "folder", 9, 3, -1},      {L"Z:\\d", true, 0, true, "folder", 9, 3, 0},
        {L"Z:\\a.mp3", false, 1, true, "music", 4, 3, -1},    {L"Z:\\a.WAV", false, 0, true, "music", 4, 3, 0},
        {L"Z:\\a.wav", false, -1, false, "music", 4, 3, 0},   {L"Z:\\a.wav", false, 1, true, "other", 11, 3, -1},
        {L"Z:\\a.m4a", false, -1, false, "music", 4, 3, 1},   {L"Z:\\a.m4r", false, 1, true, "music", 4, 3, 1},
        {L"Z:\\a.m4a", false, 0, true, "other", 11, 3, -1},   {L"Z:\\a.jpeg", false, 0, true, "pic", 8, 3, -1},
        {L"Z:\\a.bmp", false, 1, true, "pic", 8, 3, -1},      {L"Z:\\a.mp4", false, 1, true, "video", 6, 3, -1},
        {L"Z:\\a.mkv", false, -1, false, "video", 6, 3, 0},   {L"Z:\\a.3gp", false, 1, true, "other", 11, 3, -1},
        {L"Z:\\a.m4v", false, 1, true, "video", 6, 3, 1},     {L"Z:\\a.m4v", false, -1, false, "other", 11, 3, -1},
        {L"Z:\\a.apk", false, -1, false, "apk", 1, 4, 0},     {L"Z:\\a.apk", false, 0, true, "apk", 1, 4, 0},
        {L"Z:\\a.apk", false, -1, true, "other", 11, 3, -1},  {L"Z:\\a.npk", false, 1, true, "other", 11, 3, -1},
        {L"Z:\\a.ipa", false, -1, false, "ipa", 1, 4, 1},     {L"Z:\\a.deb", false, 1, true, "ipa", 1, 4, 1},
        {L"Z:\\a.pxl", false, 0, true, "other", 11, 3, -1},   {L"Z:\\a.epub", false, 1, true, "book", 5, 3, -1},
        {L"Z:\\a.ndz", false, -1, false, "book", 5, 3, -1},   {L"Z:\\a.apt", false, 0, true, "apt", 7, 3, 0},
        {L"Z:\\a.apt", false, 1, true, "other", 11, 3, -1},   {L"Z:\\a.txt", false, 0, true, "other", 11, 3, -1},
        {L"Z:\\noext", false, -1, false, "other", 11, 3, -1},
    };
    for (const DropCase& c : cases) {
        const shell::UploadClass row = shell::ClassifyUpload(c.path, c.folder, c.platform, c.key);
        // c refers into the array, so &c - cases is the row's index and a failure names its row.
        SCOPED_TRACE(testing::Message() << "path index " << (&c - cases));
        // EXPECT_STREQ compares the kind texts by content, not by pointer.
        EXPECT_STREQ(row.kind, c.kind);
        EXPECT_EQ(row.resType, c.resType);
        EXPECT_EQ(row.taskType, c.taskType);
        EXPECT_EQ(row.platform, c.platformPassed);
    }
}

// FillPackText fills each %s in order and turns %% into %. Other directives such as %n, %d and %x
// are copied as they stand and use up no value.
TEST(PackText, OnlyPlainPlaceholdersAreFilled) {
    EXPECT_EQ(shell::FillPackText(L"Free: %s", {L"1.50GB"}), L"Free: 1.50GB");
    EXPECT_EQ(shell::FillPackText(L"Phone %s, card %s", {L"1KB", L"2KB"}), L"Phone 1KB, card 2KB");
    // A pack text with other directives is shown as it is; nothing is read for them.
    EXPECT_EQ(shell::FillPackText(L"%n%d%x %s 100%%", {L"v"}), L"%n%d%x v 100%");
    // The second %s has no value left, so it becomes empty and leaves the trailing blank.
    EXPECT_EQ(shell::FillPackText(L"%s %s", {L"only"}), L"only ");
    // A 300-character text with nothing to fill comes back cut to 255 characters.
    EXPECT_EQ(shell::FillPackText(std::wstring(300, L'x'), {}).size(), 255u);
}

// A path is accepted when it has a drive with a root or a network server and share.
// Drive-relative, rootless, device-prefixed paths, any ".." step, a colon after the drive, line
// breaks and the empty text are all refused.
TEST(DownloadPathExchange, OnlyAbsoluteFolderPaths) {
    EXPECT_TRUE(shell::IsAcceptableDownloadPath(L"D:\\Downloads\\Corvalo"));
    EXPECT_TRUE(shell::IsAcceptableDownloadPath(L"c:\\"));
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(L"Downloads"));
    // A network folder names its server and its share; device and relative names do not.
    EXPECT_TRUE(shell::IsAcceptableDownloadPath(L"\\\\server\\share"));
    EXPECT_TRUE(shell::IsAcceptableDownloadPath(L"\\\\server\\share\\Downloads\\Corvalo"));
    for (const wchar_t* refused :
         {L"\\\\server", L"\\\\server\\", L"\\\\\\share", L"\\\\", L"\\\\?\\C:\\a", L"\\\\.\\pipe\\x", L"\\\\..\\share",
          L"\\\\server\\..\\x", L"\\\\server\\share\\..\\..\\x", L"\\\\server\\share\\a:b", L"\\folder"}) {
        EXPECT_FALSE(shell::IsAcceptableDownloadPath(refused)) << sys::WideToUtf8(refused);
    }
    // A ".." step is refused even when the path starts with a drive root.
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(L"C:\\a\\..\\..\\windows"));
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(L"C:\\a\r\n[Common]\r\nLog=error"));
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(L"C:\\a\\b:c"));
    // "C:relative" names a drive but has no root after it.
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(L"C:relative"));
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(L""));
    // At most 259 UTF-16 units, as a Windows path holds; a character outside the basic
    // plane counts twice.
    const std::wstring base = L"D:\\";
    // "D:\\" is 3 units, so 256 more make 259, the longest accepted; 257 more make 260.
    EXPECT_TRUE(shell::IsAcceptableDownloadPath(base + std::wstring(256, L'a')));
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(base + std::wstring(257, L'a')));
    // 3 + 255 + 2 units for the character outside the basic plane make 260, one too many.
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(base + std::wstring(255, L'a') + L"\U0001F3B5"));
    EXPECT_FALSE(shell::IsAcceptableDownloadPath(base + std::wstring(100000, L'a')));
}

// The name is year-month-day, then hour-minute-second, then the version, with no zero padding.
// tm_year counts from 1900 and tm_mon from 0, so 2 gives month 3.
TEST(DumpName, NoLeadingZeros) {
    std::tm t{};
    t.tm_year = 2017 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(shell::DumpFileName(t, L"5.0.0.1"), L"2017-3-2 9-5-3 5.0.0.1");
    // A 400-character version is cut so that the whole name is 260 characters.
    EXPECT_EQ(shell::DumpFileName(t, std::wstring(400, L'9')).size(), 260u);
}

// A non-empty text gets one blank in front, an empty one stays empty, and the result is cut to
// 1023 characters (2000 in gives 1023 out).
TEST(UpdaterCommandLine, OneBlankInFront) {
    EXPECT_EQ(shell::UpdaterCommandLine(L"/silent;/lang=1"), L" /silent;/lang=1");
    EXPECT_EQ(shell::UpdaterCommandLine(L""), L"");
    EXPECT_EQ(shell::UpdaterCommandLine(std::wstring(2000, L'a')).size(), 1023u);
}

}  // namespace
