// The task database: TaskCenter.db in the data folder's TaskCenter\, its tables and
// version, the load of the unfinished tasks, and the queue of row writes that the
// "TaskDBOperationThread" worker works off so that no caller waits for the disk.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "ovlin/BaseCSLock.h"
#include "ovlin/BaseThread.h"
#include "taskcenter/DBManagerInterface.h"
#include "taskcenter/TaskItem.h"

// One queued write.
class CTaskDBItem {
public:
    enum { Op_Insert = 1, Op_Update = 2, Op_Delete = 3 };
    enum { Table_Task = 0, Table_Res = 1 };

    CTaskDBItem(int32_t operation, int32_t table);
    // A copy of the record (insert and update only) / the task id (delete only).
    void SetParam(const TaskItem& task);
    void SetParam(int32_t taskId);

    int32_t Operation;
    int32_t Table;
    std::unique_ptr<TaskItem> Task;
    int32_t TaskId = 0;
};

class CTaskDBManager;

// How the database keeps its journal. WriteAheadLog (the program's) appends commits to
// a log beside the file and syncs only when the log is folded back; OneFileNoSync keeps
// a rollback journal only while a commit runs and never syncs.
enum class TaskDBJournal { WriteAheadLog, OneFileNoSync };

// The worker that writes the queue. It runs from Init until the manager closes; the
// thread manager owns and deletes it.
class TaskDBOperationThread : public BaseThread {
public:
    static constexpr const char* kName = "TaskDBOperationThread";

    explicit TaskDBOperationThread(CTaskDBManager* owner);
    sys::DWORD ThreadProc() override;
    // From here on a stop asked of this worker no longer reaches the manager.
    void Detach();

protected:
    void OnExitAsked() override;

private:
    CTaskDBManager* const m_owner;
    std::mutex m_attachLock;
    bool m_attached = true;  // guarded by m_attachLock
};

// The lock of BaseCSLock guards the queue.
class CTaskDBManager : public BaseCSLock {
public:
    static constexpr int32_t kVersion = 5;
    static constexpr const wchar_t* kTaskTable = L"taskList";
    static constexpr const wchar_t* kResTable = L"resList";
    static constexpr const wchar_t* kConfigTable = L"config";

    CTaskDBManager();
    ~CTaskDBManager() override;

    // Opens (creating the folder when missing) the data folder's TaskCenter\TaskCenter.db,
    // brings the tables to the current version and starts the worker. False when the
    // database could not be opened (the task centre then runs without stored tasks).
    bool Init();
    // The same with the database file given (a Windows path).
    bool InitAt(const std::wstring& dbPath);

    // Appends the tasks that are not both completed and in their last phase, in _id order.
    bool LoadUnfinishedTasks(std::vector<TaskItem>& tasks);
    // The same tasks in the same order, each handed to onTask as its row is read (the
    // record is the callee's to keep or move): the result is never held whole. False when
    // the query fails; the tasks read before a failure have been handed over.
    bool ForEachUnfinishedTask(const std::function<void(TaskItem& task)>& onTask);
    // Highest _id of the table; 0 when empty, negative, or when the query fails.
    int32_t GetMaxId(const std::wstring& table);

    // Queue a write and wake the worker. False only once the database is closed.
    // A task's delete is final: a write of its row queued after its delete (a copy
    // taken before the removal and queued after it) is dropped, so a removed task never
    // comes back. Task ids are never given twice while a manager lives.
    bool InsertTask(const TaskItem& task);
    bool UpdateTask(const TaskItem& task);
    bool DeleteTask(int32_t taskId);

    bool IsQueueEmpty();
    // Takes the first queued write and carries it out on the calling thread.
    bool ExecNextDML();

    // Waits until every write queued so far is in the database and the worker is idle,
    // at most timeoutMs. True when flushed; false on time-out (or when no worker runs).
    bool Flush(uint32_t timeoutMs);

