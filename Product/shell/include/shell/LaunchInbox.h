// What reaches the main window to become work for the task centre: launch texts (the
// first start's own command and a second start's, handed over by WM_COPYDATA, with the
// download-path exchange that comes the same way), "fromweb" lists, files dropped on the
// task area or opened in the panel's dialog, and the task centre's upload requests.
// Until the window's ready gate opens, texts and files wait in their order of arrival.
// The window owns it, lends it the device status bar (the current device and platform)
// and a way to bring itself up, and hands it where the work goes.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marrix/JsonDecodeAndPutout.h"
#include "messages/Messages.h"
#include "ovlin/ThreadChecker.h"
#include "skarn/skarn.h"
#include "sys/window.h"
#include "taskcenter/BaseTask.h"
#include "taskcenter/TaskItem.h"

class DeviceStatusBar;

// WM_COPYDATA wParam values besides the start sources.
constexpr sys::WPARAM kCopyDataElevatedResult = 6;

class LaunchInbox {
public:
    // What the window does for it.
    struct Window {
        std::function<void()> showAndActivate;
        std::function<void()> bringToFront;
        // Whether the start-up worker has reported (a ready flag, read under the window's lock).
        std::function<bool()> startupOver;
    };
    // Where the work goes. A prepared task goes to the current device's module for its
    // resource type when there is one, else to the task centre, which copies what it keeps.
    struct TaskCentre {
        std::function<BaseTaskModule*(int resType)> deviceModule;
        std::function<void(const DownloadTask* task, int taskType)> addTask;
        std::function<void(const std::wstring& link)> deepLink;
        std::function<void(const StrellanDataStruct& record)> webResource;
        std::function<void(const TaskItem& item, const ResponseDownloadErrorMsg& error)> webListUnreadable;
    };

    LaunchInbox(Window window, DeviceStatusBar& bar, TaskCentre taskCentre);

    // The ready gate opened (user-interface thread): the start command, then what waited.
    void OnGateComplete();
    void RunStartupCommand();
    sys::LRESULT OnCopyData(sys::WPARAM wParam, const sys::COPYDATASTRUCT* data);

    bool Handle(const RequestLaunchAppInstallMsg* msg);
    bool Handle(const ResponseOpenFilesMsg* msg);
    bool Handle(const RequestUploadResource* msg);
    void LaunchPath(bool flag, const std::wstring& text);
    void AddWebResources(const std::wstring& payload);
    // The same for the payload already in the ANSI code page (a list handed over by
    // another process is never held as wide text: it may be tens of megabytes).
    void AddWebResourceList(std::string payload);
    bool OnDropFiles(TNotifyUI* notify);
    std::string ClassifyDroppedFile(const std::wstring& path);
    void CreateUploadTask(int resType, int taskType, int platform, const std::wstring& path);

private:
    struct PendingLaunch {
        bool web = false;
        std::wstring text;
        // A launch text that came after the start-up worker reported: it waited only for
        // the rest of the gate and is counted as launched (arrived: the text as it came).
        bool counted = false;
        std::wstring arrived;
        // A file dropped on the window before the task centre was ready (text: its path).
        bool dropped = false;
        // A web list (web): its payload in the ANSI code page.
        std::string webList;
    };

    // Launches a text now (one pair of quotes removed) and counts it.
    void LaunchText(const std::wstring& text);
    void ExchangeDownloadPath(sys::ULONG_PTR dwData, const std::wstring& text);
    // The receiver takes the task.
    void HandOffTask(std::unique_ptr<DownloadTask> task, int resType, int taskType);
    std::wstring GetCurrentDeviceKey();
    int GetWindowPlatform();

    Window m_window;
    DeviceStatusBar& m_bar;
    TaskCentre m_taskCentre;
    // User-interface thread only (checked against m_uiThread in debug builds).
    ThreadChecker m_uiThread;
    bool m_launchReady = false;
    std::wstring m_startCommand;
    std::vector<PendingLaunch> m_pending;
    std::map<std::wstring, TaskItem> m_pendingUploads;
    // The deep-link object: the one-byte token through which links and web resources go to
    // the task centre. Made with the inbox and kept until it goes (never reset); a link or
    // resource that arrives while it is missing is ignored, which is why the two hand-overs
    // test it. It guards no data of its own.
    std::unique_ptr<char> m_deepLink;
};
