#include "shell/TaskCenterWindowUI.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "common/WideFormat.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "hesper/GlobalOption.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonTipBox.h"
#include "marrix/CompareBox.h"
#include "ovlin/CConfig.h"
#include "ovlin/Handoff.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "shell/LaunchTexts.h"
#include "shell/LoadMainModuleThread.h"
#include "shell/PendingUpdate.h"
#include "shell/ShellOptions.h"
#include "shell/ShellPaths.h"
#include "shell/ShellStartup.h"
#include "shell/popups/WayToTeskMenuView.h"
#include "sorrel/Sorrel.h"
#include "sys/display.h"
#include "sys/facts.h"
#include "sys/run_problems.h"
#include "sys/text.h"
#include "taskcenter/BaseTask.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/core/RoutingRules.h"
#include "taskcenter/modules/DeviceModuleManager.h"
#include "taskcenter/statistics/PostFailInfo.h"
#include "taskcenter/weblink/DeepLink.h"

namespace {

constexpr sys::UINT kTaskDbFlushMs = 3000;
// The device states a connection property change moves the status bar to.
constexpr int kStateDownloadDriver = 3;
constexpr int kStateInstallDriver = 4;
constexpr int kStateConnecting = 5;

void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

void DefaultExit(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

TaskCenterWindowUI::ExitFunction& ExitFn() {
    static auto* fn = new TaskCenterWindowUI::ExitFunction(&DefaultExit);
    return *fn;
}

TaskCenterWindowUI::PanelMaker& PanelMakerFn() {
    static auto* fn = new TaskCenterWindowUI::PanelMaker();
    return *fn;
}

TaskCenterWindowUI::WorkerStarter& WorkerStarterFn() {
    static auto* fn = new TaskCenterWindowUI::WorkerStarter();
    return *fn;
}

void ExitProcessWith(int code) { ExitFn()(code); }

// The process ends without the task centre's release: what it keeps on disk (queued
// rows, the download total) is written within a bound, and the database is left as one
// file.
void SaveTaskCentreForExit() {
    if (TaskCenterController* controller = TaskCenterController::PeekInstance()) {
        controller->SaveForExit(kTaskDbFlushMs);
    }
}

void Statistic(int id, const std::string& text = std::string()) {
    AutoStatistic::GetInstance()->AutoStatisticFunc(id, text);
}

// A WM_COPYDATA payload as UTF-16 up to its first NUL and never past cbData bytes, read
// where it lies (the bytes need not be aligned): only the parts that are used are
// copied, and never as wide text of the whole.
class HandedText {
public:
    explicit HandedText(const sys::COPYDATASTRUCT* data) {
        if (data == nullptr || data->lpData == nullptr) return;
        m_bytes = static_cast<const unsigned char*>(data->lpData);
        const std::size_t whole = data->cbData / 2;
        while (m_units < whole && At(m_units) != 0) ++m_units;
    }

    std::size_t Units() const { return m_units; }

    std::wstring Wide(std::size_t from, std::size_t to) const {
        return sys::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(m_bytes) + 2 * from, 2 * (to - from)));
    }

    // Units [from, to) in the ANSI code page, converted a slice at a time.
    std::string Ansi(std::size_t from, std::size_t to) const {
        std::string out;
        out.reserve(to - from);
        constexpr std::size_t kSlice = 1 << 16;
        while (from < to) {
            std::size_t end = std::min(to, from + kSlice);
            // A surrogate pair stays in one slice.
            if (end < to && At(end - 1) >= 0xD800 && At(end - 1) <= 0xDBFF) ++end;
            out += sys::WideToAnsi(Wide(from, end));
            from = end;
        }
        return out;
    }

    // The second non-empty piece between separators, as parseStringsW(text, separator,
    // true) would give it: false when there is none.
    bool SecondPiece(char16_t separator, std::size_t& from, std::size_t& to) const {
        int piece = 0;
        std::size_t i = 0;
        while (i < m_units) {
            if (At(i) == separator) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < m_units && At(i) != separator) ++i;
            if (++piece == 2) {
                from = start;
                to = i;
                return true;
            }
        }
        return false;
    }

