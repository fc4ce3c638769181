// The uninstall actions, run through the controller's uninstall road with the real
// engine: registry keys and values, files and folders, the user's data, shortcuts and
// pins, and the rule that an unknown action stops the list but not the uninstall.
#include "engine_fixture.h"
#include "installer/base_operation.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/shell.h"
#include "sys/text.h"

namespace {

// The product's registry key, written under HKLM before each test; the default regkey of Uninstall
// is the same text with each backslash doubled for JSON.
const std::wstring kKey = L"SOFTWARE\\Quenzel\\Corvalo";

// Builds a script with one install whose actions are spliced in raw, so they must already be a
// JSON array; regkey lands inside a JSON string, so its backslashes must come doubled, and passing
// "" leaves $REGKEY$ empty.
std::string Uninstall(const std::string& actions, const std::string& regkey = "SOFTWARE\\\\Quenzel\\\\Corvalo") {
    return R"({"installs":[{"id":"c","name":"Corvalo","order":1,"version":"5.0.3.100","regkey":")" + regkey +
           R"(","actions":)" + actions + "}]}";
}

// ASSERT_TRUE inside a helper returns only from Set, so a failed write marks the test failed but
// the calling test keeps running.
void Set(sys::HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    ASSERT_TRUE(BaseOperation::SetRegValue(key, name, value, root));
}

class UninstallTest : public EngineTest {
protected:
    // The base setup runs first; then InstallDir under kKey points at kInstallDir, so each
    // uninstall starts with the product's key in place.
    void SetUp() override {
        EngineTest::SetUp();
        Set(sys::HKEY_LOCAL_MACHINE, kKey, L"InstallDir", kInstallDir);
    }
    // Runs the uninstall with the fixture's manager_ and ui_ and returns its result text. With
    // deleteall left false, deluser actions remove nothing, as FilesFoldersAndTheUsersData shows.
    std::string Run(const std::string& script, bool deleteall = false) {
        return RunUninstall(manager_, ui_, script, deleteall);
    }
    // Opens the key read-only; any nonzero result counts as absent, and the handle is closed on
    // success so checks leak no handles.
    static bool KeyExists(sys::HKEY root, const std::wstring& key) {
        sys::HKEY h = nullptr;
        if (sys::RegOpenKeyEx(root, key.c_str(), 0, sys::KEY_READ, &h) != 0) return false;
        sys::RegCloseKey(h);
        return true;
    }
};

