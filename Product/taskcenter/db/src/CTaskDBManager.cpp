#include "taskcenter/CTaskDBManager.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "SqlText.h"
#include "TaskRow.h"
#include "hesper/CFileOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "taskcenter/CSqlite3DBManager.h"
#include "taskcenter/TaskDBLog.h"

namespace {

using taskdb::FormatSql;

const wchar_t kCreateConfig[] =
    L"CREATE TABLE %s \t\t\t\t\t\t\t   ([_id]\t\t\t\tINTEGER PRIMARY KEY NOT NULL \t\t\t\t\t\t\t   ,[configKey]\t\t\t"
    L"VARCHAR\t\t\t\t\t\t\t\t   ,[configValue]\t\t\tint)";

const wchar_t kCreateTaskTable[] =
    L"CREATE TABLE %s \t\t   ([_id]\t\t\t\t\tINTEGER       PRIMARY KEY NOT NULL \t\t   ,[Name]\t\t\t\t\tVARCHAR\t\t\t"
    L"   ,[Priority]\t\t\t\tint\t\t\t   ,[State]\t\t\t\t\tint\t\t\t   ,[result]\t\t\t\tVARCHAR\t\t\t   ,"
    L"[TaskType]\t\t\t\tint \t\t   ,[FullTaskType]\t\t\tint \t\t   ,[ResType]\t\t\t\tint \t\t   ,"
    L"[Platform]\t\t\t\tint\t\t\t   ,[DeviceType]\t\t\tint\t\t\t   ,[CreateTime]\t\t\tint \t\t   ,"
    L"[CompletedTime]\t\t\tint \t\t   ,[FileSize]\t\t\t\tdecimal\t\t\t   ,[ResID]\t\t\t\t\tVARCHAR\t\t\t   ,"
    L"[URL]\t\t\t\t\tVARCHAR\t\t\t   ,[FileUrl]\t\t\t\tVARCHAR\t\t\t   ,[LocalFilePath]\t\t\tVARCHAR \t\t   ,"
    L"[IconUrl]\t\t\t\tVARCHAR \t\t   ,[PreviewImageFilePath]\tVARCHAR \t\t   ,[Source]\t\t\t\tVARCHAR\t\t\t   ,"
    L"[DeviceID]\t\t\t\tVARCHAR \t\t   ,[DeviceName]\t\t\tVARCHAR \t\t   ,[Progress]\t\t\t\tint\t\t\t   ,"
    L"[Identifier]\t\t\tVARCHAR\t\t\t   ,[Version]\t\t\t\tVARCHAR\t\t\t   ,[FileHash]\t\t\t\tVARCHAR\t\t\t   ,"
    L"[Tag]\t\t\t\t\tVARCHAR\t\t\t   ,[MimeType]\t\t\t\tVARCHAR\t\t\t   ,[SoftCategoryId]\t\tVARCHAR\t\t\t   ,"
    L"[DownLoadMode]\t\t\tint\t\t\t   ,[Summay]\t\t\t\tVARCHAR \t\t   ,[IsPartner]\t\t\t\tint \t\t   ,"
    L"[IsShowErrorIcon]\t\tint \t\t   ,[LocalFolderPath]\t\tVARCHAR)";

bool ApplyJournal(DBManagerInterface& db, TaskDBJournal journal) {
    if (journal == TaskDBJournal::WriteAheadLog) {
        return db.ExecDML(L"PRAGMA journal_mode=WAL;") && db.ExecDML(L"PRAGMA synchronous=NORMAL;");
    }
    return db.ExecDML(L"PRAGMA journal_mode=DELETE;") && db.ExecDML(L"PRAGMA synchronous=OFF;");
}

// A TRUNCATE checkpoint: every frame of the log goes into the file and the log is
// emptied. Its first column is 1 when another connection kept it from finishing.
bool FoldLogOf(DBManagerInterface& db) {
    int32_t busy = 1;
    return db.ExecScalar(L"PRAGMA wal_checkpoint(TRUNCATE);", busy) && busy == 0;
}

int32_t ItemTaskId(const CTaskDBItem& item) { return item.Task ? item.Task->_id : item.TaskId; }

std::wstring TableName(int32_t table) {
    return table == CTaskDBItem::Table_Task ? CTaskDBManager::kTaskTable : CTaskDBManager::kResTable;
}

}  // namespace