private:
    char16_t At(std::size_t i) const { return static_cast<char16_t>(m_bytes[2 * i] | (m_bytes[2 * i + 1] << 8)); }

    const unsigned char* m_bytes = nullptr;
    std::size_t m_units = 0;
};

}  // namespace

void TaskCenterWindowUI::SetExitFunction(ExitFunction exit) { ExitFn() = exit ? std::move(exit) : &DefaultExit; }
void TaskCenterWindowUI::SetPanelMaker(PanelMaker maker) { PanelMakerFn() = std::move(maker); }
void TaskCenterWindowUI::SetWorkerStarter(WorkerStarter starter) { WorkerStarterFn() = std::move(starter); }

TaskCenterWindowUI::TaskCenterWindowUI()
    : BaseTimer(1000, false),
      m_statusBar(std::make_unique<DeviceStatusBar>(*this, *this, [this] { Invalidate(nullptr, false); })),
      m_connectionErrors(std::make_unique<ConnectionErrors>(*this, *m_statusBar, [this] { return GetHWND(); })),
      m_shortcutButton(std::make_unique<ShortcutButton>(ShortcutButton::Window{
          [this] { return GetHWND(); }, [this] { return GetWindowPlatform(); }, [this] { InstallAssistant(); }})),
      m_deepLink(new char(0)) {
    if (PanelMakerFn()) m_panel = PanelMakerFn()();
    SetWindowClassName(shell::kMainWindowClass);
    SetAvailable(true);
}

TaskCenterWindowUI::~TaskCenterWindowUI() {
    SetAvailable(false);
    StopTimer();
    if (Singleton::_hWnd == GetHWND()) Singleton::_hWnd = nullptr;
}

// ---- Creation ----

void TaskCenterWindowUI::CreateHidden() {
    Create(nullptr, shell::kMainWindowName, 0, 0, 0, 0);
    if (GetHWND() == nullptr) return;
    ovlin::RegisterHandoffMessages(GetHWND());
    Singleton::_hWnd = GetHWND();
    Log(L"Singleton Init");
    SetTitle(BaseUI::LoadStringW(L"TaskCenterTitle"));
    CControlUI* area = GetItem(L"MC");
    if (area != nullptr && m_panel && area->AsContainer() != nullptr) m_panel->Build(area->AsContainer());
    CenterWindow(nullptr);
    ShowWindow(sys::SW_HIDE);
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

void TaskCenterWindowUI::CreateAndShow() {
    CreateHidden();
    StartStartupWorker();
}

template <typename T>
T* TaskCenterWindowUI::Bind(const std::wstring& path) {
    return dynamic_cast<T*>(GetItem(path));
}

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
    RequestLoadRunningTaskListMsg load;
    load.PostToUI();
    const std::wstring bar = L"BottomContainer.BottomBgLayout.DeviceStatus";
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
    const CVersion version =
        CVersion::GetFileVersion(CFileOperation::MakeFilePath(shell::ProgramFolder(), L"Corvalo.exe"));
    SetTitle(FormatWideArgs(L"Corvalo V%d.%d.%d.%d", version.Major, version.Minor, version.Build, version.Revision));
    if (CControlUI* help = GetItem(L"sysbutton.minihelp")) {
        help->OnEvent += DelegateEvent<TaskCenterWindowUI>(this, &TaskCenterWindowUI::ShowDeviceTipBox);
    }
    SetReadyFlag(ReadyFlag::WindowInit);
}

// ---- Ready gate ----

bool TaskCenterWindowUI::Handle(const RequestLoadMainModuleThreadOverMsg*) {
    ShowWindow(sys::SW_SHOW);
    // A display that was asked for but cannot be opened leaves the program at work without
    // a window: whoever started it is told why nothing shows.
    if (sys::DisplayWanted() && !sys::DisplayActive()) {
        sys::TellUser("Corvalo.exe", L"no window can be shown (" + sys::NoDisplayReason() +
                                         L"); running without windows until closed");
    }
    SetReadyFlag(ReadyFlag::StartupOver);
    return true;
}

