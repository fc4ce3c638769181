// The controller's status machines, wait gate and checks, run with a scripted user
// interface and a stub action engine.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "installer/setup_manager.h"
#include "installer/setup_settings.h"
#include "scripted_ui.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/registry.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const char* kInstallScript = R"({"mode":"normal","installs":[
  {"id":"Corvalo5.x_MainWindow_123456789","name":"Corvalo","order":2,"version":"5.0.3.100",
   "regkey":"SOFTWARE\\Quenzel\\Corvalo","installDir":"C:\\Apps\\Quenzel","mutex":"CORVALO_MUTEX_112233445566778899",
   "actions":[{"action":"mkdir","dirname":"$PROGRAMDIR$"}]},
  {"id":"svc","name":"Service","order":1,"version":"3.6.11.69","regkey":"SOFTWARE\\Quenzel\\Service",
   "installDir":"C:\\Svc\\Quenzel","actions":[]}]})";

const char* kUninstallScript = R"({"installs":[
  {"id":"Corvalo5.x_MainWindow_123456789","name":"Corvalo","order":1,"regkey":"SOFTWARE\\Quenzel\\Corvalo",
   "actions":[{"action":"delfile","path":"x"}]},
  {"id":"svc","name":"Service","order":2,"regkey":"SOFTWARE\\Quenzel\\Service","actions":[]}]})";

class ControllerTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        SetupSettings::ResetForTest();
        SetupSettings::Get().language = L"en_US";
        setup::SetModulePathForTest(L"C:\\Setup\\Corvalo\\setup.exe");
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\Setup\\Corvalo"));
        ASSERT_TRUE(sys::WriteFile(L"C:\\Setup\\Corvalo\\finish.bin", ""));
        // The uninstall runs from the product folder, beside the main program.
        ASSERT_TRUE(sys::WriteFile(L"C:\\Setup\\Corvalo\\Corvalo.exe", ""));
    }
    void TearDown() override {
        if (manager_) {
            manager_->CancelRun();
            EXPECT_TRUE(manager_->JoinWorker(120s));
        }
        manager_.reset();
        ui_.reset();
        setup::SetModulePathForTest(L"");
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }

    // A controller wired to a scripted interface, with an action engine that records
    // its runs and reports one progress step per action.
    void Make(const std::string& script, bool actionsSucceed = true) {
        runs_.clear();
        manager_ = std::make_shared<SetupManager>();
        manager_->SetScript(script);
        manager_->SetUnpackPollInterval(5ms);
        manager_->SetExitTimer(1ms, [this](int code) {
            exitCode_ = code;
            exited_ = true;
        });
        manager_->SetActionListRunner(
            [this, actionsSucceed](const std::string& kind, const std::shared_ptr<SetupManager>& m) {
                runs_.push_back(kind);
                for (const SetupListPtr& c : m->RunList())
                    for (const auto& a : c->actions) m->ReportProgress(50, *a);
                return actionsSucceed;
            });
        ui_ = std::make_shared<ScriptedUI>();
        ui_->Connect(manager_->OutgoingSignal());
        manager_->ConnectCommandSlot(ui_->Signal());
    }
    void Start(bool install, bool silent) {
        Json::Value start(Json::objectValue);
        start["type"] = install ? "startinstall" : "startuninstall";
        start["silent"] = silent;
        start["nosc"] = false;
        ui_->SendSignal(MakeBussMessage(start));
    }
    void Finish() {
        ui_->Run();
        ASSERT_TRUE(manager_->JoinWorker(120s));
    }

    // The run-list question is answered (the run list runs whatever the answer).
    void AnswerRunNow(bool async) {
        ui_->OnType(
            "waitforrunnow",
            [](const Json::Value&) {
                return Msg({{"type", "runnow"}});
            },
            async);
    }

    std::shared_ptr<SetupManager> manager_;
    std::shared_ptr<ScriptedUI> ui_;
    std::vector<std::string> runs_;
    std::atomic<bool> exited_{false};
    std::atomic<int> exitCode_{-1};
};

Json::Value InstallParameter(const std::string& action, const std::string& path) {
    return Msg({{"type", "installparameter"}, {"action", action}, {"desktop", false}, {"quick", true}, {"path", path}});
}

TEST(WaitGateTest, OneSlotAndCancelIsRemembered) {
    WaitGate gate;
    gate.Take();
    gate.Release();
    gate.Release();  // never counts above one
    gate.Take();
    // The slot is taken: a cancellable wait that begins after a cancel ends at once, and
    // finds no second release to take.
    gate.Cancel();
    EXPECT_FALSE(gate.TakeUnlessCancelled()) << "a second release must not have counted";
    // A plain wait takes the next release, cancel or not.
    std::atomic<bool> taken{false};
    std::thread t([&] {
        gate.Take();
        taken = true;
    });
    gate.Release();
    t.join();
    EXPECT_TRUE(taken);
    // A cancel that comes before the wait begins still ends it, and only that wait.
    gate.Cancel();
    EXPECT_FALSE(gate.TakeUnlessCancelled());
    gate.Release();
    EXPECT_TRUE(gate.TakeUnlessCancelled()) << "the cancel was spent on the wait it ended";
}

