// The install actions for shortcuts and pins, processes and services, the firewall
// exception and file associations.
#include <thread>

#include "engine_fixture.h"
#include "installer/base_operation.h"
#include "installer/firewall_tools.h"
#include "installer/installer_actions.h"
#include "sys/facts.h"
#include "sys/firewall.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/shell.h"

namespace {

using namespace std::chrono_literals;

// The desktop entry's icon is the number 5, not text. The menu entry's "path" is where the link
// goes, "dst" is its target, and "params" gives its arguments.
const std::string kShortcuts = R"([
  {"action":"desktop","path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe","name":"Corvalo","icon":5},
  {"action":"quickstart","path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe","name":"Corvalo","pin":"need"},
  {"action":"menu","path":"$STARTMENU$\\Corvalo\\Corvalo.lnk","dst":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe",
   "params":"-x","pin":"need"}])";

// Both helpers return the all-users folders.
std::wstring Programs() { return sys::GetSpecialFolderPath(sys::CSIDL_COMMON_PROGRAMS); }
std::wstring Desktop() { return sys::GetSpecialFolderPath(sys::CSIDL_COMMON_DESKTOPDIRECTORY); }

// Both Windows versions get all three links, but pins are made only for major version 6. The Quick
// Launch folder is removed after each round so the next round has to create it again, and the
// version is set back to 6.1 at the end.
TEST_F(EngineTest, ShortcutsAndPinsAsTheWindowsVersionAllows) {
    for (unsigned major : {6u, 5u}) {
        SCOPED_TRACE(major);
        sys::SetWindowsVersionForTest(major, 1);
        EXPECT_TRUE(Run(Script(kShortcuts)));
        const std::wstring target = L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe";
        auto desktop = sys::LoadShellLink(Desktop() + L"\\Corvalo.lnk");
        ASSERT_TRUE(desktop);
        EXPECT_EQ(desktop->target, target);
        EXPECT_EQ(desktop->iconPath, target) << "an icon that is no text counts as none";
        auto quick = sys::LoadShellLink(sys::QuickLaunchFolder() + L"\\Corvalo.lnk");
        ASSERT_TRUE(quick);
        EXPECT_EQ(quick->target, target);
        auto menu = sys::LoadShellLink(Programs() + L"\\Corvalo\\Corvalo.lnk");
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->target, target);
        EXPECT_EQ(menu->arguments, L"-x");
        const bool pinned = major == 6;
        EXPECT_EQ(sys::PathExists(sys::PinnedTaskBarFolder() + L"\\Corvalo.lnk"), pinned);
        EXPECT_EQ(sys::PathExists(sys::PinnedStartMenuFolder() + L"\\Corvalo.lnk"), pinned);
        ASSERT_TRUE(sys::RemoveTree(sys::QuickLaunchFolder()));
    }
    sys::SetWindowsVersionForTest(6, 1);
}

TEST_F(EngineTest, DesktopAndQuickOptionsOff) {
    // The script is loaded and its list processed directly, so that the options can be changed in
    // between.
    Load(Script(kShortcuts));
    manager_->InstallOptions()->desktop = false;
    manager_->InstallOptions()->quick = false;
    EXPECT_TRUE(engine_->ProcessList());
    EXPECT_FALSE(sys::PathExists(Desktop() + L"\\Corvalo.lnk"));
    EXPECT_FALSE(sys::PathExists(sys::QuickLaunchFolder() + L"\\Corvalo.lnk"));
    EXPECT_TRUE(sys::PathExists(Programs() + L"\\Corvalo\\Corvalo.lnk")) << "menu runs whatever the options say";
    // With the desktop option off, the desktop action is entered but stops before its "middle"
    // trace.
    EXPECT_TRUE(Traced("Dorrin.exe=>CreateMyDesktop begin"));
    EXPECT_FALSE(Traced("Dorrin.exe=>CreateMyDesktop middle"));
}

TEST_F(EngineTest, DeletedesktopRemovesTheUsersLink) {
    // The second argument picks the user's own desktop rather than the common one.
    const std::wstring desktop = sys::GetSpecialFolderPath(sys::CSIDL_DESKTOP, true);
    ASSERT_TRUE(sys::WriteFile(desktop + L"\\Old.lnk", "x"));
    EXPECT_TRUE(
        Run(Script(R"([{"action":"deletedesktop","name":"Old"},{"action":"deletedesktop","name":"Missing"}])")));
    EXPECT_FALSE(sys::PathExists(desktop + L"\\Old.lnk"));
    // The missing link is traced with code 2, yet the run still succeeds.
    EXPECT_TRUE(Traced("Dorrin.exe=>InstallTools::DeleteShortCut :2"));
}

