// The running check before a run (programs of the product still running, the quit
// requests to the device service's proxy window) and the run list after an install.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <future>

#include "installer/setup_manager.h"
#include "installer/setup_settings.h"
#include "scripted_ui.h"
#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/module.h"
#include "sys/path.h"
#include "sys/privilege.h"
#include "sys/registry.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"
#include "testing/run_file_holder.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The device service's proxy window, on a thread of its own, recording what it gets.
class ProxyWindow {
public:
    // The promise lives on the constructor's stack and the thread captures it by reference. The
    // constructor therefore waits on it, which also makes sure the window exists before any test
    // sends to it.
    ProxyWindow() {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            sys::RegisterWindowClass(
                L"Brevane_DeviceProxy_MainWindow_123456789",
                [this](sys::HWND h, sys::UINT msg, sys::WPARAM w, sys::LPARAM l) -> sys::LRESULT {
                    // Each WM_COPYDATA is recorded under the lock as its wParam plus exactly
                    // cbData bytes of payload, and gets the reply 1.
                    if (msg == sys::WM_COPYDATA) {
                        auto* data = reinterpret_cast<const sys::COPYDATASTRUCT*>(l);
                        std::lock_guard<std::mutex> guard(lock_);
                        requests_.push_back({w, std::string(static_cast<const char*>(data->lpData), data->cbData)});
                        return 1;
                    }
                    return sys::DefWindowProcW(h, msg, w, l);
                });
            // The window is created on the thread that pumps messages, because a window's messages
            // are delivered to the thread that created it.
            hwnd_ = sys::CreateWindowExW(0, L"Brevane_DeviceProxy_MainWindow_123456789", L"proxy", 0, 0, 0, 0, 0,
                                         sys::HWND{}, nullptr, nullptr, nullptr);
            ready.set_value();
            sys::MSG msg;
            while (sys::GetMessageW(&msg, sys::HWND{}, 0, 0) > 0) sys::DispatchMessageW(&msg);
            // The window is destroyed and the class unregistered on the same thread that made
            // them.
            sys::DestroyWindow(hwnd_);
            sys::UnregisterClassW(L"Brevane_DeviceProxy_MainWindow_123456789", nullptr);
        });
        ready.get_future().wait();
    }
    ~ProxyWindow() {
        // The posted WM_QUIT ends the message loop, so by the time join returns the window is
        // gone.
        sys::PostMessageW(hwnd_, sys::WM_QUIT, 0, 0);
        thread_.join();
    }
    // This returns a copy taken under the lock, so a test can read it while the window thread
    // keeps adding requests.
    std::vector<std::pair<sys::WPARAM, std::string>> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    std::thread thread_;
    sys::HWND hwnd_{};
    std::mutex lock_;
    std::vector<std::pair<sys::WPARAM, std::string>> requests_;
};