TEST_F(ControllerTest, SilentInstallRunsThroughWithoutBlocking) {
    Make(kInstallScript);
    ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}, {"runnow", false}}); });
    Start(true, true);
    Finish();
    EXPECT_EQ(ui_->Statuses(),
              (Strings{"install_setlanguage", "install_checkopen", "install_check", "install_wait", "install_uninstall",
                       "install_setupmutex", "install_processlist", "install_runlist", "install_success"}));
    EXPECT_TRUE(ui_->MessagesOfType("setlanguage").empty()) << "no language in a silent run";
    EXPECT_EQ(runs_, Strings{"install"});
    EXPECT_EQ(manager_->Mode(), "normal");
    // Sorted by order: the service first. The last non-service folder is the install path.
    ASSERT_EQ(manager_->RunList().size(), 2u);
    EXPECT_EQ(manager_->RunList()[0]->name, "Service");
    EXPECT_EQ(manager_->InstallOptions()->installPath, "C:\\Apps\\Quenzel");
    EXPECT_EQ(manager_->InstallOptions()->serviceFolder, "C:\\Svc\\Quenzel");
    auto progress = ui_->MessagesOfType("processlist");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(setup::JsonText(progress[0], "detail"), "mkdir:$PROGRAMDIR$");
    EXPECT_EQ(progress[0]["progress"].asInt(), 50);
}

TEST_F(ControllerTest, InvalidPathIsAskedAgainUntilAValidAnswer) {
    Make(kInstallScript);
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("ok", "nocolon"); }, true);
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\My|Apps\\"); }, true);
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\My.Apps\\"); }, true);
    ui_->OnType(
        "waitforrunnow",
        [](const Json::Value&) {
            return Msg({{"type", "runnow"}});
        },
        true);
    Start(true, false);
    Finish();
    auto questions = ui_->MessagesOfType("waitforpath");
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(setup::JsonText(questions[0], "action"), "ask");
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(setup::JsonText(questions[i], "action"), "invalid");
        EXPECT_EQ(setup::JsonText(questions[i], "error"), "write");
    }
    EXPECT_EQ(setup::JsonText(ui_->MessagesOfType("setlanguage").at(0), "lan"), "en_US");
    auto paths = ui_->MessagesOfType("setinstallpath");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(setup::JsonText(paths[0], "path"), "C:\\Apps\\Quenzel");
    EXPECT_EQ(ui_->Statuses().back(), "install_success");
    // The answer's path is taken as it is, never rewritten into a folder it does not
    // name ("|" refused rather than dropped, the dot kept), and becomes every
    // non-service component's folder.
    EXPECT_EQ(manager_->InstallOptions()->installPath, "C:\\My.Apps\\");
    EXPECT_EQ(manager_->RunList()[1]->installDir, "C:\\My.Apps\\");
    EXPECT_EQ(manager_->RunList()[0]->installDir, "C:\\Svc\\Quenzel");
    EXPECT_FALSE(manager_->InstallOptions()->desktop);
}

TEST_F(ControllerTest, CancelledFolderAnswerEndsInError) {
    Make(kInstallScript);
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("cancel", ""); }, true);
    Start(true, false);
    Finish();
    EXPECT_EQ(ui_->Statuses().back(), "install_error");
    EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, SilentInvalidPathEndsInErrorThroughTheSilentAnswer) {
    // The script's folder is unusable and nobody can be asked.
    Make(R"({"installs":[{"name":"Corvalo","installDir":"nocolon"}]})");
    ui_->OnType("waitforpath", [](const Json::Value& m) {
        return setup::JsonText(m, "action") == "invalid" ? InstallParameter("cancel", "") : Json::Value();
    });
    Start(true, true);
    Finish();
    EXPECT_EQ(ui_->Statuses().back(), "install_error");
}