    // The close road of the program, within timeoutMs in all: writes held after a failure
    // are tried once more, the queue is flushed, the write-ahead log is folded back into
    // the database file and the database is closed, so TaskCenter.db alone holds every
    // written row. True when every write is in the file.
    bool SaveAndClose(uint32_t timeoutMs);
    // Folds the write-ahead log back into the database file and empties it. True when
    // the whole log went in.
    bool FoldLog();
    bool SetJournal(TaskDBJournal journal);

    // A write that fails (a full disk) is held, newest per task, and tried again every
    // retry interval and at SaveAndClose. handler runs once, on the worker, when the
    // first write is held.
    void SetWriteFailureHandler(std::function<void()> handler);
    std::size_t HeldWriteCount();
    static constexpr std::size_t kMaxHeldWrites = 10000;
    static constexpr uint32_t kRetryIntervalMs = 30000;
    void SetRetryIntervalForTest(uint32_t ms);
    // How long the worker gathers writes before it writes them (Flush and a stop cut
    // it short). 0: writes at once.
    static constexpr std::chrono::milliseconds kGather{10};
    void SetGatherForTest(std::chrono::milliseconds gather);

    // Drops what is still queued (each dropped task id is logged), cuts short a write
    // under way, waits for the worker to leave, then closes the database. It never
    // waits for the disk: flush first to keep the writes. Later writes are refused.
    // Called again (or by the destructor): nothing.
    void CloseDatabase();

private:
    friend class TaskDBOperationThread;
    using Queue = std::deque<std::unique_ptr<CTaskDBItem>>;

    bool Enqueue(std::unique_ptr<CTaskDBItem> item);
    // The worker's body; returns once the queue is written and a stop was asked.
    void WorkerLoop(TaskDBOperationThread& worker);
    // Writes a batch in queue order in one transaction. A failing write is logged and
    // skipped; it never undoes the others. Once the database is being closed, the writes
    // not yet done are dropped. Gives whether each write is in the database.
    std::vector<bool> WriteBatch(const Queue& batch);
    bool WriteOrDrop(const CTaskDBItem& item);
    // Under the queue lock: records the outcome of a written batch in the held writes;
    // true when the first write of this manager's life was held just now.
    bool RecordOutcome(Queue& batch, const std::vector<bool>& written);
    bool RetryDue() const;
    void TakeHeld(Queue& into);
    static void LogDropped(const CTaskDBItem& item);
    bool Execute(const CTaskDBItem& item);
    void UpdateDB();
    void DropTaskTables();
    void CreateTaskTable(const wchar_t* table);
    void WaitWorkerReleased();
    // Wakes the worker to look at its stop request.
    void WakeWorker();

    std::mutex m_dbLock;  // guards the database object's lifetime
    std::unique_ptr<DBManagerInterface> m_db;
    std::atomic<bool> m_abandoned{false};  // closing: writes not yet done are dropped

    // Below: guarded by the lock of BaseCSLock.
    std::condition_variable_any m_wake;  // queue not empty, or stop
    std::condition_variable_any m_idle;  // queue empty and worker idle, or worker gone
    Queue m_queue;
    int m_inFlight = 0;         // writes taken off the queue and not yet finished
    bool m_workerIdle = false;  // the worker sleeps until a write comes
    int m_flushers = 0;         // callers waiting in Flush
    std::chrono::milliseconds m_gather{kGather};
    bool m_stop = false;
    bool m_closed = false;
    // Writes that failed, by task id: the newest of each task, with the order it failed in.
    std::map<int32_t, std::pair<uint64_t, std::unique_ptr<CTaskDBItem>>> m_held;
    uint64_t m_heldOrder = 0;
    std::chrono::steady_clock::time_point m_lastRetry;
    std::unordered_set<int32_t> m_deleted;  // task ids whose delete was queued
    std::chrono::milliseconds m_retryInterval{kRetryIntervalMs};
    std::function<void()> m_onWriteFailure;
    bool m_toldFailure = false;
    bool m_workerRunning = false;          // cleared by the worker as the last thing it does here
    const void* m_workerHandle = nullptr;  // our worker, to tell when the thread manager let it go
};
