// The engine of one run: script sources, the single-instance lock, the clean-up after
// an uninstall and the self-deletion.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cwchar>
#include <filesystem>

#include "installer/install_engine.h"
#include "installer/install_tools.h"
#include "installer/script_cipher.h"
#include "scripted_ui.h"
#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/privilege.h"
#include "sys/registry.h"
#include "testing/prefix_fixture.h"
#include "testing/run_file_holder.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;

// The UTF-8 byte-order mark that LoadScriptFile is expected to drop.
const std::string kBom = "\xEF\xBB\xBF";
// A minimal script: one component with one deldir action. The uninstall test counts that single
// action.
const char* kScript = R"({"installs":[{"name":"Corvalo","order":1,"regkey":"SOFTWARE\\Quenzel\\Corvalo",
  "actions":[{"action":"deldir","path":"x"}]}]})";

// Runs each test in a prefix. The engine is told it was started from a setup folder holding
// setup.exe and finish.bin, and its UI and action engine are replaced by recorders.
class SetupEngineTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        setenv("CORVALO_WENDAL_WAIT_MS", "0", 1);  // the helper need not wait for us to end
        SetupSettings::ResetForTest();
        UseSetupFolder(L"C:\\Program Files (x86)\\Quenzel\\Corvalo");
    }
    void TearDown() override {
        // Helpers started by a successful uninstall finish before the prefix goes.
        corvalo_testing::WaitUntil([] { return sys::FindFiles(sys::GetTempPath() + L"Wendal*").empty(); }, 120s);
        // Clears the module path before the prefix is torn down, so the next test does not start
        // from this one's setup folder.
        setup::SetModulePathForTest(L"");
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }
    // Makes the folder, puts setup.exe and an empty finish.bin in it, and points the module path
    // at that setup.exe. The engine then treats this folder as the one it runs from.
    void UseSetupFolder(const std::wstring& folder) {
        ASSERT_TRUE(sys::CreateDirectories(folder));
        ASSERT_TRUE(sys::WriteFile(folder + L"\\setup.exe", "program"));
        ASSERT_TRUE(sys::WriteFile(folder + L"\\finish.bin", ""));
        setup::SetModulePathForTest(folder + L"\\setup.exe");
    }

    // An engine whose interfaces are scripted and whose action engine is a stub that
    // records the components it was given.
    CInstallEngine MakeEngine() {
        // Called for each UI the engine makes. It records the silent flag and mode, ignores the
        // middle argument, and keeps the last UI in lastUi_ for the mode and status checks.
        CInstallEngine engine([this](bool silent, const std::wstring&, const std::wstring& mode) {
            auto ui = std::make_shared<ScriptedUI>();
            ui->OnType("waitforuninstall", [](const Json::Value&) {
                return Msg({{"type", "uninstallparameter"}, {"action", "ok"}});
            });
            ui->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
            // waitforpath is answered with an installparameter choosing C:\Apps unless the
            // message's action is "skip", in which case an empty value is returned.
            ui->OnType(
                "waitforpath",
                [](const Json::Value& m) {
                    return setup::JsonText(m, "action") == "skip"
                               ? Json::Value()
                               : Msg({{"type", "installparameter"}, {"action", "ok"}, {"path", "C:\\Apps"}});
                },
                true);
            uis_.push_back({silent, mode});
            lastUi_ = ui;
            return ui;
        });
        // Records exit codes instead of ending the test process. An empty list means the
        // self-deletion never ran.
        engine.SetExitFunction([this](int code) { exitCodes_.push_back(code); });
        engine.SetManagerHook([this](const std::shared_ptr<SetupManager>& m) {
            // The exit timer is cut to 1 ms, and its code lands in timerExits_, which stays -1
            // until the timer fires.
            m->SetExitTimer(1ms, [this](int code) { timerExits_ = code; });
            // Replaces the real action engine. Each call records the run kind, the component names
            // and the number of actions, then reports actionsSucceed_.
            m->SetActionListRunner([this](const std::string& kind, const std::shared_ptr<SetupManager>& mgr) {
                kinds_.push_back(kind);
                for (const auto& c : mgr->RunList()) {
                    components_.push_back(c->name);
                    actions_ += c->actions.size();
                }
                return actionsSucceed_;
            });
        });
        return engine;
    }

    std::vector<std::pair<bool, std::wstring>> uis_;
    std::shared_ptr<ScriptedUI> lastUi_;
    std::vector<int> exitCodes_;
    // Atomic because a test polls it in WaitUntil while the exit timer writes it.
    std::atomic<int> timerExits_{-1};
    std::vector<std::string> kinds_, components_;
    std::size_t actions_ = 0;
    bool actionsSucceed_ = true;
};

