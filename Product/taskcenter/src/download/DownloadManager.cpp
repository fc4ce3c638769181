#include "taskcenter/download/DownloadManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "DownloadEngineEvents.h"
#include "DownloadRecordTable.h"
#include "DownloadWorkers.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/SingleInstance.h"
#include "ovlin/Singleton.h"
#include "ovlin/UACManager.h"
#include "sys/ini.h"

using download_detail::DownloadRequestThread;
using download_detail::DownloadStartThread;
using download_detail::DownloadStopThread;
using download_detail::DownloadWorker;
using download_detail::WorkerGate;

namespace {

// The engine's application id for this program.
constexpr int32_t kEngineAppId = 126;

SingleInstance<DownloadManager> g_instance;
// Creation and release of the instance never overlap: a release ends the manager
// before a later GetInstance may make the next one.
std::mutex g_instanceLock;
// Download ids are not reused while the program runs, across managers too.
int32_t g_lastDownloadId = 0;
// Set by the first Release and kept for the rest of the process: a manager made after
// it starts no download.
std::atomic<bool> g_released{false};
// The engine's access key is a setting of the configuration file, never built in.
std::wstring EngineAccessKey() {
    return sys::GetPrivateProfileString(L"Download", L"EngineAccessKey", L"",
                                        CConfig::GetInstance()->GetConfigIniPath());
}

}  // namespace

DownloadManager::DownloadManager()
    : m_records(std::make_unique<download_detail::DownloadRecordTable>()),
      m_gate(std::make_shared<WorkerGate>()),
      m_events(std::make_unique<download_detail::DownloadEngineEvents>(download_detail::DownloadEngineEvents::Manager{
          [this](int32_t engineTaskId) { return DownloadIdsOfEngineTask(engineTaskId); },
          [this](int32_t engineTaskId, bool taskEnded) { return TakeRecordsOfEngineTask(engineTaskId, taskEnded); },
          [this](const std::wstring& queue) { return StartNextDownload(queue); },
          [this] {
              AutoCSLock hold(*this);
              return m_tempFolder;
          },
          [this] { return m_gate->Stopping(); }})) {}

DownloadManager::~DownloadManager() {
    SetAvailable(false);
    ShutDown();
}

DownloadManager* DownloadManager::GetInstance() {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    return g_instance.Get([] { return new DownloadManager(); });
}

DownloadManager* DownloadManager::PeekInstance() { return g_instance.Peek(); }

void DownloadManager::Release() {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    if (g_released.exchange(true)) {
        return;
    }
    Destroy();
}

void DownloadManager::ResetForTest() {
    std::lock_guard<std::mutex> hold(g_instanceLock);
    Destroy();
    g_released = false;
}

void DownloadManager::Destroy() {
    DownloadManager* manager = g_instance.Peek();
    if (manager == nullptr) {
        return;
    }
    // No request reaches the manager from here on; calls under way end first.
    manager->SetAvailable(false);
    manager->ShutDown();
    LogHelper::GetInstance()->WriteDebug(L"DownloadManager::Release()");
    // Every engine task ends (and reports) before this returns, while the manager
    // still exists to find nothing of them.
    DestoryDll();
    g_instance.Take().reset();
}

// Stops the manager: no further worker starts, the running ones are asked to stop and
// waited for, the records are dropped and running engine tasks stopped.
void DownloadManager::ShutDown() {
    std::vector<std::unique_ptr<DownloadRecord>> taken;
    {
        AutoCSLock hold(*this);
        if (m_shutDown) {
            return;
        }
        m_shutDown = true;
        taken = m_records->TakeAll();
    }
    m_gate->StopAndWait();
    for (const auto& record : taken) {
        if (record->isRunning && record->engineTaskId >= 0) {
            StopDownload(record->engineTaskId);
        }
    }
}

