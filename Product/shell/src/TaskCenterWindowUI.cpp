/*
 * The main task-centre window is created hidden, starts a start-up worker, and opens a ready gate
 * once three flags have each been set: window initialised, start-up over and task centre ready.
 * Completing the gate runs the launch inbox's queued work on the window thread. Most work goes to
 * helpers built in the constructor: a device status bar, connection-error handling that writes
 * into that bar, a shortcut button, and the launch inbox that takes copied data, dropped files and
 * launch texts. Closing and the statistics-exit message both save the task centre within a time
 * bound, then end the process through a replaceable exit function.
 */
#include "shell/TaskCenterWindowUI.h"

#include <cstdlib>

#include "common/WideFormat.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonTipBox.h"
#include "marrix/CompareBox.h"
#include "ovlin/Handoff.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "shell/LoadMainModuleThread.h"
#include "shell/PendingUpdate.h"
#include "shell/ShellPaths.h"
#include "shell/ShellStartup.h"
#include "shell/popups/WayToTeskMenuView.h"
#include "sorrel/Sorrel.h"
#include "sys/display.h"
#include "sys/facts.h"
#include "sys/paint.h"
#include "sys/run_problems.h"
#include "taskcenter/BaseTask.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/modules/DeviceModuleManager.h"
#include "taskcenter/statistics/PostFailInfo.h"
#include "taskcenter/weblink/DeepLink.h"