TEST_F(EngineTest, KillprocessEndsRunningCopiesAndServicesRun) {
    // A copy of a long-running host program stands in for the product's program.
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps\\Quenzel\\Corvalo"));
    const std::wstring program = L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe";
    // Two copies of /bin/sleep, each asked to sleep 30 seconds, run under the product's program
    // path.
    std::filesystem::copy_file("/bin/sleep", *sys::ToHostPath(program));
    std::vector<sys::HANDLE> running;
    for (int i = 0; i < 2; ++i) {
        sys::STARTUPINFO si;
        sys::PROCESS_INFORMATION pi;
        std::wstring command = L"\"" + program + L"\" 30";
        ASSERT_TRUE(sys::CreateProcess(nullptr, command.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
        sys::CloseHandle(pi.hThread);
        running.push_back(pi.hProcess);
    }
    const std::wstring helper = PrivateRecordingHelper();
    const std::string script =
        Script(R"([{"action":"killprocess","path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe"},
      {"action":"instservice","path":")" +
               setup::ReplaceAll(CCodeChange::UTF16toUTF8(helper), "\\", "\\\\") + R"(","bWait":true}])");
    EXPECT_TRUE(Run(script));
    for (sys::HANDLE h : running) {
        // killprocess must end both copies; each one gets up to 120000 ms.
        EXPECT_EQ(sys::WaitForSingleObject(h, 120000), sys::WAIT_OBJECT_0);
        sys::CloseHandle(h);
    }
    EXPECT_TRUE(sys::FindProcessesByPath(program).empty());
    // The helper writes started.txt next to itself. The expected line is its quoted path followed
    // by " -i".
    const std::wstring started = helper.substr(0, helper.rfind(L'\\')) + L"\\started.txt";
    std::optional<std::string> line = sys::ReadFile(started);
    sys::DeleteFile(started);
    ASSERT_TRUE(line);
    std::string expected(1, '"');
    expected += CCodeChange::UTF16toUTF8(helper);
    expected += "\" -i";
    EXPECT_EQ(*line, expected);
}

TEST_F(EngineTest, FirewallExceptionPerProfile) {
    const std::wstring app = L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe";
    EXPECT_TRUE(Run(Script(
        R"([{"action":"addfirewall","name":"Corvalo","path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe","type":"Domain"}])")));
    EXPECT_TRUE(sys::FirewallFindApplication(sys::NET_FW_PROFILE_DOMAIN, app));
    EXPECT_FALSE(sys::FirewallFindApplication(sys::NET_FW_PROFILE_STANDARD, app));
    EXPECT_TRUE(
        Run(Script(R"([{"action":"addfirewall","name":"Corvalo","path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe"}])")));
    for (auto profile : {sys::NET_FW_PROFILE_DOMAIN, sys::NET_FW_PROFILE_STANDARD}) {
        auto entry = sys::FirewallFindApplication(profile, app);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->enabled);
        EXPECT_EQ(entry->name, L"Corvalo");
    }
    // A disabled entry is added again; an empty name fails and the install goes on.
    ASSERT_EQ(sys::FirewallSetApplicationEnabled(sys::NET_FW_PROFILE_STANDARD, app, false), 0u);
    EXPECT_TRUE(FirewallTools::AddFirewall(L"Corvalo", app, L"Standard"));
    EXPECT_TRUE(sys::FirewallFindApplication(sys::NET_FW_PROFILE_STANDARD, app)->enabled);
    EXPECT_FALSE(FirewallTools::AddFirewall(L"", L"C:\\other.exe", L""));
    // A profile that cannot be had is an error, not a crash.
    FirewallTools::Profile none;
    // Asking for profile type 7 returns a negative result and leaves the profile empty. Adding to
    // or removing from an empty profile then returns false.
    EXPECT_LT(FirewallTools::WindowsFirewallInitialize(none, 7), 0);
    EXPECT_FALSE(none);
    EXPECT_FALSE(FirewallTools::AddFirewallAppToProfile(none, L"Corvalo", app));
    EXPECT_FALSE(FirewallTools::RemoveFirewallFromProfile(none, app));
    // Removal takes the program out of every profile.
    EXPECT_TRUE(FirewallTools::RemoveFirewall(app));
    EXPECT_FALSE(sys::FirewallFindApplication(sys::NET_FW_PROFILE_DOMAIN, app));
    EXPECT_FALSE(FirewallTools::RemoveFirewall(L""));
}