bool DownloadManager::Init(bool enableEngineLog, int32_t engineParam, const std::wstring& workFolder) {
    if (!CFileOperation::IsDirExist(workFolder)) {
        Singleton::GetUACManager()->CreateDirectoryW(workFolder);
    }
    if (enableEngineLog) {
        CFileOperation::CreateEmptyFile(CFileOperation::MakeFilePath(workFolder, L"Download.log"));
    }
    WriteDownloadLog(L"DownloadManager Init temp folder: " + workFolder);
    {
        AutoCSLock hold(*this);
        m_tempFolder = workFolder;
        m_engineLog = enableEngineLog;
    }
    const std::wstring version = CVersion::GetFileVersion(CConfig::GetInstance()->GetMainProgramPath()).ToStringW();
    const std::wstring accessKey = EngineAccessKey();
    initDll(workFolder.c_str(), kEngineAppId, accessKey.c_str(), version.c_str(), engineParam);
    SetAvailable(true);
    return true;
}

bool DownloadManager::Stopped() const { return m_shutDown || g_released; }

// ---- Adding downloads ------------------------------------------------------------

bool DownloadManager::Handle(RequestDownloadMsg* message) {
    message->existingId = -1;
    int32_t code = message->resultCode;
    int32_t existing = message->existingId;
    const int32_t id = CreateDownload(DownloadValueOf(*message), code, existing);
    message->resultCode = code;
    message->existingId = existing;
    if (id < 0) {
        message->downloadId = -1;
        message->isSuccess = false;
        return true;
    }
    message->isSuccess = true;
    message->downloadId = id;
    return true;
}

int32_t DownloadManager::CreateDownload(const DownloadValue& request, int32_t& resultCode, int32_t& existingId) {
    std::unique_ptr<DownloadWorker> worker;
    int32_t id = -1;
    {
        // The duplicate test and the new record are made under one hold of the lock: two
        // racing requests for one address and queue give one download and one 10002.
        AutoCSLock hold(*this);
        if (Stopped()) {
            return -1;
        }
        if (const DownloadRecord* same = m_records->FindByUrlAndQueue(request.url, request.queue)) {
            resultCode = kCodeDuplicate;
            existingId = same->downloadId;
            return -1;
        }
        auto record = std::make_unique<DownloadRecord>(MakeDownloadRecord(++g_lastDownloadId, request));
        id = record->downloadId;
        m_records->Add(std::move(record));
        RequestCreateDownload(id, &worker);
    }
    // Making a thread is the slowest step of an add: outside the lock, so the engine's
    // threads (progress, completions, the next start) never wait for it.
    if (worker) {
        LaunchRequest(std::move(worker), request.url);
    }
    return id;
}

void DownloadManager::LaunchRequest(std::unique_ptr<DownloadWorker> worker, const std::wstring& url) {
    auto gate = worker->Gate();
    if (StartWorkerThread(std::move(worker))) {
        return;
    }
    gate->Leave();
    AutoCSLock hold(*this);
    m_requesting.erase(url);
    WriteDownloadLog(L"RequestCreateDownload the request worker did not start. url:" + url);
}

bool DownloadManager::StartWorker(std::unique_ptr<DownloadWorker> worker) {
    if (Stopped()) {
        return false;
    }
    auto gate = worker->Gate();
    gate->Enter();
    if (!StartWorkerThread(std::move(worker))) {  // a worker of that name runs: the work is skipped
        gate->Leave();
        return false;
    }
    return true;
}