TEST_F(UninstallTest, RegistryKeysAndValues) {
    // Five nested subkeys under the product's key, so delregkeyex must remove a whole tree, not
    // just an empty key.
    for (int i = 0; i < 5; ++i)
        Set(sys::HKEY_LOCAL_MACHINE, kKey + L"\\s" + std::to_wstring(i) + L"\\deep", L"v", L"1");
    // A second product under the same maker keeps SOFTWARE\Quenzel non-empty, so the delregkey on
    // it must leave it in place.
    Set(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Other", L"v", L"1");
    // Keep holds two values: delregvalue removes only "a", and the later delregkeyex with
    // lower-case "hklm" must not touch Keep, so "b" survives.
    Set(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"a", L"1");
    Set(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"b", L"2");
    // The delregvalue on SOFTWARE\Missing fails quietly and the list goes on; writereg shows
    // $VERSIONCODE$ expanding to the install's version while KEY is taken literally.
    EXPECT_EQ(Run(Uninstall(R"([
    {"action":"delregkeyex","CLASS":"HKLM","KEY":"$REGKEY$"},
    {"action":"delregkey","CLASS":"HKLM","KEY":"SOFTWARE\\Quenzel"},
    {"action":"delregvalue","CLASS":"HKLM","KEY":"SOFTWARE\\Keep","SUBKEY":"a"},
    {"action":"delregvalue","CLASS":"HKLM","KEY":"SOFTWARE\\Missing","SUBKEY":"a"},
    {"action":"delregkeyex","CLASS":"hklm","KEY":"SOFTWARE\\Keep"},
    {"action":"writereg","CLASS":"HKLM","KEY":"$REGKEY$X","SUBKEY":"v","value":"$VERSIONCODE$"}])")),
              "uninstall_success");
    EXPECT_FALSE(KeyExists(sys::HKEY_LOCAL_MACHINE, kKey)) << "the product's key with its subtree";
    EXPECT_TRUE(KeyExists(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel")) << "another product's subkey remains";
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"a"));
    EXPECT_TRUE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"b")) << "hklm names no root";
    // The trace names the RegOpenKeyExA result that delregkey met on the maker's key.
    EXPECT_TRUE(Traced("Dorrin.exe=>delregkey RegOpenKeyExA:2,key="));
    EXPECT_EQ(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"$REGKEY$X", L"v"), L"5.0.3.100") << "KEY used as written";

    // Once the last product's subkey is gone the maker's key goes too. (The uninstall
    // finds the product by its main program beside the uninstaller now that its key is gone.)
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"Corvalo.exe", ""));
    // Second run: once Other's tree is gone, the maker's key has no subkeys left and delregkey
    // removes it.
    EXPECT_EQ(Run(Uninstall(R"([{"action":"delregkeyex","CLASS":"HKLM","KEY":"SOFTWARE\\Quenzel\\Other"},
                              {"action":"delregkey","CLASS":"HKLM","KEY":"SOFTWARE\\Quenzel"}])")),
              "uninstall_success");
    EXPECT_FALSE(KeyExists(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel"));
}

// Deleting trees that do not exist, under HKLM and HKCU, succeeds and leaves no trace line that
// mentions them.
TEST_F(UninstallTest, DeletingAMissingKeyTreeIsQuiet) {
    EXPECT_EQ(Run(Uninstall(R"([{"action":"delregkeyex","CLASS":"HKLM","KEY":"SOFTWARE\\Missing"},
                              {"action":"delregkeyex","CLASS":"HKCU","KEY":"Software\\Missing\\Deeper"}])")),
              "uninstall_success");
    // traces_ is read under traceLock_, the mutex the fixture pairs with it, for the whole loop.
    std::lock_guard<std::mutex> guard(traceLock_);
    for (const std::string& line : traces_) EXPECT_EQ(line.find("Missing"), std::string::npos) << line;
}

// With an empty regkey, "$REGKEY$" names the HKLM root and "\$REGKEY$\" names nothing but
// separators; each of the four actions must refuse, so neither the Keep value nor the value at the
// root is lost.
TEST_F(UninstallTest, AnEmptyRegkeyDeletesNothing) {
    Set(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"a", L"1");
    // An empty key writes rootValue at the HKLM root itself, the target a careless delregvalue
    // would hit.
    Set(sys::HKEY_LOCAL_MACHINE, L"", L"rootValue", L"1");
    EXPECT_EQ(Run(Uninstall(R"([{"action":"delregkeyex","CLASS":"HKLM","KEY":"$REGKEY$"},
                              {"action":"delregkeyex","CLASS":"HKLM","KEY":"\\$REGKEY$\\"},
                              {"action":"delregkey","CLASS":"HKLM","KEY":"$REGKEY$"},
                              {"action":"delregvalue","CLASS":"HKLM","KEY":"$REGKEY$","SUBKEY":"rootValue"}])",
                            "")),
              "uninstall_success");
    EXPECT_TRUE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"a"));
    EXPECT_TRUE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"", L"rootValue"));
    EXPECT_TRUE(Traced("Dorrin.exe=>delregkeyex refused an empty key"));
}

