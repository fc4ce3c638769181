#include "taskcenter/assistant/InstallV5Thread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "assistant/AssistantProcess.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/SingleInstance.h"
#include "ovlin/Singleton.h"
#include "hesper/CNetOperation.h"
#include "sys/debug.h"
#include "sys/registry.h"
#include "taskcenter/BaseTask.h"
#include "taskcenter/TaskCenterController.h"

namespace {

constexpr const wchar_t* kSetupMutex = L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}";
constexpr const wchar_t* kSection = L"Assisant";
constexpr const wchar_t* kInstallerSwitches[] = {L"-silent", L"-install", L"-nostart", L"-channelid=Ferlune_corvalo"};
constexpr const char* kDefaultRedirectHost = "down.quenzel.example";

constexpr int kStatisticRefused = 210004;
constexpr int kStatisticInstalled = 210005;
constexpr int kStatisticOpened = 220002;

// Kept for the whole run: ended after main, its install worker's thread would be ended
// unjoined (std::terminate), and a join could hang, since the worker may wait for the
// main window's loop, which no longer runs then.
constinit SingleInstance<InstallV5Thread> g_instance{SingleInstanceEnd::Never};

std::mutex g_timingsLock;
AssistantInstallTimings g_timings;

AssistantInstallTimings Timings() {
    std::lock_guard<std::mutex> lock(g_timingsLock);
    return g_timings;
}

void Count(int id, const std::string& text) { AutoStatistic::GetInstance()->AutoStatisticFunc(id, text); }

void ShowBusyToast() { CommonToast::Show(BaseUI::LoadStringW(L"Toast_NeedDownloadTeskAssist"), 2, nullptr, nullptr); }

std::wstring UninstallKey(const wchar_t* name) {
    return std::wstring(L"SOFTWARE\\") + (BaseOperation::IsWow64() ? L"Wow6432Node\\" : L"") +
           L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
}

bool ReadAssistantPath(const wchar_t* keyName, std::wstring& path) {
    const std::wstring value =
        BaseOperation::GetRegisterPath(sys::HKEY_LOCAL_MACHINE, UninstallKey(keyName), L"DisplayIcon");
    if (value.empty() || !CFileOperation::IsFileExist(value)) {
        return false;
    }
    path = value;
    return true;
}

// A host name, an address or either with a port: nothing that could change the path,
// the query or the scheme of the address built from it.
bool IsPlainHost(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) {
            return false;
        }
    }
    return true;
}

void SleepMs(double milliseconds) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds));
}

// The installer is a setup program of the setup engine: 1 after a successful install,
// 0 otherwise.
constexpr uint32_t kSetupInstalled = 1;

// Installed: the assistant's program is registered and exists, and the installer, once it
// has ended, ended as after a successful install. The setup program lets go of its mutex
// a moment before it exits, and may outlast the longest wait: an installer still running
// is judged by the registration alone. An assistant registered before this install (an
// older one) makes no failed or unstarted installer a success.
bool ReallyInstalled(const assistant::ProgramRun& installer) {
    if (!installer.Started()) {
        return false;
    }
    uint32_t exitCode = 0;
    if (installer.Ended(exitCode) && exitCode != kSetupInstalled) {
        return false;
    }
    std::wstring path;
    return FindInstalledAssistant(path, ePhoneOS_Android);
}

void BeforeJudgingByTime(const AssistantInstallTimings& timings, const char* moment) {
    if (timings.beforeJudgingByTime) timings.beforeJudgingByTime(moment);
}

void SendProgress(int32_t requestId, int32_t progress) {
    ResponseProgressValueMsg message;
    message.requestId = requestId;
    message.isDone = false;
    message.progress = progress;
    message.SendTo(Singleton::_hWnd);
}

}  // namespace

// ---- finding, opening, the setup check -----------------------------------------------

bool FindInstalledAssistant(std::wstring& path, int32_t platform) {
    if (platform != ePhoneOS_Android && platform != ePhoneOS_None && ReadAssistantPath(L"iFerlune", path)) {
        return true;
    }
    if (ReadAssistantPath(L"aFerlune", path)) {
        return true;
    }
    path.clear();
    return false;
}

void OpenAssistantForDevice(const std::wstring& deviceKey, const std::wstring& extraQuery, int32_t platform) {
    std::wstring path;
    if (!FindInstalledAssistant(path, platform)) {
        InstallV5Thread::GetInstance()->DownloadAndInstallAssistant();
        return;
    }
    RequestDeviceInfoCacheMsg cache;
    cache.deviceId = deviceKey;
    cache.kind = 0;
    cache.GetData();
    const std::wstring deviceText =
        cache.info.detail.platform != ePhoneOS_Android ? cache.info.deviceId : cache.info.detail.mergedId;
    OpenInstalledAssistant(platform, L"AssistMiniCMD&MatchApplication&" + deviceText + L"&" + extraQuery, L"");
}