TEST_F(ControllerTest, CancelDuringTheQuestionIsNeverLost) {
    // The cancel arrives while the question is still being emitted, before the worker
    // waits: it must still end the wait, and the run stops at its next point.
    Make(kInstallScript);
    ui_->OnType("waitforpath", [](const Json::Value&) { return Msg({{"type", "cancel"}}); });
    Start(true, false);
    ASSERT_TRUE(manager_->JoinWorker(120s));
    Strings statuses = ui_->Statuses();
    EXPECT_EQ(statuses.back(), "install_uninstall") << "the folder passed once more, then the run stopped";
    EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, CancelWithAFailingFolderAsksAgainAndWaits) {
    // The cancel ends the folder question; the folder then fails the check, so the worker
    // asks again and every later question waits for its own answer.
    Make(R"({"installs":[{"name":"Corvalo","installDir":"nocolon","actions":[]}]})");
    ui_->OnType(
        "waitforpath",
        [](const Json::Value&) {
            return Msg({{"type", "cancel"}});
        },
        true);
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("ok", "stillnocolon"); }, true);
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\Chosen"); }, true);
    Start(true, false);
    ASSERT_TRUE(manager_->JoinWorker(120s));
    auto questions = ui_->MessagesOfType("waitforpath");
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(setup::JsonText(questions[0], "action"), "ask");
    EXPECT_EQ(setup::JsonText(questions[1], "action"), "invalid");
    EXPECT_EQ(setup::JsonText(questions[2], "action"), "invalid");
    EXPECT_EQ(manager_->InstallOptions()->installPath, "C:\\Chosen");
    // The folder passed, then the run stopped at the next pass of the loop.
    EXPECT_EQ(ui_->Statuses().back(), "install_uninstall");
    EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, CancelWhileWaitingReleasesTheWorker) {
    Make(kInstallScript);
    ui_->OnType(
        "waitforpath",
        [](const Json::Value&) {
            return Msg({{"type", "cancel"}});
        },
        true);
    Start(true, false);
    ASSERT_TRUE(manager_->JoinWorker(120s));
    EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, AnAnswerWithoutAQuestionDoesNotAnswerTheNextOne) {
    Make(kInstallScript);
    // A stray answer before the run: the gate stays released (one slot), so the real
    // question still waits for its own answer.
    ui_->SendSignal(MakeBussMessage(InstallParameter("ok", "C:\\Stray")));
    ui_->SendSignal(MakeBussMessage(InstallParameter("ok", "C:\\Stray")));
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\Chosen"); }, true);
    ui_->OnType(
        "waitforrunnow",
        [](const Json::Value&) {
            return Msg({{"type", "runnow"}});
        },
        true);
    Start(true, false);
    Finish();
    EXPECT_EQ(manager_->InstallOptions()->installPath, "C:\\Chosen");
}

// An answer counts only for the question that is open: a stray one before it, one of
// another type while it is asked, and one for a question answered already are dropped
// (with a trace) and neither release the worker nor change what it uses.
TEST_F(ControllerTest, AnswersCountOnlyForTheOpenQuestion) {
    std::vector<std::string> seen;
    std::mutex seenLock;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard<std::mutex> g(seenLock);
        seen.push_back(CCodeChange::UTF16toUTF8(line));
    });
    Make(kInstallScript);
    std::vector<std::string> foldersAtWork;
    manager_->SetActionListRunner([&](const std::string&, const std::shared_ptr<SetupManager>& m) {
        for (const SetupListPtr& c : m->RunList()) foldersAtWork.push_back(c->installDir);
        foldersAtWork.push_back(m->InstallOptions()->installPath);
        return true;
    });
    ui_->SendSignal(MakeBussMessage(InstallParameter("ok", "C:\\Stray")));
    ScriptedUI* ui = ui_.get();
    ui_->OnType(
        "waitforpath",
        [ui](const Json::Value&) {
            ui->SendSignal(MakeBussMessage(Msg({{"type", "runnow"}})));
            ui->SendSignal(MakeBussMessage(Msg({{"type", "uninstallparameter"}, {"action", "ok"}})));
            ui->SendSignal(MakeBussMessage(Msg({{"type", "versioncheck"}, {"action", "ok"}})));
            return InstallParameter("ok", "C:\\Chosen");
        },
        true);
    ui_->OnType(
        "waitforrunnow",
        [ui](const Json::Value&) {
            ui->SendSignal(MakeBussMessage(InstallParameter("ok", "C:\\Late")));
            return Msg({{"type", "runnow"}});
        },
        true);
    Start(true, false);
    Finish();
    sys::SetDebugOutputSink(nullptr);
    EXPECT_EQ(ui_->Statuses().back(), "install_success");
    EXPECT_EQ(manager_->InstallOptions()->installPath, "C:\\Chosen");
    EXPECT_EQ(foldersAtWork, (Strings{"C:\\Svc\\Quenzel", "C:\\Chosen", "C:\\Chosen"}));
    EXPECT_EQ(manager_->RunList()[1]->installDir, "C:\\Chosen") << "the late answer changed nothing";
    int dropped = 0;
    for (const std::string& line : seen) dropped += line.find("answers no open question") != std::string::npos;
    EXPECT_EQ(dropped, 5);
}

