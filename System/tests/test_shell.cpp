// The shell: links, pin verbs, change notifications and ShellExecute.
#include <gtest/gtest.h>

#include <cstdlib>

#include "proc_helpers.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/prefix.h"
#include "sys/registry.h"
#include "sys/shell.h"
#include "sys/text.h"

using namespace sys;
namespace fs = std::filesystem;

namespace {

// Fixture for shell tests: each test runs in the prefix from PrefixTest, and CORVALO_TEST_RECORD
// names the file the recording helper writes its arguments to.
class ShellTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        // The base SetUp comes first because prefix() is only valid after it.
        PrefixTest::SetUp();
        record_ = prefix() / "record.txt";
        ::setenv("CORVALO_TEST_RECORD", record_.c_str(), 1);
    }
    // Clears both variables so later tests do not inherit an opener, and resets the reported
    // version to 6.1, undoing the 5.1 set at the end of the pin test.
    void TearDown() override {
        ::unsetenv("CORVALO_TEST_RECORD");
        ::unsetenv("CORVALO_URL_OPENER");
        SetWindowsVersionForTest(6, 1);
        PrefixTest::TearDown();
    }
    // The arguments the recording helper was started with (waits for its record).
    std::string Recorded() {
        // Waits for the closing marker so a record still being written is never compared.
        proctest::WaitUntil([&] { return proctest::ReadHostFile(record_).find("--end--") != std::string::npos; });
        return proctest::ReadHostFile(record_);
    }
    // Saves a link with only a target set; a failed save shows up as a test failure, and the path
    // is returned for use in the next expression.
    std::wstring MakeLink(const std::wstring& path) {
        ShellLink link;
        link.target = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\Corvalo.exe";
        EXPECT_TRUE(SaveShellLink(path, link));
        return path;
    }
    fs::path record_;
};

