/*
 * Keeps the task center's running list, mirrors each task change into that list, the task database
 * and messages to the user interface, and keeps a running total of downloaded bytes in an ini
 * file. Init must run first: it starts the notification worker, seeds the task id counter from the
 * database, restores unfinished rows into the list and then announces the whole list and the
 * total. Task operations change the list first, then post UI messages and write rows outside the
 * list's lock. TotSizeSaver writes the total on its own thread. Release writes tasks back once,
 * and the destructor stops the saver and the notifier before freeing the list.
 */
#include "taskcenter/TaskCenterDataListPartial.h"

#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <optional>
#include <thread>

#include "hesper/CFileOperation.h"
#include "marrix/BaseOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "ovlin/UACManager.h"
#include "sys/file.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/DefaultResourceFolder.h"
#include "taskcenter/DeviceTexts.h"
#include "taskcenter/TaskNotices.h"

namespace {

// Holds the last id handed out. Init seeds it to the highest stored id plus one, so with a highest
// stored id of 40 the counter is 41 and the first new task gets 42.
std::atomic<int32_t> g_taskIdCounter{0};

// Guards the test hook run before each total write. Run copies the hook out under this lock and
// calls the copy without it, so a slow hook never holds up SetTotSizeWriteHookForTest.
std::mutex g_totHookLock;
std::function<void()>& TotWriteHook() {
    static std::function<void()> hook;
    return hook;
}

#ifdef CORVALO_TEST_SEAMS
std::mutex g_storeHookLock;
std::function<void(int32_t)>& StoreCopyHook() {
    static std::function<void(int32_t)> hook;
    return hook;
}
// Runs the test hook between StoreTask's copy of a task and its database write, so a test can
// remove the task inside that window.
void AfterStoreCopy(int32_t taskId) {
    std::function<void(int32_t)> hook;
    {
        std::lock_guard<std::mutex> hold(g_storeHookLock);
        hook = StoreCopyHook();
    }
    if (hook) {
        hook(taskId);
    }
}
#else
// Without the test seams the call compiles away.
inline void AfterStoreCopy(int32_t) {}
#endif

// The stored total: decimal text of a 64-bit count. Older files hold the low 32 bits
// as a signed number; both read the same way, and a negative or unreadable text is 0.
int64_t ParseTotal(const std::wstring& text) {
    // A missing key comes back as empty text and counts as 0.
    if (text.empty()) {
        return 0;
    }
    wchar_t* end = nullptr;
    // Cleared first so the ERANGE check below reflects only this conversion.
    errno = 0;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    // No digits, an out-of-range value or a negative value gives 0. Text after the digits is not
    // checked, so "123x" reads as 123.
    if (end == text.c_str() || errno == ERANGE || value < 0) {
        return 0;
    }
    return static_cast<int64_t>(value);
}

}  // namespace

// fetch_add returns the previous value, so each caller, on any thread, gets a distinct id one past
// it.
int32_t NextTaskId() { return g_taskIdCounter.fetch_add(1) + 1; }

void SetTaskIdCounter(int32_t value) { g_taskIdCounter = value; }

int32_t GetTaskIdCounter() { return g_taskIdCounter.load(); }

// Writes the download total to "TaskCenter.ini" on a thread of its own. Rewriting the
// file (a new file renamed over the old one) took the user-interface thread longer
// than the rest of a finished download's handling; totals that arrive while one is
// being written are written once, the newest, so the file never goes back to an older
// total. Writes are at least kInterval apart, so a run of small downloads rewrites the
// file once, not once per download; a flush (the program's close) or a stop writes at
// once.
class TaskCenterDataListPartial::TotSizeSaver {
public:
    // No thread exists until the first Save.
    explicit TotSizeSaver(TaskCenterDataListPartial* owner) : m_owner(owner) {}
    ~TotSizeSaver() { Stop(); }
    TotSizeSaver(const TotSizeSaver&) = delete;
    TotSizeSaver& operator=(const TotSizeSaver&) = delete;