// A page that sends the folder answer without end: one answer is taken while the question
// is open; the rest are dropped, so the options and folders the worker reads stay as
// they were while the actions run (in the sanitized build a write from the window
// thread during the run would also be caught there).
TEST_F(ControllerTest, AFloodOfFolderAnswersChangesNothingWhileTheActionsRun) {
    Make(kInstallScript);
    std::atomic<bool> changed{false};
    manager_->SetActionListRunner([&](const std::string&, const std::shared_ptr<SetupManager>& m) {
        const std::string before = m->InstallOptions()->installPath;
        for (int i = 0; i < 200; ++i) {
            for (const SetupListPtr& c : m->RunList())
                if (c->name != "Service" && c->installDir != before) changed = true;
            if (m->InstallOptions()->installPath != before) changed = true;
            std::this_thread::yield();
        }
        return true;
    });
    std::atomic<bool> stop{false};
    ScriptedUI* ui = ui_.get();
    std::thread flood([&] {
        for (int i = 0; !stop && i < 3000; ++i)
            ui->SendSignal(MakeBussMessage(InstallParameter("ok", "C:\\Flood" + std::to_string(i))));
    });
    ui_->OnType(
        "waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\Chosen"); }, true);
    AnswerRunNow(true);
    Start(true, false);
    Finish();
    stop = true;
    flood.join();
    EXPECT_EQ(ui_->Statuses().back(), "install_success");
    EXPECT_FALSE(changed);
    const std::string chosen = manager_->InstallOptions()->installPath;
    EXPECT_TRUE(chosen == "C:\\Chosen" || chosen.rfind("C:\\Flood", 0) == 0) << chosen;
    for (const SetupListPtr& c : manager_->RunList()) {
        if (c->name != "Service") {
            EXPECT_EQ(c->installDir, chosen);
        }
    }
}

// A dir switch whose folder the check refuses sends the product to the Program Files
// folder, as the other refusals do, and says so; an existing installation goes on in its
// own folder whatever the dir switch names. A further drive mapped to a folder of the
// host is a drive like C:.
TEST_F(ControllerTest, ARefusedDirSwitchFallsBackToProgramFilesAndSaysSo) {
    namespace fs = std::filesystem;
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    corvalo_testing::MapDrive(prefix(), 'e', "/");
    fs::create_directory_symlink(prefix() / "missing", prefix() / "dosdevices" / "m:");
    fs::create_directories(prefix() / "drive_c" / "Apps");
    fs::create_directory_symlink(prefix() / "ddrive", prefix() / "drive_c" / "Apps" / "toD");
    ASSERT_TRUE(sys::WriteFile(L"C:\\Blocked", "a file"));
    std::vector<std::string> seen;
    std::mutex seenLock;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard<std::mutex> g(seenLock);
        seen.push_back(CCodeChange::UTF16toUTF8(line));
    });
    auto fallbackLine = [&]() {
        std::lock_guard<std::mutex> g(seenLock);
        for (const std::string& line : seen)
            if (line.find("CheckVersion the folder of -dir") != std::string::npos) return line;
        return std::string();
    };
    const std::string programFiles = CCodeChange::UTF16toUTF8(setup::GetProgramFilesDir()) + "\\Quenzel";
    struct Case {
        const char* what;
        std::wstring dir;  // the dir switch, already with the maker's folder
        const char* key;   // empty: the folder is taken
    } cases[] = {
        {"mapped D:", L"D:\\Apps\\Quenzel", ""},
        {"a drive that stands for the host's root", L"E:\\tmp\\Quenzel", "write"},
        {"the host's files", L"Z:\\tmp\\Quenzel", "write"},
        {"a drive whose link leads nowhere", L"M:\\Apps\\Quenzel", "write"},
        {"a forbidden character", L"C:\\Apps\\bad|name\\Quenzel", "write"},
        {"a link off its drive", L"C:\\Apps\\toD\\Quenzel", "write"},
        {"an unmapped drive", L"Q:\\Apps\\Quenzel", "write"},
        {"a name kept for a device", L"C:\\Apps\\Com3.log\\Quenzel", "write"},
        {"a file on the way", L"C:\\Blocked\\Quenzel", "write"},
        {"a relative folder", L"Apps\\Quenzel", "write"},
        {"too long", L"C:\\" + std::wstring(150, L'a') + L"\\Quenzel", "toolong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> g(seenLock);
            seen.clear();
        }
        SetupSettings::ResetForTest();
        SetupSettings::Get().dir = c.dir;
        SetupSettings::Get().dirTyped = c.dir;
        Make(kInstallScript);
        AnswerRunNow(false);
        Start(true, true);
        Finish();
        EXPECT_EQ(ui_->Statuses().back(), "install_success");
        EXPECT_EQ(runs_.size(), 1u);
        const bool taken = *c.key == '\0';
        EXPECT_EQ(manager_->InstallOptions()->installPath, taken ? CCodeChange::UTF16toUTF8(c.dir) : programFiles);
        const std::string line = fallbackLine();
        if (taken) {
            EXPECT_EQ(line, "");
        } else {
            EXPECT_NE(line.find(CCodeChange::UTF16toUTF8(c.dir) + ", cannot take the product (" + c.key + ": "),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("installing into " + programFiles + " instead"), std::string::npos) << line;
        }
    }
    EXPECT_FALSE(fs::exists(prefix() / "missing")) << "nothing made where the link leads";
    EXPECT_EQ(sys::ReadFile(L"C:\\Blocked"), "a file");

    // An existing installation is updated in its own folder whatever the dir switch says;
    // its own folder on the host's root drive is refused before any action.
    struct Installed {
        std::wstring installDir, dir;
        bool installs;
    } installed[] = {
        {L"D:\\Old\\Quenzel", L"C:\\New\\Quenzel", true},
        {L"D:\\Old\\Quenzel", L"Z:\\tmp\\Quenzel", true},
        {L"D:\\Old\\Quenzel", L"Apps\\Quenzel", true},
        {L"D:\\Old\\Quenzel", L"", true},
        {L"E:\\tmp\\Quenzel", L"", false},
        {L"E:\\tmp\\Quenzel", L"C:\\New\\Quenzel", false},
    };
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Old"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Old\\Corvalo.exe", ""));
    for (const Installed& c : installed) {
        SCOPED_TRACE(CCodeChange::UTF16toUTF8(c.installDir + L" -dir=" + c.dir));
        SetupSettings::ResetForTest();
        SetupSettings::Get().dir = c.dir;
        sys::HKEY key = nullptr;
        ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", &key), 0);
        sys::RegSetString(key, L"AppInstallPath", L"C:\\Old\\Corvalo.exe");
        sys::RegSetString(key, L"InstallDir", c.installDir);
        sys::RegCloseKey(key);
        for (bool silent : {true, false}) {
            Make(kInstallScript);
            AnswerRunNow(false);
            Start(true, silent);
            Finish();
            EXPECT_EQ(ui_->Statuses().back(), c.installs ? "install_success" : "install_error") << silent;
            EXPECT_EQ(runs_.size(), c.installs ? 1u : 0u) << silent;
            EXPECT_EQ(manager_->InstallOptions()->installPath, CCodeChange::UTF16toUTF8(c.installDir));
            EXPECT_EQ(ui_->MessagesOfType("waitforpath").size(), c.installs ? 1u : 0u) << "only the skip";
        }
    }
    sys::SetDebugOutputSink(nullptr);
}

