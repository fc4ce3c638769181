// The action engine's walk: factory, progress, skips, placeholders, unknown actions
// and cancellation between actions.
#include "engine_fixture.h"
#include "installer/installer_actions.h"
#include "installer/script_cipher.h"
#include "installer/uninstaller_actions.h"
#include "sys/facts.h"

namespace {

using namespace std::chrono_literals;

// Each case sets a Windows version and asks the factory for a kind. Versions from 6.0 up get the
// Win7 variant and anything lower gets the XP variant, down to 4.0. Only the exact text
// "uninstall" gives an uninstaller, so "Uninstall" on 6.1 yields the Win7 installer.
TEST_F(EngineTest, FactoryPicksTheVariantByWindowsVersion) {
    struct Case {
        unsigned major, minor;
        const char* kind;
        bool win7, uninstaller;
    };
    const Case cases[] = {
        {5, 1, "install", false, false}, {5, 2, "uninstall", false, true}, {6, 0, "install", true, false},
        {6, 1, "uninstall", true, true}, {6, 2, "install", true, false},   {10, 0, "install", true, false},
        {4, 0, "install", false, false}, {6, 1, "Uninstall", true, false},
    };
    // An empty action list is enough here: the load only supplies the manager that the factory
    // needs.
    Load(Script("[]"));
    for (const Case& c : cases) {
        sys::SetWindowsVersionForTest(c.major, c.minor);
        std::shared_ptr<iInstaller> engine = CreateInstaller(c.kind, manager_);
        // Labels any failure below with the case, for example "5.2 uninstall", because one loop
        // covers all eight cases.
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.kind);
        ASSERT_TRUE(engine);
        // Both casts are checked, so exactly one variant must match; an engine of neither class
        // fails one of the two expectations.
        if (c.uninstaller) {
            EXPECT_EQ(dynamic_cast<UninstallerForWin7*>(engine.get()) != nullptr, c.win7);
            EXPECT_EQ(dynamic_cast<UninstallerForXP*>(engine.get()) != nullptr, !c.win7);
        } else {
            EXPECT_EQ(dynamic_cast<InstallerForWin7*>(engine.get()) != nullptr, c.win7);
            EXPECT_EQ(dynamic_cast<InstallerForXP*>(engine.get()) != nullptr, !c.win7);
        }
    }
    sys::SetWindowsVersionForTest(6, 1);
}

// engine_ comes from Load with the default kind "install", so the first list checks the install
// table and the second list checks a separately created uninstall engine.
TEST_F(EngineTest, BothTablesHoldEveryActionName) {
    Load(Script("[]"));
    for (const char* name : {"mkdir", "copyfile", "writereg", "desktop", "quickstart", "menu", "channel", "killprocess",
                             "aesencode", "instservice", "uninstservice", "writeregsilent", "silentmini", "writeconfig",
                             "addfirewall", "createlog", "writeinstalltime", "setfileassociation", "deletedesktop"})
        EXPECT_TRUE(engine_->HasAction(name)) << name;
    auto uninstaller = CreateInstaller("uninstall", manager_);
    for (const char* name : {"deldir", "delfile", "delregkeyex", "delregkey", "delregvalue", "desktop", "quickstart",
                             "menu", "killprocess", "deluser", "uninstservice", "unpin", "writereg", "removefirewall",
                             "rewritechannelid", "removefileassociation"})
        EXPECT_TRUE(uninstaller->HasAction(name)) << name;
    // copyfile belongs only to the install table; the two tables share names such as desktop,
    // writereg and uninstservice.
    EXPECT_FALSE(uninstaller->HasAction("copyfile"));
    // The lookup is case-sensitive: "Mkdir" is absent even though "mkdir" is present.
    EXPECT_FALSE(engine_->HasAction("Mkdir")) << "names are compared byte for byte";
}