    // Only the newest pending total is kept: if 100 and then 250 arrive while a write runs, the
    // next write is 250 alone. After Stop, totals are dropped.
    void Save(int64_t total) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stop) {
            return;
        }
        m_pending = total;
        // Started under m_lock, so at most one writer thread is ever created.
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
        // Wakes Run if it is waiting for work. During the interval wait, Run's predicate ignores
        // new totals, so it keeps waiting.
        m_wake.notify_all();
    }
    // Raising m_flushers ends Run's interval wait early. The call then blocks until nothing is
    // pending and no write is in progress; if nothing was ever saved, it returns at once.
    void Flush() {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_flushers;
        m_wake.notify_all();
        m_idle.wait(hold, [this] { return !m_pending && !m_writing; });
        --m_flushers;
    }
    // Same as Flush but bounded; returns false when the time runs out with a total still pending
    // or being written.
    bool Flush(uint32_t timeoutMs) {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_flushers;
        m_wake.notify_all();
        const bool written =
            m_idle.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return !m_pending && !m_writing; });
        --m_flushers;
        return written;
    }
    // Writes what is pending and ends the thread; later totals are not taken.
    void Stop() {
        {
            // Setting the flag under the lock means a Save that takes the lock afterwards sees it
            // and returns.
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
            m_wake.notify_all();
        }
        // Joined outside the lock because Run needs m_lock to finish its last write and to see
        // m_stop.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    // Holds m_lock throughout except while the file is written.
    void Run() {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            // With stop set and nothing pending, the thread ends here. Stop with a total pending
            // still goes on to write it.
            m_wake.wait(hold, [this] { return m_pending || m_stop; });
            if (!m_pending) {
                return;
            }
            // Throttles writes to one per kInterval after the previous one, unless stop or a
            // waiting flusher ends the wait. m_lastWrite starts at the clock's epoch, so the first
            // write is not delayed. Totals saved during this wait replace m_pending before it is
            // read below.
            m_wake.wait_until(hold, m_lastWrite + kInterval, [this] { return m_stop || m_flushers > 0; });
            const int64_t total = *m_pending;
            m_pending.reset();
            // Set before unlocking so Flush cannot see the saver as idle while the file is being
            // rewritten.
            m_writing = true;
            // Released so Save can post newer totals while the slow write runs.
            hold.unlock();
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> hookHold(g_totHookLock);
                hook = TotWriteHook();
            }
            if (hook) {
                hook();
            }
            // Writes without m_totLock, so the user interface thread is never blocked on the file.
            m_owner->WriteTotSize(total);
            hold.lock();
            // Stamped after the write ends, so the interval is measured from its end.
            m_lastWrite = std::chrono::steady_clock::now();
            m_writing = false;
            // Wakes Flush callers to recheck for a pending total or a write in progress.
            m_idle.notify_all();
        }
    }

    TaskCenterDataListPartial* m_owner;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    static constexpr std::chrono::seconds kInterval{1};

    // Newest total not yet written; empty when there is nothing to write.
    std::optional<int64_t> m_pending;
    bool m_writing = false;
    bool m_stop = false;
    // Counts callers blocked in either Flush overload.
    int m_flushers = 0;  // callers waiting in Flush
    std::chrono::steady_clock::time_point m_lastWrite;
    std::thread m_thread;
};

TaskCenterDataListPartial::TaskCenterDataListPartial(CTaskDBManager* db)
    : m_list(std::make_unique<RunningTaskList>()), m_totSaver(std::make_unique<TotSizeSaver>(this)), m_db(db) {
    SetAvailable(true);
}

// The saver goes first: its destructor calls Stop, which writes any pending total through this
// object before the object is torn down.
TaskCenterDataListPartial::~TaskCenterDataListPartial() {
    SetAvailable(false);
    m_totSaver.reset();
    // Marks the list as releasing; callers such as the controller's AddTaskItem path report
    // eTaskResult_ListReleasing from this state.
    m_list->SetListState(ListState_Releasing);
    // The notification worker reads the list: stop it before the list goes.
    std::unique_ptr<TaskNotifyUIHelper> notify;
    {
        std::lock_guard<std::mutex> hold(m_notifyLock);
        // Taken out under the lock and destroyed outside it, so m_notifyLock is not held while the
        // worker stops, and later Queue calls see no notifier and skip.
        notify = std::move(m_notify);
    }
    notify.reset();
    m_list.reset();
}

// ---------------------------------------------------------------------------------
// Start and release