// What the folder check is told the install makes inside the folder: every file and
// folder of the file actions that is not there yet, each once, and nothing elsewhere.
TEST_F(ControllerTest, TheEntriesTheInstallMakesInsideItsFolder) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Setup\\Corvalo\\Corvalo\\Resource\\sub"));
    for (const wchar_t* file : {L"Corvalo.exe", L"update.exe", L"Resource\\a.png", L"Resource\\b.png"})
        ASSERT_TRUE(sys::WriteFile(std::wstring(L"C:\\Setup\\Corvalo\\Corvalo\\") + file, "x"));
    auto component = std::make_shared<_SetupList>();
    Json::Value actions;
    ASSERT_TRUE(setup::ParseJson(R"([
      {"action":"mkdir","dirname":"$PROGRAMDIR$\\Corvalo"},
      {"action":"copyfile","src":"$CURRENTPATH$Corvalo\\*.*","dst":"$PROGRAMDIR$\\Corvalo\\"},
      {"action":"mkdir","dirname":"$PROGRAMDIR$\\Corvalo\\Resource"},
      {"action":"copyfile","src":"$CURRENTPATH$Corvalo\\Resource\\*.*","dst":"$PROGRAMDIR$\\Corvalo\\Resource\\"},
      {"action":"copyfile","src":"$CURRENTPATH$setup.exe","dst":"$PROGRAMDIR$\\Corvalo\\"},
      {"action":"copyfile","src":"$CURRENTPATH$setup.exe","dst":"$PROGRAMDIR$\\corvalo\\SETUP.EXE"},
      {"action":"aesencode","src":"$CURRENTPATH$u.ini","dst":"$PROGRAMDIR$\\Corvalo\\uninst.ini"},
      {"action":"mkdir","dirname":"$PROGRAMDIR$\\Deep\\er"},
      {"action":"mkdir","dirname":"$SERVICEDIR$\\svc"},
      {"action":"copyfile","src":"$CURRENTPATH$setup.exe","dst":"C:\\Elsewhere\\"},
      {"action":"desktop","name":"Corvalo","path":"$PROGRAMDIR$\\Corvalo\\Corvalo.exe"},
      {"action":"writereg","CLASS":"HKLM","KEY":"$REGKEY$","SUBKEY":"x","value":"$PROGRAMDIR$"}])",
                                 actions));
    for (const Json::Value& a : actions) component->actions.push_back(std::make_shared<ScriptAction>(a));
    const std::vector<SetupListPtr> components{component};
    // Corvalo, Corvalo.exe, update.exe, Resource, a.png, b.png, setup.exe, uninst.ini, Deep, er.
    EXPECT_EQ(SetupManager::EntriesMadeInside(components, L"C:\\Apps\\Quenzel", L"C:\\Setup\\Corvalo\\"), 10u);
    // What is there already is written over, not made.
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps\\Quenzel\\Corvalo"));
    ASSERT_TRUE(sys::WriteFile(L"C:\\Apps\\Quenzel\\Corvalo\\corvalo.EXE", "old"));
    EXPECT_EQ(SetupManager::EntriesMadeInside(components, L"C:\\Apps\\Quenzel\\", L"C:\\Setup\\Corvalo\\"), 8u);
}