namespace {

// Milliseconds given to the controller's SaveForExit before the process ends; both exit paths
// share it.
constexpr sys::UINT kTaskDbFlushMs = 3000;
// The device states a connection property change moves the status bar to.
constexpr int kStateDownloadDriver = 3;
constexpr int kStateInstallDriver = 4;
constexpr int kStateConnecting = 5;

void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

// fflush(nullptr) flushes every open C stream, and _Exit then ends the process without static
// destructors or atexit handlers. Only what was flushed here or saved beforehand reaches disk.
void DefaultExit(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// Each seam lives in a function-local pointer that is allocated on first use and not destroyed at
// exit, so it can still be called late in shutdown. This one starts as DefaultExit.
TaskCenterWindowUI::ExitFunction& ExitFn() {
    static auto* fn = new TaskCenterWindowUI::ExitFunction(&DefaultExit);
    return *fn;
}

// Empty by default: the constructor then makes no panel, and the panel calls in this file are
// skipped.
TaskCenterWindowUI::PanelMaker& PanelMakerFn() {
    static auto* fn = new TaskCenterWindowUI::PanelMaker();
    return *fn;
}

// Empty by default: StartStartupWorker then runs the real LoadMainModuleThread.
TaskCenterWindowUI::WorkerStarter& WorkerStarterFn() {
    static auto* fn = new TaskCenterWindowUI::WorkerStarter();
    return *fn;
}

void ExitProcessWith(int code) { ExitFn()(code); }

#ifdef CORVALO_TEST_SEAMS
// Exists only in builds with CORVALO_TEST_SEAMS; while empty, the real pending update runs.
TaskCenterWindowUI::UpdateStarter& UpdateStarterFn() {
    static auto* fn = new TaskCenterWindowUI::UpdateStarter();
    return *fn;
}
#endif

void StartPendingUpdate() {
#ifdef CORVALO_TEST_SEAMS
    if (UpdateStarterFn()) {
        UpdateStarterFn()();
        return;
    }
#endif
    shell::RunPendingUpdate();
}

// The process ends without the task centre's release: what it keeps on disk (queued
// rows, the download total) is written within a bound, and the database is left as one
// file.
void SaveTaskCentreForExit() {
    // When PeekInstance yields null there is nothing to save, and the step is skipped.
    if (TaskCenterController* controller = TaskCenterController::PeekInstance()) {
        controller->SaveForExit(kTaskDbFlushMs);
    }
}

void Statistic(int id, const std::string& text = std::string()) {
    AutoStatistic::GetInstance()->AutoStatisticFunc(id, text);
}

// Where the launches' work goes in the program: the current device's task modules and the
// task centre's list, links and web lists to the task centre's parser.
LaunchInbox::TaskCentre TheTaskCentre() {
    // Each lambda looks up its singleton when it is called, not when this struct is built.
    LaunchInbox::TaskCentre to;
    to.deviceModule = [](int resType) { return DeviceModuleManager::GetInstance()->GetModule(resType); };
    to.addTask = [](const DownloadTask* task, int taskType) {
        TaskCenterController::GetInstance()->AddTaskItemForTask(task, taskType);
    };
    to.deepLink = [](const std::wstring& link) { AddDownloadFromLink(link); };
    to.webResource = [](const StrellanDataStruct& record) { AddDownloadFromWebResource(record); };
    to.webListUnreadable = [](const TaskItem& item, const ResponseDownloadErrorMsg& error) {
        AsyncPostDownloadFailInfo(item, error);
    };
    return to;
}

}  // namespace

// An empty function puts DefaultExit back, so ExitProcessWith always has a target.
void TaskCenterWindowUI::SetExitFunction(ExitFunction exit) { ExitFn() = exit ? std::move(exit) : &DefaultExit; }
void TaskCenterWindowUI::SetPanelMaker(PanelMaker maker) { PanelMakerFn() = std::move(maker); }
void TaskCenterWindowUI::SetWorkerStarter(WorkerStarter starter) { WorkerStarterFn() = std::move(starter); }
#ifdef CORVALO_TEST_SEAMS
void TaskCenterWindowUI::SetUpdateStarter(UpdateStarter starter) { UpdateStarterFn() = std::move(starter); }
#endif

// The default constructor routes launches to the real task centre; the other constructor takes a
// replacement set of routes.
TaskCenterWindowUI::TaskCenterWindowUI() : TaskCenterWindowUI(TheTaskCentre()) {}

// The later helpers are handed *m_statusBar in this initialiser, so m_statusBar must be built
// before them. The lambdas capture this and run only after construction.
TaskCenterWindowUI::TaskCenterWindowUI(LaunchInbox::TaskCentre taskCentre)
    : BaseTimer(1000, false),
      m_statusBar(std::make_unique<DeviceStatusBar>(*this, *this, [this] { Invalidate(nullptr, false); })),
      m_connectionErrors(std::make_unique<ConnectionErrors>(*this, *m_statusBar, [this] { return GetHWND(); })),
      m_shortcutButton(std::make_unique<ShortcutButton>(ShortcutButton::Window{
          [this] { return GetHWND(); }, [this] { return GetWindowPlatform(); }, [this] { InstallAssistant(); }})),
      m_launches(std::make_unique<LaunchInbox>(
          LaunchInbox::Window{[this] { ShowAndActiveWindow(); }, [this] { BringToFront(this); },
                              [this] {
                                  // m_startupOver is read under the window lock because
                                  // SetReadyFlag writes it under the same lock, possibly from
                                  // another thread.
                                  AutoCSLock hold(*this);
                                  return m_startupOver;
                              }},
          *m_statusBar, std::move(taskCentre))) {
    if (PanelMakerFn()) m_panel = PanelMakerFn()();
    SetWindowClassName(shell::kMainWindowClass);
    SetAvailable(true);
}

// The singleton handle is cleared only if it still names this window, so a window registered later
// keeps its handle.
TaskCenterWindowUI::~TaskCenterWindowUI() {
    SetAvailable(false);
    StopTimer();
    if (Singleton::_hWnd == GetHWND()) Singleton::_hWnd = nullptr;
}

// ---- Creation ----

void TaskCenterWindowUI::CreateHidden() {
    // The window is created with zero size. If creation fails (null HWND), nothing is registered
    // and the method returns; the caller still starts the worker.
    Create(nullptr, shell::kMainWindowName, 0, 0, 0, 0);
    if (GetHWND() == nullptr) return;
    ovlin::RegisterHandoffMessages(GetHWND());
    Singleton::_hWnd = GetHWND();
    Log(L"Singleton Init");
    SetTitle(BaseUI::LoadStringW(L"TaskCenterTitle"));
    // The panel is built only if an "MC" control exists and is a container.
    CControlUI* area = GetItem(L"MC");
    if (area != nullptr && m_panel && area->AsContainer() != nullptr) m_panel->Build(area->AsContainer());
    CenterWindow(nullptr);
    ShowWindow(sys::SW_HIDE);
    if (sys::DisplayActive()) {
        // Its size is final: the picture of its first paint is made beside what comes
        // before that paint (the start-up worker's report, the native window's show).
        sys::PrepareWindowPicture(GetHWND());
        // With a display, the worker's fetches wait for the first WM_PAINT (see WindowProc).
        // Without one, the start-up-over handler releases them.
        LoadMainModuleThread::HoldFetchesUntilShown();
    }
    SetEnableDragDrop(true);
    if (area != nullptr && area->AsContainer() != nullptr) area->ModifyControlFlags(0x60, 0);
}

void TaskCenterWindowUI::OnDeclareMessages(HWND hwnd) {
    // What other processes may hand this window: a second start's launch text, a web
    // list, the elevated worker's result and the download-path exchange (all by
    // WM_COPYDATA), and the request to stop statistics and exit.
    sys::SetWindowPlainMessage(hwnd, sys::WM_COPYDATA);
    sys::SetWindowPlainMessage(hwnd, WM_SHELL_STATISTICS_EXIT);
}

void TaskCenterWindowUI::StartStartupWorker() {
    if (WorkerStarterFn()) {
        WorkerStarterFn()();
        return;
    }
    RunWorker<LoadMainModuleThread>();
}

// CreateHidden always runs first; StartStartupWorker follows even when window creation failed.
void TaskCenterWindowUI::CreateAndShow() {
    CreateHidden();
    StartStartupWorker();
}

// Bind returns null both when the path is missing and when the control is of another type.
template <typename T>
T* TaskCenterWindowUI::Bind(const std::wstring& path) {
    return dynamic_cast<T*>(GetItem(path));
}

// A repeat call returns at once after WindowInit is set. The flag is set only at the end of this
// method, through SetReadyFlag.
void TaskCenterWindowUI::OnWindowInit() {
    {
        AutoCSLock hold(*this);
        if (m_windowInitialised) return;
    }
    CButtonUI* wayToTeskBtn = Bind<CButtonUI>(L"BottomContainer.BottomBgLayout.wayToTeskBtn");
    m_shortcutButton->Bind(wayToTeskBtn);
    if (wayToTeskBtn != nullptr) {
        wayToTeskBtn->OnEvent += DelegateEvent<TaskCenterWindowUI>(this, &TaskCenterWindowUI::OnFocusWayToTeskBtnEvent);
    }
    // The running task list is requested through the message queue, not loaded here.
    RequestLoadRunningTaskListMsg load;
    load.PostToUI();
    const std::wstring bar = L"BottomContainer.BottomBgLayout.DeviceStatus";
    // Any of these controls may be null if the layout lacks it; the status bar receives them all
    // at once.
    DeviceStatusBar::Controls controls;
    controls.status = Bind<CLayoutUI>(bar);
    controls.iconDevice = Bind<CControlUI>(bar + L".IconDevice");
    controls.iconLoading = Bind<CAnimationUI>(bar + L".IconLoading");
    controls.description = Bind<CLabelUI>(bar + L".DesDevice");
    controls.errorLabel = Bind<CButtonUI>(bar + L".ErrorLayout.ErrorLabel");
    controls.errorEnd = Bind<CButtonUI>(bar + L".ErrorLayout.ErrorEnd");
    controls.retryButton = Bind<CButtonUI>(bar + L".ErrorLayout.RetryButton");
    controls.errorLink = Bind<CButtonUI>(bar + L".ErrorLayout.ErrorDesDevice");
    controls.storage = Bind<CControlUI>(L"DesDeviceMem");
    m_statusBar->Bind(controls);
    if (controls.storage != nullptr) {
        controls.storage->OnEvent += DelegateEvent<TaskCenterWindowUI>(this, &TaskCenterWindowUI::ShowDeviceTipBox);
    }
    // This title, built from the executable's file version, replaces the string-table title that
    // CreateHidden set.
    const CVersion version =
        CVersion::GetFileVersion(CFileOperation::MakeFilePath(shell::ProgramFolder(), L"Corvalo.exe"));
    SetTitle(FormatWideArgs(L"Corvalo V%d.%d.%d.%d", version.Major, version.Minor, version.Build, version.Revision));
    // The help button and the storage control open the same tip box.
    if (CControlUI* help = GetItem(L"sysbutton.minihelp")) {
        help->OnEvent += DelegateEvent<TaskCenterWindowUI>(this, &TaskCenterWindowUI::ShowDeviceTipBox);
    }
    SetReadyFlag(ReadyFlag::WindowInit);
}

// ---- Ready gate ----

bool TaskCenterWindowUI::Handle(const RequestLoadMainModuleThreadOverMsg*) {
    // This handler runs when the start-up worker reports it is done. It shows the window before it
    // sets the StartupOver flag.
    ShowWindow(sys::SW_SHOW);
    // Without a display no first paint will let the worker's fetches go.
    if (!sys::DisplayActive()) LoadMainModuleThread::ReleaseFetches();
    // A display that was asked for but cannot be opened leaves the program at work without
    // a window: whoever started it is told why nothing shows.
    if (sys::DisplayWanted() && !sys::DisplayActive()) {
        sys::TellUser("Corvalo.exe", L"no window can be shown (" + sys::NoDisplayReason() +
                                         L"); running without windows until closed");
    }
    SetReadyFlag(ReadyFlag::StartupOver);
    return true;
}

void TaskCenterWindowUI::SetTaskCenterReady() {
    // A phone attached at the start may have reported its position while the task list
    // was still loading, and so resumed none of its tasks: the task centre looks again on
    // this window's thread, where the device notices are handled.
    if (!sys::PostMessageW(GetHWND(), WM_SHELL_TASK_CENTRE_READY, 0, 0)) {
        LogHelper::GetInstance()->WriteError(L"The task centre's ready notice could not reach the window");
    }
    SetReadyFlag(ReadyFlag::TaskCenter);
}

bool TaskCenterWindowUI::IsUiThread() const {
    // Without a window this is false, so SetReadyFlag then tries to post, and that fails and is
    // logged.
    return GetHWND() != nullptr && sys::GetWindowThreadProcessId(GetHWND(), nullptr) == sys::GetCurrentThreadId();
}

void TaskCenterWindowUI::SetReadyFlag(ReadyFlag flag) {
    bool complete = false;
    {
        AutoCSLock hold(*this);
        // The flag picks which of the three members to set.
        bool& target = flag == ReadyFlag::WindowInit    ? m_windowInitialised
                       : flag == ReadyFlag::StartupOver ? m_startupOver
                                                        : m_taskCenterReady;
        // Each flag counts once: a repeated set returns before the gate check. Example:
        // WindowInit, then StartupOver, then TaskCenter. The third call finds all three true with
        // m_gateComplete false, so it completes the gate. Every later call returns here.
        if (target) return;
        target = true;
        if (m_windowInitialised && m_startupOver && m_taskCenterReady && !m_gateComplete) {
            m_gateComplete = true;
            complete = true;
        }
    }
    // The inbox is called after the lock is released.
    if (!complete) return;
    // The start command and the launches it releases touch the window's lists: they
    // run on the user-interface thread, whichever thread closed the gate.
    if (IsUiThread()) {
        m_launches->OnGateComplete();
    } else if (!sys::PostMessageW(GetHWND(), WM_SHELL_GATE_COMPLETE, 0, 0)) {
        LogHelper::GetInstance()->WriteError(L"The start command could not reach the window");
    }
}

std::wstring TaskCenterWindowUI::GetCurrentDeviceKey() { return m_statusBar->ActiveKey(); }

int TaskCenterWindowUI::GetWindowPlatform() { return m_statusBar->Platform(); }

// ---- Window procedure ----

LRESULT TaskCenterWindowUI::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Handoff messages are tried first. A consumed one returns its result, and the switch below
    // never sees it.
    LRESULT handoffResult = 0;
    if (ovlin::DispatchHandoffMessage(message, wParam, lParam, &handoffResult)) return handoffResult;
    switch (message) {
        case sys::WM_SIZE:
            if (wParam == sys::SIZE_MINIMIZED) HideShortcutPopup();
            break;
        case sys::WM_COPYDATA:
            // For WM_COPYDATA, lParam points to the sender's COPYDATASTRUCT and wParam is the
            // sender's window. Both are passed on unchanged.
            m_launches->OnCopyData(wParam, reinterpret_cast<const sys::COPYDATASTRUCT*>(lParam));
            break;
        case sys::WM_KEYDOWN:
        case sys::WM_SYSKEYDOWN:
            // Escape never closes the main window.
            if (wParam == sys::VK_ESCAPE) return 1;
            break;
        case sys::WM_LBUTTONDOWN:
        case sys::WM_RBUTTONDOWN:
            HideShortcutPopup();
            break;
        case sys::WM_EXITSIZEMOVE:
            // An open comparison prompt follows the window it belongs to.
            CompareBox::ResetPostion(GetHWND());
            break;
        // A replaced exit function may return, so the case still returns 0 rather than falling
        // into the default processing.
        case WM_SHELL_STATISTICS_EXIT:
            AutoStatistic::GetInstance()->Stop();
            SaveTaskCentreForExit();
            ExitProcessWith(0);
            return 0;
        // Posted by SetReadyFlag when a thread other than the window's closed the gate.
        case WM_SHELL_GATE_COMPLETE:
            m_launches->OnGateComplete();
            return 0;
        // Posted by SetTaskCenterReady.
        case WM_SHELL_TASK_CENTRE_READY:
            if (TaskCenterController* controller = TaskCenterController::PeekInstance()) {
                controller->ReportPositionMissedWhileLoading();
            }
            return 0;
        case sys::WM_PAINT: {
            // Default painting comes first, so the worker's fetches are released only after a
            // paint has been made. Every WM_PAINT calls ReleaseFetches.
            const LRESULT painted = CWindowUI::WindowProc(message, wParam, lParam);
            LoadMainModuleThread::ReleaseFetches();
            return painted;
        }
        default:
            break;
    }
    return CWindowUI::WindowProc(message, wParam, lParam);
}

