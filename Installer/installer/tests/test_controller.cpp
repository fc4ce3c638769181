// The controller's status machines, wait gate and checks, run with a scripted user
// interface and a stub action engine.
#include <gtest/gtest.h>

#include <mutex>

#include "installer/code_change.h"
#include "installer/file_system.h"
#include "installer/setup_manager.h"
#include "installer/setup_settings.h"
#include "scripted_ui.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/registry.h"
#include "testing/prefix_fixture.h"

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
  }
  void TearDown() override {
    if (manager_) {
      manager_->CancelRun();
      EXPECT_TRUE(manager_->JoinWorker(10s));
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
    manager_->SetActionListRunner([this, actionsSucceed](const std::string& kind,
                                                         const std::shared_ptr<SetupManager>& m) {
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
    ASSERT_TRUE(manager_->JoinWorker(10s));
  }

  std::shared_ptr<SetupManager> manager_;
  std::shared_ptr<ScriptedUI> ui_;
  std::vector<std::string> runs_;
  std::atomic<bool> exited_{false};
  std::atomic<int> exitCode_{-1};
};

Json::Value InstallParameter(const std::string& action, const std::string& path) {
  return Msg({{"type", "installparameter"}, {"action", action}, {"desktop", false}, {"quick", true},
              {"path", path}});
}

TEST(WaitGateTest, OneSlotAndCancelIsRemembered) {
  WaitGate gate;
  gate.Take();
  gate.Release();
  gate.Release();  // never counts above one
  gate.Take();
  std::atomic<bool> taken{false};
  std::thread t([&] {
    gate.Take();
    taken = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(taken) << "a second release must not have counted";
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
  EXPECT_EQ(ui_->Statuses(), (Strings{"install_setlanguage", "install_checkopen", "install_check", "install_wait",
                                      "install_uninstall", "install_setupmutex", "install_processlist",
                                      "install_runlist", "install_success"}));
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
  ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("ok", "nocolon"); }, true);
  ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\My|Apps\\"); }, true);
  ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); }, true);
  Start(true, false);
  Finish();
  auto questions = ui_->MessagesOfType("waitforpath");
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(setup::JsonText(questions[0], "action"), "ask");
  EXPECT_EQ(setup::JsonText(questions[1], "action"), "invalid");
  EXPECT_EQ(setup::JsonText(questions[1], "error"), "write");
  EXPECT_EQ(setup::JsonText(ui_->MessagesOfType("setlanguage").at(0), "lan"), "en_US");
  auto paths = ui_->MessagesOfType("setinstallpath");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(setup::JsonText(paths[0], "path"), "C:\\Apps\\Quenzel");
  EXPECT_EQ(ui_->Statuses().back(), "install_success");
  // The answer's path is cleaned and becomes every non-service component's folder.
  EXPECT_EQ(manager_->InstallOptions()->installPath, "C:\\MyApps");
  EXPECT_EQ(manager_->RunList()[1]->installDir, "C:\\MyApps");
  EXPECT_EQ(manager_->RunList()[0]->installDir, "C:\\Svc\\Quenzel");
  EXPECT_FALSE(manager_->InstallOptions()->desktop);
}

TEST_F(ControllerTest, CancelledFolderAnswerEndsInError) {
  Make(kInstallScript);
  ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("cancel", ""); }, true);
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
  ASSERT_TRUE(manager_->JoinWorker(10s));
  Strings statuses = ui_->Statuses();
  EXPECT_EQ(statuses.back(), "install_uninstall") << "the folder passed once more, then the run stopped";
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, CancelWithAFailingFolderAsksAgainAndWaits) {
  // The cancel ends the folder question; the folder then fails the check, so the worker
  // asks again and every later question waits for its own answer.
  Make(R"({"installs":[{"name":"Corvalo","installDir":"nocolon","actions":[]}]})");
  ui_->OnType("waitforpath", [](const Json::Value&) { return Msg({{"type", "cancel"}}); }, true);
  ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("ok", "stillnocolon"); }, true);
  ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\Chosen"); }, true);
  Start(true, false);
  ASSERT_TRUE(manager_->JoinWorker(10s));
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
  ui_->OnType("waitforpath", [](const Json::Value&) { return Msg({{"type", "cancel"}}); }, true);
  Start(true, false);
  ASSERT_TRUE(manager_->JoinWorker(10s));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ControllerTest, AnAnswerWithoutAQuestionDoesNotAnswerTheNextOne) {
  Make(kInstallScript);
  // A stray answer before the run: the gate stays released (one slot), so the real
  // question still waits for its own answer.
  ui_->SendSignal(MakeBussMessage(InstallParameter("ok", "C:\\Stray")));
  ui_->SendSignal(MakeBussMessage(InstallParameter("ok", "C:\\Stray")));
  ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\Chosen"); }, true);
  ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); }, true);
  Start(true, false);
  Finish();
  EXPECT_EQ(manager_->InstallOptions()->installPath, "C:\\Chosen");
}