bool OpenInstalledAssistant(int32_t platform, const std::wstring& command, const std::wstring& statisticText) {
    std::wstring path;
    if (!FindInstalledAssistant(path, platform) || path.empty() || !CFileOperation::IsFileExist(path)) {
        return false;
    }
    // The command text (it may come from a web page) is one argument, whatever it holds.
    std::vector<std::wstring> arguments;
    if (!command.empty()) {
        arguments.push_back(command);
    }
    const assistant::ProgramRun run(path, arguments, true);
    if (!run.Started()) {
        return false;
    }
    Count(kStatisticOpened, CCodeOperation::WstringToString(statisticText));
    return true;
}

bool IsAssistantSetupRunning() {
    // Opened, never created: asking must not make the mutex exist for the setup program.
    return assistant::MutexExists(kSetupMutex);
}

std::wstring GetAssistantInstallerUrl() {
    const char* value = std::getenv("CORVALO_REDIRECT_HOST");
    const std::string host = value != nullptr && *value != '\0' ? value : kDefaultRedirectHost;
    if (!IsPlainHost(host)) {
        return std::wstring();
    }
    const std::wstring url = L"http://" + CCodeOperation::UTF_8ToUnicode(host) + L"/qirvdownurl.aspx?config=5781";
    return CNetOperation::IsWebAddress(url) ? url : std::wstring();
}

// ---- the installer object --------------------------------------------------------------

InstallV5Thread::InstallV5Thread() { SetAvailable(true); }

InstallV5Thread::~InstallV5Thread() { SetAvailable(false); }

InstallV5Thread* InstallV5Thread::GetInstance() {
    return g_instance.Get([] { return new InstallV5Thread(); });  // kept for the whole run
}

void InstallV5Thread::ReleaseInstance() {
    const std::unique_ptr<InstallV5Thread> instance = g_instance.Take();
    if (instance == nullptr) {
        return;
    }
    if (instance->m_worker.joinable()) {
        instance->m_worker.join();
    }
}

void InstallV5Thread::SetTimings(const AssistantInstallTimings& timings) {
    std::lock_guard<std::mutex> lock(g_timingsLock);
    g_timings = timings;
}

int32_t InstallV5Thread::GetState() {
    std::lock_guard<std::mutex> lock(m_lock);
    return state;
}

void InstallV5Thread::SetState(int32_t value) {
    std::lock_guard<std::mutex> lock(m_lock);
    state = value;
}

bool InstallV5Thread::WaitInstallEnded(int32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_workerEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_workerRunning; });
}

void InstallV5Thread::PostResult(int32_t requestId, int32_t result) {
    // A task without a request id of its own is never named: -1 would match others.
    if (requestId < 0) {
        return;
    }
    ResponseResultMsg message;
    message.requestId = requestId;
    message.result = result;
    message.PostToUI();
}

void InstallV5Thread::DownloadAndInstallAssistant() {
    {
        // Checked and claimed under one lock, so two callers never both go on.
        std::lock_guard<std::mutex> lock(m_lock);
        const bool setupRunning = CFileOperation::IsFileExist(installPath) && IsAssistantSetupRunning();
        if (setupRunning || state != 0) {
            ShowBusyToast();
            return;
        }
        state = 1;
    }

    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    const std::wstring recorded = CFileOperation::GetIniFileValue(ini, kSection, L"AssistTeskUpfilePath");
    const std::wstring recordedMd5 = CFileOperation::GetIniFileValue(ini, kSection, L"AssistTeskUpfilemCode");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        installerPath = recorded;
    }

    // An installer downloaded before is used again only while it is the file that was
    // downloaded: a file changed or replaced since is downloaded anew.
    const bool reusable = !recorded.empty() && CFileOperation::IsFileExist(recorded) && !recordedMd5.empty() &&
                          CStrOperation::CompareUnCase(
                              CCodeOperation::UTF_8ToUnicode(CFileOperation::GetFileMD5(recorded)), recordedMd5) == 0;
    if (reusable) {
        DownloadTask task(eResType_AssistantInstaller, L"", recorded, false);
        task.mName = BaseUI::LoadStringW(L"NetResourceItem_name");
        task.mFileSize = CFileOperation::GetFileSizeW(recorded);
        task.mPlatform = ePhoneOS_None;
        const int32_t taskId = TaskCenterController::GetInstance()->AddTaskItemForTask(&task, eTaskType_Install);
        if (taskId <= 0) {
            // Nothing will run: the installer is free for the next request.
            SetState(0);
            LogHelper::GetInstance()->WriteDebug(L"InstallV5Thread: the install task was refused.");
            return;
        }
        RequestStartTaskMsg start;
        start.taskId = taskId;
        start.PostToUI();
        LogHelper::GetInstance()->WriteDebug(L"已下载V5安装包,进行安装");
        return;
    }

    RequestAddDownloadTaskMsg request;
    request.deviceId.clear();
    request.taskType = eTaskType_Install;
    request.resource.resType = eResType_AssistantInstaller;
    request.resource.url = GetAssistantInstallerUrl();
    request.resource.name = BaseUI::LoadStringW(L"NetResourceItem_name");
    request.platform = ePhoneOS_None;
    request.deviceType = 0;
    request.isPartner = false;
    if (!request.resource.url.empty()) {
        request.GetData();
    }
    if (request.resultFlag == 0) {
        ShowBusyToast();
        return;
    }
    if (request.resultCode == eTaskResult_Exists) {
        ShowBusyToast();
        Count(kStatisticRefused, "fail");
        return;
    }
    SetState(0);
    Count(kStatisticRefused, "fail");
}