// Four siblings under SOFTWARE\Maker. Self is CURKEYNAME and is passed over. Gone points at a
// missing program and is skipped, even though "999" beats "900". Between A ("900") and B ("1000")
// the InstallTime text is compared, so '9' > '1' picks A and its ChannelID is written at
// SOFTWARE\Maker.
TEST_F(UninstallTest, RewriteChannelIdTakesTheLatestInstalledSibling) {
    // A, B and Self point at this file, so their program exists; only Gone's is missing.
    ASSERT_TRUE(sys::WriteFile(L"C:\\a.exe", "a"));
    // A null channel would leave ChannelID unset; every call here passes one.
    auto sibling = [](const wchar_t* name, const wchar_t* app, const wchar_t* time, const wchar_t* channel) {
        const std::wstring key = std::wstring(L"SOFTWARE\\Maker\\") + name;
        Set(sys::HKEY_LOCAL_MACHINE, key, L"AppInstallPath", app);
        Set(sys::HKEY_LOCAL_MACHINE, key, L"InstallTime", time);
        if (channel) Set(sys::HKEY_LOCAL_MACHINE, key, L"ChannelID", channel);
    };
    sibling(L"A", L"C:\\a.exe", L"900", L"chA");
    sibling(L"B", L"C:\\a.exe", L"1000", L"chB");
    sibling(L"Gone", L"C:\\missing.exe", L"999", L"chGone");
    sibling(L"Self", L"C:\\a.exe", L"99999", L"chSelf");
    EXPECT_EQ(
        Run(Uninstall(R"([{"action":"rewritechannelid","CLASS":"HKLM","KEY":"SOFTWARE\\Maker","CURKEYNAME":"Self"}])")),
        "uninstall_success");
    EXPECT_EQ(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker", L"ChannelID"), L"chA")
        << "\"900\" is the greater text";
}

// As the expectations show, $PROGRAMDIR$ resolves to C:\Apps\Quenzel here, so the product lives in
// its Corvalo subfolder.
TEST_F(UninstallTest, FilesFoldersAndTheUsersData) {
    const std::wstring product = L"C:\\Apps\\Quenzel\\Corvalo\\";
    ASSERT_TRUE(sys::CreateDirectories(product + L"Resource\\sub"));
    ASSERT_TRUE(sys::CreateDirectories(product + L"empty"));
    ASSERT_TRUE(sys::WriteFile(product + L"Resource\\a.zip", "a"));
    ASSERT_TRUE(sys::WriteFile(product + L"Resource\\sub\\b", "b"));
    const std::wstring documents = sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL, true);
    ASSERT_TRUE(sys::WriteFile(documents + L"\\keep.txt", "k"));
    ASSERT_TRUE(sys::CreateDirectories(documents + L"\\Quenzel\\x"));
    // delfile "*.*" takes only files directly in Resource, so sub and its file keep Resource from
    // being removed. The missing.txt delete passes quietly. The deluser for $MYDOCUMENTS$ and for
    // "Quenzel\..\", which climbs back to it, must both be refused.
    const std::string actions = R"([
    {"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\Resource\\*.*"},
    {"action":"deldir","path":"$PROGRAMDIR$\\Corvalo\\Resource\\"},
    {"action":"deldir","path":"$PROGRAMDIR$\\Corvalo\\empty\\"},
    {"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\missing.txt"},
    {"action":"deluser","location":"MyDocument","path":"$MYDOCUMENTS$"},
    {"action":"deluser","location":"MyDocument","path":"$MYDOCUMENTS$\\Quenzel\\..\\"},
    {"action":"deluser","location":"MyDocument","path":"$MYDOCUMENTS$\\Quenzel"}])";
    // Without deleteall the file actions run but deluser removes nothing.
    EXPECT_EQ(Run(Uninstall(actions), false), "uninstall_success");
    EXPECT_FALSE(sys::PathExists(product + L"Resource\\a.zip"));
    EXPECT_TRUE(sys::PathExists(product + L"Resource\\sub\\b")) << "subfolders stay, so does their folder";
    EXPECT_FALSE(sys::PathExists(product + L"empty"));
    EXPECT_TRUE(Traced("Dorrin.exe=>delfile remove:"));
    EXPECT_TRUE(sys::IsDirectory(documents + L"\\Quenzel")) << "no deleteall, no user data removed";

    // The same list again with deleteall: the file actions find nothing left, and only the Quenzel
    // folder of the documents goes.
    EXPECT_EQ(Run(Uninstall(actions), true), "uninstall_success");
    EXPECT_FALSE(sys::PathExists(documents + L"\\Quenzel"));
    EXPECT_EQ(sys::ReadFile(documents + L"\\keep.txt"), "k") << "the documents folder itself is never removed";
    EXPECT_TRUE(Traced("Dorrin.exe=>deluser refused"));
}