void TaskCenterDataListPartial::RestoreRecord(TaskItem& task) {
    // A restored row was not created in this run. Tasks that were started or running when the
    // program ended go back to Waiting at 0 progress, because nothing is running them now.
    task.CreatedThisRun = false;
    if (task.State == eTaskState_Started || task.State == eTaskState_Running) {
        task.Progress = 0;
        task.State = eTaskState_Waiting;
    }
    if (task.TaskType != eTaskType_Download) {
        task.SubCode = eTaskSubCode_Queued;
    }
    // Assistant installer rows post a completion message to the user interface. Install rows also
    // get a fresh request id and become Paused if their file is still on disk, or Failed with a
    // missing-file result if it is not.
    if (task.ResType == eResType_AssistantInstaller) {
        InstallV5Thread::GetInstance();
        ResponseDownloadOtherCompleteMsg msg;
        msg.result = ResponseDownloadOtherCompleteMsg::kResultReady;
        if (task.TaskType == eTaskType_Install) {
            // The thread manager's GUID is narrowed to 32 bits to fit the request id.
            task.RequestId = static_cast<int32_t>(Singleton::GetThreadManager()->GetGUID());
            if (CFileOperation::IsFileExist(task.LocalFilePath)) {
                task.State = eTaskState_Paused;
            } else {
                task.State = eTaskState_Failed;
                msg.result = ResponseDownloadOtherCompleteMsg::kResultFileMissing;
                msg.resultString = L"本地文件不存在，请重新下载";
            }
        }
        msg.requestId = task.RequestId;
        msg.url = task.URL;
        msg.localFilePath = task.LocalFilePath;
        // The message carries the record as changed above.
        msg.taskItem = task;
        msg.PostToUI();
    }
    // A row stored bound to an Android phone but without its platform (as earlier
    // builds stored the companion installer's task) would be hidden while that phone
    // is shown.
    RestoreAndroidPlatform(task);
    RequestTaskPreview(task);
}

// Safe to call with a notifier already in place: it is reused and started again. The notifier
// starts before loading so the whole-list notice queued at the end has a worker.
void TaskCenterDataListPartial::Init() {
    {
        std::lock_guard<std::mutex> hold(m_notifyLock);
        if (!m_notify) {
            m_notify = std::make_unique<TaskNotifyUIHelper>(m_list.get(), m_batchLock);
        }
        m_notify->Start();
    }
    {
        // Ids must not collide with a row in either table, so the counter is seeded from the
        // larger of the two maxima.
        int32_t maxId = 0;
        if (m_db != nullptr) {
            maxId = std::max(m_db->GetMaxId(CTaskDBManager::kTaskTable), m_db->GetMaxId(CTaskDBManager::kResTable));
        }
        SetTaskIdCounter(maxId + 1);
        // Each stored task is restored and packed into the list as its row is read: the
        // unfinished tasks are never all held as rows or as full records at once.
        m_list->BeginLoad();
        // With no database, BeginLoad and EndLoad still bracket an empty load. A read failure is
        // only logged, and the tasks appended so far stay.
        if (m_db != nullptr && !m_db->ForEachUnfinishedTask([this](TaskItem& task) {
                RestoreRecord(task);
                m_list->AppendLoaded(task);
            })) {
            LogHelper::GetInstance()->WriteError(
                L"TaskCenterDataListPartial::Init: the stored tasks could not be read.");
        }
        // Runs even after a failed read, so the list leaves the loading state with whatever rows
        // were read.
        m_list->EndLoad();
    }
    // The total is loaded before it is posted on the next lines.
    LoadTotSize();
    QueueWholeList();
    PostDownloadTotSize();
}

void TaskCenterDataListPartial::Release() {
    // The exchange lets only the first call proceed, even if two threads call Release at once.
    if (m_released.exchange(true)) {
        return;
    }
    // The saver thread is joined first so that its write cannot run at the same time as the
    // synchronous write below. Totals saved after this are not written by the saver.
    m_totSaver->Stop();
    SaveTotSize();
    std::vector<TaskItem> tasks;
    int32_t status = 1;
    // A nonzero status ends Release here, leaving the database and the notifier as they are.
    m_list->Snapshot(tasks, status);
    if (status != 0) {
        return;
    }
    if (m_db != nullptr) {
        for (const TaskItem& task : tasks) {
            // Only tasks flagged SaveToDB are written back.
            if (task.SaveToDB) {
                m_db->UpdateTask(task);
            }
        }
        // Flush also waits for the writes the worker has taken off the queue: what is
        // not written when the database closes is dropped.
        if (!m_db->Flush(5000)) {
            // The task center still releases the notifier after a timed-out flush.
            LogHelper::GetInstance()->WriteDebug(L" TaskCenterDataListPartial::Release() time out.");
        }
    }
    std::lock_guard<std::mutex> hold(m_notifyLock);
    if (m_notify) {
        // Bounded to 5000 ms. The notifier object itself stays until the destructor.
        m_notify->Release(5000);
    }
}

