// The task centre's only door to the download engine. Every download is asked for with
// the query RequestDownloadMsg; the manager keeps one record per download, has the
// engine create its task on a worker, runs at most five downloads of one queue at a
// time, stops and removes downloads on request, finishes completed files (move into the
// save folder, MD5 check) and reports every step to the user-interface thread as
// download messages.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "messages/DownloadMessages.h"
#include "messages/TaskListMessages.h"
#include "ovlin/BaseCSLock.h"
#include "taskcenter/download/DownloadCommon.h"
#include "taskcenter/core/DownloadValue.h"
#include "tolvar/tolvar.h"

namespace download_detail {
struct WorkerGate;
class DownloadWorker;
class DownloadRecordTable;
class DownloadEngineEvents;
}  // namespace download_detail

class DownloadManager : private BaseCSLock,
                        public BaseGetData<RequestDownloadMsg>,
                        public BaseHandler<RequestStopDownloadMsg>,
                        public BaseHandler<RequestRemoveDownloadMsg>,
                        public BaseHandler<ResponseDownloadCreatedMsg> {
public:
    // The largest number of running downloads per queue.
    static constexpr int32_t kMaxRunning = 5;
    // Result codes of downloads.
    static constexpr int32_t kCodeEngineError0 = download_code::kEngineError0;
    static constexpr int32_t kCodeMoveFailed = download_code::kMoveFailed;
    static constexpr int32_t kCodeDuplicate = download_code::kDuplicate;
    static constexpr int32_t kCodeMd5Mismatch = download_code::kMd5Mismatch;
    static constexpr int32_t kCodeNoLocalFile = download_code::kNoLocalFile;
    static constexpr int32_t kCodeRefused = download_code::kRefused;

    // The manager, created on the first call.
    static DownloadManager* GetInstance();
    // The manager when one exists, else null (never creates one).
    static DownloadManager* PeekInstance();
    static bool Exists() { return PeekInstance() != nullptr; }
    // The first call stops everything, shuts the engine down and deletes the manager.
    // The release holds for the whole process: later calls do nothing, and a manager
    // that GetInstance makes afterwards starts no download.
    static void Release();
    // Deletes a manager made after the release and clears it, as in a new process, for
    // tests that start the task centre again in one process.
    static void ResetForTest();

    // Prepares the working folder (with "Download.log" when the engine log is wanted),
    // starts the engine and opens the manager's handlers. Always true.
    bool Init(bool enableEngineLog, int32_t engineParam, const std::wstring& workFolder);

    // Message handlers.
    using BaseGetData<RequestDownloadMsg>::Handle;
    bool Handle(RequestDownloadMsg* message) override;
    bool Handle(const RequestStopDownloadMsg* message) override;
    bool Handle(const RequestRemoveDownloadMsg* message) override;
    bool Handle(const ResponseDownloadCreatedMsg* message) override;
    // The request worker's report, acted on by the worker itself: the engine task goes
    // to its downloads and a download that may start starts on that thread, without a
    // hop to the user-interface thread and a start worker. The message still reaches
    // the other listeners; the handler above then leaves it alone.
    void ReportCreated(ResponseDownloadCreatedMsg& message);

    // The engine's reports, one per state (the callback dispatches here).
    void OnEngineProgress(const DownloadNotifyInfo& info);
    void OnEngineCombine(const DownloadNotifyInfo& info);
    // taskEnded false: the manager itself failed the download (a refused start); the
    // engine task may live on, so downloads waiting for its end keep waiting.
    void OnEngineError(const DownloadNotifyInfo& info, bool taskEnded = true);
    void OnEngineComplete(const DownloadNotifyInfo& info);

    // Records a download unless one of the same address and queue exists (then
    // resultCode 10002 and existingId). Returns the new id or -1.
    int32_t CreateDownload(const DownloadValue& request, int32_t& resultCode, int32_t& existingId);
    bool StopDownloadByID(int32_t downloadId, std::wstring& queue);
    bool RemoveDownloadByID(int32_t downloadId, std::wstring& queue);
    // Starts the newest waiting download of the queue when fewer than five run.
    // Returns its id, or -1.
    int32_t StartNextDownload(const std::wstring& queue);
    // StartDownload on the calling thread; a failed start ends the download as an
    // engine error 0 (unless the caller is being stopped).
    void StartEngineTask(int32_t engineTaskId, bool exiting = false);
    // A start worker of the engine task has done its work.
    void StartWorkerEnded(int32_t engineTaskId);
    // Gives the engine task id to the records of the address still waiting for one;
    // the queues of those records are appended to queues.
    bool SetEngineTaskID(const std::wstring& url, int32_t engineTaskId, std::vector<std::wstring>* queues = nullptr);
    // Copies of a record (false when the manager does not hold the id).
    bool FindByID(int32_t downloadId, DownloadRecord* copy);
    bool FindByUrlAndQueue(const std::wstring& url, const std::wstring& queue, DownloadRecord* copy);

    // The engine's working folder and whether its log was switched on (Init).
    const std::wstring& GetTempFolder() const { return m_tempFolder; }
    const std::wstring& WorkingFolder() const { return m_tempFolder; }
    bool EngineLog() const { return m_engineLog; }
    // Counts for tests and diagnostics.
    std::size_t RecordCount();
    std::size_t RemovingCount();
    std::size_t RunningCount(const std::wstring& queue);

    // Writes a line to the debugger output and the log.
    static void WriteDownloadLog(const std::wstring& text) { ::WriteDownloadLog(text); }

private:
    friend struct std::default_delete<DownloadManager>;  // the instance slot ends it
    DownloadManager();
    ~DownloadManager() override;

    // With the lock held. Given `later`, a request worker it would start is handed back
    // there instead, ready (counted and its address marked as requested), for
    // LaunchRequest after the lock is left.
    void RequestCreateDownload(int32_t downloadId, std::unique_ptr<download_detail::DownloadWorker>* later = nullptr);
    // Starts a worker that RequestCreateDownload handed back; without the lock.
    void LaunchRequest(std::unique_ptr<download_detail::DownloadWorker> worker, const std::wstring& url);
    // The engine created or refused the task of a request (ResponseDownloadCreatedMsg).
    void OnEngineTaskCreated(const ResponseDownloadCreatedMsg& report);
    void RetryAfterRemoved(int32_t engineTaskId);  // with the lock held
    // Takes the records of an engine task out of records (copies returned) and drops
    // the removal entries of that task. Empty when no record held the task.
    std::vector<DownloadRecord> TakeRecordsOfEngineTask(int32_t engineTaskId, bool taskEnded);
    std::vector<int32_t> DownloadIdsOfEngineTask(int32_t engineTaskId);
    bool StopOrRemove(int32_t downloadId, std::wstring& queue, bool remove);
    // Starts one of the manager's own workers (skipped when its name runs, or after
    // Release began). With the lock held.
    bool StartWorker(std::unique_ptr<download_detail::DownloadWorker> worker);
    void ShutDown();
    // Shut down, or released in this process: nothing more starts.
    bool Stopped() const;
    // Shuts the instance down and deletes it; with g_instanceLock held.
    static void Destroy();

    // The live downloads, in the order they were asked for, with their indexes.
    std::unique_ptr<download_detail::DownloadRecordTable> m_records;
    std::list<std::unique_ptr<DownloadRecord>> m_removing;
    // Addresses whose engine task is being requested: every download of such an
    // address waits for that request's report instead of asking again.
    std::set<std::wstring> m_requesting;
    // Requests whose worker acted on its own report (ReportCreated), by download id.
    std::set<int32_t> m_reportedOnWorker;
    // Engine tasks whose start worker is under way.
    std::set<int32_t> m_starting;
    std::wstring m_tempFolder;
    bool m_engineLog = false;
    bool m_shutDown = false;  // under the lock; no worker starts once set
    std::shared_ptr<download_detail::WorkerGate> m_gate;
    // The engine's reports (DownloadEngineEvents.h).
    std::unique_ptr<download_detail::DownloadEngineEvents> m_events;
};

// The engine's callback for every download task of the manager.
void OnDownloadEngineNotify(DownloadNotifyInfo info);