TEST_F(ControllerTest, UnpackWaitHoldsUntilFinishBinAndCancelEndsIt) {
    ASSERT_TRUE(sys::DeleteFile(L"C:\\Setup\\Corvalo\\finish.bin"));
    Make(kInstallScript);
    ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
    std::atomic<bool> looking{false};
    sys::SetDebugOutputSink([&looking](const std::wstring& line) {
        if (line.find(L"Judge body decompression is completed") != std::wstring::npos) looking = true;
    });
    Start(true, true);
    const bool looked = corvalo_testing::WaitUntil([&looking] { return looking.load(); });
    sys::SetDebugOutputSink(nullptr);
    ASSERT_TRUE(looked) << "the run never looked for the unpacked body";
    ASSERT_TRUE(ui_->WaitForStatus("install_setupmutex"));
    EXPECT_EQ(ui_->Statuses().back(), "install_setupmutex");
    ASSERT_TRUE(sys::WriteFile(L"C:\\Setup\\Corvalo\\finish.bin", ""));
    Finish();
    EXPECT_EQ(ui_->Statuses().back(), "install_success");

    ASSERT_TRUE(sys::DeleteFile(L"C:\\Setup\\Corvalo\\finish.bin"));
    Make(kInstallScript);
    Start(true, true);
    ASSERT_TRUE(ui_->WaitForStatus("install_setupmutex"));
    manager_->CancelRun();
    ASSERT_TRUE(manager_->JoinWorker(120s));
    EXPECT_EQ(ui_->Statuses().back(), "install_setupmutex");
    EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, FailedActionListOrBadScriptEndsInError) {
    Make(kInstallScript, false);
    ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
    Start(true, true);
    Finish();
    EXPECT_EQ(ui_->Statuses().back(), "install_error");

    Make("not json");
    Start(true, true);
    Finish();
    EXPECT_EQ(ui_->Statuses(), Strings{"install_error"});

    SetupSettings::Get().skipselect = true;  // no components, so no folder to check
    Make("{\"mode\":1}");                    // no components: loads and installs nothing
    ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
    Start(true, true);
    Finish();
    EXPECT_EQ(ui_->Statuses().back(), "install_success");
    EXPECT_EQ(manager_->Mode(), "");
}

TEST_F(ControllerTest, ExistingInstallationSkipsTheFolderQuestion) {
    ASSERT_TRUE(sys::WriteFile(L"C:\\Old\\Corvalo.exe", "") ||
                (sys::CreateDirectories(L"C:\\Old") && sys::WriteFile(L"C:\\Old\\Corvalo.exe", "")));
    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", &key), 0);
    sys::RegSetString(key, L"AppInstallPath", L"C:\\Old\\Corvalo.exe");
    sys::RegSetString(key, L"InstallDir", L"C:\\Old");
    sys::RegSetString(key, L"bNoShortCut", L"1");
    sys::RegCloseKey(key);
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Service", &key), 0);
    sys::RegSetString(key, L"AppInstallPath", L"C:\\Old\\Corvalo.exe");
    sys::RegSetString(key, L"Version", L"3.6.11.69");  // same version: the service is skipped
    sys::RegCloseKey(key);
    Make(kInstallScript);
    ui_->OnType(
        "waitforrunnow",
        [](const Json::Value&) {
            return Msg({{"type", "runnow"}});
        },
        true);
    Start(true, false);
    Finish();
    auto questions = ui_->MessagesOfType("waitforpath");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(setup::JsonText(questions[0], "action"), "skip");
    ASSERT_EQ(manager_->RunList().size(), 1u);
    EXPECT_EQ(manager_->RunList()[0]->name, "Corvalo");
    EXPECT_EQ(manager_->RunList()[0]->installDir, "C:\\Old");
    EXPECT_TRUE(manager_->RunList()[0]->noShortcut);
    EXPECT_EQ(ui_->Statuses().back(), "install_success");
}

TEST_F(ControllerTest, UninstallAsksAndRemovesTheServiceWhenNoOtherProductUsesIt) {
    Make(kUninstallScript);
    ui_->OnType(
        "waitforuninstall",
        [](const Json::Value&) {
            return Msg({{"type", "uninstallparameter"}, {"action", "ok"}, {"deleteall", true}, {"reason", "x"}});
        },
        true);
    Start(false, false);
    Finish();
    EXPECT_EQ(ui_->Statuses(), (Strings{"uninstall_setlanguage", "uninstall_check", "uninstall_checkopen",
                                        "uninstall_wait", "uninstall_processlist", "uninstall_success"}));
    auto last = ui_->MessagesOfType("changestatus").back();
    EXPECT_TRUE(last["deleteservice"].asBool());
    EXPECT_TRUE(SetupSettings::Get().serviceFound);
    EXPECT_TRUE(manager_->UninstallOptions()->deleteall);
    EXPECT_EQ(runs_, Strings{"uninstall"});
    EXPECT_FALSE(exited_) << "only a silent uninstall ends the process";
    // Without registry values the product lives beside the setup folder's parent.
    EXPECT_EQ(manager_->UninstallOptions()->productFolder, "C:\\Setup");
    EXPECT_EQ(manager_->ProductFolderToRemove(), L"C:\\Setup\\Corvalo");
}