// A replaced uninstall script cannot delete outside the prefix's C: drive, through Z:
// or through a link planted in the program folder.
TEST_F(UninstallTest, FileActionsStayOnTheSystemDrive) {
    // outside lies in the prefix but off the C: drive; the same tree is also reached through a
    // folder link planted under $PROGRAMDIR$.
    const std::filesystem::path outside = prefix() / "outside";
    std::filesystem::create_directories(outside / "empty");
    ASSERT_TRUE(sys::WriteFile(sys::ToWindowsPath(outside / "victim.txt"), "keep"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps\\Quenzel"));
    std::filesystem::create_directory_symlink(outside, *sys::ToHostPath(L"C:\\Apps\\Quenzel") / "link");
    // Turns a host path into its Windows form with each backslash doubled, so it can sit inside a
    // JSON string.
    auto json = [](const std::filesystem::path& host) {
        std::string out;
        for (char c : sys::WideToUtf8(sys::ToWindowsPath(host)))
            out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    };
    const std::string actions = R"([
    {"action":"delfile","path":")" +
                                json(outside / "victim.txt") + R"("},
    {"action":"delfile","path":")" +
                                json(outside) + R"(\\*.*"},
    {"action":"deldir","path":")" +
                                json(outside / "empty") + R"(\\"},
    {"action":"delfile","path":"$PROGRAMDIR$\\link\\victim.txt"},
    {"action":"delfile","path":"$PROGRAMDIR$\\link\\*.*"},
    {"action":"deldir","path":"$PROGRAMDIR$\\link\\empty\\"}])";
    // Even with deleteall, every action here is refused; victim.txt keeps its text and the empty
    // folder stays.
    EXPECT_EQ(Run(Uninstall(actions), true), "uninstall_success");
    EXPECT_EQ(sys::ReadFile(sys::ToWindowsPath(outside / "victim.txt")), "keep");
    EXPECT_TRUE(std::filesystem::is_directory(outside / "empty"));
    EXPECT_TRUE(Traced("Dorrin.exe=>delfile refused, not on a drive the product may use:"));
    EXPECT_TRUE(Traced("Dorrin.exe=>deldir refused, not on a drive the product may use:"));
}