bool TaskCenterWindowUI::ProcessNotify(TNotifyUI* notify) {
    // Sender ids are compared case-insensitively. Drops count only on "MC", and clicks only on the
    // three ids here. Anything else returns false and is left to other handlers.
    if (notify == nullptr || notify->pSender == nullptr) return false;
    const std::wstring& id = notify->pSender->GetId();
    auto is = [&id](const wchar_t* name) { return CStrOperation::CompareUnCase(id, name) == 0; };
    if (notify->nType == UINOTIFY_DROPFILES && is(L"MC")) return OnDropFiles(notify);
    if (notify->nType != UINOTIFY_CLICK) return false;
    if (is(L"ErrorDesDevice")) return OnErrorDesDeviceClick(notify);
    if (is(L"wayToTeskBtn")) return OnWayToTeskBtnClick(notify);
    if (is(L"RetryButton")) return OnRetryButtonClick(notify);
    return false;
}

void TaskCenterWindowUI::HideShortcutPopup() {
    if (WayToTeskMenuView* popup = WayToTeskMenuView::Existing()) popup->SetShowVisible(false);
    if (m_panel) m_panel->HideShortcutPopup();
}

void TaskCenterWindowUI::BringToFront(TaskCenterWindowUI* window) {
    if (window == nullptr || window->GetHWND() == nullptr) return;
    const sys::HWND hwnd = window->GetHWND();
    // A visible or minimised window is only restored. A hidden one is raised and shown activated.
    if (sys::IsWindowVisible(hwnd) || sys::IsIconic(hwnd)) {
        window->ShowWindow(sys::SW_RESTORE);
        return;
    }
    // No foreground lock to get around here: bringing the window up is enough.
    sys::BringWindowToTop(hwnd);
    window->ShowAndActiveWindow();
}