void TaskCenterWindowUI::SetTaskCenterReady() { SetReadyFlag(ReadyFlag::TaskCenter); }

bool TaskCenterWindowUI::IsUiThread() const {
    return GetHWND() != nullptr && sys::GetWindowThreadProcessId(GetHWND(), nullptr) == sys::GetCurrentThreadId();
}

void TaskCenterWindowUI::SetReadyFlag(ReadyFlag flag) {
    bool complete = false;
    {
        AutoCSLock hold(*this);
        bool& target = flag == ReadyFlag::WindowInit    ? m_windowInitialised
                       : flag == ReadyFlag::StartupOver ? m_startupOver
                                                        : m_taskCenterReady;
        if (target) return;
        target = true;
        if (m_windowInitialised && m_startupOver && m_taskCenterReady && !m_gateComplete) {
            m_gateComplete = true;
            complete = true;
        }
    }
    if (!complete) return;
    // The start command and the launches it releases touch the window's lists: they
    // run on the user-interface thread, whichever thread closed the gate.
    if (IsUiThread()) {
        OnGateComplete();
    } else if (!sys::PostMessageW(GetHWND(), WM_SHELL_GATE_COMPLETE, 0, 0)) {
        LogHelper::GetInstance()->WriteError(L"The start command could not reach the window");
    }
}

void TaskCenterWindowUI::OnGateComplete() {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    // The first start's own command goes first, then the texts that waited for the gate,
    // in their order of arrival.
    RunStartupCommand();
    m_launchReady = true;
    std::vector<PendingLaunch> pending;
    pending.swap(m_pending);
    for (const PendingLaunch& item : pending) {
        if (item.dropped)
            Statistic(250001, ClassifyDroppedFile(item.text));
        else if (item.web)
            AddWebResourceList(item.webList);
        else if (item.counted)
            LaunchText(item.arrived);
        else
            LaunchPath(true, item.text);
    }
}

void TaskCenterWindowUI::RunStartupCommand() {
    m_startCommand = GlobalOption::GetInstance()->Get(shell::kOptionCommandLine);
    if (m_startCommand.empty()) return;
    if (CStrOperation::startsWith(CStrOperation::toLowerW(m_startCommand), L"fromweb")) {
        const auto pieces = CStrOperation::parseStringsW(m_startCommand, L"&", true);
        if (pieces.size() >= 2) AddWebResources(pieces[1]);
        return;
    }
    LaunchText(m_startCommand);
}

void TaskCenterWindowUI::LaunchText(const std::wstring& text) {
    LaunchPath(true, shell::StripOnePairOfQuotes(text));
    Statistic(260001);
    Log(L"ResponseLaunchAppInstallMsg path = " + text);
}

std::wstring TaskCenterWindowUI::GetCurrentDeviceKey() { return m_statusBar->ActiveKey(); }

int TaskCenterWindowUI::GetWindowPlatform() { return m_statusBar->Platform(); }

// ---- Window procedure ----

LRESULT TaskCenterWindowUI::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT handoffResult = 0;
    if (ovlin::DispatchHandoffMessage(message, wParam, lParam, &handoffResult)) return handoffResult;
    switch (message) {
        case sys::WM_SIZE:
            if (wParam == sys::SIZE_MINIMIZED) HideShortcutPopup();
            break;
        case sys::WM_COPYDATA:
            OnCopyData(wParam, reinterpret_cast<const sys::COPYDATASTRUCT*>(lParam));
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
        case WM_SHELL_STATISTICS_EXIT:
            AutoStatistic::GetInstance()->Stop();
            SaveTaskCentreForExit();
            ExitProcessWith(0);
            return 0;
        case WM_SHELL_GATE_COMPLETE:
            OnGateComplete();
            return 0;
        default:
            break;
    }
    return CWindowUI::WindowProc(message, wParam, lParam);
}