// Component i of N covers 70/N points from 30, and action j of m adds (j*70/N)/m, all in integer
// division. A component with no actions reports nothing, and one final 99 follows the last action.
TEST_F(EngineTest, ProgressGoesFrom30To99InOrder) {
    const std::string three = R"([{"action":"silentmini"},{"action":"silentmini"},{"action":"silentmini"}])";
    const std::string two = R"([{"action":"silentmini"},{"action":"silentmini"}])";
    const std::string script = R"({"installs":[{"name":"A","order":1,"installDir":"C:\\A","actions":)" + three +
                               R"(},{"name":"B","order":2,"installDir":"C:\\B","actions":[]},)"
                               R"({"name":"C","order":3,"installDir":"C:\\C","actions":)" +
                               two + "}]}";
    // Here N is 3. Component A: 30, 30+(70/3)/3 = 30+7 = 37, 30+(140/3)/3 = 30+15 = 45. Component
    // C: 30+140/3 = 76, then 76+(70/3)/2 = 76+11 = 87, then 99.
    EXPECT_TRUE(Run(script));
    // Three components, the middle one without actions: 30 + i*70/3 + (j*70/3)/m.
    EXPECT_EQ(Progress(), (std::vector<int>{30, 37, 45, 76, 87, 99}));

    // Two components of 3 and 2 actions.
    const std::string pair = R"({"installs":[{"name":"A","order":1,"installDir":"C:\\A","actions":)" + three +
                             R"(},{"name":"C","order":2,"installDir":"C:\\C","actions":)" + two + "}]}";
    // Run reloads the manager and interface, so Progress sees only this run. Here N is 2: A gives
    // 30, 30+35/3 = 41 and 30+70/3 = 53; C gives 65 and 65+35/2 = 82; then 99.
    EXPECT_TRUE(Run(pair));
    EXPECT_EQ(Progress(), (std::vector<int>{30, 41, 53, 65, 82, 99}));

    // A single component with an empty list sends no processlist message at all, not even the
    // closing 99.
    EXPECT_TRUE(Run(Script("[]")));
    EXPECT_TRUE(Progress().empty()) << "nothing run, nothing reported";
}

// The nosc setting drops desktop, quickstart and menu actions, and a run-list entry's noShortcut
// drops desktop but not deletedesktop. disable_mode skips an action only when it is an array that
// holds the exact mode text.
TEST_F(EngineTest, SkipsOfShortcutsAndModes) {
    struct Case {
        const char* what;
        bool nosc, noShortcut;
        std::string action, mode;
        bool runs;
    };
    const Case cases[] = {
        {"nosc skips desktop", true, false, R"({"action":"desktop","name":"x"})", "", false},
        {"nosc skips quickstart", true, false, R"({"action":"quickstart","name":"x"})", "", false},
        {"nosc skips menu", true, false, R"({"action":"menu","path":"x"})", "", false},
        {"nosc leaves others", true, false, R"({"action":"silentmini"})", "", true},
        {"noShortcut skips desktop", false, true, R"({"action":"desktop","name":"x"})", "", false},
        {"noShortcut leaves deletedesktop", false, true, R"({"action":"deletedesktop","name":"x"})", "", true},
        {"disable_mode matches", false, false, R"({"action":"silentmini","disable_mode":["normal","silent"]})",
         "silent", false},
        {"disable_mode case differs", false, false, R"({"action":"silentmini","disable_mode":["Silent"]})", "silent",
         true},
        {"disable_mode not an array", false, false, R"({"action":"silentmini","disable_mode":"silent"})", "silent",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // nosc is a global setting that outlives the case, so each case assigns it again before
        // loading.
        SetupSettings::Get().nosc = c.nosc;
        Load(Script("[" + c.action + "]", c.mode));
        // The flag is set on the loaded run-list entry between Load and ProcessList, which is the
        // only window where it can affect this walk.
        if (c.noShortcut) manager_->RunList()[0]->noShortcut = true;
        engine_->ProcessList();
        // Each case has a single action, so any processlist message means the action ran and none
        // means it was skipped.
        EXPECT_EQ(!Progress().empty(), c.runs);
        if (c.noShortcut && !c.runs) {
            EXPECT_TRUE(Traced("Dorrin.exe=>iInstaller::ProcessList bNoShortCut is true"));
        }
    }
}

// The walk returns false at the unknown name. That action still sends its progress message (after
// silentmini's, making two), but the mkdir after it never runs and no 99 is sent.
TEST_F(EngineTest, AnUnknownActionStopsTheInstallWalk) {
    EXPECT_FALSE(
        Run(Script(R"([{"action":"silentmini"},{"action":"nosuch"},{"action":"mkdir","dirname":"C:\\never"}])")));
    EXPECT_EQ(Progress().size(), 2u) << "the unknown action reports its progress, nothing after it runs, no 99";
    EXPECT_FALSE(sys::PathExists(L"C:\\never"));
    EXPECT_TRUE(Traced("unknown action:nosuch"));
}

// Each action's fields are expanded differently. mkdir replaces only the first $PROGRAMDIR$ and
// writereg replaces every one, but $REGKEY$ expands in KEY and stays literal in the value.
// $SERVICEDIR$ becomes the service folder for mkdir and the install folder for copyfile.
TEST_F(EngineTest, PlaceholdersExpandFirstOrAll) {
    SetupSettings::Get().channelId.clear();
    // Source files for aesencode and copyfile are placed in the setup folder, which $CURRENTPATH$
    // names with its trailing backslash.
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"plain.ini", "{}"));
    ASSERT_TRUE(sys::WriteFile(std::wstring(kSetupDir) + L"file.txt", "x"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Svc"));
    const std::string actions = R"([
    {"action":"mkdir","dirname":"$PROGRAMDIR$\\a$PROGRAMDIR$"},
    {"action":"mkdir","dirname":"$SERVICEDIR$\\svc"},
    {"action":"copyfile","src":"$CURRENTPATH$file.txt","dst":"$SERVICEDIR$\\"},
    {"action":"writereg","CLASS":"HKLM","KEY":"$REGKEY$\\T","SUBKEY":"v",
     "value":"$PROGRAMDIR$|$PROGRAMDIR$|$VERSIONCODE$|$MODE$|$REGKEY$"},
    {"action":"channel","CLASS":"HKLM","KEY":"$REGKEY$\\T","value":"ch-$PROGRAMDIR$-$PROGRAMDIR$"},
    {"action":"aesencode","src":"$CURRENTPATH$plain.ini","dst":"$PROGRAMDIR$\\u.ini"}])";
    Load(Script(actions, "normal"));
    // The service folder is set after Load and before ProcessList, so the expansions read it
    // during the walk.
    manager_->InstallOptions()->serviceFolder = "C:\\Svc";
    EXPECT_TRUE(engine_->ProcessList());
    EXPECT_TRUE(sys::IsDirectory(L"C:\\Apps\\Quenzel\\a$PROGRAMDIR$")) << "mkdir: first only";
    EXPECT_TRUE(sys::IsDirectory(L"C:\\Svc\\svc")) << "mkdir: the service folder";
    EXPECT_TRUE(sys::PathExists(L"C:\\Apps\\Quenzel\\file.txt")) << "copyfile: $SERVICEDIR$ is the install folder";
    EXPECT_EQ(Hklm(L"SOFTWARE\\Quenzel\\Corvalo\\T", L"v"),
              L"C:\\Apps\\Quenzel|C:\\Apps\\Quenzel|5.0.3.100|normal|$REGKEY$");
    EXPECT_EQ(Hklm(L"SOFTWARE\\Quenzel\\Corvalo\\T", L"ChannelID"), L"ch-C:\\Apps\\Quenzel-C:\\Apps\\Quenzel");
    EXPECT_TRUE(sys::PathExists(L"C:\\Apps\\Quenzel\\u.ini"));
}