// Folders and files of the product that became links to a person's own after the
// install (on the same drive): the wildcard lists nothing through a folder that is a
// link, or that lies behind one, and a file that is a link goes without its end.
TEST_F(UninstallTest, TheWildcardDeleteListsNothingThroughALink) {
    // Resource is a folder link to the person's Pictures and update.exe is a file link to their
    // notes.txt, both on the same drive.
    const std::wstring product = L"C:\\Apps\\Quenzel\\Corvalo\\";
    const std::wstring person = L"C:\\users\\someone\\Pictures\\";
    ASSERT_TRUE(sys::CreateDirectories(product));
    ASSERT_TRUE(sys::CreateDirectories(person + L"sub"));
    for (const wchar_t* name : {L"framework.zip", L"holiday.jpg", L"sub\\kept.txt", L"notes.txt"})
        ASSERT_TRUE(sys::WriteFile(person + name, "mine"));
    ASSERT_TRUE(sys::WriteFile(product + L"Corvalo.exe", "x"));
    std::filesystem::create_directory_symlink(*sys::ToHostPath(person), *sys::ToHostPath(product + L"Resource"));
    std::filesystem::create_symlink(*sys::ToHostPath(person + L"notes.txt"), *sys::ToHostPath(product + L"update.exe"));
    // The wildcards through Resource, and behind it in sub, must list nothing, and the deldir must
    // not empty the person's folder. Corvalo\*.* still deletes Corvalo.exe and the update.exe link
    // itself.
    EXPECT_EQ(Run(Uninstall(R"([
    {"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\Resource\\*.*"},
    {"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\Resource\\sub\\*.*"},
    {"action":"deldir","path":"$PROGRAMDIR$\\Corvalo\\Resource\\"},
    {"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\*.*"}])")),
              "uninstall_success");
    for (const wchar_t* name : {L"framework.zip", L"holiday.jpg", L"sub\\kept.txt", L"notes.txt"})
        EXPECT_EQ(sys::ReadFile(person + name), "mine") << sys::WideToUtf8(name);
    EXPECT_TRUE(Traced("Dorrin.exe=>delfile lists nothing through the link C:\\Apps\\Quenzel\\Corvalo\\Resource,"));
    EXPECT_FALSE(sys::PathExists(product + L"Corvalo.exe"));
    // is_symlink looks at the link, not its end, so this shows the link is gone while notes.txt
    // still reads "mine".
    EXPECT_FALSE(std::filesystem::is_symlink(*sys::ToHostPath(product + L"update.exe"))) << "the link itself goes";
}