// Creates the folder on every call, so a write still works if the folder was removed while the
// program ran.
std::wstring TaskCenterDataListPartial::IniPath() {
    const std::wstring folder = CConfig::GetInstance()->GetTaskCenterIniFolder();
    if (!CFileOperation::IsDirExist(folder)) {
        CFileOperation::MakeLocalDir(folder);
    }
    return CFileOperation::MakeFilePath(folder, kIniName);
}

// Leftover temporaries are removed before the value is read, and m_totLock keeps AddDownloadedSize
// from changing the total during the load.
void TaskCenterDataListPartial::LoadTotSize() {
    std::lock_guard<std::mutex> hold(m_totLock);
    const std::wstring path = IniPath();
    RemoveStaleIniTemporaries(path);
    m_totDownloadSize = ParseTotal(CFileOperation::GetIniFileValue(path, kIniSection, kIniKey));
}

void TaskCenterDataListPartial::RemoveStaleIniTemporaries(const std::wstring& iniPath) {
    // The file is rewritten through a temporary ".TaskCenter.ini.XXXXXX" beside it; a
    // process ended during a write leaves one. Nothing writes the file before this.
    const std::wstring folder = CFileOperation::GetFileDir(iniPath);
    const std::wstring prefix = std::wstring(L".") + kIniName + L".";
    for (const sys::FindData& found : sys::FindFiles(CFileOperation::MakeFilePath(folder, prefix + L"*"))) {
        // Only names exactly six characters longer than the prefix are deleted, and directories
        // are skipped: the prefix followed by "a1B2c3" goes, the prefix followed by "bak" stays.
        if (found.name.size() != prefix.size() + 6 || (found.attributes & sys::FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        sys::DeleteFile(CFileOperation::MakeFilePath(folder, found.name));
    }
}

// Writes synchronously on the caller's thread. The lock keeps the total from changing while it is
// written.
void TaskCenterDataListPartial::SaveTotSize() {
    std::lock_guard<std::mutex> hold(m_totLock);
    WriteTotSize(m_totDownloadSize);
}

// Called from the saver thread without m_totLock, and from SaveTotSize with it.
void TaskCenterDataListPartial::WriteTotSize(int64_t total) {
    CFileOperation::SetIniFileValue(IniPath(), kIniSection, kIniKey, std::to_wstring(total));
}

// Blocks until any pending total has been written; with no saver thread ever started it returns at
// once.
void TaskCenterDataListPartial::FlushDownloadTotSize() { m_totSaver->Flush(); }

bool TaskCenterDataListPartial::FlushDownloadTotSize(uint32_t timeoutMs) { return m_totSaver->Flush(timeoutMs); }

// The hook runs on the saver thread just before each write, so a test can hold a write open.
void TaskCenterDataListPartial::SetTotSizeWriteHookForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(g_totHookLock);
    TotWriteHook() = std::move(hook);
}

#ifdef CORVALO_TEST_SEAMS
void TaskCenterDataListPartial::SetAfterStoreCopyHookForTest(std::function<void(int32_t taskId)> hook) {
    std::lock_guard<std::mutex> hold(g_storeHookLock);
    StoreCopyHook() = std::move(hook);
}
#endif

int64_t TaskCenterDataListPartial::GetDownloadTotSize() {
    std::lock_guard<std::mutex> hold(m_totLock);
    return m_totDownloadSize;
}

// ---------------------------------------------------------------------------------
// Notifications

void TaskCenterDataListPartial::QueueWholeList() {
    // Every Queue and Post helper builds its item only while a notifier exists; after the
    // destructor has taken it out, calls do nothing.
    std::lock_guard<std::mutex> hold(m_notifyLock);
    if (m_notify) {
        m_notify->Add(new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_WholeList));
    }
}