// An uninstall that finds no product (no folder under its key, no main program where
// the uninstall would remove it) has nothing to remove: it ends as a failed run, before
// any question or action, so the setup program is not deleted. Either sign of an
// installation keeps the uninstall's own road.
TEST_F(ControllerTest, AnUninstallThatFindsNothingInstalledEndsBeforeAnyAction) {
    struct Case {
        const char* what;
        bool installDir, mainProgram, installed;
    } cases[] = {
        {"nothing", false, false, false},
        {"only the key's folder", true, false, true},
        {"only the main program beside the setup folder", false, true, true},
    };
    ASSERT_TRUE(sys::DeleteFile(L"C:\\Setup\\Corvalo\\Corvalo.exe"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys::RegDeleteTree(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel");
        if (c.installDir) {
            sys::HKEY key = nullptr;
            ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", &key), 0);
            sys::RegSetString(key, L"InstallDir", L"C:\\Elsewhere");
            sys::RegCloseKey(key);
        }
        if (c.mainProgram) {
            ASSERT_TRUE(sys::WriteFile(L"C:\\Setup\\Corvalo\\Corvalo.exe", ""));
        }
        for (bool silent : {true, false}) {
            Make(kUninstallScript);
            ui_->OnType("waitforuninstall", [](const Json::Value&) {
                return Msg({{"type", "uninstallparameter"}, {"action", "ok"}});
            });
            Start(false, silent);
            Finish();
            EXPECT_EQ(ui_->Statuses().back(), c.installed ? "uninstall_success" : "uninstall_error") << silent;
            EXPECT_EQ(runs_.size(), c.installed ? 1u : 0u) << silent;
            EXPECT_EQ(ui_->MessagesOfType("waitforuninstall").size(), c.installed ? 1u : 0u) << silent;
            if (!c.installed) {
                EXPECT_EQ(ui_->Statuses(), (Strings{"uninstall_setlanguage", "uninstall_check", "uninstall_error"}));
            }
        }
    }
}

TEST_F(ControllerTest, UninstallKeepsAServiceThatAnotherProductStillUses) {
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Other"));
    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Service\\Other", &key), 0);
    sys::RegSetString(key, L"AppInstallPath", L"C:\\Other");
    sys::RegCloseKey(key);
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Service\\Corvalo", &key), 0);
    sys::RegCloseKey(key);
    Make(kUninstallScript);
    ui_->OnType("waitforuninstall", [](const Json::Value&) {
        return Msg({{"type", "uninstallparameter"}, {"action", "ok"}});
    });
    Start(false, true);
    Finish();
    EXPECT_FALSE(ui_->MessagesOfType("changestatus").back()["deleteservice"].asBool());
    ASSERT_EQ(manager_->RunList().size(), 1u);
    EXPECT_EQ(manager_->RunList()[0]->name, "Corvalo");
    // A silent uninstall ends the process shortly after its action list.
    corvalo_testing::WaitUntil([this] { return exited_.load(); }, 120s);
    EXPECT_TRUE(exited_);
    EXPECT_EQ(exitCode_, 0);
}

TEST_F(ControllerTest, UninstallCancelledByTheUserEndsInError) {
    Make(kUninstallScript);
    ui_->OnType(
        "waitforuninstall",
        [](const Json::Value&) {
            return Msg({{"type", "uninstallparameter"}, {"action", "cancel"}});
        },
        true);
    Start(false, false);
    Finish();
    EXPECT_EQ(ui_->Statuses().back(), "uninstall_error");
    EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, UnloadTypeSelectsComponents) {
    const char* script = R"({"installs":[
    {"name":"Corvalo","order":1,"regkey":"SOFTWARE\\Quenzel\\Corvalo"},
    {"name":"Other","order":1,"regkey":"SOFTWARE\\Quenzel\\Other"},
    {"name":"Service","order":0,"regkey":"SOFTWARE\\Quenzel\\Service"}]})";
    struct Case {
        std::wstring unloadType;
        Strings names;
    } cases[] = {{L"All", {"Service", "Corvalo", "Other"}},
                 {L"", {"Service", "Corvalo", "Other"}},
                 {L"Corvalo", {"Service", "Corvalo"}}};
    for (const Case& c : cases) {
        SetupSettings::Get().m_wstrUnloadType = c.unloadType;
        auto m = std::make_shared<SetupManager>();
        m->SetScript(script);
        ASSERT_TRUE(m->LoadUninstallScript());
        Strings names;
        for (const auto& comp : m->AllComponents()) names.push_back(comp->name);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(ControllerTest, ChannelIdIsWrittenOnlyWhenTheProductHasNone) {
    auto m = std::make_shared<SetupManager>();
    SetupSettings::Get().channelId = L"Ferlune_corvalo";
    m->CheckChannelID();
    EXPECT_EQ(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", L"ChannelID"),
              std::optional<std::wstring>(L"Ferlune_corvalo"));
    SetupSettings::Get().channelId = L"another";
    m->CheckChannelID();
    EXPECT_EQ(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", L"ChannelID"),
              std::optional<std::wstring>(L"Ferlune_corvalo"));
    // The no-channel marker counts as no channel: the stored one is taken.
    SetupSettings::Get().channelId = NoChannelMarker();
    m->CheckChannelID();
    EXPECT_EQ(SetupSettings::Get().channelId, L"Ferlune_corvalo");
}

TEST_F(ControllerTest, ProgressDetailTexts) {
    Make("{}");
    struct Case {
        const char* action;
        std::string detail;
    } cases[] = {
        {R"({"action":"copyfile","src":"a","dst":"b"})", "copy:a -> b"},
        {R"({"action":"writereg","CLASS":"HKLM","KEY":"K","SUBKEY":"S","value":"v"})", "writereg:HKLM K S v"},
        {R"({"action":"delregvalue","CLASS":"HKLM","KEY":"K","SUBKEY":"S"})", "del reg value:HKLMK S"},
        {R"({"action":"delregkey","CLASS":"HKLM","KEY":"K"})", "del reg key:HKLM K"},
        {R"({"action":"desktop","name":7})", "createdesktop:"},
        {R"({"action":"quickstart","name":"n"})", "create taskbar:n"},
        {R"({"action":"menu","path":"p"})", "create startmenu:p"},
        {R"({"action":"killprocess","path":"p"})", "killexe:p"},
        {R"({"action":"delfile","path":"p"})", "del file:p"},
        {R"({"action":"deldir","path":"p"})", "del dir:p"},
    };
    for (const Case& c : cases) {
        Json::Value action;
        ASSERT_TRUE(setup::ParseJson(c.action, action));
        manager_->ReportProgress(42, action);
        auto last = ui_->MessagesOfType("processlist").back();
        EXPECT_EQ(setup::JsonText(last, "detail"), c.detail) << c.action;
    }
    Json::Value other;
    other["action"] = "channel";
    manager_->ReportProgress(99, other);
    EXPECT_FALSE(ui_->MessagesOfType("processlist").back().isMember("detail"));
}

}  // namespace

