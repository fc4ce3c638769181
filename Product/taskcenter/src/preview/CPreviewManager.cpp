#include "taskcenter/preview/CPreviewManager.h"

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "hesper/CNetOperation.h"

namespace {

std::mutex g_instanceLock;
CPreviewManager* g_instance = nullptr;

std::string UrlDigest(const std::wstring& url) { return CStrOperation::GetMD5(CCodeOperation::UnicodeToUTF_8(url)); }

// A worker that just handed its answers out may still hold its name for a moment;
// the starter of the next worker of that address waits this long for it at most.
constexpr int kStartAttempts = 200;
constexpr sys::DWORD kStartPauseMs = 5;

}  // namespace

// ---- waiters ----------------------------------------------------------------------

bool PreviewWaiters::Add(const std::wstring& url, int32_t taskId) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto [it, first] = m_waiting.try_emplace(url);
    it->second.push_back(taskId);
    return first;
}

std::vector<int32_t> PreviewWaiters::Take(const std::wstring& url) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<int32_t> tasks;
    auto it = m_waiting.find(url);
    if (it != m_waiting.end()) {
        tasks = std::move(it->second);
        m_waiting.erase(it);
    }
    return tasks;
}

// ---- manager ----------------------------------------------------------------------

CPreviewManager::CPreviewManager() : m_waiters(std::make_shared<PreviewWaiters>()) { SetAvailable(true); }

CPreviewManager::~CPreviewManager() { SetAvailable(false); }

CPreviewManager* CPreviewManager::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_instance == nullptr) {
        g_instance = new CPreviewManager();
    }
    return g_instance;
}

void CPreviewManager::ReleaseInstance() {
    CPreviewManager* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        std::swap(instance, g_instance);
    }
    delete instance;
}

bool CPreviewManager::Exists() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    return g_instance != nullptr;
}

std::wstring CPreviewManager::GetPreviewCachePath(const std::wstring& url) {
    const std::wstring folder = CFileOperation::MakeFilePath(CConfig::GetInstance()->GetDataFolder(), L"Preview\\");
    const std::wstring name =
        CStrOperation::CheckAndReplaceFileName(CCodeOperation::UTF_8ToUnicode(UrlDigest(url)), L'_') + L".png";
    return CFileOperation::MakeFilePath(folder, name);
}

std::string CPreviewManager::GetWorkerName(const std::wstring& url) { return "LoadNetworkPreview-" + UrlDigest(url); }

bool CPreviewManager::Handle(const RequestLoadNetworkPreviewMsg* message) {
    if (message->url.empty()) {
        return true;
    }
    // A task asking while the address's worker runs is added to that worker's answers.
    if (!m_waiters->Add(message->url, message->taskId)) {
        return true;
    }
    const std::string name = GetWorkerName(message->url);
    if ((new DownloadNetworkPreviewThread(name, message->taskId, message->url, m_waiters))->Run()) {
        return true;
    }
    // The address's last worker has answered and is ending but still holds its name.
    // A starter takes the start over, so this thread (often the user-interface thread)
    // never waits for the name; the tasks stay among the address's waiters meanwhile.
    if ((new PreviewStartThread(GetStarterName(message->url), message->taskId, message->url, m_waiters))->Run()) {
        return true;
    }
    m_waiters->Take(message->url);
    LogHelper::GetInstance()->WriteDebug(L"CPreviewManager: the preview worker could not be started.");
    return true;
}

std::string CPreviewManager::GetStarterName(const std::wstring& url) {
    return "LoadNetworkPreviewStart-" + UrlDigest(url);
}

// ---- starter ----------------------------------------------------------------------

PreviewStartThread::PreviewStartThread(const std::string& name, int32_t taskId, const std::wstring& url,
                                       std::shared_ptr<PreviewWaiters> waiters)
    : BaseThread(name), m_taskId(taskId), m_url(url), m_waiters(std::move(waiters)) {}

sys::DWORD PreviewStartThread::ThreadProc() {
    const std::string name = CPreviewManager::GetWorkerName(m_url);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if ((new DownloadNetworkPreviewThread(name, m_taskId, m_url, m_waiters))->Run()) {
            return 0;
        }
        if (WaitExit(kStartPauseMs)) {
            break;  // told to stop: no worker, no answer
        }
    }
    m_waiters->Take(m_url);
    LogHelper::GetInstance()->WriteDebug(L"CPreviewManager: the preview worker could not be started.");
    return 0;
}

// ---- worker -----------------------------------------------------------------------

DownloadNetworkPreviewThread::DownloadNetworkPreviewThread(const std::string& name, int32_t taskId,
                                                           const std::wstring& url,
                                                           std::shared_ptr<PreviewWaiters> waiters)
    : BaseThread(name), m_taskId(taskId), m_url(url), m_waiters(std::move(waiters)) {}

sys::DWORD DownloadNetworkPreviewThread::ThreadProc() {
    const std::wstring path = CPreviewManager::GetPreviewCachePath(m_url);
    const std::wstring folder = CFileOperation::GetFileDir(path);
    if (!CFileOperation::IsDirExist(folder)) {
        CFileOperation::MakeLocalDir(folder);
    }
    // Only web addresses are fetched: an address from a web page never names a local file.
    if (!CNetOperation::IsWebAddress(m_url)) {
        Answer(false, std::wstring());
        return 0;
    }
    if (CFileOperation::IsFileExist(path)) {
        Answer(true, path);
        return 0;
    }
    // The download goes to a file beside the cache file and is renamed into place only
    // once complete, so a broken transfer never leaves a partial image in the cache.
    const bool downloaded = CNetOperation::DownloadFile(CCodeOperation::UnicodeToUTF_8(m_url), path, true);
    if (CheckExit()) {
        m_waiters->Take(m_url);
        return 0;
    }
    Answer(downloaded, downloaded ? path : std::wstring());
    return 0;
}

void DownloadNetworkPreviewThread::Answer(bool success, const std::wstring& path) {
    std::vector<int32_t> tasks = m_waiters->Take(m_url);
    if (tasks.empty()) {
        tasks.push_back(m_taskId);
    }
    for (int32_t taskId : tasks) {
        ResponseNetworkPreviewMsg answer;
        answer.isSuccess = success;
        answer.taskId = taskId;
        answer.url = m_url;
        answer.localFilePath = path;
        answer.PostTo(Singleton::_hWnd);
    }
}