void TaskCenterDataListPartial::QueueOneTask(const TaskItem& task) {
    std::lock_guard<std::mutex> hold(m_notifyLock);
    if (m_notify) {
        auto* item = new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_OneTask);
        item->SetParam(task);
        m_notify->Add(item);
    }
}

// Posted even when nothing was removed, with the removed flag telling the user interface which
// case it got.
void TaskCenterDataListPartial::PostTaskRemoved(bool removed, int32_t taskId, int32_t resType, int32_t state) {
    std::lock_guard<std::mutex> hold(m_notifyLock);
    if (m_notify) {
        auto* item = new CTaskNotifyUIItem(CTaskNotifyUIItem::Kind_Removed);
        item->SetParam(removed, taskId, resType, state);
        m_notify->Add(item);
    }
}

// The local path is carried in stateText and the error-icon flag in isShowResult.
void TaskCenterDataListPartial::PostTaskStatus(int32_t taskId, int32_t state, int32_t taskType, int32_t subCode,
                                               int32_t resultCode, bool errorIcon, const std::wstring& localPath,
                                               const std::wstring& text) {
    ResponseTaskStatusChangedMsg msg;
    msg.taskId = taskId;
    msg.state = state;
    msg.subCode = subCode;
    msg.taskType = taskType;
    msg.resultCode = resultCode;
    msg.isShowResult = errorIcon;
    msg.resultString = text;
    msg.stateText = localPath;
    msg.PostToUI();
}

// For a task no longer in the list, resType, state and taskType keep the message's own defaults.
void TaskCenterDataListPartial::PostTaskProgress(int32_t taskId, int32_t progress, int64_t totalSize, int64_t doneSize,
                                                 double speed) {
    ResponseTaskProgressChangedMsg msg;
    msg.taskId = taskId;
    TaskItem copy;
    if (m_list->CopyById(taskId, copy)) {
        msg.resType = copy.ResType;
        msg.state = copy.State;
        msg.taskType = copy.TaskType;
    }
    msg.progress = progress;
    msg.speed = speed;
    msg.totalSize = totalSize;
    msg.doneSize = doneSize;
    msg.PostToUI();
}

void TaskCenterDataListPartial::PostDownloadTotSize() {
    ResponseDownloadTotSizeMsg msg;
    msg.totalDownloadSize = GetDownloadTotSize();
    msg.PostToUI();
}

// The copy is taken from the list, and the database is written outside the list's lock. Nothing is
// written with no database, for an unknown task, or when SaveToDB is off.
void TaskCenterDataListPartial::StoreTask(int32_t taskId) {
    TaskItem copy;
    if (m_db == nullptr || !m_list->CopyById(taskId, copy) || !copy.SaveToDB) {
        return;
    }
    // The task may be removed from here on; the database drops a row written after
    // the task's delete.
    AfterStoreCopy(taskId);
    m_db->UpdateTask(copy);
}

// ---------------------------------------------------------------------------------
// Task operations

int32_t TaskCenterDataListPartial::AddTaskItem(TaskItem task) {
    // The id is drawn before Add, so a failed Add still uses up one id.
    task._id = NextTaskId();
    // 0 means failure; the controller maps it to list-not-loaded or list-releasing from the list
    // state.
    if (!m_list->Add(task)) {
        return 0;
    }
    QueueOneTask(task);
    if (task.SaveToDB && m_db != nullptr) {
        m_db->InsertTask(task);
    }
    RequestTaskPreview(task);
    // An installed app with no icon URL and no preview image asks for its icon from the local
    // file; the answer arrives as ResponseLoadLocalAppIconMsg below.
    if (task.ResType == eResType_App && task.TaskType == eTaskType_Install && task.IconUrl.empty() &&
        task.PreviewImageFilePath.empty()) {
        RequestLoadLocalAppIconMsg icon;
        icon.localFilePath = task.LocalFilePath;
        icon.taskId = task._id;
        icon.GetData();
    }
    return task._id;
}

bool TaskCenterDataListPartial::RemoveTask(int32_t taskId) {
    // With the list not ready, nothing is posted and false is returned.
    if (!m_list->IsReady()) {
        return false;
    }
    int32_t state = 0;
    int32_t resType = 0;
    bool removed = false;
    // State and resource type are read before removal so the removal notice can carry them; both
    // stay 0 for an unknown task.
    if (m_list->GetState(taskId, state)) {
        m_list->GetResType(taskId, resType);
        removed = m_list->Remove(taskId);
    }
    PostTaskRemoved(removed, taskId, resType, state);
    if (removed && m_db != nullptr) {
        // The row is deleted only when the list really removed the task.
        m_db->DeleteTask(taskId);
    }
    return removed;
}

