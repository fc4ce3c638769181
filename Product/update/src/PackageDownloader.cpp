/*
 * Downloads one package through a download engine and blocks until the engine reports the end.
 * Download makes a manual-reset event the process-wide current event, creates and starts the task,
 * then waits on the event until the timeout. ProgressCallback records each reported status in
 * g_lastStatus, forwards progress to the proxy window, and signals the event on done or error.
 * Fetch wraps Download, reads the downloaded file's local name on success, and always ends by
 * closing the run's event through SetCurrentEvent(nullptr).
 */
#include "update/PackageDownloader.h"

#include <atomic>
#include <mutex>

#include "common/WideFormat.h"
#include "sys/kernel_object.h"
#include "update/ProxyWindow.h"
#include "update/CConfig.h"
#include "update/UpdateLog.h"

namespace {

// One download at a time exists per process: the wake-up event of the current one and
// the last status the engine reported are process-wide.
std::mutex g_eventMutex;
// Owned here: SetCurrentEvent closes the previous event when it installs the next one, so each
// event is closed exactly once.
sys::HANDLE g_event = nullptr;
// Atomic, so the callback's write and Download's read after the wait need no lock.
std::atomic<std::int32_t> g_lastStatus{0};

// The mutex keeps SignalCurrentEvent from calling SetEvent on a handle this is closing.
void SetCurrentEvent(sys::HANDLE event) {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    if (g_event != nullptr) sys::CloseHandle(g_event);
    g_event = event;
}

void SignalCurrentEvent() {
    std::lock_guard<std::mutex> lock(g_eventMutex);
    if (g_event != nullptr) sys::SetEvent(g_event);
}

}  // namespace

void PackageDownloader::Init() {
    const std::wstring folder = CConfig::GetInstance()->downloadFolder;
    LogDebug(L"init cdm: tempPath = " + folder);
    initDll(folder.c_str(), -1, nullptr, nullptr, -1);
}

bool PackageDownloader::Download(const std::wstring& address) {
    // Created signaled and then reset, so the wait below blocks until the callback sets it. It is
    // installed before CreateTask, so a task that ends at once still finds it.
    sys::HANDLE event = sys::CreateEvent(nullptr, 1, 1, nullptr);
    sys::ResetEvent(event);
    SetCurrentEvent(event);
    // Cleared so a done or error status from an earlier run does not decide this one.
    g_lastStatus = 0;
    LogDebug(L"create download task.");
    const CConfig* config = CConfig::GetInstance();
    m_taskId = CreateTask(address.c_str(), 1, config->downloadFolder.c_str(), &PackageDownloader::ProgressCallback,
                          nullptr, nullptr, 2, 0);
    if (m_taskId < 0) {
        LogDebug(L"download task: create error -1");
        return false;
    }
    if (!StartDownload(m_taskId)) return false;
    if (sys::WaitForSingleObject(event, static_cast<sys::DWORD>(config->downloadTimeoutMs)) == sys::WAIT_TIMEOUT) {
        LogDebug(L"download task: error WAIT_TIMEOUT");
        // The engine must not write on into the folder after the run gave up on it.
        RemoveTask(m_taskId);
        return false;
    }
    // True unless the last reported status was an error; a done status gives true.
    return g_lastStatus != tolvar::kStateError;
}

bool PackageDownloader::Fetch(const std::wstring& address) {
    if (Download(address)) {
        // Zeroed, so a name the engine does not fill reads as an empty string.
        wchar_t buffer[tolvar::kLocalFileNameChars] = {};
        GetLocalFileName(m_taskId, buffer);
        m_localFileName = buffer;
        LogDebug(L"download filename：" + m_localFileName);
        SetCurrentEvent(nullptr);
        return true;
    }
    LogDebug(L"HTTP download error.");
    // Logs, at most once per process and library, why libcurl or libcrypto cannot be loaded.
    LogUnloadableLibraries(true, true);
    SetCurrentEvent(nullptr);
    return false;
}

void PackageDownloader::ProgressCallback(DownloadNotifyInfo info) {
    g_lastStatus = info.IsDown;
    const long speed = static_cast<long>(info.speed);
    // downloadedSize is logged from its low 32 bits only.
    LogDebug(FormatWideArgs(
        L" downloadid：%d --- process：%d --- speed：%ld --- size：%I64u --- downloadedsize：%ld --- status：%d --- "
        L"returncode：%d \r\n",
        info.taskId, info.progress, speed, static_cast<std::uint64_t>(info.totalSize),
        static_cast<long>(static_cast<std::uint32_t>(info.downloadedSize)), info.IsDown, info.errorCode));
    // Progress above 100 is logged but not forwarded to the proxy.
    if (info.progress <= 100) PostProgressToProxy(CConfig::GetInstance()->proxyWindowClass, info.progress, speed);
    // Last: once woken, the run may go on and end the engine.
    if (info.IsDown == tolvar::kStateDone || info.IsDown == tolvar::kStateError) SignalCurrentEvent();
}
