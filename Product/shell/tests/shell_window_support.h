// A main window whose work is recorded instead of reaching the task centre, with the
// packs loaded and a pump for the test thread (which is the window's thread).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hesper/GlobalOption.h"
#include "marrix/AutoStatistic.h"
#include "messages/Messages.h"
#include "shell/TaskCenterWindowUI.h"
#include "skarn/UIEngine.h"
#include "sys/paint.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "taskcenter/weblink/DeepLink.h"
#include "testing/wait.h"

namespace shell_test {

// One task as the recording addTask callback got it: the fields are copied from the DownloadTask,
// with launch taken from its mKeepAsGiven and taskType from the call itself.
struct Handed {
    int resType = 0;
    int taskType = 0;
    int platform = -1;
    std::wstring name;
    std::wstring path;
    std::wstring deviceId;
    bool launch = false;
};

class RecordingWindow : public TaskCenterWindowUI {
public:
    // The task-centre callbacks are built from this window, so every task, link and web request
    // the base class hands out lands in the public vectors below, in the order the calls arrive.
    RecordingWindow() : TaskCenterWindowUI(Recorders(this)) {}

    std::vector<Handed> handed;
    std::vector<std::wstring> links;
    std::vector<std::string> webResources;  // urls
    std::vector<std::wstring> webNames;     // as the download request names them
    std::vector<std::wstring> unreadableLists;