bool TaskCenterWindowUI::IsWindows8Family() {
    const sys::WindowsVersion version = sys::GetVersionEx();
    // True only for major version 6 with minor version 2 or 3.
    return version.major == 6 && (version.minor == 2 || version.minor == 3);
}

void TaskCenterWindowUI::OnClosing(UINT, WPARAM) {
    Statistic(300001);
    // The save first: the update's install ends this program by its path after pauses
    // of its own, which a slow save could outlast.
    SaveTaskCentreForExit();
    // The pending update starts only after the save has finished.
    StartPendingUpdate();
    // Two helper processes are ended by name before the process exits.
    BaseOperation::FindAndKillProcessByName(L"Quorvel_A64.exe");
    BaseOperation::FindAndKillProcessByName(L"Quorvel_A86.exe");
    ExitProcessWith(0);
}

// ---- Launch texts, deep links, dropped files ----

void TaskCenterWindowUI::RunStartupCommand() { m_launches->RunStartupCommand(); }
// These forward unchanged to the launch inbox, which owns the launch-text, upload and drop
// handling.
bool TaskCenterWindowUI::Handle(const RequestLaunchAppInstallMsg* msg) { return m_launches->Handle(msg); }
bool TaskCenterWindowUI::Handle(const ResponseOpenFilesMsg* msg) { return m_launches->Handle(msg); }
bool TaskCenterWindowUI::Handle(const RequestUploadResource* msg) { return m_launches->Handle(msg); }
void TaskCenterWindowUI::LaunchPath(bool flag, const std::wstring& text) { m_launches->LaunchPath(flag, text); }
void TaskCenterWindowUI::AddWebResources(const std::wstring& payload) { m_launches->AddWebResources(payload); }
bool TaskCenterWindowUI::OnDropFiles(TNotifyUI* notify) { return m_launches->OnDropFiles(notify); }
std::string TaskCenterWindowUI::ClassifyDroppedFile(const std::wstring& path) {
    return m_launches->ClassifyDroppedFile(path);
}
void TaskCenterWindowUI::CreateUploadTask(int resType, int taskType, int platform, const std::wstring& path) {
    m_launches->CreateUploadTask(resType, taskType, platform, path);
}