// ---------------------------------------------------------------- queued write

CTaskDBItem::CTaskDBItem(int32_t operation, int32_t table) : Operation(operation), Table(table) {}

void CTaskDBItem::SetParam(const TaskItem& task) {
    if (Operation != Op_Insert && Operation != Op_Update) {
        TaskDBLog(TaskDBLog_Error, L"CTaskDBItem::SetParam TaskItem error Operation.");
        return;
    }
    Task = std::make_unique<TaskItem>(task);
}

void CTaskDBItem::SetParam(int32_t taskId) {
    if (Operation != Op_Delete) {
        TaskDBLog(TaskDBLog_Error, L"CTaskDBItem::SetParam TaskID error Operation.");
        return;
    }
    TaskId = taskId;
}

// ---------------------------------------------------------------- worker

TaskDBOperationThread::TaskDBOperationThread(CTaskDBManager* owner) : BaseThread(kName), m_owner(owner) {}

sys::DWORD TaskDBOperationThread::ThreadProc() {
    m_owner->WorkerLoop(*this);
    return 0;  // the owner must not be touched from here on
}

void TaskDBOperationThread::Detach() {
    std::lock_guard lock(m_attachLock);
    m_attached = false;
}

void TaskDBOperationThread::OnExitAsked() {
    // The worker sleeps until work comes, so it must be told. Its manager lives at least
    // until the worker detached, which waits for this call to finish.
    std::lock_guard lock(m_attachLock);
    if (m_attached) m_owner->WakeWorker();
}

// ---------------------------------------------------------------- manager

CTaskDBManager::CTaskDBManager() : m_db(std::make_unique<CSqlite3DBManager>()) {}

CTaskDBManager::~CTaskDBManager() { CloseDatabase(); }

bool CTaskDBManager::Init() {
    const std::wstring folder = CFileOperation::MakeFilePath(CConfig::GetInstance()->GetDataFolder(), L"TaskCenter");
    CFileOperation::MakeLocalDir(folder);
    return InitAt(CFileOperation::MakeFilePath(folder, L"TaskCenter.db"));
}

bool CTaskDBManager::InitAt(const std::wstring& dbPath) {
    bool opened = false;
    {
        std::lock_guard lock(m_dbLock);
        if (!m_db) return false;
        opened = m_db->Open(dbPath);
        if (opened) {
            // Each batch of row writes is one commit. With a write-ahead log a commit
            // appends to one lasting file and syncs only when the log is folded back,
            // instead of creating, syncing and deleting a journal every time: those
            // syncs flush the whole file system's journal and stall every other file
            // operation of the program meanwhile (a download's rename, a new file).
            // A commit still survives a crash of the program; only a power cut may
            // lose the last ones, never the database.
            ApplyJournal(*m_db, TaskDBJournal::WriteAheadLog);
            // A log left beside the file (by a run that ended without closing the
            // database) is folded in now, so the file alone holds every row again.
            FoldLogOf(*m_db);
            UpdateDB();
        }
    }
    auto* worker = new TaskDBOperationThread(this);
    {
        AutoCSLock lock(this);
        if (m_workerRunning || m_closed) {
            delete worker;
            return opened;
        }
        // Set before the start, so a worker that finishes at once clears it after us.
        m_workerRunning = true;
        m_workerHandle = worker;  // only compared, never used: the thread manager owns it
    }
    // Outside our lock: the thread manager asks its workers to stop under its own lock,
    // and our worker's stop request takes ours. Run checks and starts under one lock of
    // the thread manager; when a worker of that name runs already, none starts and
    // nothing writes this manager's queue.
    if (!worker->Run()) {
        AutoCSLock lock(this);
        m_workerRunning = false;
        m_workerHandle = nullptr;
        m_idle.notify_all();
        TaskDBLog(TaskDBLog_Error,
                  L"TaskDBManager: a TaskDBOperationThread runs already; no worker writes this queue.");
    }
    return opened;
}