TEST_F(ControllerTest, UnpackWaitHoldsUntilFinishBinAndCancelEndsIt) {
  ASSERT_TRUE(sys::DeleteFile(L"C:\\Setup\\Corvalo\\finish.bin"));
  Make(kInstallScript);
  ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
  Start(true, true);
  ASSERT_TRUE(ui_->WaitForStatus("install_setupmutex"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ui_->Statuses().back(), "install_setupmutex");
  ASSERT_TRUE(sys::WriteFile(L"C:\\Setup\\Corvalo\\finish.bin", ""));
  Finish();
  EXPECT_EQ(ui_->Statuses().back(), "install_success");

  ASSERT_TRUE(sys::DeleteFile(L"C:\\Setup\\Corvalo\\finish.bin"));
  Make(kInstallScript);
  Start(true, true);
  ASSERT_TRUE(ui_->WaitForStatus("install_setupmutex"));
  manager_->CancelRun();
  ASSERT_TRUE(manager_->JoinWorker(10s));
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
  Make("{\"mode\":1}");  // no components: loads and installs nothing
  ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
  Start(true, true);
  Finish();
  EXPECT_EQ(ui_->Statuses().back(), "install_success");
  EXPECT_EQ(manager_->Mode(), "");
}

TEST_F(ControllerTest, ExistingInstallationSkipsTheFolderQuestion) {
  ASSERT_TRUE(sys::WriteFile(L"C:\\Old\\Corvalo.exe", "") || (sys::CreateDirectories(L"C:\\Old") &&
                                                             sys::WriteFile(L"C:\\Old\\Corvalo.exe", "")));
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
  ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); }, true);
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
  ui_->OnType("waitforuninstall", [](const Json::Value&) {
    return Msg({{"type", "uninstallparameter"}, {"action", "ok"}, {"deleteall", true}, {"reason", "x"}});
  }, true);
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
  for (int i = 0; i < 500 && !exited_; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(exited_);
  EXPECT_EQ(exitCode_, 0);
}

TEST_F(ControllerTest, UninstallCancelledByTheUserEndsInError) {
  Make(kUninstallScript);
  ui_->OnType("waitforuninstall", [](const Json::Value&) {
    return Msg({{"type", "uninstallparameter"}, {"action", "cancel"}});
  }, true);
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

// A silent run has nobody to cancel it: without finish.bin it gives up after its limit
// and ends as a failed install with a trace; with pages the wait goes on until cancelled.
TEST_F(ControllerTest, SilentRunGivesUpWaitingForFinishBin) {
  ASSERT_TRUE(sys::DeleteFile(L"C:\\Setup\\Corvalo\\finish.bin"));
  std::mutex lock;
  std::vector<std::wstring> traces;
  sys::SetDebugOutputSink([&](const std::wstring& line) {
    std::lock_guard<std::mutex> g(lock);
    traces.push_back(line);
  });
  Make(kInstallScript);
  manager_->SetUnpackWaitLimit(50ms);
  Start(true, true);
  ASSERT_TRUE(manager_->JoinWorker(10s));
  sys::SetDebugOutputSink(nullptr);
  EXPECT_EQ(ui_->Statuses().back(), "install_error");
  EXPECT_TRUE(runs_.empty());
  bool traced = false;
  for (const auto& line : traces) traced = traced || line.find(L"Body unzip not completed") != std::wstring::npos;
  EXPECT_TRUE(traced);

  Make(kInstallScript);
  manager_->SetUnpackWaitLimit(1ms);
  ui_->OnType("waitforpath", [](const Json::Value&) { return InstallParameter("ok", "C:\\Chosen"); });
  Start(true, false);
  ASSERT_TRUE(ui_->WaitForStatus("install_setupmutex"));
  EXPECT_FALSE(manager_->JoinWorker(200ms)) << "with pages only the cancel ends the wait";
  manager_->CancelRun();
  ASSERT_TRUE(manager_->JoinWorker(10s));
  EXPECT_EQ(ui_->Statuses().back(), "install_setupmutex");
}

}  // namespace
