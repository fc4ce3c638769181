// The main program's one top-level window: the pump of the message centre on the
// user-interface thread and the ready gate that releases the start command. It owns the
// parts of its bottom line (the device status bar, the connection errors and the
// assistant button) and the launch inbox (launch texts, deep links, web lists and
// dropped files, and the WM_COPYDATA hand-over of a second start), and hands them the
// events its handlers and its window procedure receive.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "messages/Messages.h"
#include "ovlin/BaseCSLock.h"
#include "ovlin/BaseTimer.h"
#include "shell/DeviceStatusBar.h"
#include "shell/LaunchInbox.h"
#include "shell/popups/ConnectionErrors.h"
#include "shell/popups/ShortcutButton.h"
#include "skarn/skarn.h"
#include "taskcenter/ITaskCenterWindow.h"

// Binds a member function of T to a control's events (CEventDelegate keeps a copy).
template <typename T>
class DelegateEvent : public DelegateEventBase {
public:
    using Method = bool (T::*)(TEventUI*);
    DelegateEvent(T* target, Method method) : DelegateEventBase(target), m_method(method) {}
    DelegateEventBase* Copy() const override { return new DelegateEvent<T>(static_cast<T*>(GetObjectW()), m_method); }
    bool Invoke(TEventUI* event) override { return (static_cast<T*>(GetObjectW())->*m_method)(event); }

private:
    Method m_method;
};

// What the window's task area "MC" is filled with (the running-task panel). Until the
// panel's code registers a maker, the area stays empty.
class ITaskPanel {
public:
    virtual ~ITaskPanel() = default;
    virtual void Build(CContainerUI* area) = 0;
    // Hides the shortcut popup (minimise, clicks in the window).
    virtual void HideShortcutPopup() {}
};

// Private window messages of the main window.
constexpr sys::UINT WM_SHELL_STATISTICS_EXIT = 0x55F;             // stop statistics and end the process
constexpr sys::UINT WM_SHELL_GATE_COMPLETE = 0x0401 + 0x200;      // the ready gate closed on another thread
constexpr sys::UINT WM_SHELL_TASK_CENTRE_READY = 0x0401 + 0x201;  // the task centre's list is ready