void CTaskDBManager::UpdateDB() {
    if (!m_db->TableExists(kConfigTable)) {
        m_db->ExecDML(FormatSql(kCreateConfig, {kConfigTable}));
        m_db->ExecDML(FormatSql(L";Insert into [%s] (configKey,configValue)values('dbversion','%d');",
                                {kConfigTable, int64_t{kVersion}}));
    } else {
        int32_t stored = 0;
        if (m_db->ExecScalar(FormatSql(L"Select configValue from %s where configKey='dbversion'", {kConfigTable}),
                             stored) &&
            static_cast<uint32_t>(stored) < static_cast<uint32_t>(kVersion)) {
            TaskDBLog(TaskDBLog_Debug, L"CTaskDBManager UpdateDB. old version:" + std::to_wstring(stored) +
                                           L". current version:" + std::to_wstring(kVersion));
            DropTaskTables();
            m_db->ExecDML(
                FormatSql(L";update [%s] set configKey='dbversion',configValue=%d where configKey='dbversion';",
                          {kConfigTable, int64_t{kVersion}}));
        }
    }
    CreateTaskTable(kTaskTable);
    CreateTaskTable(kResTable);
}

void CTaskDBManager::DropTaskTables() {
    const struct {
        const wchar_t* table;
        const wchar_t* tag;
    } tables[] = {{kTaskTable, L"TASKCENTER_TABLE_TASK"}, {kResTable, L"TASKCENTER_TABLE_RES"}};
    for (const auto& t : tables) {
        if (!m_db->TableExists(t.table)) continue;
        TaskDBLog(TaskDBLog_Debug, std::wstring(L"TaskDBManager dropTable ") + t.tag);
        if (!m_db->DropTable(t.table)) {
            TaskDBLog(TaskDBLog_Error, std::wstring(L"TaskDBManager dropTable ") + t.tag + L" faild when  UpdateDB.");
        }
    }
}

void CTaskDBManager::CreateTaskTable(const wchar_t* table) {
    if (!m_db->TableExists(table)) m_db->ExecDML(FormatSql(kCreateTaskTable, {std::wstring(table)}));
}

namespace {

const wchar_t* const kUnfinishedQuery =
    L";select * from %s where TaskType<>FullTaskType or State<>%d order by _id asc;";

// The readers of the columns a query gives, found once per query.
std::vector<std::pair<int32_t, taskdb::ColumnReader>> ColumnReaders(DBTableData& table) {
    std::vector<std::pair<int32_t, taskdb::ColumnReader>> readers;
    for (int32_t field = 0; field < table.NumFields(); ++field) {
        if (auto reader = taskdb::FindColumnReader(table.FieldName(field, nullptr)))
            readers.emplace_back(field, reader);
    }
    return readers;
}

// A task record from the table's current row.
TaskItem ReadTask(DBManagerInterface& db, DBTableData& table,
                  const std::vector<std::pair<int32_t, taskdb::ColumnReader>>& readers) {
    TaskItem task(L"", 0, 0, 0, eTaskState_Waiting);
    for (const auto& [field, reader] : readers) reader(db, table, field, task);
    return task;
}

}  // namespace

bool CTaskDBManager::LoadUnfinishedTasks(std::vector<TaskItem>& tasks) {
    std::lock_guard lock(m_dbLock);
    if (!m_db) return false;
    DBTableData* table = m_db->GetTable(FormatSql(kUnfinishedQuery, {kTaskTable, int64_t{eTaskState_Completed}}));
    if (!table) return false;
    const auto readers = ColumnReaders(*table);
    const int32_t rows = table->NumRows();
    tasks.reserve(tasks.size() + static_cast<std::size_t>(rows));
    for (int32_t row = 0; row < rows; ++row) {
        table->SetRow(row);
        tasks.push_back(ReadTask(*m_db, *table, readers));
    }
    m_db->FreeTable(table);
    return true;
}