TEST_F(ShellTest, LinkRoundTrip) {
    std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY, true);
    // The CJK character checks that the link name goes to disk as UTF-8 in the Name= line.
    std::wstring path = desktop + L"\\Corvalo \u4e2d.lnk";
    ShellLink link;
    link.target = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\Corvalo.exe";
    // Quotes, a space, a percent sign, a dollar and backticks each need their own escaping in the
    // Exec line.
    link.arguments = L"/from \"desk top\" 100% $HOME `x`";
    link.workingDirectory = L"C:\\Program Files (x86)\\Quenzel\\Corvalo";
    link.iconPath = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\icon.ico";
    link.iconIndex = 3;
    // A leading blank, a newline and a trailing backslash must all survive the round trip.
    link.description = L" leading blank\nsecond line\\";
    link.showCommand = 7;
    ASSERT_TRUE(SaveShellLink(path, link));
    auto back = LoadShellLink(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(link.target, back->target);
    EXPECT_EQ(link.arguments, back->arguments);
    EXPECT_EQ(link.workingDirectory, back->workingDirectory);
    EXPECT_EQ(link.iconPath, back->iconPath);
    EXPECT_EQ(3, back->iconIndex);
    EXPECT_EQ(link.description, back->description);
    EXPECT_EQ(7, back->showCommand);

    // On disk it is a desktop entry a Linux desktop can start.
    std::string text = ReadFile(path).value_or("");
    // Position 0 means the file starts with this header.
    EXPECT_EQ(0u, text.find("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(std::string::npos, text.find("Name=Corvalo \xe4\xb8\xad\n"));
    // Exec names the host path under the prefix's drive C, not the Windows path.
    std::string host = (PrefixDriveC() / "Program Files (x86)/Quenzel/Corvalo/Corvalo.exe").string();
    // Each argument is quoted on its own, "%" is doubled, and "$" and "`" get a backslash that is
    // itself escaped, so the literal shows four backslashes.
    EXPECT_NE(std::string::npos,
              text.find("\nExec=\"" + host + "\" \"/from\" \"desk top\" \"100%%\" \"\\\\$HOME\" \"\\\\`x\\\\`\"\n"))
        << text;

    // Saving into a missing folder fails, a missing file loads as nothing, and an entry with only
    // Name= is not read back as a link.
    EXPECT_FALSE(SaveShellLink(L"C:\\No Such Folder\\x.lnk", link));
    EXPECT_FALSE(LoadShellLink(desktop + L"\\missing.lnk").has_value());
    WriteFile(desktop + L"\\plain.lnk", "[Desktop Entry]\nName=x\n");
    EXPECT_FALSE(LoadShellLink(desktop + L"\\plain.lnk").has_value());
}

// Pin verbs copy the link into the pinned TaskBar or StartMenu folder, and unpin verbs remove that
// copy.
TEST_F(ShellTest, PinVerbsKeepCopiesAndRefuseOtherVerbs) {
    std::wstring quick = QuickLaunchFolder();
    ASSERT_TRUE(CreateDirectories(quick));
    std::wstring link = MakeLink(quick + L"\\Corvalo.lnk");
    std::wstring taskbarCopy = PinnedTaskBarFolder() + L"\\Corvalo.lnk";
    std::wstring startCopy = PinnedStartMenuFolder() + L"\\Corvalo.lnk";
    EXPECT_EQ(
        GetSpecialFolderPath(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar",
        PinnedTaskBarFolder());

    // One verb, its expected result, and whether each pinned copy should exist after it.
    struct Step {
        const wchar_t* verb;
        bool ok;
        bool taskbar;
        bool start;
    } steps[] = {
        {L"TaskbarPin", true, true, false},    {L"StartPin", true, true, true},
        {L"open", false, true, true},          {L"taskbarunpin", true, false, true},
        {L"taskbarunpin", false, false, true}, {L"STARTUNPIN", true, false, false},
        {L"properties", false, false, false},
    };
    // Steps share state in order: the second taskbarunpin fails because the copy is already gone,
    // verb case is ignored, and open or properties return false without touching either copy.
    for (const auto& s : steps) {
        EXPECT_EQ(s.ok, InvokePinVerb(link, s.verb)) << WideToUtf8(s.verb);
        EXPECT_EQ(s.taskbar, PathExists(taskbarCopy)) << WideToUtf8(s.verb);
        EXPECT_EQ(s.start, PathExists(startCopy)) << WideToUtf8(s.verb);
    }
    // Through ShellExecute, as the setup program asks for them.
    EXPECT_GT(reinterpret_cast<std::intptr_t>(ShellExecute(nullptr, L"TaskbarPin", link.c_str(), nullptr, nullptr, 5)),
              32);
    // The pinned copy keeps the target of the link it was made from.
    EXPECT_EQ(LoadShellLink(taskbarCopy)->target, LoadShellLink(link)->target);
    // A link file that does not exist gives a code of 32 or below.
    EXPECT_LE(reinterpret_cast<std::intptr_t>(
                  ShellExecute(nullptr, L"StartPin", (quick + L"\\none.lnk").c_str(), nullptr, nullptr, 5)),
              32);
    // Windows XP has no pin verbs.
    SetWindowsVersionForTest(5, 1);
    // Once the version is reported as 5.1, the same verb fails and no copy is made.
    EXPECT_FALSE(InvokePinVerb(link, L"StartPin"));
    EXPECT_FALSE(PathExists(startCopy));
}

TEST_F(ShellTest, ChangeNotificationsAreRecorded) {
    std::wstring path = L"C:\\Users\\Public\\Desktop\\Corvalo.lnk";
    SHChangeNotify(SHCNE_DELETE | SHCNE_INTERRUPT, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), nullptr);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    // Narrow strings given with SHCNF_PATHA come back as wide strings, with the tab kept.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, "C:\\a\tb", "C:\\c");
    auto log = ReadShellNotifications();
    ASSERT_EQ(3u, log.size());
    // SHCNE_DELETE (4) combined with SHCNE_INTERRUPT (0x80000000).
    EXPECT_EQ(0x80000004u, log[0].eventId);
    EXPECT_EQ(SHCNF_PATHW | SHCNF_FLUSH, log[0].flags);
    EXPECT_EQ(path, log[0].item1);
    EXPECT_EQ(static_cast<DWORD>(SHCNE_ASSOCCHANGED), log[1].eventId);
    // A null item is logged as an empty string.
    EXPECT_EQ(L"", log[1].item1);
    EXPECT_EQ(L"C:\\a\tb", log[2].item1);
    EXPECT_EQ(L"C:\\c", log[2].item2);
}

// ShellExecute reports its status as an HINSTANCE; values above 32 mean success.
std::intptr_t Code(HINSTANCE h) { return reinterpret_cast<std::intptr_t>(h); }

// Web addresses go to the program in CORVALO_URL_OPENER as a single argument.
TEST_F(ShellTest, OpenHandsWebAddressesToTheOpenerByArgv) {
    ::setenv("CORVALO_URL_OPENER", corvalo_testing::HelperPath("helper_proc_record").c_str(), 1);
    // Nothing in the address is read by a shell.
    std::wstring url = L"https://example.test/a?b=1&c=$(touch x);d 'e' \"f\"";
    EXPECT_GT(Code(ShellExecute(nullptr, L"open", url.c_str(), nullptr, nullptr, 1)), 32);
    // Exactly one argument arrives, with every shell metacharacter unchanged.
    EXPECT_EQ(WideToUtf8(url) + "\n--end--\n", Recorded());
    EXPECT_EQ(SE_ERR_NOASSOC, Code(ShellExecute(nullptr, L"runas", url.c_str(), nullptr, nullptr, 1)));
    ::setenv("CORVALO_URL_OPENER", "no-such-opener-program", 1);
    // With no verb and an upper-case scheme the address is still treated as a web address, and an
    // opener that cannot be started gives SE_ERR_NOASSOC.
    EXPECT_EQ(SE_ERR_NOASSOC, Code(ShellExecute(nullptr, nullptr, L"HTTP://x.test/", nullptr, nullptr, 1)));
}

TEST_F(ShellTest, OpenAndRunasStartProgramsLinksAndAssociations) {
    std::wstring helper = proctest::HelperWindowsPath("helper_proc_record");
    // Deletes the old record first so Recorded cannot return the previous run's output, and on
    // failure returns empty without waiting.
    auto run = [&](const wchar_t* verb, const std::wstring& file, const wchar_t* params) {
        fs::remove(record_);
        std::intptr_t code = Code(ShellExecute(nullptr, verb, file.c_str(), params, nullptr, 0));
        EXPECT_GT(code, 32) << WideToUtf8(file);
        return code > 32 ? Recorded() : std::string();
    };
    // Parameters are split like a command line, so a quoted phrase stays one argument.
    EXPECT_EQ("one\ntwo words\n--end--\n", run(L"open", helper, L"one \"two words\""));
    EXPECT_EQ("/x\n--end--\n", run(L"runas", helper, L"/x"));

    CreateDirectories(L"C:\\data");
    ShellLink link;
    link.target = helper;
    link.arguments = L"from-link";
    SaveShellLink(L"C:\\data\\helper.lnk", link);
    // With no verb, a link starts its target with the link's arguments.
    EXPECT_EQ("from-link\n--end--\n", run(nullptr, L"C:\\data\\helper.lnk", nullptr));

    // Registers .cvl with a ProgID whose open command passes the file as %1.
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKey(HKEY_CLASSES_ROOT, L".cvl", &k));
    RegSetString(k, nullptr, L"Corvalo.cvl");
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKey(HKEY_CLASSES_ROOT, L"Corvalo.cvl\\shell\\open\\command", &k));
    RegSetString(k, nullptr, L"\"" + helper + L"\" -appbind=\"%1\"");
    RegCloseKey(k);
    WriteFile(L"C:\\data\\song.cvl", "x");
    // %1 becomes the file path, and the quotes around it do not reach the program.
    EXPECT_EQ("-appbind=C:\\data\\song.cvl\n--end--\n", run(L"open", L"C:\\data\\song.cvl", nullptr));

    // The edit verb on a program, a missing file, and an unregistered extension each fail with the
    // code shown.
    EXPECT_EQ(SE_ERR_NOASSOC, Code(ShellExecute(nullptr, L"edit", helper.c_str(), nullptr, nullptr, 1)));
    EXPECT_EQ(SE_ERR_FNF, Code(ShellExecute(nullptr, L"open", L"C:\\data\\none.cvl", nullptr, nullptr, 1)));
    WriteFile(L"C:\\data\\x.unknownext", "x");
    EXPECT_EQ(SE_ERR_NOASSOC, Code(ShellExecute(nullptr, L"open", L"C:\\data\\x.unknownext", nullptr, nullptr, 1)));
}

}  // namespace