// The default setup folder from SetUp, with a trailing backslash so file names can be appended.
const std::wstring kDir = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\";

TEST_F(SetupEngineTest, PlainScriptWithByteOrderMarkLoads) {
    ASSERT_TRUE(sys::WriteFile(kDir + L"setup.ini", kBom + kScript));
    std::string text;
    EXPECT_TRUE(LoadScriptFile(kDir + L"setup.ini", text, false));
    // The text comes back exactly as kScript, without the three mark bytes.
    EXPECT_EQ(text, kScript);
    EXPECT_FALSE(LoadScriptFile(kDir + L"missing.ini", text, false));

    CInstallEngine engine = MakeEngine();
    // In this run a successful silent install makes SetupMain return 1, after one install pass
    // over the one component with a silent UI.
    EXPECT_EQ(SetupMain(L"-install -silent", engine), 1);
    EXPECT_EQ(kinds_, std::vector<std::string>{"install"});
    EXPECT_EQ(components_, std::vector<std::string>{"Corvalo"});
    ASSERT_EQ(uis_.size(), 1u);
    EXPECT_TRUE(uis_[0].first);
    EXPECT_EQ(uis_[0].second, L"install");
}

TEST_F(SetupEngineTest, DataMigrationStartsFromAPrivateCopyAfterASuccessfulInstall) {
    ASSERT_TRUE(sys::WriteFile(kDir + L"setup.ini", kScript));
    // A test helper is copied into the setup folder under the migration program's name. When
    // started, it writes started.txt with how it was started.
    std::filesystem::copy_file(corvalo_testing::HelperPath("helper_record"), *sys::ToHostPath(kDir) / "Pellard.exe");
    CInstallEngine engine = MakeEngine();
    EXPECT_TRUE(engine.Install(L"-install -silent"));
    std::vector<sys::FindData> folders;
    std::optional<std::string> recorded;
    corvalo_testing::WaitUntil(
        [&] {
            folders = sys::FindFiles(sys::GetTempPath() + L"Pellard*");
            return !folders.empty();
        },
        120s);
    // Exactly one matching temp folder. With the check at 502, this shows the copy went to a
    // private, uniquely named folder.
    ASSERT_EQ(folders.size(), 1u);
    recorded = WaitForFileText(sys::GetTempPath() + folders[0].name + L"\\started.txt");
    ASSERT_TRUE(recorded) << "the copy was started";
    EXPECT_NE(folders[0].name, L"Pellard") << "not the fixed shared name";
    EXPECT_NE(recorded->find("Pellard.exe"), std::string::npos);
    EXPECT_NE(recorded->find("/silent"), std::string::npos);
}

std::vector<std::wstring> g_assertions;
// A log hook that formats each message into at most 512 wide characters and keeps it. The level
// and the second argument are ignored.
int RecordAssertion(int, const wchar_t*, const wchar_t* format, va_list args) {
    wchar_t buffer[512];
    std::vswprintf(buffer, 512, format, args);
    g_assertions.emplace_back(buffer);
    return 0;
}