bool CTaskDBManager::ForEachUnfinishedTask(const std::function<void(TaskItem& task)>& onTask) {
    std::lock_guard lock(m_dbLock);
    if (!m_db) return false;
    std::vector<std::pair<int32_t, taskdb::ColumnReader>> readers;
    bool haveReaders = false;
    return m_db->ForEachRow(FormatSql(kUnfinishedQuery, {kTaskTable, int64_t{eTaskState_Completed}}),
                            [&](DBTableData& row) {
                                if (!haveReaders) {
                                    readers = ColumnReaders(row);
                                    haveReaders = true;
                                }
                                TaskItem task = ReadTask(*m_db, row, readers);
                                onTask(task);
                            });
}

int32_t CTaskDBManager::GetMaxId(const std::wstring& table) {
    std::lock_guard lock(m_dbLock);
    if (!m_db) return 0;
    DBTableData* result = m_db->GetTable(FormatSql(L"select max(_id) from %s", {table}));
    if (!result) return 0;
    int32_t id = 0;
    if (result->NumRows() > 0 && result->NumFields() > 0 && result->SetRow(0)) {
        id = result->GetInt(0, 0, nullptr, nullptr, nullptr);
    }
    m_db->FreeTable(result);
    return id < 0 ? 0 : id;
}

bool CTaskDBManager::Enqueue(std::unique_ptr<CTaskDBItem> item) {
    {
        AutoCSLock lock(this);
        if (m_closed) {
            TaskDBLog(TaskDBLog_Error, L"TaskDBManager write refused: the database is closed.");
            return false;
        }
        // Under the queue's lock, so a write and a delete of one task are marked and
        // queued in one order.
        if (item->Table == CTaskDBItem::Table_Task) {
            const int32_t id = ItemTaskId(*item);
            if (item->Operation == CTaskDBItem::Op_Delete) {
                m_deleted.insert(id);
            } else if (m_deleted.count(id) != 0) {
                return true;  // the task was removed: its row stays deleted
            }
        }
        m_queue.push_back(std::move(item));
        // A worker that is writing or gathering takes this write with the others.
        if (!m_workerIdle) return true;
    }
    m_wake.notify_one();
    return true;
}

bool CTaskDBManager::InsertTask(const TaskItem& task) {
    auto item = std::make_unique<CTaskDBItem>(CTaskDBItem::Op_Insert, CTaskDBItem::Table_Task);
    item->SetParam(task);
    return Enqueue(std::move(item));
}

bool CTaskDBManager::UpdateTask(const TaskItem& task) {
    auto item = std::make_unique<CTaskDBItem>(CTaskDBItem::Op_Update, CTaskDBItem::Table_Task);
    item->SetParam(task);
    return Enqueue(std::move(item));
}

bool CTaskDBManager::DeleteTask(int32_t taskId) {
    auto item = std::make_unique<CTaskDBItem>(CTaskDBItem::Op_Delete, CTaskDBItem::Table_Task);
    item->SetParam(taskId);
    return Enqueue(std::move(item));
}

bool CTaskDBManager::IsQueueEmpty() {
    AutoCSLock lock(this);
    return m_queue.empty();
}

bool CTaskDBManager::ExecNextDML() {
    std::unique_ptr<CTaskDBItem> item;
    {
        AutoCSLock lock(this);
        if (m_queue.empty()) return false;
        item = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_inFlight;
    }
    bool ok = false;
    {
        std::lock_guard lock(m_dbLock);
        ok = m_db && Execute(*item);
    }
    std::function<void()> handler;
    {
        AutoCSLock lock(this);
        Queue one;
        one.push_back(std::move(item));
        if (RecordOutcome(one, {ok})) handler = m_onWriteFailure;
        --m_inFlight;
    }
    if (handler) handler();
    m_idle.notify_all();
    return ok;
}