bool TaskCenterDataListPartial::ReplaceTask(const TaskItem& task) {
    if (!m_list->Replace(task)) {
        return false;
    }
    QueueOneTask(task);
    int32_t oldState = 0;
    // The status is posted only when SetState reports success.
    if (m_list->SetState(task._id, task.State, eTaskSubCode_None, &oldState)) {
        PostTaskStatus(task._id, task.State, task.TaskType, eTaskSubCode_None, 0, false, L"", L"");
    }
    // Reposts the replaced task's progress and size with zero speed.
    SetTaskProgress(task._id, task.Progress, task.FileSize, 0.0);
    if (task.SaveToDB && m_db != nullptr) {
        // The stored copy has SubCode cleared; the list keeps the caller's value.
        TaskItem stored = task;
        stored.SubCode = eTaskSubCode_None;
        m_db->UpdateTask(stored);
    }
    return true;
}

void TaskCenterDataListPartial::SetTaskState(int32_t taskId, int32_t state, int32_t subCode) {
    if (!m_list->SetState(taskId, state, subCode, nullptr)) {
        return;
    }
    // The task type is read back from the list, since the caller passes only the id.
    PostTaskStatus(taskId, state, m_list->GetTaskType(taskId), subCode, 0, false, L"", L"");
    // What the user sees must survive a restart: a paused task stays paused.
    StoreTask(taskId);
}

bool TaskCenterDataListPartial::SetTaskStateByRequestId(int32_t requestId, int32_t state, int32_t subCode,
                                                        int32_t resultCode, bool showErrorIcon,
                                                        const std::wstring& text) {
    int32_t taskId = 0;
    // Resolves the request id to its task id so the status message and the stored row use the task
    // id.
    if (!m_list->SetStateByRequestId(requestId, state, subCode, resultCode, text, nullptr, &taskId)) {
        return false;
    }
    ResultSet(taskId, state, subCode, resultCode, showErrorIcon, text);
    return true;
}

bool TaskCenterDataListPartial::SetTaskStateAndResult(int32_t taskId, int32_t state, int32_t subCode,
                                                      int32_t resultCode, bool showErrorIcon,
                                                      const std::wstring& text) {
    if (!m_list->SetStateAndResult(taskId, state, subCode, resultCode, text)) {
        return false;
    }
    ResultSet(taskId, state, subCode, resultCode, showErrorIcon, text);
    return true;
}

// Shared tail of the two state-and-result setters: they have already changed the list, and this
// posts and stores the result.
void TaskCenterDataListPartial::ResultSet(int32_t taskId, int32_t state, int32_t subCode, int32_t resultCode,
                                          bool showErrorIcon, const std::wstring& text) {
    int32_t taskType = 0;
    {
        // The error icon flag and the task type are handled under one hold of the list; the flag
        // is set only for Failed.
        const auto hold = m_list->HoldList();
        if (state == eTaskState_Failed) {
            m_list->SetShowErrorIcon(taskId, showErrorIcon);
        }
        taskType = m_list->GetTaskType(taskId);
    }
    PostTaskStatus(taskId, state, taskType, subCode, resultCode, showErrorIcon, L"", text);
    StoreTask(taskId);
}

bool TaskCenterDataListPartial::CompleteTaskByRequestId(int32_t requestId, const std::wstring& localPath) {
    int32_t taskId = 0;
    // The state and the local path are set by two separate list calls, so a reader in between can
    // see Completed with the old path.
    if (!m_list->SetStateByRequestId(requestId, eTaskState_Completed, 0, 0, L"", nullptr, &taskId)) {
        return false;
    }
    m_list->SetLocalFilePathByRequestId(requestId, localPath);
    // The completed file's path travels in the status message's stateText.
    PostTaskStatus(taskId, eTaskState_Completed, m_list->GetTaskType(taskId), 0, 0, false, localPath, L"");
    StoreTask(taskId);
    return true;
}

bool TaskCenterDataListPartial::SetTaskProgress(int32_t taskId, int32_t progress, int64_t fileSize, double speed) {
    // A list that is not ready or an unknown task posts nothing.
    if (!m_list->IsReady() || !m_list->SetProgress(taskId, progress, fileSize)) {
        return false;
    }
    PostTaskProgress(taskId, progress, fileSize, 0, speed);
    return true;
}