class RunningCheckTest : public corvalo_testing::PrefixTest {
protected:
    // The product is made to look installed and running: setup's own path is set under
    // C:\\Setup\\Corvalo, the registry's AppInstallPath names this test program, and the mutex
    // named in kScript is held.
    void SetUp() override {
        PrefixTest::SetUp();
        SetupSettings::ResetForTest();
        setup::SetModulePathForTest(L"C:\\Setup\\Corvalo\\setup.exe");
        ASSERT_TRUE(sys::CreateDirectories(L"C:\\Setup\\Corvalo"));
        ASSERT_TRUE(sys::WriteFile(L"C:\\Setup\\Corvalo\\finish.bin", ""));
        // The product "runs": its AppInstallPath is this very test program, and it holds
        // the product's mutex.
        sys::HKEY key = nullptr;
        ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", &key), 0);
        sys::RegSetString(key, L"AppInstallPath", sys::GetCurrentModulePath());
        sys::RegSetString(key, L"InstallDir", L"C:\\Setup");
        sys::RegCloseKey(key);
        mutex_ = sys::CreateMutex(nullptr, 0, L"CORVALO_MUTEX_112233445566778899");
        ASSERT_NE(mutex_, nullptr);
    }
    void TearDown() override {
        // A worker can be blocked on a question, so the run is cancelled first and only then
        // joined, before the manager is dropped.
        if (manager_) {
            manager_->CancelRun();
            EXPECT_TRUE(manager_->JoinWorker(120s));
        }
        manager_.reset();
        ui_.reset();
        if (mutex_) sys::CloseHandle(mutex_);
        setup::SetLogModule(nullptr);
        setup::SetModulePathForTest(L"");
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }
    // The exit timer is 1 ms and does nothing, so the end of a run does not hold up the test. The
    // action-list runner only records each kind it is given and reports success. Manager and UI
    // are wired to each other's signals in both directions.
    void Make(const std::string& script) {
        manager_ = std::make_shared<SetupManager>();
        manager_->SetScript(script);
        manager_->SetExitTimer(1ms, [](int) {});
        manager_->SetActionListRunner([this](const std::string& kind, const std::shared_ptr<SetupManager>&) {
            runs_.push_back(kind);
            return true;
        });
        ui_ = std::make_shared<ScriptedUI>();
        ui_->Connect(manager_->OutgoingSignal());
        manager_->ConnectCommandSlot(ui_->Signal());
    }
    // The start message picks install or uninstall and the silent flag. The worker is joined with
    // a 120-second bound so a hung run fails the test instead of blocking it.
    void Run(bool install, bool silent) {
        Json::Value start(Json::objectValue);
        start["type"] = install ? "startinstall" : "startuninstall";
        start["silent"] = silent;
        ui_->SendSignal(MakeBussMessage(start));
        ui_->Run();
        ASSERT_TRUE(manager_->JoinWorker(120s));
    }

    sys::HANDLE mutex_ = nullptr;
    std::shared_ptr<SetupManager> manager_;
    std::shared_ptr<ScriptedUI> ui_;
    Strings runs_;
};

// The first install's mutex is the one SetUp holds, and its id is the class name that the quit
// request targets. The second install has no mutex.
const char* kScript = R"({"installs":[
  {"id":"Corvalo5.x_MainWindow_123456789","name":"Corvalo","order":1,"regkey":"SOFTWARE\\Quenzel\\Corvalo",
   "installDir":"C:\\Apps","mutex":"CORVALO_MUTEX_112233445566778899"},
  {"id":"svc","name":"Service","order":2,"regkey":"SOFTWARE\\Quenzel\\Service","installDir":"C:\\Svc"}]})";

// This builds the UI's answer to the question about running programs: "retry", "cancel" or "stop".
Json::Value Stop(const char* answer) { return Msg({{"type", "stopservice"}, {"stop", answer}}); }

// Both handlers are passed true and answer in the order they were added. "retry" makes the manager
// check and ask again, and "cancel" then ends with install_error before any action list runs.
TEST_F(RunningCheckTest, RetryChecksAgainAndCancelEndsTheInstall) {
    Make(kScript);
    ui_->OnType(
        "waitforstopservice", [](const Json::Value&) { return Stop("retry"); }, true);
    ui_->OnType(
        "waitforstopservice", [](const Json::Value&) { return Stop("cancel"); }, true);
    Run(true, false);
    EXPECT_EQ(ui_->MessagesOfType("waitforstopservice").size(), 2u);
    EXPECT_EQ(ui_->Statuses(), (Strings{"install_setlanguage", "install_checkopen", "install_check", "install_error"}));
    EXPECT_TRUE(runs_.empty());
}

TEST_F(RunningCheckTest, ACancelDoesNotReleaseTheRunningProgramsQuestion) {
    Make(kScript);
    ui_->OnType(
        "waitforstopservice",
        [this](const Json::Value&) {
            // A cancel that arrives while the question is open does not answer the question for
            // the worker. The worker still waits for the reply and ends with install_error.
            manager_->CancelRun();  // from the interface's thread while the worker waits
            std::this_thread::sleep_for(50ms);
            return Stop("cancel");
        },
        true);
    Run(true, false);
    EXPECT_EQ(ui_->Statuses().back(), "install_error");
}