TEST_F(SetupEngineTest, WithoutTheDebugPrivilegeNothingRuns) {
    ASSERT_TRUE(sys::WriteFile(kDir + L"setup.ini", kScript));
    g_assertions.clear();
    setup::SetLogModule(&RecordAssertion);
    sys::SetPrivilegesDeniedForTest(true);
    CInstallEngine engine = MakeEngine();
    EXPECT_EQ(SetupMain(L"-install -silent", engine), 0);
    // The hooks are restored before the ASSERT at 527, so a failing ASSERT cannot leave privileges
    // denied or logging redirected for later tests.
    sys::SetPrivilegesDeniedForTest(false);
    setup::SetLogModule(nullptr);
    EXPECT_TRUE(uis_.empty());
    EXPECT_TRUE(kinds_.empty());
    // The enabling call failed, not the look-up: only the entry's own line is written.
    ASSERT_EQ(g_assertions.size(), 1u);
    // rfind with position 0 succeeds only at the start, so this checks that the line begins with
    // that text.
    EXPECT_EQ(g_assertions[0].rfind(L"ASSERT(UpPrivilege()) ", 0), 0u);
}

TEST_F(SetupEngineTest, ScriptModeMakesTheRunSilent) {
    // The script's mode alone makes the run silent, even though the argument line has no -silent.
    ASSERT_TRUE(sys::WriteFile(kDir + L"setup.ini", R"({"mode":"srf_silent","installs":[]})"));
    CInstallEngine engine = MakeEngine();
    EXPECT_TRUE(engine.Install(L"-install"));
    EXPECT_TRUE(engine.IsSilent());
    EXPECT_TRUE(uis_.at(0).first);
}

TEST_F(SetupEngineTest, EncipheredUninstallScriptLoads) {
    ASSERT_TRUE(sys::WriteFile(kDir + L"uninst.ini", setup::EncryptWithKey(kScript)));
    std::string text;
    EXPECT_TRUE(LoadScriptFile(kDir + L"uninst.ini", text, true));
    EXPECT_EQ(text, kScript);

    ASSERT_TRUE(sys::WriteFile(kDir + L"Corvalo.exe", "x"));  // the product the uninstaller belongs to
    CInstallEngine engine = MakeEngine();
    // Without -install the run is an uninstall. It reads the enciphered uninst.ini and runs its
    // one action.
    EXPECT_EQ(SetupMain(L"-silent", engine), 0);
    EXPECT_EQ(kinds_, std::vector<std::string>{"uninstall"});
    EXPECT_EQ(actions_, 1u);
    EXPECT_EQ(exitCodes_, std::vector<int>{0}) << "a successful uninstall ends through the self-deletion";
}

TEST_F(SetupEngineTest, CorruptUninstallScriptFallsBackToTheBuiltInOne) {
    ASSERT_TRUE(sys::WriteFile(kDir + L"uninst.ini", "{\"installs\":[ definitely not enciphered"));
    std::string builtIn;
    // An engine with no UI factory, used here only to load the built-in script resource.
    CInstallEngine probe(nullptr);
    ASSERT_TRUE(probe.LoadScriptResource(builtIn));
    EXPECT_NE(builtIn.compare(0, 3, kBom), 0) << "the byte-order mark is dropped";

    ASSERT_TRUE(sys::WriteFile(kDir + L"Corvalo.exe", "x"));  // the product the uninstaller belongs to
    CInstallEngine engine = MakeEngine();
    EXPECT_TRUE(engine.Uninstall(L"-silent"));
    EXPECT_EQ(components_, std::vector<std::string>{"Corvalo"});
    // Both the component name and the action count come from the built-in script, not from the
    // corrupt file.
    EXPECT_EQ(actions_, 43u);
}