// A named delete and a folder removal go through no link on their way below the product
// folder, nor through the product folder when it is a link itself: a person's folder or
// file behind it stays, with a line that names the link. A link at the named place
// itself goes as a link.
TEST_F(UninstallTest, NamedDeletesAndFolderRemovalsGoThroughNoLink) {
    namespace fs = std::filesystem;
    const std::wstring person = L"C:\\users\\someone\\Projects";
    // One case: link becomes a folder link to person + to (an empty to means the person's folder
    // itself), action is the single uninstall step, and traced is the expected line.
    struct Row {
        const char* what;
        const wchar_t* link;  // made a link
        const wchar_t* to;    // to this in the person's folder
        const char* action;   // a path below $PROGRAMDIR$
        const char* traced;   // "" none
    } rows[] = {
        {"a folder removal through the main folder", L"C:\\Apps\\Quenzel\\Corvalo", L"",
         R"({"action":"deldir","path":"$PROGRAMDIR$\\Corvalo\\Resource\\"})",
         "Dorrin.exe=>deldir removes nothing through the link C:\\Apps\\Quenzel\\Corvalo,"},
        {"a folder removal through the product folder", L"C:\\Apps\\Quenzel", L"",
         R"({"action":"deldir","path":"$PROGRAMDIR$\\Resource\\"})",
         "Dorrin.exe=>deldir removes nothing through the link C:\\Apps\\Quenzel,"},
        {"a named file through the main folder", L"C:\\Apps\\Quenzel\\Corvalo", L"",
         R"({"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\notes.txt"})",
         "Dorrin.exe=>delfile removes nothing through the link C:\\Apps\\Quenzel\\Corvalo,"},
        {"a named folder further below", L"C:\\Apps\\Quenzel\\Corvalo", L"",
         R"({"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\Deep\\Sub"})",
         "Dorrin.exe=>delfile removes nothing through the link C:\\Apps\\Quenzel\\Corvalo,"},
        {"a folder removal at the link itself", L"C:\\Apps\\Quenzel\\Corvalo\\Resource", L"\\Resource",
         R"({"action":"deldir","path":"$PROGRAMDIR$\\Corvalo\\Resource\\"})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // remove_all does not follow links, so this clears the previous row's product tree and
        // link without reaching through them.
        fs::remove_all(*sys::ToHostPath(L"C:\\Apps"));
        fs::remove_all(*sys::ToHostPath(person));
        ASSERT_TRUE(sys::CreateDirectories(person + L"\\Resource"));
        ASSERT_TRUE(sys::CreateDirectories(person + L"\\Deep\\Sub"));
        ASSERT_TRUE(sys::WriteFile(person + L"\\notes.txt", "mine"));
        // The link's parent must exist before the link can be made.
        ASSERT_TRUE(sys::CreateDirectories(sys::PathParent(row.link)));
        fs::create_directory_symlink(*sys::ToHostPath(person + row.to), *sys::ToHostPath(row.link));
        {
            // Cleared so that a row cannot pass on a trace line left by an earlier row.
            std::lock_guard<std::mutex> guard(traceLock_);
            traces_.clear();
        }
        EXPECT_EQ(Run(Uninstall(std::string("[") + row.action + "]")), "uninstall_success");
        for (const wchar_t* mine : {L"\\Resource", L"\\Deep\\Sub"})
            EXPECT_TRUE(sys::IsDirectory(person + mine)) << sys::WideToUtf8(mine);
        EXPECT_EQ(sys::ReadFile(person + L"\\notes.txt"), "mine");
        if (*row.traced != '\0') {
            EXPECT_TRUE(Traced(row.traced));
        }
        // In every row, including the one whose link is the named folder itself, the link is still
        // present afterward.
        EXPECT_TRUE(fs::is_symlink(*sys::ToHostPath(row.link))) << "the link goes with the product folder";
    }

    // The product's own entries, and a link at the named place itself, still go.
    fs::remove_all(*sys::ToHostPath(L"C:\\Apps"));
    // Real entries this time: a folder, a file, and a file link at the named place.
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps\\Quenzel\\Corvalo\\Resource"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe", "x"));
    fs::create_symlink(*sys::ToHostPath(person + L"\\notes.txt"),
                       *sys::ToHostPath(L"C:\\Apps\\Quenzel\\Corvalo\\update.exe"));
    EXPECT_EQ(Run(Uninstall(R"([
    {"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe"},
    {"action":"delfile","path":"$PROGRAMDIR$\\Corvalo\\update.exe"},
    {"action":"deldir","path":"$PROGRAMDIR$\\Corvalo\\Resource\\"}])")),
              "uninstall_success");
    // symlink_status checks the entry itself, so a link left behind would count as existing
    // whether or not its end exists.
    for (const wchar_t* gone : {L"Corvalo.exe", L"update.exe", L"Resource"})
        EXPECT_FALSE(
            fs::exists(fs::symlink_status(*sys::ToHostPath(L"C:\\Apps\\Quenzel\\Corvalo\\" + std::wstring(gone)))))
            << sys::WideToUtf8(gone);
    // Deleting the update.exe link removed only the link; the person's file keeps its text.
    EXPECT_EQ(sys::ReadFile(person + L"\\notes.txt"), "mine");
}