LRESULT TaskCenterWindowUI::OnCopyData(WPARAM wParam, const sys::COPYDATASTRUCT* data) {
    if (sys::GetActiveWindow() != Singleton::_hWnd) ShowAndActiveWindow();
    // The payload is read where it lies: another process decides its size.
    const HandedText handed(data);
    switch (wParam) {
        case shell::kStartSourceWeb: {
            std::size_t from = 0, to = 0;
            if (handed.SecondPiece(L'&', from, to)) {
                DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
                std::string list = handed.Ansi(from, to);
                if (m_launchReady) {
                    AddWebResourceList(std::move(list));
                } else {
                    PendingLaunch later;
                    later.web = true;
                    later.webList = std::move(list);
                    m_pending.push_back(std::move(later));
                }
            }
            break;
        }
        case shell::kStartSourcePlain:
            // A launch text is a command line, which Windows bounds: a longer one is no
            // start of this program.
            if (handed.Units() > shell::kMaxLaunchTextUnits) {
                LogHelper::GetInstance()->WriteError(L"Launch text of " + std::to_wstring(handed.Units()) +
                                                     L" UTF-16 units refused (a command line holds at most 32767)");
            } else if (handed.Units() != 0) {
                const std::wstring text = handed.Wide(0, handed.Units());
                RequestLaunchAppInstallMsg launch;
                launch.launchText = text;
                launch.PostToUI();
                Log(L"WM_STARTUP_PARAM RequestLaunchAppInstallMsg path = " + text);
            }
            BringToFront(this);
            break;
        case kCopyDataElevatedResult:
            // The elevated file operations run in this process here; nothing waits for a result.
            Log(L"Result of an elevated file operation ignored");
            break;
        default:
            if (data == nullptr) break;
            if (handed.Units() > shell::kMaxLaunchTextUnits) {
                if (data->dwData == 1) {
                    LogHelper::GetInstance()->WriteError(L"Download path refused (longer than any folder path)");
                    break;
                }
                ExchangeDownloadPath(data->dwData, std::wstring());
            } else {
                ExchangeDownloadPath(data->dwData, handed.Wide(0, handed.Units()));
            }
            break;
    }
    return 1;
}

void TaskCenterWindowUI::ExchangeDownloadPath(sys::ULONG_PTR dwData, const std::wstring& text) {
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    const std::wstring value = CFileOperation::GetIniFileValue(ini, L"Assisant", L"DownloadPath");
    CFileOperation::MakeLocalDir(CFileOperation::GetFileDir(ini));
    if (dwData == 0 && value.empty()) {
        CFileOperation::SetIniFileValue(ini, L"Assisant", L"DownloadPath", L"null");
    } else if (dwData == 1) {
        LogHelper::GetInstance()->WriteLine(LOG_LEVEL_DEBUG, text);
        if (!shell::IsAcceptableDownloadPath(text)) {
            LogHelper::GetInstance()->WriteError(L"Download path refused (not an absolute folder path)");
            return;
        }
        CFileOperation::SetIniFileValue(ini, L"Assisant", L"DownloadPath", text);
    }
}

bool TaskCenterWindowUI::ProcessNotify(TNotifyUI* notify) {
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
    return version.major == 6 && (version.minor == 2 || version.minor == 3);
}

void TaskCenterWindowUI::OnClosing(UINT, WPARAM) {
    Statistic(300001);
    shell::RunPendingUpdate();
    SaveTaskCentreForExit();
    BaseOperation::FindAndKillProcessByName(L"Quorvel_A64.exe");
    BaseOperation::FindAndKillProcessByName(L"Quorvel_A86.exe");
    ExitProcessWith(0);
}

// ---- Launch texts, deep links, dropped files ----