void DownloadManager::RequestCreateDownload(int32_t downloadId, std::unique_ptr<DownloadWorker>* later) {
    AutoCSLock hold(*this);
    const DownloadRecord* found = m_records->Find(downloadId);
    if (found == nullptr) {
        return;
    }
    const DownloadRecord& record = *found;
    // The engine keeps one partial file per address: a download of an address that
    // already has a live engine task shares that task instead of racing it.
    for (const DownloadRecord* other : m_records->OfUrl(record.url)) {
        if (other != &record && other->engineTaskId >= 0) {
            m_records->SetEngineTask(downloadId, other->engineTaskId);
            StartNextDownload(record.queue);
            return;
        }
    }
    for (const auto& removed : m_removing) {
        if (removed->url == record.url) {
            WriteDownloadLog(L"RequestCreateDownload exist removed task.url:" + record.url);
            return;
        }
    }
    if (m_requesting.count(record.url) != 0) {
        return;  // the request under way serves this download too
    }
    DownloadRequestThread::Values values;
    values.downloadId = record.downloadId;
    values.download = DownloadValueOf(record);
    values.workFolder = m_tempFolder;
    values.engineParam = record.engineParam;
    auto worker = std::make_unique<DownloadRequestThread>(std::move(values), m_gate);
    if (later != nullptr) {
        if (Stopped()) {
            return;
        }
        m_gate->Enter();  // counted from here, so a shut-down waits for it
        m_requesting.insert(record.url);
        *later = std::move(worker);
        return;
    }
    if (StartWorker(std::move(worker))) {
        m_requesting.insert(record.url);
    }
}

void DownloadManager::ReportCreated(ResponseDownloadCreatedMsg& message) {
    {
        AutoCSLock hold(*this);
        m_reportedOnWorker.insert(message.downloadId);
    }
    // The other listeners hear of the task first, as when the report went through the
    // user-interface thread.
    message.PostToUI();
    download_detail::EngineThreadScope engineCalls;
    OnEngineTaskCreated(message);
}

bool DownloadManager::Handle(const ResponseDownloadCreatedMsg* message) {
    {
        AutoCSLock hold(*this);
        if (m_reportedOnWorker.erase(message->downloadId) != 0) {
            return true;  // its worker has acted on it already
        }
    }
    OnEngineTaskCreated(*message);
    return true;
}

void DownloadManager::OnEngineTaskCreated(const ResponseDownloadCreatedMsg& report) {
    const ResponseDownloadCreatedMsg* message = &report;
    {
        AutoCSLock hold(*this);
        m_requesting.erase(message->url);
    }
    if (message->engineTaskId >= 0) {
        std::vector<std::wstring> queues;
        if (SetEngineTaskID(message->url, message->engineTaskId, &queues)) {
            for (const std::wstring& queue : queues) {
                StartNextDownload(queue);
            }
        }
        // No record waits for this task any more (stopped or removed meanwhile): the
        // created task stays unused in the engine.
        return;
    }
    // Refused: every download of the address that waited for this request fails, so
    // none of them waits forever.
    std::vector<int32_t> failed;
    {
        AutoCSLock hold(*this);
        for (const DownloadRecord* record : m_records->OfUrl(message->url)) {
            if (record->engineTaskId < 0) {
                failed.push_back(record->downloadId);
            }
        }
        for (int32_t id : failed) {
            m_records->Take(id);
        }
    }
    for (int32_t id : failed) {
        ResponseDownloadErrorMsg error;
        error.downloadId = id;
        error.errorCode = message->resultCode;
        error.detailCode = message->detailCode;
        error.errorText = message->resultString;
        error.failInfo1 = message->failInfo1;
        error.failInfo2 = message->failInfo2;
        error.failInfo3 = message->failInfo3;
        error.PostToUI();
    }
}

bool DownloadManager::SetEngineTaskID(const std::wstring& url, int32_t engineTaskId,
                                      std::vector<std::wstring>* queues) {
    AutoCSLock hold(*this);
    bool taken = false;
    for (const DownloadRecord* record : m_records->OfUrl(url)) {
        // Only records still waiting for a task take it: a record that has its own
        // engine task keeps it.
        if (record->engineTaskId < 0) {
            m_records->SetEngineTask(record->downloadId, engineTaskId);
            taken = true;
            if (queues != nullptr && std::find(queues->begin(), queues->end(), record->queue) == queues->end()) {
                queues->push_back(record->queue);
            }
        }
    }
    return taken;
}

// ---- Running downloads -------------------------------------------------------------