TEST_F(UninstallTest, ShortcutsAndPinsGo) {
    const std::wstring desktop = sys::GetSpecialFolderPath(sys::CSIDL_COMMON_DESKTOPDIRECTORY, true);
    const std::wstring common = sys::GetSpecialFolderPath(sys::CSIDL_COMMON_PROGRAMS, true) + L"\\Corvalo";
    const std::wstring user = sys::GetSpecialFolderPath(sys::CSIDL_PROGRAMS, true) + L"\\Corvalo";
    const std::wstring quick = sys::QuickLaunchFolder();
    sys::ShellLink link;
    link.target = L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe";
    // The same link, to the product's program, on the common desktop, in the common and per-user
    // program menus, and in the quick-launch folder.
    for (const std::wstring& path :
         {desktop + L"\\Corvalo.lnk", common + L"\\Corvalo.lnk", user + L"\\Corvalo.lnk", quick + L"\\Corvalo.lnk"}) {
        // Makes the folder above each link by cutting the path at its last backslash.
        ASSERT_TRUE(sys::CreateDirectories(path.substr(0, path.rfind(L'\\'))));
        ASSERT_TRUE(sys::SaveShellLink(path, link));
    }
    // Pins one link to the taskbar and one to the start menu; the expectations below require the
    // entries in both pinned folders to go.
    ASSERT_TRUE(sys::InvokePinVerb(quick + L"\\Corvalo.lnk", L"TaskbarPin"));
    ASSERT_TRUE(sys::InvokePinVerb(common + L"\\Corvalo.lnk", L"StartPin"));
    // The second menu action, with a trailing backslash, names the folder. The expectations
    // require both the common and the per-user Corvalo folders to go.
    EXPECT_EQ(
        Run(Uninstall(R"([{"action":"desktop","name":"Corvalo"},{"action":"quickstart","name":"Corvalo","pin":"need"},
      {"action":"menu","path":"$STARTMENU$\\Corvalo\\Corvalo.lnk","pin":""},
      {"action":"menu","path":"$STARTMENU$\\Corvalo\\","pin":""}])")),
        "uninstall_success");
    for (const std::wstring& gone :
         {desktop + L"\\Corvalo.lnk", quick + L"\\Corvalo.lnk", common, user,
          sys::PinnedTaskBarFolder() + L"\\Corvalo.lnk", sys::PinnedStartMenuFolder() + L"\\Corvalo.lnk"})
        EXPECT_FALSE(sys::PathExists(gone)) << sys::ToHostPath(gone)->string();
}

TEST_F(UninstallTest, UnpinRunsOnlyThePinVerbs) {
    // The recording helper is expected to leave started.txt beside itself if any verb runs it, so
    // any earlier copy is deleted first.
    const std::wstring helper = PrivateRecordingHelper();
    const std::wstring started = helper.substr(0, helper.rfind(L'\\')) + L"\\started.txt";
    sys::DeleteFile(started);
    // Backslashes are doubled so the helper's path can sit in a JSON string.
    const std::string path = setup::ReplaceAll(CCodeChange::UTF16toUTF8(helper), "\\", "\\\\");
    // "open" and "runas" are not pin verbs; the trace shows "open" refused, and no started.txt
    // shows that neither ran the helper.
    EXPECT_EQ(Run(Uninstall(R"([{"action":"unpin","path":")" + path + R"(","option":"open"},
                              {"action":"unpin","path":")" +
                            path + R"(","option":"runas"}])")),
              "uninstall_success");
    EXPECT_FALSE(sys::PathExists(started)) << "no program was started by a verb from the script";
    EXPECT_TRUE(Traced("Dorrin.exe=>unpin refused the verb:open"));
}

TEST_F(UninstallTest, AnUnknownActionStopsTheListButTheUninstallSucceeds) {
    Set(sys::HKEY_LOCAL_MACHINE, kKey, L"v", L"1");
    // "nosuch" stops the list at its position, so the delregkeyex after it never runs, yet the
    // uninstall still reports success.
    EXPECT_EQ(Run(Uninstall(R"([{"action":"nosuch"},{"action":"delregkeyex","CLASS":"HKLM","KEY":"$REGKEY$"}])")),
              "uninstall_success");
    EXPECT_TRUE(KeyExists(sys::HKEY_LOCAL_MACHINE, kKey)) << "the actions after it did not run";
    EXPECT_TRUE(Traced("Dorrin.exe=>iInstaller::ProcessList unknown action:nosuch"));
    // Progress holds only 30: the final 99 is never reported once the list stops on an unknown
    // action.
    EXPECT_EQ(Progress(), std::vector<int>{30}) << "its progress is reported, no final 99";
}

}  // namespace