TEST_F(SetupEngineTest, SecondInstallWhileTheMutexIsHeldTakesTheRunningSetupPath) {
    ASSERT_TRUE(sys::WriteFile(kDir + L"setup.ini", kScript));
    bool existed = true;
    // This test creates the setup mutex first (existed is false) and holds it until held.reset().
    setup::platform::MutexHandle held = setup::platform::CreateNamedMutex(kSetupMutexName, existed);
    ASSERT_TRUE(held);
    ASSERT_FALSE(existed);
    CInstallEngine engine = MakeEngine();
    // The silent second run shows no page, runs no actions and returns 0.
    EXPECT_EQ(SetupMain(L"-install -silent", engine), 0);
    EXPECT_TRUE(uis_.empty()) << "silent: no page, no run";
    EXPECT_TRUE(kinds_.empty());

    CInstallEngine windowed = MakeEngine();
    // The windowed run fails but shows one non-silent page in existmutex mode.
    EXPECT_FALSE(windowed.Install(L"-install"));
    ASSERT_EQ(uis_.size(), 1u) << "the page for a running setup";
    EXPECT_FALSE(uis_[0].first);
    EXPECT_EQ(lastUi_->m_mode, L"existmutex");
    // Once the mutex is released, a new install takes it and runs.
    held.reset();
    CInstallEngine later = MakeEngine();
    EXPECT_TRUE(later.Install(L"-install -silent"));
}

// The setup mutex cannot be made at all (another process of the prefix holds its table
// of named objects): whether another setup runs cannot be told, so the run ends as a
// failed one at once, with no page (no other setup is known to hold it) and nothing run.
TEST_F(SetupEngineTest, ASetupMutexThatCannotBeMadeEndsTheRunWithoutAPage) {
    ASSERT_TRUE(sys::WriteFile(kDir + L"setup.ini", kScript));
    {
        // Holding this lock file keeps the prefix from making named objects, so the setup mutex
        // cannot be created.
        corvalo_testing::RunFileHolder holder(".objects.lock");
        ASSERT_TRUE(holder.Holding());
        // Windowed install, silent install and an empty argument line (an uninstall) all end with
        // 0, no UI and no exit call.
        for (const wchar_t* arguments : {L"-install", L"-install -silent", L""}) {
            CInstallEngine engine = MakeEngine();
            EXPECT_EQ(SetupMain(arguments, engine), 0);
            EXPECT_TRUE(uis_.empty()) << "no page, no run";
            EXPECT_TRUE(exitCodes_.empty()) << "nothing deleted";
        }
    }
    EXPECT_TRUE(kinds_.empty());
    // setup.exe is still there, so no self-deletion ran.
    EXPECT_TRUE(sys::PathExists(kDir + L"setup.exe"));
}