    // The window's parts, reached directly.
    DeviceStatusBar& StatusBar() { return *m_statusBar; }
    ConnectionErrors& Errors() { return *m_connectionErrors; }

private:
    // Every task is recorded as the task centre would get it (no device module takes one).
    static LaunchInbox::TaskCentre Recorders(RecordingWindow* self) {
        LaunchInbox::TaskCentre to;
        // Returns null for any number it is asked about, so no device module takes a task and each
        // one reaches addTask.
        to.deviceModule = [](int) -> BaseTaskModule* { return nullptr; };
        to.addTask = [self](const DownloadTask* task, int taskType) {
            self->handed.push_back({task->mResType, taskType, task->mPlatform, task->mName, task->mLocalPath,
                                    task->mDeviceID, task->mKeepAsGiven});
        };
        to.deepLink = [self](const std::wstring& link) { self->links.push_back(link); };
        to.webResource = [self](const StrellanDataStruct& record) {
            self->webResources.push_back(record.url);
            // Index by index, webNames parallels webResources: the name comes from
            // ParseWebResource run on the same record.
            self->webNames.push_back(ParseWebResource(record).resource.name);
        };
        to.webListUnreadable = [self](const TaskItem& item, const ResponseDownloadErrorMsg& error) {
            self->unreadableLists.push_back(item.URL + L"|" + error.errorText);
        };
        return to;
    }
};

// Runs what is queued for the test thread's windows, and the paint held back to the
// next frame.
inline void Pump(int rounds = 5) {
    sys::MSG msg;
    // A WM_QUIT is taken off the queue and dropped, so a quit posted by the window cannot stop the
    // pump or the test.
    auto drain = [&msg] {
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
            if (msg.message == sys::WM_QUIT) continue;
            sys::DispatchMessageW(&msg);
        }
    };
    // The short sleeps between rounds give posted and timed messages a chance to arrive before the
    // next drain.
    for (int i = 0; i < rounds; ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // While a paint is held back to the next frame, this waits for a message and drains again, so
    // Pump returns only once that paint has run.
    while (sys::IsPaintHeldBack()) {
        sys::WaitMessage();
        drain();
    }
    drain();  // a paint whose frame came between the last drain and the look
}

using corvalo_testing::WaitUntil;

class WindowTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The packs are added only after the engine is initialised; their paths come from
        // CORVALO_PACK_DIR and are turned into Windows paths.
        GetUIEngine()->InitEngine();
        for (const char* pack : {"framework.zip", "Common.zip", "TaskCenter.zip"}) {
            GetUIRes()->AddResPackage(sys::ToWindowsPath(std::string(CORVALO_PACK_DIR) + "/" + pack), 0);
        }
        AutoStatistic::GetInstance()->Clear();
        // Option 27 is removed before the window is made, so the window starts without it.
        GlobalOption::GetInstance()->Remove(27);
        // Exits and worker starts are recorded in exits and workersStarted instead of ending the
        // test process or starting a worker.
        TaskCenterWindowUI::SetExitFunction([this](int code) { exits.push_back(code); });
        TaskCenterWindowUI::SetWorkerStarter([this] { ++workersStarted; });
        window = std::make_unique<RecordingWindow>();
        window->CreateHidden();
        window->StartStartupWorker();
    }
    void TearDown() override {
        // The window is destroyed first and Pump(1) then runs what its destruction queued, while
        // the engine and hooks are still in place.
        window.reset();
        Pump(1);
        TaskCenterWindowUI::SetExitFunction(nullptr);
        TaskCenterWindowUI::SetWorkerStarter(nullptr);
        GetUIEngine()->UnInitEngine();
        PrefixTest::TearDown();
    }

    sys::HWND Hwnd() const { return window->GetHWND(); }

    // The three ready flags, as their owners set them.
    void WindowInitialised() { window->OnWindowInit(); }
    void StartupOver() {
        RequestLoadMainModuleThreadOverMsg over;
        window->Handle(&over);
    }
    void TaskCenterReady() {
        // The flag is set from a thread other than the window's and joined, so the flag is already
        // set when this returns.
        std::thread([this] { window->SetTaskCenterReady(); }).join();
    }
    // Sets the three ready flags in this order, then pumps so that work queued behind them runs.
    void OpenGate() {
        WindowInitialised();
        StartupOver();
        TaskCenterReady();
        Pump();
    }

    sys::LRESULT CopyData(sys::WPARAM wParam, sys::ULONG_PTR dwData, const std::wstring& text) {
        // The text goes as UTF-16LE plus two zero bytes, and cbData counts them: "ab" gives 4 + 2
        // = 6 bytes.
        std::string bytes = sys::WideToUtf16Le(text);
        bytes.append(2, '\0');
        sys::COPYDATASTRUCT data;
        data.dwData = dwData;
        data.cbData = static_cast<sys::DWORD>(bytes.size());
        data.lpData = bytes.data();
        // The window belongs to this thread, so SendMessageW runs its procedure at once and
        // returns what it returned.
        return sys::SendMessageW(Hwnd(), sys::WM_COPYDATA, wParam, reinterpret_cast<sys::LPARAM>(&data));
    }

    // Texts of the recorded statistics with this id, in the order Records lists them.
    std::vector<std::string> StatisticTexts(int id) {
        std::vector<std::string> texts;
        for (const auto& r : AutoStatistic::GetInstance()->Records()) {
            if (r.id == id) texts.push_back(r.text);
        }
        return texts;
    }

    // Device events as the device library sends them to the window.
    void LinkIn(const std::wstring& key, int phone) {
        DeviceLinkInMsg m;
        m.deviceId = key;
        m.phone = phone;
        window->Handle(&m);
    }
    void Activate(const std::wstring& key, int phone, const std::wstring& name, int platform) {
        DeviceActivatedMsg m;
        m.deviceId = key;
        m.device.phone = phone;
        m.device.deviceId = key;
        m.device.deviceName = name;
        m.device.platform = platform;
        window->Handle(&m);
    }
    void Disconnect(const std::wstring& key, int phone) {
        DeviceDisconnectMsg m;
        m.deviceId = key;
        m.phone = phone;
        window->Handle(&m);
    }
    void Property(int phone, int type, const std::string& value) {
        DevicePropertyChangeMsg m;
        m.phone = phone;
        m.type = type;
        m.data = value;
        window->Handle(&m);
    }
    // The number is sent as its decimal text, for example 3 as "3".
    void Property(int phone, int type, int value) { Property(phone, type, std::to_string(value)); }
    void Storage(const std::wstring& key, long long total, long long used) {
        ResponseDeviceSpaceInfoMsg m;
        m.deviceId = key;
        // Total space is stored at index 4 of spaceInfo and used space at index 5.
        m.spaceInfo[4] = total;
        m.spaceInfo[5] = used;
        window->Handle(&m);
    }

    std::unique_ptr<RecordingWindow> window;
    std::vector<int> exits;
    int workersStarted = 0;
};

}  // namespace shell_test