// ---- The bottom line's parts: device status bar, connection errors, assistant button ----

bool TaskCenterWindowUI::Handle(const DeviceLinkInMsg* msg) {
    // When HandOverToWindowThread returns true, this call leaves the status bar alone. The same
    // pattern guards each device handler below, and each one reports the message handled either
    // way.
    if (!HandOverToWindowThread(msg)) m_statusBar->LinkIn(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(const DeviceLinkOutMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_statusBar->LinkOut(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(const DeviceActivatedMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_statusBar->Activated(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(const DeviceDisconnectMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_statusBar->Disconnected(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(const DevicePropertyChangeMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    // atoi gives 0 for text that is not a number. The text is parsed before the window lock is
    // taken, and the lock is held for the whole property handling.
    const int value = std::atoi(msg->data.c_str());
    AutoCSLock hold(*this);
    DeviceConnectPropertyChanage(msg->phone, msg->type, value, m_statusBar->IsCurrent(msg->phone));
    return true;
}

void TaskCenterWindowUI::DeviceConnectPropertyChanage(int phone, int type, int value, bool current) {
    // Maps a connection property to a status-bar state. Traces: type 0 with value 4 gives
    // connecting. Type 1 with value 100 leaves state 0, so nothing is set. Type 2 with value 7 is
    // odd, which gives installing the driver. Types 4 and 10 return early and never reach the
    // state update.
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG,
                                    L"DeviceListUI_DeviceConnectPropertyChanage pPhone=%d, type=%d, szData=%d", phone,
                                    type, value);
    int state = 0;
    switch (type) {
        case 0:
            if (value == 0 || value == 4)
                state = kStateConnecting;
            else if (value == 1)
                state = kStateDownloadDriver;
            break;
        case 1:
            if (value != 100) state = kStateDownloadDriver;
            break;
        case 2:
            // The test is value % 2 == 0, so every odd value, including a negative one (whose
            // remainder is -1), picks the install state.
            state = value % 2 == 0 ? kStateDownloadDriver : kStateInstallDriver;
            break;
        case 4:
            LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, L"DeviceListUI_CurErrorCodeHandle CurPhone=%d",
                                            m_statusBar->ActivePhone());
            CurErrorCodeHandle(value, current);
            return;
        case 10:
            // The phone asks the user to allow this computer, current or not.
            ShowConnectionGuide(Disconnect_usb::kPageAuthorisation);
            ShowConnectError(current, 11, L"");
            return;
        default:
            return;
    }
    // Only the current device's bar changes, keyed by the device still connecting.
    if (state != 0 && current) SetDeviceState(state, m_statusBar->ConnectingDeviceKey(), L"");
}

bool TaskCenterWindowUI::Handle(const NotifyModuleSpaceChangedMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_statusBar->ModuleSpaceChanged(*msg);
    return true;
}

// Each timer tick is forwarded to the status bar's space handling.
void TaskCenterWindowUI::OnTimer() { m_statusBar->SpaceTimerFired(); }

bool TaskCenterWindowUI::Handle(const ResponseDeviceSpaceInfoMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_statusBar->SpaceInfo(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseDeviceInfoForSorrelMsg* msg) {
    // Unlike the device handlers above, this one and the next call the status bar directly, with
    // no handover.
    m_statusBar->SorrelInfo(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(RequestCurrentDeviceMsg* msg) {
    // The message is passed non-const, so the status bar can write into it.
    m_statusBar->FillCurrentDevice(*msg);
    return true;
}

bool TaskCenterWindowUI::ShowDeviceTipBox(TEventUI* event) { return m_statusBar->ShowTipBox(event); }

void TaskCenterWindowUI::SetDeviceState(int state, const std::wstring& deviceKey, const std::wstring& name) {
    m_statusBar->SetDeviceState(state, deviceKey, name);
}

void TaskCenterWindowUI::SetDeviceStatusView(bool busy, const std::wstring& text, const std::wstring& colour,
                                             const std::wstring& image) {
    m_statusBar->SetDeviceStatusView(busy, text, colour, image);
}

void TaskCenterWindowUI::RequestDeviceSpace() { m_statusBar->RequestDeviceSpace(); }

void TaskCenterWindowUI::CurErrorCodeHandle(int code, bool current) {
    m_connectionErrors->CurErrorCodeHandle(code, current);
}
void TaskCenterWindowUI::ShowConnectError(bool current, int kind, const std::wstring& detail) {
    m_connectionErrors->ShowConnectError(current, kind, detail);
}
void TaskCenterWindowUI::ShowConnectionGuide(int page) { m_connectionErrors->ShowConnectionGuide(page); }
bool TaskCenterWindowUI::Handle(const ResponseCurrentAdbNameMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_connectionErrors->AdbName(*msg);
    return true;
}

bool TaskCenterWindowUI::OnErrorDesDeviceClick(TNotifyUI*) {
    m_connectionErrors->OpenTutorial();
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseConnectErrorURL* msg) {
    m_connectionErrors->TutorialAddress(*msg);
    return true;
}

bool TaskCenterWindowUI::OnRetryButtonClick(TNotifyUI*) {
    m_connectionErrors->Retry();
    return true;
}

bool TaskCenterWindowUI::OnWayToTeskBtnClick(TNotifyUI*) {
    m_shortcutButton->Click();
    return true;
}

// The shortcut button calls this through the callback given in the constructor.
void TaskCenterWindowUI::InstallAssistant() { InstallV5Thread::GetInstance()->DownloadAndInstallAssistant(); }

bool TaskCenterWindowUI::OnFocusWayToTeskBtnEvent(TEventUI* event) {
    // A null event is ignored but still reported as handled.
    if (event != nullptr) m_shortcutButton->MouseEvent(*event);
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseWayToTeskClick* msg) { return m_shortcutButton->PopupEntry(*msg); }