TEST_F(SetupEngineTest, MissingSetupIniShowsThePageUnlessSilent) {
    CInstallEngine engine = MakeEngine();
    EXPECT_FALSE(engine.Install(L"-install"));
    EXPECT_EQ(lastUi_->m_mode, L"noini");
    uis_.clear();
    // A silent run has no page: it ends as before, with the line every refusal has.
    CInstallEngine silent = MakeEngine();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(silent.Install(L"-install -silent"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "setup.exe: the install script C:\\Program Files (x86)\\Quenzel\\Corvalo\\setup.ini is missing; nothing "
              "was installed\n");
    // The silent run still reports install_error as its one status, although no page shows it.
    EXPECT_EQ(lastUi_->Statuses(), std::vector<std::string>{"install_error"});
    // A setup.ini that exists but does not parse gets its own line, "is no JSON", distinct from
    // the missing case.
    ASSERT_TRUE(sys::WriteFile(kDir + L"setup.ini", "{ not json"));
    CInstallEngine unreadable = MakeEngine();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(unreadable.Install(L"-install -silent"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "setup.exe: the install script C:\\Program Files (x86)\\Quenzel\\Corvalo\\setup.ini is no JSON; nothing "
              "was installed\n");
}

TEST_F(SetupEngineTest, UninstallFromAnUnrelatedFolderRemovesNothingThere) {
    // A product installed elsewhere; the uninstaller is started from a download folder.
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps\\Quenzel\\Corvalo"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe", "x"));
    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", &key), 0);
    // The registry places the product under C:\Apps, away from the folder the uninstaller runs
    // from.
    sys::RegSetString(key, L"AppInstallPath", L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe");
    sys::RegSetString(key, L"InstallDir", L"C:\\Apps\\Quenzel");
    sys::RegCloseKey(key);
    UseSetupFolder(L"C:\\Downloads");
    ASSERT_TRUE(sys::WriteFile(L"C:\\Downloads\\photo.jpg", "keep me"));
    CInstallEngine engine = MakeEngine();
    EXPECT_TRUE(engine.Uninstall(L"-silent -unloadtype=All"));
    // An empty result means no folder was chosen for removal, and the unrelated file beside the
    // uninstaller stays.
    EXPECT_TRUE(engine.RemovedProductFolder().empty());
    EXPECT_TRUE(sys::PathExists(L"C:\\Downloads\\photo.jpg"));

    // Started from the product folder itself, that folder is the one to remove.
    UseSetupFolder(L"C:\\Apps\\Quenzel\\Corvalo");
    CInstallEngine fromProduct = MakeEngine();
    EXPECT_TRUE(fromProduct.Uninstall(L"-silent"));
    EXPECT_EQ(fromProduct.RemovedProductFolder(), L"C:\\Apps\\Quenzel\\Corvalo");
    // The embedded helper removes it, then itself, with no shell involved.
    corvalo_testing::WaitUntil([] { return !sys::PathExists(L"C:\\Apps\\Quenzel\\Corvalo"); });
    EXPECT_FALSE(sys::PathExists(L"C:\\Apps\\Quenzel\\Corvalo"));
    // Only the product folder is removed; its parent stays.
    EXPECT_TRUE(sys::PathExists(L"C:\\Apps\\Quenzel"));
    EXPECT_TRUE(sys::PathExists(L"C:\\Downloads\\photo.jpg"));
    EXPECT_TRUE(
        corvalo_testing::WaitUntil([] { return sys::FindFiles(sys::GetTempPath() + L"Wendal*").empty(); }, 120s))
        << "the helper deletes its own copy and private folder";
}

TEST_F(SetupEngineTest, AnUninstallWhoseListFailedStillSucceedsAndCleansUp) {
    // Started from the product folder; the action list stopped at a failed action. The
    // uninstall still succeeds: the clean-up and the self-deletion run.
    ASSERT_TRUE(sys::WriteFile(kDir + L"Corvalo.exe", "x"));
    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", &key), 0);
    sys::RegSetString(key, L"AppInstallPath", kDir + L"Corvalo.exe");
    sys::RegCloseKey(key);
    // The stub runner now reports that the action list failed.
    actionsSucceed_ = false;
    CInstallEngine engine = MakeEngine();
    EXPECT_EQ(SetupMain(L"-silent", engine), 0);
    ASSERT_TRUE(lastUi_);
    ASSERT_FALSE(lastUi_->Statuses().empty());
    EXPECT_EQ(lastUi_->Statuses().back(), "uninstall_success");
    EXPECT_EQ(exitCodes_, std::vector<int>{0}) << "the program deleted itself";
    // The product folder is the setup folder, written without the trailing backslash that kDir
    // has.
    EXPECT_EQ(engine.RemovedProductFolder(), L"C:\\Program Files (x86)\\Quenzel\\Corvalo");
    EXPECT_TRUE(corvalo_testing::WaitUntil([this] { return !sys::PathExists(kDir + L"Corvalo.exe"); }, 120s))
        << "the helper removed the product folder";
    // The silent run's exit timer still ends the process.
    corvalo_testing::WaitUntil([this] { return timerExits_ == 0; }, 120s);
    EXPECT_EQ(timerExits_, 0);
}

TEST_F(SetupEngineTest, RemovableFoldersNeverIncludeRootsProfilesTempOrSystem) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps\\Quenzel\\Corvalo"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Linked"));
    auto hostLink = *sys::ToHostPath(L"C:\\Linked");
    // The folder made at 685 is removed on the host and put back as a link to C:\Apps, so the path
    // exists but is a link.
    std::filesystem::remove(hostLink);
    std::filesystem::create_directory_symlink(*sys::ToHostPath(L"C:\\Apps"), hostLink);
    struct Case {
        std::wstring folder;
        bool removable;
    } cases[] = {
        {L"C:\\Apps\\Quenzel\\Corvalo", true},
        {L"C:\\Apps\\Quenzel\\Corvalo\\", true},
        {L"C:\\", false},
        {L"C:", false},
        {L"Z:\\", false},
        {L"", false},
        {L"relative\\x", false},
        {L"C:\\Missing", false},
        {L"C:\\Linked", false},  // a link is never followed
        {sys::GetSpecialFolderPath(sys::CSIDL_PROFILE), false},
        {sys::GetSpecialFolderPath(sys::CSIDL_APPDATA), false},
        {sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL), false},
        {L"C:\\users", false},  // holds the profiles
        {sys::GetTempPath(), false},
        {sys::GetSpecialFolderPath(sys::CSIDL_SYSTEM), false},
        {sys::GetSpecialFolderPath(sys::CSIDL_WINDOWS), false},
        {sys::GetSpecialFolderPath(sys::CSIDL_PROGRAM_FILES), false},
    };
    for (const Case& c : cases) {
        // Refused drive-letter folders longer than "C:\" are created, so each one is refused for
        // what it is rather than for being missing. C:\Missing is left out because it must stay
        // missing.
        if (c.folder.size() > 3 && c.folder[1] == L':' && !c.removable && c.folder != L"C:\\Missing")
            sys::CreateDirectories(c.folder);
        EXPECT_EQ(setup::IsRemovableProductFolder(c.folder), c.removable)
            << std::string(c.folder.begin(), c.folder.end());
    }
}