bool TaskCenterDataListPartial::SetTaskProgressByRequestId(int32_t requestId, int32_t progress, int64_t totalSize,
                                                           int64_t doneSize, double speed) {
    int32_t taskId = 0;
    // totalSize goes into the list; doneSize only into the message.
    if (!m_list->SetProgressByRequestId(requestId, progress, totalSize, &taskId)) {
        return false;
    }
    PostTaskProgress(taskId, progress, totalSize, doneSize, speed);
    return true;
}

bool TaskCenterDataListPartial::SetTaskRequestId(int32_t taskId, int32_t requestId) {
    // The list first: a row delivered meanwhile takes the id from it.
    const bool set = m_list->SetRequestId(taskId, requestId);
    // Sent whether or not the list knew the task; the return value reflects only the list.
    RequestNotifyTaskReturnIDMsg query;
    query.taskId = taskId;
    query.requestId = requestId;
    query.GetData();
    return set;
}

bool TaskCenterDataListPartial::UpdateTaskDeviceInfo(int32_t taskId, int32_t deviceKind, const std::wstring& deviceId,
                                                     const std::wstring& deviceName, const std::wstring& sn,
                                                     const std::wstring& mergedId) {
    if (!m_list->SetDeviceInfo(taskId, deviceKind, deviceId, deviceName, sn, mergedId)) {
        return false;
    }
    TaskItem copy;
    bool haveQueue = false;
    {
        std::lock_guard<std::mutex> hold(m_notifyLock);
        haveQueue = m_notify != nullptr;
    }
    // The copy only confirms the task is still in the list; the message is built from the
    // arguments.
    if (haveQueue && m_list->CopyById(taskId, copy)) {
        NotifyTaskDeviceInfoChangedMsg msg;
        msg.taskId = taskId;
        msg.deviceKind = deviceKind;
        msg.deviceId = deviceId;
        msg.deviceName = deviceName;
        msg.mergedDeviceId = mergedId;
        msg.PostToUI();
    }
    return true;
}

void TaskCenterDataListPartial::AddDownloadedSize(const TaskItem* task) {
    if (task == nullptr) {
        return;
    }
    if (task->TaskType == eTaskType_Download) {
        // A download of 0 or negative size changes nothing and skips the database update below; a
        // non-download skips only the total.
        if (task->FileSize <= 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> hold(m_totLock);
            // With a total of 1000 and a FileSize of 500, 1500 is handed to the saver and posted.
            m_totDownloadSize += task->FileSize;
            // Called under m_totLock, so totals reach the saver in the order they were added and
            // its pending value is always the newest.
            m_totSaver->Save(m_totDownloadSize);
            ResponseDownloadTotSizeMsg msg;
            msg.totalDownloadSize = m_totDownloadSize;
            msg.PostToUI();
        }
    }
    if (task->SaveToDB && m_db != nullptr) {
        m_db->UpdateTask(*task);
    }
}

bool TaskCenterDataListPartial::CopyTaskByRequestId(int32_t requestId, TaskItem& out) {
    return m_list->CopyByRequestId(requestId, out);
}

bool TaskCenterDataListPartial::MarkRunningOnProgress(int32_t requestId) {
    if (!m_list->IsReady()) {
        return false;
    }
    TaskItem copy;
    // Only a Waiting task moves to Running, so repeated progress reports change the state once.
    if (!m_list->CopyByRequestId(requestId, copy) || copy.State != eTaskState_Waiting) {
        return false;
    }
    return SetTaskStateByRequestId(requestId, eTaskState_Running, 0, 0, false, L"");
}

// ---------------------------------------------------------------------------------
// Handlers

bool TaskCenterDataListPartial::Handle(const RequestLoadRunningTaskListMsg*) {
    // Before the list is ready the request is answered with nothing queued; Init queues the whole
    // list when loading ends.
    if (m_list->IsReady()) {
        QueueWholeList();
    }
    return true;
}

// Accepted and ignored.
bool TaskCenterDataListPartial::Handle(const RequestLoadRunningTaskItemIconMsg*) { return true; }

bool TaskCenterDataListPartial::Handle(const RequestDownloadTotSizeMsg*) {
    if (m_list->IsReady()) {
        PostDownloadTotSize();
    }
    return true;
}