std::vector<int32_t> DownloadManager::DownloadIdsOfEngineTask(int32_t engineTaskId) {
    AutoCSLock hold(*this);
    std::vector<int32_t> ids;
    for (const DownloadRecord* record : m_records->OfEngineTask(engineTaskId)) {
        ids.push_back(record->downloadId);
    }
    return ids;
}

std::vector<DownloadRecord> DownloadManager::TakeRecordsOfEngineTask(int32_t engineTaskId, bool taskEnded) {
    AutoCSLock hold(*this);
    std::vector<DownloadRecord> copies;
    for (int32_t id : DownloadIdsOfEngineTask(engineTaskId)) {
        copies.push_back(*m_records->Take(id));
    }
    // The task has ended: a stopped or removed download of it is gone for good, so the
    // downloads of its address that waited for it get their engine task now. This runs
    // whether or not other records held the task, so nothing stays blocked.
    if (taskEnded) {
        RetryAfterRemoved(engineTaskId);
    }
    return copies;
}

void DownloadManager::RetryAfterRemoved(int32_t engineTaskId) {
    AutoCSLock hold(*this);
    std::vector<std::unique_ptr<DownloadRecord>> taken;
    for (auto it = m_removing.begin(); it != m_removing.end();) {
        if ((*it)->engineTaskId == engineTaskId) {
            taken.push_back(std::move(*it));
            it = m_removing.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& removed : taken) {
        std::vector<int32_t> waiting;
        for (const DownloadRecord* record : m_records->OfUrl(removed->url)) {
            if (record->engineTaskId == -1) {
                waiting.push_back(record->downloadId);
            }
        }
        for (int32_t id : waiting) {
            RequestCreateDownload(id);
        }
    }
}

void DownloadManager::OnEngineProgress(const DownloadNotifyInfo& info) { m_events->OnProgress(info); }

void DownloadManager::OnEngineCombine(const DownloadNotifyInfo& info) { m_events->OnCombine(info); }

void DownloadManager::OnEngineError(const DownloadNotifyInfo& info, bool taskEnded) {
    m_events->OnError(info, taskEnded);
}

void DownloadManager::OnEngineComplete(const DownloadNotifyInfo& info) { m_events->OnComplete(info); }

void DownloadManager::StartEngineTask(int32_t engineTaskId, bool exiting) {
    m_events->StartEngineTask(engineTaskId, exiting);
}

void DownloadManager::StartWorkerEnded(int32_t engineTaskId) {
    AutoCSLock hold(*this);
    m_starting.erase(engineTaskId);
}

int32_t DownloadManager::StartNextDownload(const std::wstring& queue) {
    int32_t downloadId = -1;
    int32_t engineTaskId = -1;
    bool alreadyStarted = false;
    // An ending download frees its place on an engine thread: the next one starts right
    // there, without waiting for a new thread to be made and scheduled (that wait came
    // between every two downloads of a queue).
    const bool here = download_detail::OnEngineThread();
    {
        AutoCSLock hold(*this);
        if (Stopped()) {
            return -1;
        }
        // The newest waiting download wins.
        const DownloadRecord* candidate = m_records->NewestWaiting(queue);
        if (m_records->RunningCount(queue) >= static_cast<std::size_t>(kMaxRunning) || candidate == nullptr) {
            return -1;
        }
        downloadId = candidate->downloadId;
        engineTaskId = candidate->engineTaskId;
        m_records->MarkRunning(downloadId);
        // The same engine task may serve a download of another queue that runs it already.
        for (const DownloadRecord* record : m_records->OfEngineTask(engineTaskId)) {
            alreadyStarted = alreadyStarted || (record != candidate && record->isRunning);
        }
        if (!alreadyStarted && here && m_starting.count(engineTaskId) != 0) {
            return -1;  // a start worker of that task is under way; the record stays marked running
        }
        if (!alreadyStarted && !here) {
            if (!StartWorker(std::make_unique<DownloadStartThread>(engineTaskId, m_gate))) {
                return -1;  // the record stays marked running
            }
            m_starting.insert(engineTaskId);
        }
    }
    const bool startHere = here && !alreadyStarted;
    ResponseDownloadStartMsg started;
    started.downloadId = downloadId;
    started.PostToUI();
    if (startHere) {
        StartEngineTask(engineTaskId);
    }
    return downloadId;
}

bool DownloadManager::StopOrRemove(int32_t downloadId, std::wstring& queue, bool remove) {
    AutoCSLock hold(*this);
    std::unique_ptr<DownloadRecord> found = m_records->Take(downloadId);
    if (!found) {
        return false;
    }
    queue = found->queue;
    if (found->isRunning) {
        const int32_t engineTaskId = found->engineTaskId;
        m_removing.push_back(std::move(found));
        StartWorker(std::make_unique<DownloadStopThread>(engineTaskId, remove, m_gate));
    }
    return true;
}

bool DownloadManager::StopDownloadByID(int32_t downloadId, std::wstring& queue) {
    return StopOrRemove(downloadId, queue, false);
}

bool DownloadManager::RemoveDownloadByID(int32_t downloadId, std::wstring& queue) {
    return StopOrRemove(downloadId, queue, true);
}

bool DownloadManager::Handle(const RequestStopDownloadMsg* message) {
    std::wstring queue;
    if (!StopDownloadByID(message->downloadId, queue)) {
        return true;
    }
    ResponseDownloadStopMsg stopped;
    stopped.downloadId = message->downloadId;
    stopped.isStopped = true;
    stopped.reserved = 0;
    stopped.PostToUI();
    StartNextDownload(queue);
    return true;
}

bool DownloadManager::Handle(const RequestRemoveDownloadMsg* message) {
    std::wstring queue;
    if (!RemoveDownloadByID(message->downloadId, queue)) {
        return true;
    }
    ResponseDownloadRemovedMsg removed;
    removed.downloadId = message->downloadId;
    removed.isRemoved = true;
    removed.PostToUI();
    StartNextDownload(queue);
    return true;
}

// ---- Look-ups ------------------------------------------------------------------------

bool DownloadManager::FindByID(int32_t downloadId, DownloadRecord* copy) {
    AutoCSLock hold(*this);
    const DownloadRecord* record = m_records->Find(downloadId);
    if (record != nullptr && copy != nullptr) {
        *copy = *record;
    }
    return record != nullptr;
}

bool DownloadManager::FindByUrlAndQueue(const std::wstring& url, const std::wstring& queue, DownloadRecord* copy) {
    AutoCSLock hold(*this);
    const DownloadRecord* record = m_records->FindByUrlAndQueue(url, queue);
    if (record != nullptr && copy != nullptr) {
        *copy = *record;
    }
    return record != nullptr;
}

std::size_t DownloadManager::RecordCount() {
    AutoCSLock hold(*this);
    return m_records->Size();
}

std::size_t DownloadManager::RemovingCount() {
    AutoCSLock hold(*this);
    return m_removing.size();
}

std::size_t DownloadManager::RunningCount(const std::wstring& queue) {
    AutoCSLock hold(*this);
    return m_records->RunningCount(queue);
}

void OnDownloadEngineNotify(DownloadNotifyInfo info) {
    DownloadManager* manager = DownloadManager::PeekInstance();
    if (manager == nullptr) {
        return;
    }
    download_detail::EngineThreadScope engineThread;
    switch (info.IsDown) {
        case tolvar::kStateFailed:
        case tolvar::kStateError:
            manager->OnEngineError(info);
            break;
        case tolvar::kStateProgress:
            manager->OnEngineProgress(info);
            break;
        case tolvar::kStateCombining:
            manager->OnEngineCombine(info);
            break;
        case tolvar::kStateDone:
            manager->OnEngineComplete(info);
            break;
        default:
            WriteDownloadLog(L"\r\n Unkown IsDown:" + CStrOperation::IntToWString(info.IsDown) + L" DownId:" +
                             CStrOperation::IntToWString(info.taskId));
            break;
    }
}