class TaskCenterWindowUI : public CWindowUI,
                           public IFocusPicker,
                           public BaseCSLock,
                           public BaseTimer,
                           public ITaskCenterWindow,
                           public BaseHandler<DeviceActivatedMsg>,
                           public BaseHandler<DevicePropertyChangeMsg>,
                           public BaseHandler<DeviceLinkInMsg>,
                           public BaseHandler<DeviceLinkOutMsg>,
                           public BaseHandler<DeviceDisconnectMsg>,
                           public BaseHandler<ResponseConnectErrorURL>,
                           public BaseHandler<ResponseDeviceSpaceInfoMsg>,
                           public BaseHandler<NotifyModuleSpaceChangedMsg>,
                           public BaseHandler<ResponseCurrentAdbNameMsg>,
                           public BaseHandler<RequestLaunchAppInstallMsg>,
                           public BaseHandler<ResponseOpenFilesMsg>,
                           public BaseHandler<ResponseWayToTeskClick>,
                           public BaseGetData<RequestCurrentDeviceMsg>,
                           public BaseHandler<RequestLoadMainModuleThreadOverMsg>,
                           public BaseHandler<ResponseDeviceInfoForSorrelMsg>,
                           public BaseHandler<RequestUploadResource> {
public:
    TaskCenterWindowUI();
    ~TaskCenterWindowUI() override;

    // How the process ends (closing the window, 0x55F). Tests put a recorder here.
    using ExitFunction = std::function<void(int exitCode)>;
    static void SetExitFunction(ExitFunction exit);
    // What builds the task panel inside "MC" (the panel's code registers it).
    using PanelMaker = std::function<std::unique_ptr<ITaskPanel>()>;
    static void SetPanelMaker(PanelMaker maker);
    // What starts the start-up worker (tests put their own).
    using WorkerStarter = std::function<void()>;
    static void SetWorkerStarter(WorkerStarter starter);
#ifdef CORVALO_TEST_SEAMS
    // What starts the update at exit (test builds: tests put their own).
    using UpdateStarter = std::function<void()>;
    static void SetUpdateStarter(UpdateStarter starter);
#endif

    // Creates the native window hidden and publishes its handle: from here on messages
    // posted to the user interface reach it. Then starts the start-up worker.
    void CreateAndShow();
    void CreateHidden();
    void StartStartupWorker();

    // --- Ready gate ---
    void OnWindowInit() override;
    bool Handle(const RequestLoadMainModuleThreadOverMsg* msg) override;
    void SetTaskCenterReady() override;
    void SetTaskCenterReleased() override {}
    void RunStartupCommand();

    std::wstring GetCurrentDeviceKey() override;
    int GetWindowPlatform();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnDeclareMessages(HWND hwnd) override;
    bool ProcessNotify(TNotifyUI* notify) override;
    void OnClosing(UINT message, WPARAM wParam) override;
    void OnSetWindowRgn() override {}
    void BringToFront(TaskCenterWindowUI* window);
    static bool IsWindows8Family();

    // --- Launch texts, deep links, dropped files ---
    bool Handle(const RequestLaunchAppInstallMsg* msg) override;
    bool Handle(const ResponseOpenFilesMsg* msg) override;
    bool Handle(const RequestUploadResource* msg) override;
    void LaunchPath(bool flag, const std::wstring& text);
    void AddWebResources(const std::wstring& payload);
    bool OnDropFiles(TNotifyUI* notify);
    std::string ClassifyDroppedFile(const std::wstring& path);
    void CreateUploadTask(int resType, int taskType, int platform, const std::wstring& path);

    // --- Device status bar ---
    bool Handle(const DeviceLinkInMsg* msg) override;
    bool Handle(const DeviceLinkOutMsg* msg) override;
    bool Handle(const DeviceActivatedMsg* msg) override;
    bool Handle(const DeviceDisconnectMsg* msg) override;
    bool Handle(const DevicePropertyChangeMsg* msg) override;
    bool Handle(const NotifyModuleSpaceChangedMsg* msg) override;
    bool Handle(const ResponseDeviceSpaceInfoMsg* msg) override;
    bool Handle(const ResponseDeviceInfoForSorrelMsg* msg) override;
    bool Handle(const ResponseConnectErrorURL* msg) override;
    bool Handle(const ResponseCurrentAdbNameMsg* msg) override;
    bool Handle(const ResponseWayToTeskClick* msg) override;
    using BaseGetData<RequestCurrentDeviceMsg>::Handle;
    bool Handle(RequestCurrentDeviceMsg* msg) override;
    virtual bool ShowDeviceTipBox(TEventUI* event);
    void SetDeviceState(int state, const std::wstring& deviceKey, const std::wstring& name);
    void SetDeviceStatusView(bool busy, const std::wstring& text, const std::wstring& colour,
                             const std::wstring& image);
    void RequestDeviceSpace();

    // --- Connection errors and the connection guide ---
    // The error groups' own handlers are the part's; the window takes the whole code.
    void CurErrorCodeHandle(int code, bool current);
    void ShowConnectError(bool current, int kind, const std::wstring& detail);
    void ShowConnectionGuide(int page);

protected:
    // Where the launches' work goes (tests record it instead of the task centre).
    explicit TaskCenterWindowUI(LaunchInbox::TaskCentre taskCentre);

    void OnTimer() override;
    // The error line's link and retry button, the assistant button (clicks come
    // through ProcessNotify, mouse events through the button's delegate).
    virtual bool OnErrorDesDeviceClick(TNotifyUI* notify);
    virtual bool OnWayToTeskBtnClick(TNotifyUI* notify);
    virtual bool OnRetryButtonClick(TNotifyUI* notify);
    virtual bool OnFocusWayToTeskBtnEvent(TEventUI* event);
    // Gets the companion assistant onto the PC (tests record it instead).
    virtual void InstallAssistant();

    // The window's parts; the window's lock guards their fields too.
    std::unique_ptr<DeviceStatusBar> m_statusBar;
    std::unique_ptr<ConnectionErrors> m_connectionErrors;
    std::unique_ptr<ShortcutButton> m_shortcutButton;
    std::unique_ptr<LaunchInbox> m_launches;

private:
    // A device event sent on the device library's thread is handled again on the
    // window's thread, where controls may change. True when it was handed over.
    template <class M>
    bool HandOverToWindowThread(const M* msg) {
        if (IsWindowThread()) return false;
        auto copy = std::make_shared<M>(*msg);
        return RunOnWindowThread([this, copy] { Handle(copy.get()); });
    }

    enum class ReadyFlag { WindowInit, StartupOver, TaskCenter };

    void SetReadyFlag(ReadyFlag flag);
    void DeviceConnectPropertyChanage(int phone, int type, int value, bool current);
    void HideShortcutPopup();
    bool IsUiThread() const;
    template <typename T>
    T* Bind(const std::wstring& path);

    // Ready gate (the window's lock).
    bool m_windowInitialised = false;
    bool m_startupOver = false;
    bool m_taskCenterReady = false;
    bool m_gateComplete = false;
    std::unique_ptr<ITaskPanel> m_panel;
};