// The answer to the first processlist message is a cancel, sent during that emit. The responder is
// used once, so later messages would get no answer.
TEST_F(EngineTest, CancelBetweenActionsStopsTheWalk) {
    // The whole controller with the real engine: the interface cancels when the first
    // action reports its progress; the second action never starts and no 99 comes.
    manager_ = std::make_shared<SetupManager>();
    manager_->SetScript(
        Script(R"([{"action":"mkdir","dirname":"C:\\first"},{"action":"mkdir","dirname":"C:\\second"}])"));
    // Shortens the manager's unpack polling so the worker reaches the run list quickly.
    manager_->SetUnpackPollInterval(5ms);
    ui_ = std::make_shared<ScriptedUI>();
    ui_->Connect(manager_->OutgoingSignal());
    manager_->ConnectCommandSlot(ui_->Signal());
    ui_->OnType("processlist", [](const Json::Value&) { return Msg({{"type", "cancel"}}); });
    ui_->SendSignal(MakeBussMessage(Msg({{"type", "startinstall"}, {"silent", true}, {"nosc", false}})));
    // Waits up to 120 s for the worker thread; a false result means the walk did not end in time.
    ASSERT_TRUE(manager_->JoinWorker(120s));
    EXPECT_TRUE(sys::IsDirectory(L"C:\\first")) << "the action under way finishes";
    EXPECT_FALSE(sys::PathExists(L"C:\\second"));
    // Only the first action's 30 arrives, which shows that the walk checks for a cancel before
    // each action.
    EXPECT_EQ(Progress(), std::vector<int>{30});
    EXPECT_EQ(ui_->Statuses().back(), "install_processlist") << "a cancel changes no status";
}

}  // namespace