// A silent uninstall answered with "stop" shows the main window once and never asks
// waitforuninstall. Its checks run as check and then checkopen, the reverse of an install.
TEST_F(RunningCheckTest, ContinuingAnUninstallSendsQuitRequestsAndSkipsTheQuestion) {
    ProxyWindow proxy;
    Make(kScript);
    ui_->OnType("waitforstopservice", [](const Json::Value&) { return Stop("stop"); });
    Run(false, true);
    EXPECT_EQ(ui_->MessagesOfType("showmainwin").size(), 1u);
    EXPECT_TRUE(ui_->MessagesOfType("waitforuninstall").empty());
    EXPECT_EQ(ui_->Statuses(), (Strings{"uninstall_setlanguage", "uninstall_check", "uninstall_checkopen",
                                        "uninstall_processlist", "uninstall_success"}));
    auto requests = proxy.Requests();
    // Two quit requests reach the proxy. The first has wParam 999, sets pass_message and targets
    // the product's class name; the second is a plain framework quit.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].first, 999u);
    EXPECT_EQ(
        requests[0].second,
        R"({"protocol_type":"framework","pass_message":true,"target_class_name":"Corvalo5.x_MainWindow_123456789","protocol_content":{"op_type":"quit"}})");
    EXPECT_EQ(requests[1].second, R"({"protocol_type":"framework","protocol_content":{"op_type":"quit"}})");
}

TEST_F(RunningCheckTest, InstallAsksTheAssistantsMainProgramToExit) {
    sys::CloseHandle(mutex_);
    mutex_ = sys::CreateMutex(nullptr, 0, L"ASSISTANT_MUTEX_112233445566778899");
    ProxyWindow proxy;
    // This script has no id and no mutex; only the assistant's mutex is held, and that is what
    // leads to the single exit request addressed by product id.
    Make(R"({"installs":[{"name":"Corvalo","regkey":"SOFTWARE\\Quenzel\\Corvalo","installDir":"C:\\Apps"}]})");
    ui_->OnType("waitforstopservice", [](const Json::Value&) { return Stop("stop"); });
    // The folder question is cancelled only when it reports "invalid"; otherwise the empty value
    // sends no reply.
    ui_->OnType("waitforpath", [](const Json::Value& m) {
        return setup::JsonText(m, "action") == "invalid" ? Msg({{"type", "installparameter"}, {"action", "cancel"}})
                                                         : Json::Value();
    });
    ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
    Run(true, true);
    auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(
        requests[0].second,
        R"({"protocol_type":"framework","pass_message":true,"target_product_id":"116442","protocol_content":{"op_type":"exit"}})");
    EXPECT_EQ(ui_->Statuses().back(), "install_success") << "an install goes on to the folder question";
}

// Another process of the prefix holds its table of named objects, so a look-up of a
// mutex cannot be answered within its bound. That never reads as "nothing runs": the
// mutex counts as present, the process check by full path finds the product running,
// and the person is asked; the answer sends the quit requests. (This process lets go of
// the product's mutex first: one it holds itself it would find without the table.)
TEST_F(RunningCheckTest, AMutexLookUpThatCannotBeAnsweredLeavesTheDecisionToTheProcessCheck) {
    // Releasing the mutex means the look-up has to go through the shared table that the holder
    // below keeps locked.
    sys::CloseHandle(mutex_);
    mutex_ = nullptr;
    ProxyWindow proxy;
    Make(kScript);
    ui_->OnType("waitforstopservice", [](const Json::Value&) { return Stop("stop"); });
    ui_->OnType("waitforrunnow", [](const Json::Value&) { return Msg({{"type", "runnow"}}); });
    {
        // The lock file is held only for the length of the run and is released when the block
        // closes.
        corvalo_testing::RunFileHolder holder(".objects.lock");
        ASSERT_TRUE(holder.Holding());
        Run(true, true);
    }
    EXPECT_EQ(ui_->MessagesOfType("waitforstopservice").size(), 1u);
    const auto requests = proxy.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(
        requests[0].second,
        R"({"protocol_type":"framework","pass_message":true,"target_class_name":"Corvalo5.x_MainWindow_123456789","protocol_content":{"op_type":"quit"}})");
    EXPECT_EQ(ui_->Statuses().back(), "install_success");
}