// The command name and argument are empty, and the icon path names a file that does not exist,
// which the run traces.
const std::string kAssociate =
    R"([{"action":"setfileassociation","ext":".apk","app_path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe",)"
    R"("app_key":"ReruruzOdezudoviZ5.apk","icon_path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe","description":"Package",)"
    R"("command_name":"","command_arg":""}])";

TEST_F(EngineTest, FileAssociationOpensWithTheProductsCommand) {
    const std::wstring app = L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe";
    // A stale choice of the user with a subkey of its own is replaced entirely.
    ASSERT_TRUE(BaseOperation::SetRegValue(std::wstring(kExplorerFileExts) + L"\\.apk\\UserChoice\\Extra", L"x", L"y",
                                           sys::HKEY_CURRENT_USER));
    ASSERT_TRUE(BaseOperation::SetRegValue(std::wstring(kExplorerFileExts) + L"\\.apk", L"Progid", L"Other.apk",
                                           sys::HKEY_CURRENT_USER));
    EXPECT_TRUE(Run(Script(kAssociate)));
    EXPECT_TRUE(Traced("strIconPath dose not exist"));
    EXPECT_EQ(sys::RegGetString(sys::HKEY_CLASSES_ROOT, L".apk", L""), L"ReruruzOdezudoviZ5.apk");
    EXPECT_EQ(sys::RegGetString(sys::HKEY_CLASSES_ROOT, L"ReruruzOdezudoviZ5.apk\\Shell\\Open\\Command", L""),
              L"\"" + app + L"\" -appbind=\"%1\"");
    EXPECT_EQ(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"Software\\Classes\\.apk", L""), L"ReruruzOdezudoviZ5.apk");
    // An empty command name leaves Shell\\Open without a default value.
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CLASSES_ROOT, L"ReruruzOdezudoviZ5.apk\\Shell\\Open", L""))
        << "no command name, no value";
    const std::wstring choice = std::wstring(kExplorerFileExts) + L"\\.apk";
    EXPECT_EQ(sys::RegGetString(sys::HKEY_CURRENT_USER, choice, L"Progid"), L"ReruruzOdezudoviZ5.apk");
    EXPECT_EQ(sys::RegGetString(sys::HKEY_CURRENT_USER, choice + L"\\UserChoice", L"Progid"),
              L"ReruruzOdezudoviZ5.apk");
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CURRENT_USER, choice + L"\\UserChoice\\Extra", L"x"));
    // The key name is compared without regard to case, but the program path must match in full; a
    // path that is only a prefix fails.
    EXPECT_TRUE(CheckFileAssociation(L".apk", L"RERURUZODEZUDOVIZ5.apk", app));
    EXPECT_FALSE(CheckFileAssociation(L".apk", L"ReruruzOdezudoviZ5.apk", L"C:\\Apps\\Quenzel\\Corvalo\\Corv"))
        << "a longer program path is no match";

    // Bound already: nothing is written again.
    EXPECT_TRUE(Run(Script(kAssociate)));
    // When the extension is already bound to the product, the second run writes nothing again and
    // traces that fact.
    EXPECT_TRUE(Traced("strExt has done,strExt=.apk"));

    // The product's removal leaves an extension another program has taken since.
    ASSERT_TRUE(BaseOperation::SetRegValue(L"Software\\Classes\\.apk", L"", L"Other.apk", sys::HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(RemoveFileAssociation(L".apk", L"ReruruzOdezudoviZ5.apk", false));
    EXPECT_EQ(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"Software\\Classes\\.apk", L""), L"Other.apk");
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CURRENT_USER, L"Software\\Classes\\.apk", L""));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CLASSES_ROOT, L"ReruruzOdezudoviZ5.apk", L""));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CURRENT_USER, choice, L"Progid"));
}

