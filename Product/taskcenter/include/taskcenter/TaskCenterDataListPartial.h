// The part of the task centre that owns the running task list and keeps the task
// database, the task panel (through the notification queue and posted notices) and
// the download total in "TaskCenter.ini" in step with it. Every other part changes
// tasks through the operations below, each paired with its notifications.
#pragma once
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messages/Messages.h"
#include "taskcenter/RunningTaskList.h"
#include "taskcenter/TaskNotifyUIHelper.h"

class CTaskDBManager;
class TaskCenterLock;

// The next-task-id counter of the task centre: a new task's id is the counter plus 1,
// stored back, in one indivisible step.
int32_t NextTaskId();
void SetTaskIdCounter(int32_t value);
int32_t GetTaskIdCounter();

class TaskCenterDataListPartial : public BaseHandler<RequestLoadRunningTaskListMsg>,
                                  public BaseHandler<RequestLoadRunningTaskItemIconMsg>,
                                  public BaseHandler<RequestDownloadTotSizeMsg>,
                                  public BaseGetData<RequestGetRunningTaskItemInfoMsg>,
                                  public BaseHandler<ResponseNetworkPreviewMsg>,
                                  public BaseHandler<ResponseProgressValueMsg>,
                                  public BaseGetData<RequestTaskStatusMsg>,
                                  public BaseHandler<RequestOpenFolderOfTaskResItemMsg>,
                                  public BaseHandler<RequestOpenResDefaultFolderMsg>,
                                  public BaseHandler<ResponseLoadLocalAppIconMsg> {
public:
    static constexpr const wchar_t* kIniName = L"TaskCenter.ini";
    static constexpr const wchar_t* kIniSection = L"Data";
    static constexpr const wchar_t* kIniKey = L"totDownloadSize";

    explicit TaskCenterDataListPartial(CTaskDBManager* db);
    // The lock that keeps the rows of one batch to the task panel together (the
    // controller's; it outlives this partial). Before Init.
    void SetBatchLock(TaskCenterLock* lock) { m_batchLock = lock; }
    ~TaskCenterDataListPartial() override;

    // Starts the notification queue, sets the id counter, restores the unfinished
    // tasks, reads the download total and offers the whole list to the window.
    void Init();
    // Saves the total and the tasks, flushes the database queue (at most 5000 ms) and
    // drops pending notifications.
    void Release();

    // --- Task operations ---
    int32_t AddTaskItem(TaskItem task);  // the new id, 0 when not added
    bool RemoveTask(int32_t taskId);
    bool ReplaceTask(const TaskItem& task);
    void SetTaskState(int32_t taskId, int32_t state, int32_t subCode);
    bool SetTaskStateByRequestId(int32_t requestId, int32_t state, int32_t subCode, int32_t resultCode,
                                 bool showErrorIcon, const std::wstring& text);
    // The same for the task with that id (when several tasks share a request id).
    bool SetTaskStateAndResult(int32_t taskId, int32_t state, int32_t subCode, int32_t resultCode, bool showErrorIcon,
                               const std::wstring& text);
    bool CompleteTaskByRequestId(int32_t requestId, const std::wstring& localPath);
    bool SetTaskProgress(int32_t taskId, int32_t progress, int64_t fileSize, double speed);
    bool SetTaskProgressByRequestId(int32_t requestId, int32_t progress, int64_t totalSize, int64_t doneSize,
                                    double speed);
    bool SetTaskRequestId(int32_t taskId, int32_t requestId);
    bool UpdateTaskDeviceInfo(int32_t taskId, int32_t deviceKind, const std::wstring& deviceId,
                              const std::wstring& deviceName, const std::wstring& sn, const std::wstring& mergedId);
    void AddDownloadedSize(const TaskItem* task);
    bool CopyTaskByRequestId(int32_t requestId, TaskItem& out);
    bool MarkRunningOnProgress(int32_t requestId);

    template <typename Pred>
    bool FindIf(Pred pred) {
        return m_list->FindIf(pred);
    }
    template <typename F>
    void ForEach(F f) {
        m_list->ForEach(f);
    }
    template <typename Pred>
    bool CollectIf(Pred pred, std::vector<TaskItem*>& out) {
        return m_list->CollectIf(pred, out);
    }

    RunningTaskList* GetList() { return m_list.get(); }
    TaskNotifyUIHelper* GetNotifyHelper() { return m_notify.get(); }
    int64_t GetDownloadTotSize();
    // Returns once the newest total is in "TaskCenter.ini" (it is written on a thread of
    // its own, so no finished download waits for the file).
    void FlushDownloadTotSize();
    // The same within timeoutMs; false when the newest total is not in the file by then.
    bool FlushDownloadTotSize(uint32_t timeoutMs);
    // Tests: runs on the writer thread before each write of the total (a slow disk).
    static void SetTotSizeWriteHookForTest(std::function<void()> hook);
#ifdef CORVALO_TEST_SEAMS
    // Test builds: runs after a state change took its copy of a task's row and before it
    // queues the row's write, with the task id, so a test can act in that moment.
    static void SetAfterStoreCopyHookForTest(std::function<void(int32_t taskId)> hook);
#endif

    // --- Handlers ---
    bool Handle(const RequestLoadRunningTaskListMsg* msg) override;
    bool Handle(const RequestLoadRunningTaskItemIconMsg* msg) override;
    bool Handle(const RequestDownloadTotSizeMsg* msg) override;
    using BaseGetData<RequestGetRunningTaskItemInfoMsg>::Handle;
    bool Handle(RequestGetRunningTaskItemInfoMsg* msg) override;
    bool Handle(const ResponseNetworkPreviewMsg* msg) override;
    bool Handle(const ResponseProgressValueMsg* msg) override;
    using BaseGetData<RequestTaskStatusMsg>::Handle;
    bool Handle(RequestTaskStatusMsg* msg) override;
    bool Handle(const RequestOpenFolderOfTaskResItemMsg* msg) override;
    bool Handle(const RequestOpenResDefaultFolderMsg* msg) override;
    bool Handle(const ResponseLoadLocalAppIconMsg* msg) override;

private:
    void QueueWholeList();
    void QueueOneTask(const TaskItem& task);
    void PostTaskRemoved(bool removed, int32_t taskId, int32_t resType, int32_t state);
    // After a task's state and result changed: its error icon, the notice to the
    // user interface and its database row.
    void ResultSet(int32_t taskId, int32_t state, int32_t subCode, int32_t resultCode, bool showErrorIcon,
                   const std::wstring& text);
    void PostTaskStatus(int32_t taskId, int32_t state, int32_t taskType, int32_t subCode, int32_t resultCode,
                        bool errorIcon, const std::wstring& localPath, const std::wstring& text);
    void PostTaskProgress(int32_t taskId, int32_t progress, int64_t totalSize, int64_t doneSize, double speed);
    void PostDownloadTotSize();
    // Writes the list's copy of a stored task to the database.
    void StoreTask(int32_t taskId);
    void RestoreRecord(TaskItem& task);
    std::wstring IniPath();
    void LoadTotSize();
    void RemoveStaleIniTemporaries(const std::wstring& iniPath);
    void SaveTotSize();
    void WriteTotSize(int64_t total);
    class TotSizeSaver;

    std::unique_ptr<RunningTaskList> m_list;
    std::mutex m_totLock;  // serialises changes, saving and posting of the total
    int64_t m_totDownloadSize = 0;
    std::unique_ptr<TotSizeSaver> m_totSaver;
    CTaskDBManager* m_db;
    std::unique_ptr<TaskNotifyUIHelper> m_notify;
    TaskCenterLock* m_batchLock = nullptr;
    std::mutex m_notifyLock;  // guards m_notify's lifetime against producers on other threads
    std::atomic<bool> m_released{false};
};