bool TaskCenterWindowUI::Handle(const RequestLaunchAppInstallMsg* msg) {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    if (!m_launchReady) {
        // Texts from before the start-up worker's report are replayed without a count;
        // later ones only wait for the task centre and count as launched.
        bool startupOver = false;
        {
            AutoCSLock hold(*this);
            startupOver = m_startupOver;
        }
        PendingLaunch later;
        later.text = shell::StripOnePairOfQuotes(msg->launchText);
        later.counted = startupOver;
        later.arrived = msg->launchText;
        m_pending.push_back(std::move(later));
        return true;
    }
    LaunchText(msg->launchText);
    return true;
}

void TaskCenterWindowUI::LaunchPath(bool flag, const std::wstring& text) {
    if (IsDeepLink(text)) {
        if (m_deepLink) OnDeepLink(text);
        return;
    }
    const std::wstring bound = shell::AppBindPath(text);
    const std::wstring path = bound.empty() ? text : bound;
    auto task = std::make_unique<DownloadTask>(eResType_App, L"", path, false);
    task->mName = CFileOperation::GetFileNameNoExt(path);
    task->mFileSize = CFileOperation::GetFileSizeW(path);
    task->mKeepAsGiven = flag;
    HandOffTask(std::move(task), eResType_App, eTaskType_Install);
}

void TaskCenterWindowUI::HandOffTask(std::unique_ptr<DownloadTask> task, int resType, int taskType) {
    BaseTaskModule* module = nullptr;
    if (!GetCurrentDeviceKey().empty() && routing::HasDeviceModule(resType)) {
        module = DeviceModuleManager::GetInstance()->GetModule(resType);
    }
    if (module != nullptr) {
        module->RunTask(std::move(task), taskType);  // the module takes the task
        return;
    }
    TaskCenterController::GetInstance()->AddTaskItemForTask(task.get(), taskType);
}

void TaskCenterWindowUI::AddWebResources(const std::wstring& payload) {
    AddWebResourceList(CCodeOperation::WstringToString(payload));
}

void TaskCenterWindowUI::AddWebResourceList(std::string payload) {
    // A failure report carries the payload as it came, but no more of it than a command
    // line holds.
    const std::string reported = payload.substr(0, shell::kMaxLaunchTextUnits);
    std::vector<StrellanDataStruct> records;
    {
        // GB18030 rather than GB2312: the list's names may hold any character. Each step
        // lets go of the one before, so that a large list is held at most twice.
        std::string utf8 = CNetOperation::URLDecode(payload);
        payload = std::string();
        const std::string bytes = CCodeOperation::UTF_8ToGB18030(utf8);
        utf8 = std::string();
        JsonDecodeAndPutout::ParseGetModules(bytes, records);
    }
    if (records.empty()) {
        TaskItem item(L"", 0, 0, 0, 3);
        item._id = 0;
        item.URL = CCodeOperation::StringToWstring(reported);
        ResponseDownloadErrorMsg error;
        error.errorCode = 0;
        error.errorText = L"解析失败";
        OnWebListUnreadable(item, error);
        return;
    }
    for (const StrellanDataStruct& record : records) {
        if (m_deepLink) OnWebResource(record);
    }
}

bool TaskCenterWindowUI::OnDropFiles(TNotifyUI* notify) {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    auto* drop = reinterpret_cast<HDROP>(notify->wParam);
    const sys::UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    for (sys::UINT i = 0; i < count; ++i) {
        // The path's length first: a path is never cut to a buffer's size.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<sys::UINT>(path.size())));
        if (m_launchReady) {
            Statistic(250001, ClassifyDroppedFile(path));
        } else {
            // The window shows before the task centre has loaded its list, which refuses
            // new tasks until then: the file waits with the launch texts.
            PendingLaunch later;
            later.text = path;
            later.dropped = true;
            m_pending.push_back(later);
        }
    }
    DragFinish(drop);
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseOpenFilesMsg* msg) {
    for (const std::wstring& path : msg->files) Statistic(250001, ClassifyDroppedFile(path));
    return !msg->files.empty();
}