bool TaskCenterDataListPartial::Handle(RequestGetRunningTaskItemInfoMsg* msg) {
    if (!m_list->IsReady()) {
        // A nonzero resultFlag with a code tells the caller why no task was copied.
        msg->resultFlag = 1;
        msg->resultCode =
            m_list->GetListState() == ListState_Releasing ? eTaskResult_ListReleasing : eTaskResult_ListNotLoaded;
        return true;
    }
    if (!m_list->CopyById(msg->taskId, msg->taskItem)) {
        msg->resultFlag = 1;
        msg->resultCode = eTaskResult_NoSuchTask;
        return true;
    }
    msg->resultFlag = 0;
    return true;
}

bool TaskCenterDataListPartial::Handle(const ResponseNetworkPreviewMsg* msg) {
    m_list->SetPreviewImagePath(msg->taskId, msg->localFilePath);
    return true;
}

bool TaskCenterDataListPartial::Handle(const ResponseProgressValueMsg* msg) {
    TaskItem copy;
    // Progress for an unknown request, a task of type 0 or a download is ignored here; others are
    // marked running and get the reported progress with zero sizes.
    if (!m_list->CopyByRequestId(msg->requestId, copy) || copy.TaskType == 0 || copy.TaskType == eTaskType_Download) {
        return true;
    }
    MarkRunningOnProgress(msg->requestId);
    SetTaskProgressByRequestId(msg->requestId, msg->progress, 0, 0, 0.0);
    return true;
}

bool TaskCenterDataListPartial::Handle(RequestTaskStatusMsg* msg) {
    int32_t state = 0;
    // The state is given only when the list is ready and knows the task; otherwise resultFlag is 1
    // and state 0.
    if (m_list->IsReady() && m_list->GetState(msg->taskId, state)) {
        msg->resultFlag = 0;
        msg->state = state;
    } else {
        msg->resultFlag = 1;
        msg->state = 0;
    }
    return true;
}

bool TaskCenterDataListPartial::Handle(const RequestOpenFolderOfTaskResItemMsg* msg) {
    bool opened = false;
    TaskItem task;
    if (m_list->CopyById(msg->taskId, task)) {
        std::wstring path = task.LocalFilePath;
        // Downloaded apps and assistant installers open their default resource folder instead of
        // the file's own path.
        if ((task.TaskType == eTaskType_Download && task.ResType == eResType_App) ||
            task.ResType == eResType_AssistantInstaller) {
            int32_t platform = task.Platform;
            // A nonzero DeviceType overrides the stored platform: 512 maps to Android and any
            // other nonzero value to iOS.
            if (task.DeviceType != 0) {
                platform = task.DeviceType == 512 ? ePhoneOS_Android : ePhoneOS_IOS;
            }
            path = GetDefaultResourceFolder(task.ResType, platform, task.DeviceType);
        }
        // Only a FindTarget result of 1 counts as opened; an unknown task answers with resultFlag
        // 1.
        opened = BaseOperation::FindTarget(path) == 1;
    }
    ResponseOpenFolderOfTaskResItemMsg answer;
    answer.taskId = msg->taskId;
    answer.resultFlag = opened ? 0 : 1;
    answer.PostToUI();
    return true;
}

bool TaskCenterDataListPartial::Handle(const RequestOpenResDefaultFolderMsg* msg) {
    bool opened = false;
    const std::wstring folder = CConfig::GetInstance()->GetDefaultDownloadFolder();
    // An empty configured folder is answered as a failure without any attempt to open it.
    if (!folder.empty()) {
        if (!CFileOperation::IsDirExist(folder)) {
            // A missing folder is created through the UAC manager before it is opened.
            Singleton::GetUACManager()->CreateDirectoryW(folder);
        }
        opened = BaseOperation::OpenFolder(folder);
    }
    ResponseOpenResDefaultFolderMsg answer;
    answer.tag = msg->tag;
    answer.resultFlag = opened ? 0 : 1;
    answer.PostToUI();
    return true;
}

bool TaskCenterDataListPartial::Handle(const ResponseLoadLocalAppIconMsg* msg) {
    // The loaded icon is stored as the task's preview image path.
    m_list->SetPreviewImagePath(msg->taskId, msg->iconPath);
    return true;
}