TEST_F(SetupEngineTest, FolderRemovalDoesNotFollowLinks) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Outside"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Outside\\precious.txt", "x"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Product\\sub"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Product\\sub\\a.dll", "x"));
    std::filesystem::create_directory_symlink(*sys::ToHostPath(L"C:\\Outside"),
                                              *sys::ToHostPath(L"C:\\Product") / "link");
    // The tree is removed, including the link itself, but precious.txt in the link's target is
    // untouched.
    EXPECT_TRUE(setup::DeleteFolderTree(L"C:\\Product"));
    EXPECT_FALSE(sys::PathExists(L"C:\\Product"));
    EXPECT_TRUE(sys::PathExists(L"C:\\Outside\\precious.txt"));
    // A folder that does not exist counts as removed.
    EXPECT_TRUE(setup::DeleteFolderTree(L"C:\\NoSuchFolder"));
}

TEST_F(SetupEngineTest, DeleteSelfRemovesTheFileAndItsEmptyFolderWithoutAShell) {
    UseSetupFolder(L"C:\\Temp1\\Run");
    // With finish.bin gone the folder holds only setup.exe, so after DeleteSelf removes it the
    // folder is empty and goes as well.
    sys::DeleteFile(L"C:\\Temp1\\Run\\finish.bin");
    int code = -1;
    // DeleteSelf hands its exit code to the given function, and here it has done so by the time it
    // returns.
    DeleteSelf([&](int c) { code = c; });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(sys::PathExists(L"C:\\Temp1\\Run\\setup.exe"));
    EXPECT_FALSE(sys::PathExists(L"C:\\Temp1\\Run"));
    EXPECT_TRUE(sys::PathExists(L"C:\\Temp1"));
}

TEST_F(SetupEngineTest, AgreementAndHelperResources) {
    std::wstring agreement = InstallTools::GetAgreementText();
    ASSERT_FALSE(agreement.empty());
    // The agreement text keeps its U+FEFF byte-order mark as its first character.
    EXPECT_EQ(agreement[0], L'\xFEFF');
    std::string helper = InstallTools::LoadResourceBytes(171, L"BIN");
    ASSERT_GT(helper.size(), 4u);
    // The helper resource's bytes begin with the ELF header: 0x7F followed by "ELF".
    EXPECT_EQ(helper.substr(0, 4),
              "\x7F"
              "ELF");
    // A resource id with nothing behind it gives empty bytes rather than an error.
    EXPECT_TRUE(InstallTools::LoadResourceBytes(999, L"BIN").empty());
}

}  // namespace