// ---- run list ----

std::vector<std::wstring> g_funcTraces;
// This is the log hook. It formats each line into a buffer of 2048 wide characters and keeps only
// lines at the function-trace level.
int RecordLine(int level, const wchar_t*, const wchar_t* format, va_list args) {
    wchar_t buffer[2048];
    std::vswprintf(buffer, 2048, format, args);
    if (level == setup::kLogLevelFunc) g_funcTraces.push_back(buffer);
    return 0;
}

// A separate name over the same fixture groups the run-list tests.
class RunListTest : public RunningCheckTest {};

// An entry with bAddExternalPara is started with setup's command line in place of its "para", so
// "/ignored" never shows up. An entry whose program is missing does not stop the list.
TEST_F(RunListTest, ARunListProgramIsStartedWithTheSetupCommandLine) {
    const std::wstring folder = L"C:\\Program Files (x86)\\My App";
    ASSERT_TRUE(sys::CreateDirectories(folder));
    // The recording helper, copied in as rec.exe, writes its own command line to started.txt in
    // its folder.
    std::filesystem::copy_file(corvalo_testing::HelperPath("helper_record"), *sys::ToHostPath(folder) / "rec.exe");
    SetupSettings::Get().commandLine = L"-install -silent -channelid=x";
    setup::SetLogModule(&RecordLine);
    g_funcTraces.clear();

    manager_ = std::make_shared<SetupManager>();
    _SetupList component;
    component.installDir = "C:\\Program Files (x86)\\My App";
    Json::Value entry;
    entry["path"] = "$PROGRAMDIR$\\rec.exe";
    entry["bAddExternalPara"] = true;
    entry["para"] = "/ignored";
    component.runlist.push_back(std::make_shared<Json::Value>(entry));
    Json::Value missing;
    missing["path"] = "$PROGRAMDIR$\\missing.exe";
    component.runlist.push_back(std::make_shared<Json::Value>(missing));

    SetupSettings::Get().nostart = true;
    manager_->RunComponentRunlist(component);
    // Waiting for every prefix process to end is what makes the later absence of started.txt
    // meaningful.
    EXPECT_TRUE(WaitPrefixProcessesEnded(std::chrono::seconds(120)));  // whatever it started has written its record
    EXPECT_FALSE(sys::PathExists(folder + L"\\started.txt")) << "nostart starts nothing";

    SetupSettings::Get().nostart = false;
    // When setup is not elevated, the program is started through RunProcessAndWait.
    sys::SetElevatedForTest(0);
    manager_->RunComponentRunlist(component);
    std::optional<std::string> recorded = WaitForFileText(folder + L"\\started.txt");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, "\"C:\\Program Files (x86)\\My App\\rec.exe\" -install -silent -channelid=x");
    ASSERT_FALSE(g_funcTraces.empty());
    // The last function-level trace shows which start path was taken.
    EXPECT_NE(g_funcTraces.back().find(L"ProcessOperation::RunProcessAndWait"), std::wstring::npos);

    // Elevated: the program starts at medium integrity.
    sys::DeleteFile(folder + L"\\started.txt");
    sys::SetElevatedForTest(1);
    manager_->RunComponentRunlist(component);
    // The elevated override is set back to -1 as soon as the run returns.
    sys::SetElevatedForTest(-1);
    EXPECT_TRUE(WaitForFileText(folder + L"\\started.txt"));
    EXPECT_NE(g_funcTraces.back().find(L"ProcessOperation::CreateProcessWithIntegrityLevel"), std::wstring::npos);
}

}  // namespace