bool CTaskDBManager::Execute(const CTaskDBItem& item) {
    if (item.Table != CTaskDBItem::Table_Task && item.Table != CTaskDBItem::Table_Res) {
        TaskDBLog(TaskDBLog_Error, L"TaskDBManager ExecNextDML Unknow table.");
        return false;
    }
    switch (item.Operation) {
        case CTaskDBItem::Op_Insert:
        case CTaskDBItem::Op_Update:
            return item.Task && taskdb::WriteRow(*m_db, TableName(item.Table), *item.Task);
        case CTaskDBItem::Op_Delete:
            // A kept statement with the id bound: removals come in bursts of thousands.
            return m_db->ExecBound(L"Delete from " + TableName(item.Table) + L" where _id=?", {int64_t{item.TaskId}});
        default:
            TaskDBLog(TaskDBLog_Error, L"TaskDBManager ExecNextDML Unknow Operation.");
            return false;
    }
}

bool CTaskDBManager::WriteOrDrop(const CTaskDBItem& item) {
    if (!m_abandoned && Execute(item)) return true;
    if (m_abandoned) LogDropped(item);
    return false;
}

void CTaskDBManager::LogDropped(const CTaskDBItem& item) {
    TaskDBLog(TaskDBLog_Error,
              L"TaskDBManager CloseDatabase dropped a queued write of task id:" + std::to_wstring(ItemTaskId(item)));
}

namespace {

// The writes of a batch that a later write of the same row in the batch makes void:
// every write replaces or deletes its whole row, so of one row only the last write of
// the batch decides what is stored. A download's writes (its start, its end, its
// removal) often come in one batch and become one statement.
std::vector<bool> Superseded(const std::deque<std::unique_ptr<CTaskDBItem>>& batch) {
    std::vector<bool> superseded(batch.size(), false);
    std::set<std::pair<int32_t, int32_t>> laterRows;
    for (std::size_t i = batch.size(); i-- > 0;) {
        const CTaskDBItem& item = *batch[i];
        const bool wholeRow =
            (item.Table == CTaskDBItem::Table_Task || item.Table == CTaskDBItem::Table_Res) &&
            (item.Operation == CTaskDBItem::Op_Delete ||
             ((item.Operation == CTaskDBItem::Op_Insert || item.Operation == CTaskDBItem::Op_Update) && item.Task));
        if (wholeRow) superseded[i] = !laterRows.insert({item.Table, ItemTaskId(item)}).second;
    }
    return superseded;
}

}  // namespace

std::vector<bool> CTaskDBManager::WriteBatch(const Queue& batch) {
    std::vector<bool> written(batch.size(), false);
    std::lock_guard lock(m_dbLock);
    if (!m_db || batch.empty()) return written;
    if (batch.size() == 1) {
        written[0] = WriteOrDrop(*batch.front());
        return written;
    }
    // A superseded write counts as written: the row's later write stands for it, also
    // when that one fails and is held.
    const std::vector<bool> superseded = Superseded(batch);
    const bool inTransaction = m_db->ExecDML(L"BEGIN");
    for (std::size_t i = 0; i < batch.size(); ++i) written[i] = superseded[i] || WriteOrDrop(*batch[i]);
    if (inTransaction && !m_db->ExecDML(L"COMMIT")) {
        // Some failures (a full disk at the commit) make SQLite give up the whole
        // transaction. Every write replaces or deletes a whole row, so writing the batch
        // again in order, each write on its own, gives exactly the intended rows; what
        // fails then is held for a later try.
        m_db->ExecDML(L"ROLLBACK");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (written[i] && !superseded[i]) written[i] = WriteOrDrop(*batch[i]);
        }
    }
    return written;
}