// The user's choice passes only with no "Progid" of the extension or the product's own;
// an empty one is a value that names no program.
TEST_F(EngineTest, TheUsersChoiceTellsAMissingProgidFromAnEmptyOne) {
    // The UserChoice Progid is set to the product's key once; each case then only changes the
    // extension's own Progid.
    const std::wstring ext = std::wstring(kExplorerFileExts) + L"\\.apk";
    ASSERT_TRUE(BaseOperation::SetRegValue(ext + L"\\UserChoice", L"Progid", L"ReruruzOdezudoviZ5.apk",
                                           sys::HKEY_CURRENT_USER));
    struct Case {
        const char* name;
        std::optional<std::wstring> progid;  // nullopt: no such value
        bool passes;
    } cases[] = {
        {"missing", std::nullopt, true},
        {"the product's, other case", L"RERURUZODEZUDOVIZ5.APK", true},
        {"empty", L"", false},
        {"another program's", L"Other.apk", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sys::HKEY h = nullptr;
        ASSERT_EQ(sys::RegOpenKeyEx(sys::HKEY_CURRENT_USER, ext.c_str(), 0, sys::KEY_ALL_ACCESS, &h),
                  sys::ERROR_SUCCESS);
        // The value is deleted first, so the "missing" case really has none and the other cases
        // start from nothing.
        sys::RegDeleteValue(h, L"Progid");
        if (c.progid) sys::RegSetString(h, L"Progid", *c.progid);
        sys::RegCloseKey(h);
        bool exists = false;
        EXPECT_EQ(CheckExtUserChoice(L".apk", L"ReruruzOdezudoviZ5.apk", kExplorerFileExts, exists), c.passes);
        // The extension key exists in every case, so the out-flag is always set.
        EXPECT_TRUE(exists);
    }
}

TEST_F(EngineTest, RemovingAnAbsentAssociationTracesEachKeyInOrder) {
    // Nothing exists, so every key that removal tries to open fails with code 2. The lines are
    // collected in the order they were traced.
    EXPECT_TRUE(RemoveFileAssociation(L".apk", L"ReruruzOdezudoviZ5.apk", false));
    std::vector<std::string> opens;
    for (const std::string& line : traces_)
        if (line.find("RegDeleteKeyRecursive() RegOpenKey key:") != std::string::npos)
            opens.push_back(line.substr(line.find("key:")));
    // Classes .apk and the product's key come first, then the two FileExts keys, and then the
    // first pair again.
    const std::vector<std::string> expected = {
        "key:'Software\\Classes\\.apk' error:2",
        "key:'Software\\Classes\\ReruruzOdezudoviZ5.apk' error:2",
        "key:'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.apk' error:2",
        "key:'Software\\Microsoft\\Windows\\Roaming\\OpenWith\\FileExts\\.apk' error:2",
        "key:'Software\\Classes\\.apk' error:2",
        "key:'Software\\Classes\\ReruruzOdezudoviZ5.apk' error:2",
    };
    EXPECT_EQ(opens, expected);
}

TEST_F(EngineTest, KeyTreeDeletionEndsWhenASubkeyStays) {
    ASSERT_TRUE(BaseOperation::SetRegValue(L"Software\\T\\a\\b", L"v", L"1", sys::HKEY_CURRENT_USER));
    ASSERT_TRUE(BaseOperation::SetRegValue(L"Software\\T\\c", L"v", L"1", sys::HKEY_CURRENT_USER));
    // With the hive read-only the tree delete fails and the deepest key, a\\b, is still there.
    sys::SetRegistryHiveReadOnlyForTest(sys::HKEY_CURRENT_USER, true);
    EXPECT_FALSE(BaseOperation::RegDeleteKeyRecursive(L"Software\\T", sys::HKEY_CURRENT_USER));
    sys::SetRegistryHiveReadOnlyForTest(sys::HKEY_CURRENT_USER, false);
    EXPECT_TRUE(sys::RegGetString(sys::HKEY_CURRENT_USER, L"Software\\T\\a\\b", L"v"));
    // Once the hive is writable again, the same call removes the whole tree, sibling c included.
    EXPECT_TRUE(BaseOperation::RegDeleteKeyRecursive(L"Software\\T", sys::HKEY_CURRENT_USER));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CURRENT_USER, L"Software\\T\\c", L"v"));
}

}  // namespace