namespace {

TEST(SetupWiring, AnInterfaceThatEndedIsNoLongerReached) {
    // A page interface may end (after a cancel) while the worker still reports: the
    // report must not reach the freed interface.
    auto manager = std::make_shared<SetupManager>();
    auto ui = std::make_shared<ScriptedUI>();
    ui->Connect(manager->OutgoingSignal());
    manager->ConnectCommandSlot(ui->Signal());
    manager->ChangeStatus(install_checkopen);
    EXPECT_EQ(ui->Statuses().size(), 1u);
    BussSignalPtr uiSignal = ui->Signal();
    ui.reset();
    manager->ChangeStatus(install_check);  // would touch freed memory if it still reached the UI
    // And the other way: a controller that is gone no longer receives answers.
    manager.reset();
    (*uiSignal)(MakeBussMessage(Msg({{"type", "runnow"}})));
}

}  // namespace

namespace {

// Nobody can cancel a silent run, and the pages forbid closing once the install has
// begun: without finish.bin either run gives up after its limit and ends as a failed
// install with a trace, before any action.
TEST_F(ControllerTest, EveryRunGivesUpWaitingForFinishBin) {
    ASSERT_TRUE(sys::DeleteFile(L"C:\\Setup\\Corvalo\\finish.bin"));
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "pages");
        std::mutex lock;
        std::vector<std::wstring> traces;
        sys::SetDebugOutputSink([&](const std::wstring& line) {
            std::lock_guard<std::mutex> g(lock);
            traces.push_back(line);
        });
        Make(kInstallScript);
        manager_->SetUnpackWaitLimit(50ms);
        ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\Chosen"); });
        Start(true, silent);
        ASSERT_TRUE(manager_->JoinWorker(120s));
        sys::SetDebugOutputSink(nullptr);
        EXPECT_EQ(ui_->Statuses().back(), "install_error");
        EXPECT_TRUE(runs_.empty());
        bool traced = false;
        for (const auto& line : traces) traced = traced || line.find(L"Body unzip not completed") != std::wstring::npos;
        EXPECT_TRUE(traced);
    }
}

}  // namespace