bool TaskCenterWindowUI::Handle(const RequestUploadResource* msg) {
    const std::wstring& path = msg->taskItem.LocalFilePath;
    if (path.empty()) return true;
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    m_pendingUploads[path] = msg->taskItem;
    ClassifyDroppedFile(path);
    return true;
}

std::string TaskCenterWindowUI::ClassifyDroppedFile(const std::wstring& path) {
    const shell::UploadClass row = shell::ClassifyUpload(path, CFileOperation::IsDirExist(path), GetWindowPlatform(),
                                                         !GetCurrentDeviceKey().empty());
    CreateUploadTask(row.resType, row.taskType, row.platform, path);
    return row.kind;
}

void TaskCenterWindowUI::CreateUploadTask(int resType, int taskType, int platform, const std::wstring& path) {
    DCHECK_CALLED_ON_VALID_THREAD(m_uiThread);
    auto task = std::make_unique<DownloadTask>(resType, L"", path, false);
    task->mName =
        resType == eResType_Folder ? CFileOperation::GetDirName(path) : CFileOperation::GetFileNameNoExt(path);
    task->mFileSize = CFileOperation::GetFileSizeW(path);
    task->mPlatform = platform == ePhoneOS_None ? GetWindowPlatform() : platform;
    task->mFiles.push_back(path);
    const std::wstring key = GetCurrentDeviceKey();
    const auto found = m_pendingUploads.find(path);
    if (found != m_pendingUploads.end() && found->second.DeviceID != key) {
        // A file downloaded for another device goes to that device.
        task->mPlatform = found->second.Platform;
        task->mDeviceID = found->second.DeviceID;
        task->mDeviceType = found->second.DeviceType;
        task->mDeviceName = found->second.DeviceName;
        m_pendingUploads.erase(found);
    }
    HandOffTask(std::move(task), resType, taskType);
}

void TaskCenterWindowUI::OnDeepLink(const std::wstring& link) { AddDownloadFromLink(link); }

void TaskCenterWindowUI::OnWebResource(const StrellanDataStruct& record) { AddDownloadFromWebResource(record); }

void TaskCenterWindowUI::OnWebListUnreadable(const TaskItem& item, const ResponseDownloadErrorMsg& error) {
    AsyncPostDownloadFailInfo(item, error);
}

// ---- The bottom line's parts: device status bar, connection errors, assistant button ----

bool TaskCenterWindowUI::Handle(const DeviceLinkInMsg* msg) {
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
    const int value = std::atoi(msg->data.c_str());
    AutoCSLock hold(*this);
    DeviceConnectPropertyChanage(msg->phone, msg->type, value, m_statusBar->IsCurrent(msg->phone));
    return true;
}

void TaskCenterWindowUI::DeviceConnectPropertyChanage(int phone, int type, int value, bool current) {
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
    if (state != 0 && current) SetDeviceState(state, m_statusBar->ConnectingDeviceKey(), L"");
}

bool TaskCenterWindowUI::Handle(const NotifyModuleSpaceChangedMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_statusBar->ModuleSpaceChanged(*msg);
    return true;
}

void TaskCenterWindowUI::OnTimer() { m_statusBar->SpaceTimerFired(); }

bool TaskCenterWindowUI::Handle(const ResponseDeviceSpaceInfoMsg* msg) {
    if (!HandOverToWindowThread(msg)) m_statusBar->SpaceInfo(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseDeviceInfoForSorrelMsg* msg) {
    m_statusBar->SorrelInfo(*msg);
    return true;
}

bool TaskCenterWindowUI::Handle(RequestCurrentDeviceMsg* msg) {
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

void TaskCenterWindowUI::InstallAssistant() { InstallV5Thread::GetInstance()->DownloadAndInstallAssistant(); }

bool TaskCenterWindowUI::OnFocusWayToTeskBtnEvent(TEventUI* event) {
    if (event != nullptr) m_shortcutButton->MouseEvent(*event);
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseWayToTeskClick* msg) { return m_shortcutButton->PopupEntry(*msg); }