bool CTaskDBManager::RecordOutcome(Queue& batch, const std::vector<bool>& written) {
    // In queue order, so a newer write of a task always replaces an older one: the newest
    // row wins, and a delete stays after the writes before it. A write that went in
    // supersedes whatever of its task was held.
    bool heldNow = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!batch[i]) continue;
        const int32_t id = ItemTaskId(*batch[i]);
        if (written[i] || m_abandoned) {
            m_held.erase(id);
            continue;
        }
        m_held[id] = {++m_heldOrder, std::move(batch[i])};
        heldNow = true;
    }
    if (!heldNow) return false;
    m_lastRetry = std::chrono::steady_clock::now();
    while (m_held.size() > kMaxHeldWrites) {
        auto oldest = m_held.begin();
        for (auto it = m_held.begin(); it != m_held.end(); ++it) {
            if (it->second.first < oldest->second.first) oldest = it;
        }
        TaskDBLog(TaskDBLog_Error,
                  L"TaskDBManager too many writes held, dropped task id:" + std::to_wstring(oldest->first));
        m_held.erase(oldest);
    }
    TaskDBLog(TaskDBLog_Error, L"TaskDBManager writes held for a later try: " + std::to_wstring(m_held.size()));
    const bool first = !m_toldFailure;
    m_toldFailure = true;
    return first;
}

bool CTaskDBManager::RetryDue() const {
    return !m_held.empty() && std::chrono::steady_clock::now() - m_lastRetry >= m_retryInterval;
}

void CTaskDBManager::TakeHeld(Queue& into) {
    std::vector<std::pair<uint64_t, std::unique_ptr<CTaskDBItem>>> held;
    held.reserve(m_held.size());
    for (auto& [id, entry] : m_held) held.push_back(std::move(entry));
    m_held.clear();
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Before the writes queued since: those are newer.
    for (auto it = held.rbegin(); it != held.rend(); ++it) into.push_front(std::move(it->second));
    m_lastRetry = std::chrono::steady_clock::now();
}

void CTaskDBManager::SetWriteFailureHandler(std::function<void()> handler) {
    AutoCSLock lock(this);
    m_onWriteFailure = std::move(handler);
}

std::size_t CTaskDBManager::HeldWriteCount() {
    AutoCSLock lock(this);
    return m_held.size();
}

void CTaskDBManager::SetGatherForTest(std::chrono::milliseconds gather) {
    AutoCSLock lock(this);
    m_gather = gather;
}

void CTaskDBManager::SetRetryIntervalForTest(uint32_t ms) {
    {
        AutoCSLock lock(this);
        m_retryInterval = std::chrono::milliseconds(ms);
    }
    m_wake.notify_all();  // a worker sleeping until the old time looks again
}

void CTaskDBManager::WakeWorker() {
    // Through the lock, so a worker between its look at the stop request and its wait
    // cannot miss the wake.
    { AutoCSLock lock(this); }
    m_wake.notify_all();
}

void CTaskDBManager::WorkerLoop(TaskDBOperationThread& worker) {
    for (;;) {
        Queue batch;
        {
            std::unique_lock<BaseCSLock> lock(*this);
            // Sleeps until work comes, a stop is asked (here or through the thread
            // manager at program shutdown) or held writes are due again: an idle
            // program does not wake for nothing.
            while (m_queue.empty() && !m_stop && !worker.CheckExit() && !RetryDue()) {
                m_workerIdle = true;
                if (m_held.empty()) {
                    m_wake.wait(lock);
                } else {
                    m_wake.wait_until(lock, m_lastRetry + m_retryInterval);
                }
                m_workerIdle = false;
            }
            // The writes of one event come one after another (a download's start, its
            // end, the next download's start): gathered for a moment they go in as one
            // transaction, with one commit, one round of file locks and one set of log
            // frames, instead of one of each per write. A flush or a stop does not wait.
            if (!m_queue.empty() && m_gather.count() > 0) {
                m_wake.wait_for(lock, m_gather, [&] { return m_stop || m_flushers > 0 || worker.CheckExit(); });
            }
            if (RetryDue() && !m_stop) TakeHeld(m_queue);
            if (m_queue.empty()) break;  // asked to stop, and everything is written
            batch.swap(m_queue);
            ++m_inFlight;
        }
        const std::vector<bool> written = WriteBatch(batch);
        std::function<void()> handler;
        {
            AutoCSLock lock(this);
            if (RecordOutcome(batch, written)) handler = m_onWriteFailure;
            --m_inFlight;
            m_idle.notify_all();
        }
        if (handler) handler();
    }
    // Detached before the manager may go: a stop asked later finds no manager to wake.
    worker.Detach();
    AutoCSLock lock(this);
    m_workerRunning = false;
    m_idle.notify_all();  // under the lock: the manager cannot be gone yet
}