bool InstallV5Thread::Handle(const ResponseDownloadOtherCompleteMsg* message) {
    if (message->taskItem.ResType != eResType_AssistantInstaller) {
        return true;
    }
    if (message->result != ResponseDownloadOtherCompleteMsg::kResultReady) {
        SetState(0);
        return false;
    }
    if (message->taskItem.TaskType == eTaskType_Download) {
        // The installer's download goes on: an install is still to come.
        SetState(1);
        return false;
    }
    if (message->taskItem.TaskType != eTaskType_Install) {
        SetState(0);
        PostResult(message->requestId, ResponseResultMsg::kResultFailed);
        return false;
    }

    const std::wstring installer = message->localFilePath;
    const std::string md5 = CFileOperation::GetFileMD5(installer);
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    CFileOperation::SetIniFileValue(ini, kSection, L"DownloadPathOld",
                                    CFileOperation::GetIniFileValue(ini, kSection, L"DownloadPath"));
    CFileOperation::SetIniFileValue(ini, kSection, L"AssistTeskUpfilePath", installer);
    CFileOperation::SetIniFileValue(ini, kSection, L"AssistTeskUpfilemCode", CCodeOperation::s2ws(md5));

    if (!CFileOperation::IsFileExist(installer)) {
        // No install can start: the task fails instead of waiting for ever.
        SetState(0);
        PostResult(message->requestId, ResponseResultMsg::kResultFailed);
        return true;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (m_workerRunning) {
        // One install at a time; a second task for another request fails at once.
        if (message->requestId != requestId) {
            PostResult(message->requestId, ResponseResultMsg::kResultFailed);
        }
        return true;
    }
    installerPath = installer;
    installPath = installer;
    requestId = message->requestId;
    state = 1;
    if (m_worker.joinable()) {
        m_worker.join();  // the previous worker has ended (m_workerRunning is false)
    }
    m_workerRunning = true;
    m_worker = std::thread([this] { sys::RunGuarded("InstallV5Thread", [this] { InstallThreadProc(this); }); });
    return true;
}

void InstallV5Thread::WorkerEnded() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_workerRunning = false;
    }
    m_workerEnded.notify_all();
}

sys::DWORD InstallV5Thread::InstallThreadProc(InstallV5Thread* installer) {
    std::wstring path;
    int32_t request = -1;
    {
        std::lock_guard<std::mutex> lock(installer->m_lock);
        path = installer->installPath;
        request = installer->requestId;
    }
    if (path.empty()) {
        installer->WorkerEnded();
        return 0;
    }
    const AssistantInstallTimings timings = Timings();

    assistant::MakeRunnable(path);
    const std::vector<std::wstring> switches(std::begin(kInstallerSwitches), std::end(kInstallerSwitches));
    const assistant::ProgramRun process(path, switches, false);

    // Made-up progress: quick up to 30, slower after, held above 90 until the setup
    // program is seen to have ended (or the time is up).
    int32_t step = 0;
    int32_t pause = 10;
    int64_t elapsed = 0;
    bool done = false;
    bool failedEarly = false;
    bool setupLookedFor = false;
    while (step < 100) {
        if (elapsed >= timings.timeoutMs) {
            pause = 100;
            done = true;
        } else if (!done && elapsed >= timings.setupStartMs) {
            if (!setupLookedFor) {
                setupLookedFor = true;
                BeforeJudgingByTime(timings, "setup-start");
            }
            if (!IsAssistantSetupRunning()) {
                pause = 50;
                done = true;
                if (!ReallyInstalled(process)) {
                    failedEarly = true;
                    break;
                }
            }
        }
        if (step >= 30 && !done) {
            pause += 10;
        }
        SleepMs(pause * timings.scale);
        elapsed += pause;
        if (step > 90 && !done) {
            continue;
        }
        ++step;
        SendProgress(request, step);
    }

    if (!failedEarly) {
        // The setup program's end is waited for, but not for ever.
        const double limit = timings.setupWaitLimitMs;
        double waited = 0;
        while (IsAssistantSetupRunning() && waited < limit) {
            SleepMs(timings.setupPollMs * timings.scale);
            waited += timings.setupPollMs;
        }
        if (waited >= limit) BeforeJudgingByTime(timings, "wait-limit");
        process.Wait(static_cast<uint32_t>(std::max(0.0, (limit - waited) * timings.scale)));
    }

    // One decision, so the task never gets a failure and then a success.
    const bool installed = !failedEarly && ReallyInstalled(process);
    if (installed) {
        PostResult(request, ResponseResultMsg::kResultSucceeded);
        Count(kStatisticInstalled, "success");
        OpenInstalledAssistant(ePhoneOS_Android, L"", L"");
        installer->SetState(0);
    } else {
        PostResult(request, ResponseResultMsg::kResultFailed);
        Count(kStatisticInstalled, "fail");
    }
    installer->WorkerEnded();
    return 0;
}