bool CTaskDBManager::Flush(uint32_t timeoutMs) {
    std::unique_lock<BaseCSLock> lock(*this);
    auto written = [&] { return m_queue.empty() && m_inFlight == 0; };
    if (!m_workerRunning) return written();
    // The worker writes at once instead of gathering more.
    ++m_flushers;
    m_wake.notify_all();
    m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return written() || !m_workerRunning; });
    --m_flushers;
    return written();
}

void CTaskDBManager::WaitWorkerReleased() {
    // The thread manager lists the worker until its body has returned, a moment after
    // it stopped using us. A manager made right after this one could not start its own
    // worker under the same name in that moment, so wait for it (briefly: it only has
    // to return).
    const void* handle = std::exchange(m_workerHandle, nullptr);
    if (!handle) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Singleton::GetThreadManager()->GetThread(TaskDBOperationThread::kName) == handle &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CTaskDBManager::FoldLog() {
    std::lock_guard lock(m_dbLock);
    return m_db && FoldLogOf(*m_db);
}

bool CTaskDBManager::SetJournal(TaskDBJournal journal) {
    std::lock_guard lock(m_dbLock);
    return m_db && ApplyJournal(*m_db, journal);
}

bool CTaskDBManager::SaveAndClose(uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    {
        AutoCSLock lock(this);
        if (m_closed) return false;
        TakeHeld(m_queue);
    }
    m_wake.notify_all();
    bool saved = Flush(timeoutMs);
    if (!saved) TaskDBLog(TaskDBLog_Error, L"TaskDBManager SaveAndClose: queue not written in time.");
    // The log holds at most the automatic checkpoint's worth of pages, so folding it
    // back is short; it is left out only when the flush used up the whole time.
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent < std::chrono::milliseconds(timeoutMs)) {
        if (!FoldLog()) {
            saved = false;
            TaskDBLog(TaskDBLog_Error, L"TaskDBManager SaveAndClose: the log was not folded back.");
        }
    }
    saved = saved && HeldWriteCount() == 0;
    CloseDatabase();
    return saved;
}

void CTaskDBManager::CloseDatabase() {
    // Closing never waits for the disk: what the release's bounded flush did not write
    // is given up, each dropped write logged with its task id.
    Queue dropped;
    {
        std::unique_lock<BaseCSLock> lock(*this);
        if (m_closed) return;
        m_closed = true;
        m_stop = true;
        m_abandoned = true;
        dropped.swap(m_queue);
        for (auto& [id, entry] : m_held) dropped.push_back(std::move(entry.second));
        m_held.clear();
        m_wake.notify_all();
    }
    for (const auto& item : dropped) LogDropped(*item);
    // A write under way (perhaps waiting for another process's lock on the file) is cut
    // short; the rest of the worker's batch is dropped. m_db is reset only below.
    if (m_db) m_db->Interrupt();
    {
        // The connection is never closed under the worker: it leaves at once now.
        std::unique_lock<BaseCSLock> lock(*this);
        m_idle.wait(lock, [&] { return !m_workerRunning; });
    }
    WaitWorkerReleased();
    std::lock_guard lock(m_dbLock);
    if (m_db) {
        m_db->Close();
        m_db.reset();
    }
}
