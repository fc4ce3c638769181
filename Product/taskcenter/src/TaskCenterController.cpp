/*
 * Coordinates the task centre as a single instance: it owns the task database, the running-task
 * data list and the app and download partials, and it answers messages from the window, the device
 * modules and the workers. A task runs in phases: ExecuteTask checks the record, finds a device
 * and a module and hands over a task object; when a phase ends, AdvancePhase either removes the
 * task or resets it to the next phase and runs it again. Calls from other threads enter through
 * CallScope, which counts them in mCalls. Release marks the controller released, waits for that
 * count to reach zero and then tears things down in dependency order. The controller also tracks
 * the current device and resumes waiting tasks once the device reports its position.
 */
#include "taskcenter/TaskCenterController.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "ovlin/LogHelper.h"
#include "ovlin/SingleInstance.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadChecker.h"
#include "ovlin/ThreadManager.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/ResultCodeHelper.h"
#include "taskcenter/apppartial/TaskCenterAppPartial.h"
#include "taskcenter/modules/DeviceRequestLock.h"
#include "taskcenter/modules/MediaModules.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/download/TaskCenterDownloadPartial.h"
#include "taskcenter/DeviceTexts.h"
#include "taskcenter/RunningTaskBatch.h"
#include "taskcenter/TaskCenterStartStop.h"
#include "taskcenter/TaskNotices.h"
#include "taskcenter/WorkerWaits.h"
#include "DeviceResume.h"
#include "ModuleRestart.h"
#include "TaskCenterQueries.h"
#include "TaskCenterWorkers.h"
#include "taskcenter/core/RoutingRules.h"
#include "taskcenter/TaskObjects.h"

namespace {

// Workers read the instance too: the slot's pointer is atomic.
SingleInstance<TaskCenterController> g_instance;
// The time, in milliseconds, that Release gives the database to write held-back rows and close.
constexpr uint32_t kReleaseSaveMs = 5000;

// Guards both test hooks. The getters copy the function under the lock and call the copy after the
// lock is released, so a hook may be replaced while another thread runs it.
std::mutex g_hookLock;
std::function<void(int32_t)>& AfterFindActiveTaskHookSlot() {
    static std::function<void(int32_t)> hook;
    return hook;
}
std::function<void(int32_t)> AfterFindActiveTaskHook() {
    std::lock_guard<std::mutex> hold(g_hookLock);
    return AfterFindActiveTaskHookSlot();
}
std::function<void()>& BeforeListLoadHookSlot() {
    static std::function<void()> hook;
    return hook;
}
std::function<void()> BeforeListLoadHook() {
    std::lock_guard<std::mutex> hold(g_hookLock);
    return BeforeListLoadHookSlot();
}

}  // namespace

// ---- Life --------------------------------------------------------------------------------

TaskCenterController* TaskCenterController::GetInstance() {
    // Only the thread whose factory ran sees made set, so a single caller starts the start-up
    // worker.
    bool made = false;
    TaskCenterController* controller = g_instance.Get([&made] {
        made = true;
        return new TaskCenterController();
    });
    if (made) {
        // The worker starts only once the instance is in its slot: Init and the
        // modules it may reach look the controller up through GetInstance.
        // A controller deleted a moment ago may still have its start-up worker listed.
        WaitForEndingWorker(kInitThreadName);
        // The start-up worker is started only if no thread of that name is still listed.
        if (Singleton::GetThreadManager()->GetThread(kInitThreadName) == nullptr) {
            RunWorker<TaskCenterInitDataThread>(kInitThreadName, controller);
        }
    }
    return controller;
}

// Returns the current instance, or null, without making one.
TaskCenterController* TaskCenterController::PeekInstance() { return g_instance.Peek(); }

// Runs on the owner thread. After Release, the destructor run by reset calls Release again, which
// returns at once because mReleased is already set.
void TaskCenterController::DeleteInstance() {
    // Released while still in its slot, so the calls it waits for still find it; only
    // then does it leave the slot and end.
    if (TaskCenterController* controller = g_instance.Peek()) {
        DCHECK_CALLED_ON_VALID_THREAD(controller->mOwnerThread);
        controller->Release();
    }
    g_instance.Take().reset();
    // No worker of the controller runs any more: the task objects of the device modules
    // that went (which a worker may have taken just before) can go now.
    FreeRetiredModuleTasks();
}

bool TaskCenterController::HasInstance() { return g_instance.Peek() != nullptr; }

// The lock is made before the data list, which takes it as its batch lock. The partials keep raw
// pointers to the data list and the controller, which is why Release resets them before the data
// list.
TaskCenterController::TaskCenterController() {
    mOwnerThread.CalledOnValidThread();  // the thread that makes the controller owns it
    SetAvailable(true);
    mTaskCenterLock = std::make_unique<TaskCenterLock>();
    mTaskDB = std::make_unique<CTaskDBManager>();
    mDataList = std::make_unique<TaskCenterDataListPartial>(mTaskDB.get());
    mDataList->SetBatchLock(mTaskCenterLock.get());
    mAppPartial = std::make_unique<TaskCenterAppPartial>(mDataList.get(), this);
    mDownloadPartial = std::make_unique<TaskCenterDownloadPartial>(mDataList.get(), this);
}

TaskCenterController::~TaskCenterController() {
    SetAvailable(false);
    Release();
}

// Whichever comes second, SetWindow or the end of Init, tells the window the task centre is ready.
// mWindowTold is read and set under mWindowLock, so the window is told once.
void TaskCenterController::SetWindow(ITaskCenterWindow* window) {
    std::lock_guard<std::mutex> hold(mWindowLock);
    mWindow = window;
    if (window != nullptr && mInitDone && !mWindowTold) {
        mWindowTold = true;
        window->SetTaskCenterReady();
    }
}

// The count goes up before mReleased is read. Release sets mReleased before it waits for the
// count, so either Release waits for this call or this call sees the flag and backs out.
bool TaskCenterController::EnterCall() {
    ++mCalls;
    if (mReleased) {
        --mCalls;
        return false;
    }
    return true;
}

void TaskCenterController::LeaveCall() { --mCalls; }

// The order matters: the download services and the database come first, the data list loads from
// the database, and the download partial starts only after the list is loaded.
void TaskCenterController::Init() {
    CallScope scope(this);
    if (!scope) {
        return;
    }
    StartDownloadServices();
    // Rows that cannot be written (a full disk) are kept and tried again; the user learns
    // once that the list is not being saved meanwhile.
    mTaskDB->SetWriteFailureHandler(
        [] { CommonToast::Show(BaseUI::LoadStringW(L"Toast_TasksNotSaved"), 2, nullptr, nullptr); });
    mTaskDB->Init();
    if (const std::function<void()> hook = BeforeListLoadHook()) {
        hook();
    }
    mDataList->Init();
    mDownloadPartial->Init();
    std::lock_guard<std::mutex> hold(mWindowLock);
    mInitDone = true;
    ITaskCenterWindow* window = mWindow;
    if (window != nullptr && !mWindowTold) {
        mWindowTold = true;
        window->SetTaskCenterReady();
    }
}

// Returns false once the controller is released.
bool TaskCenterController::SaveForExit(uint32_t timeoutMs) {
    CallScope scope(this);
    if (!scope) {
        return false;
    }
    return SaveTaskCentreFiles(mDataList.get(), mTaskDB.get(), timeoutMs);
}

// The exchange makes only the first caller run the teardown; the destructor and DeleteInstance may
// both call it.
void TaskCenterController::Release() {
    if (mReleased.exchange(true)) {
        return;
    }
    // No handler of the controller runs from here on, and the calls under way on
    // other threads (workers, modules) end first; a worker blocked sending to this
    // thread's window is served meanwhile.
    SetAvailable(false);
    WaitServingSentMessages([this] { return mCalls.load() == 0; });

    // The partials point into the data list, so they go first; the database goes after the list
    // that reads it.
    mDownloadPartial.reset();
    mAppPartial.reset();
    if (mDataList != nullptr) {
        mDataList->Release();
        mDataList.reset();  // stops and waits for the notification worker
    }
    DownloadManager::GetInstance();
    DownloadManager::Release();
    if (mTaskDB != nullptr) {
        // Writes held back by a full disk get one more try; the database ends as one file.
        mTaskDB->SaveAndClose(kReleaseSaveMs);
        mTaskDB.reset();
    }
    if (ITaskCenterWindow* window = mWindow.load()) {
        window->SetTaskCenterReleased();
    }
    // The lock goes last, because the data list used it as its batch lock until it was reset
    // above.
    mTaskCenterLock.reset();
}

// ---- Handlers ----------------------------------------------------------------------------

bool TaskCenterController::Handle(const NotifyDeviceChangeMsg* msg) {
    // The device book is used on the owner thread without a call scope.
    DCHECK_CALLED_ON_VALID_THREAD(mOwnerThread);
    const CurrentDeviceData& device = msg->device;
    mDevices->SetCurrent(device.deviceId, device.deviceName, device.platform);
    return true;
}

bool TaskCenterController::Handle(const ReponseCurrentDeviceDisConnectMsg*) {
    DCHECK_CALLED_ON_VALID_THREAD(mOwnerThread);
    mDevices->ForgetCurrent();
    return true;
}

bool TaskCenterController::IsSameDownload(const TaskItem& task, const std::wstring& url, int32_t resType) {
    return IsSameDownloadForCurrentDevice(task, url, resType);
}

// Any listed assistant installer task counts as the same download, so every task is walked. For
// other downloads, only tasks whose URL hashes alike are tested.
bool TaskCenterController::ExistSameDownload(const std::wstring& url, int32_t resType) {
    auto same = [&](const TaskItem& task) { return IsSameDownload(task, url, resType); };
    // Any assistant installer's task counts for another, whatever its address.
    if (resType == eResType_AssistantInstaller) {
        return mDataList->FindIf(same);
    }
    return mDataList->GetList()->FindIfByText({{&TaskItem::URL, url}}, same);
}

// A released controller or a duplicate download is refused in the message itself, with resultFlag
// set to 1.
bool TaskCenterController::Handle(RequestAddDownloadTaskMsg* msg) {
    LogHelper::GetInstance()->WriteDebug(L"Handle( RequestAddDownloadTaskMsg* msg )");
    CallScope scope(this);
    if (!scope || mDataList == nullptr) {
        msg->resultFlag = 1;
        msg->resultCode = eTaskResult_ListReleasing;
        return true;
    }
    if (ExistSameDownload(msg->resource.url, msg->resource.resType)) {
        msg->resultFlag = 1;
        msg->taskId = 0;
        msg->resultCode = eTaskResult_Exists;
        msg->resultString = L"task has exist!";
        return false;
    }
    // The partial's request begins with its check of the request, which writes any
    // refusal: checked once, not once here and again there.
    mDownloadPartial->AddDownload(msg);
    return true;
}

// The task is looked up before anything else. Install tasks other than the assistant installer,
// tasks of type 0 and downloads are left unchanged.
bool TaskCenterController::Handle(const ResponseResultMsg* msg) {
    CallScope scope(this);
    if (!scope) {
        return true;
    }
    // A module may still be storing the id of the request this answers.
    WaitForDeviceRequests();
    RunningTaskList* list = mDataList->GetList();
    // A negative request id names no request: every task without one carries -1, so it
    // would reach whichever comes first. Such a report names its task by its id, in the
    // record's reserved field.
    TaskItem current;
    const bool found = msg->requestId >= 0 ? list->CopyByRequestId(msg->requestId, current)
                                           : msg->reserved > 0 && list->CopyById(msg->reserved, current);
    if (!found) {
        return true;
    }
    // Every change goes to the task found, by its id.
    const int32_t taskId = current._id;
    if (current.TaskType == eTaskType_Install) {
        if (current.ResType == eResType_AssistantInstaller) {
            if (msg->result == ResponseResultMsg::kResultSucceeded) {
                mDataList->RemoveTask(taskId);
            } else {
                mDataList->SetTaskStateAndResult(taskId, eTaskState_Failed, 0, msg->errorCode, false,
                                                 L"Installation failed!");
            }
        }
        return true;
    }
    if (current.TaskType == 0 || current.TaskType == eTaskType_Download) {
        return true;
    }
    switch (msg->result) {
        case ResponseResultMsg::kResultSucceeded: {
            // AdvancePhase receives a copy already marked completed, while the list is updated by
            // id separately.
            TaskItem copy = current;
            copy.CompletedTime = TaskItemNow();
            copy.State = eTaskState_Completed;
            mDataList->SetTaskStateAndResult(taskId, eTaskState_Completed, 0, 0, false, L"");
            AdvancePhase(copy);
            ShowUploadDoneToast(copy, msg->isToUDisk);
            break;
        }
        case ResponseResultMsg::kResultFailed: {
            const std::wstring text = CreateResultCodeHelper(current.ResType, msg->errorCode);
            mDataList->SetTaskStateAndResult(taskId, eTaskState_Failed, 0, msg->errorCode, false, text);
            break;
        }
        case ResponseResultMsg::kResultNoDevice:
            mDataList->SetTaskStateAndResult(taskId, eTaskState_Failed, eTaskSubCode_NoDevice, 0, false, L"");
            break;
        case ResponseResultMsg::kResultRemoved:
            RemoveActiveTask(taskId);
            mDataList->RemoveTask(taskId);
            break;
        default:
            break;
    }
    return true;
}

// Downloads, installs and tasks of type 0 are not removed here. A music upload that is running is
// refused with a toast.
bool TaskCenterController::Handle(const RequestRemoveRunningTaskMsg* msg) {
    CallScope scope(this);
    if (!scope) {
        return true;
    }
    TaskFacts task;
    if (!mDataList->GetList()->GetFacts(msg->taskId, task)) {
        return true;
    }
    if (task.taskType == 0 || task.taskType == eTaskType_Install || task.taskType == eTaskType_Download) {
        return true;
    }
    const bool musicUpload = (task.taskType == eTaskType_Upload || task.taskType == eTaskType_RingtoneUpload ||
                              task.taskType == eTaskType_UploadReserved) &&
                             task.state == eTaskState_Running && task.resType == eResType_Music;
    if (musicUpload) {
        CommonToast::Show(BaseUI::LoadStringW(L"Toast_MusicOperating"), 2, nullptr, nullptr);
        return true;
    }
    mDataList->RemoveTask(task.id);
    RemoveActiveTask(task.id);
    // A request id below 0 names no request, so no cancel is posted.
    if (task.requestId >= 0) {
        RequestCancelMsg cancel;
        cancel.requestId = task.requestId;
        cancel.PostToUI();
    }
    return true;
}

// Downloads are not started here. Photo tasks first send a retry notice.
bool TaskCenterController::Handle(const RequestStartTaskMsg* msg) {
    CallScope scope(this);
    if (!scope) {
        return true;
    }
    RunningTaskList* list = mDataList->GetList();
    if (list->GetTaskType(msg->taskId) == eTaskType_Download) {
        return true;
    }
    TaskItem copy;
    if (list->CopyById(msg->taskId, copy) && copy.ResType == eResType_Photo) {
        NotifyRetryTaskMsg retry;
        retry.taskType = copy.TaskType;
        retry.resType = eResType_Photo;
        retry.Send();
    }
    // One start worker per task id: a request made while that worker is listed is dropped.
    const std::string name = "TaskStartThread" + std::to_string(msg->taskId);
    if (!Singleton::GetThreadManager()->IsExistThread(name)) {
        RunWorker<TaskStartThread>(name, this, msg->taskId);
    }
    return true;
}

bool TaskCenterController::Handle(const ResponseDeviceBaseInfoMsg* msg) {
    LogHelper::GetInstance()->WriteDebug(L"Deivceid:" + msg->deviceId + L",MergeredDeviceId:" + msg->mergedDeviceId);
    UpdateDeviceBaseInfo(msg->deviceId, msg->serialNumber, msg->mergedDeviceId);
    ReportDevicePosition(msg->deviceId);
    return true;
}

bool TaskCenterController::Handle(const NotifyModuleCreatedMsg* msg) {
    ReportDevicePosition(msg->deviceId);
    return true;
}

// The task comes from its request id. A move to the assistant removes the task through the window
// with force set and opens the assistant for the device.
bool TaskCenterController::Handle(const NotifyRunningDlgDownload* msg) {
    CallScope scope(this);
    if (!scope) {
        return true;
    }
    TaskItem copy;
    if (!mDataList->CopyTaskByRequestId(msg->requestId, copy)) {
        return true;
    }
    if (msg->isToAssistant) {
        RequestRemoveRunningTaskMsg remove;
        remove.taskId = copy._id;
        remove.isForce = 1;
        remove.PostToUI();
        OpenAssistantForDevice(msg->deviceId, msg->extraQuery, GetCurrentDeviceOS());
        return true;
    }
    // A download task's request id is its download id, which is given to the removal request.
    if (copy.TaskType == eTaskType_Download) {
        RequestRemoveDownloadMsg removeDownload;
        removeDownload.downloadId = copy.RequestId;
        removeDownload.PostToUI();
    }
    // The task becomes a dialog download: its active object is dropped, it is reset and stored as
    // a download phase, and a start is posted for it.
    routing::TurnIntoDialogDownload(copy, msg->params, msg->deviceId);
    RemoveActiveTask(copy._id);
    ResetPhase(copy, eTaskType_Download);
    RequestTaskPreview(copy);
    RequestStartTaskMsg start;
    start.taskId = copy._id;
    start.PostToUI();
    return true;
}

// Active tasks are read under the controller lock. Returns false when the task is not active.
bool TaskCenterController::Handle(const ResponseMatchAppMsg* msg) {
    if (msg->taskId < 0) {
        return true;
    }
    AutoCSLock hold(*this);
    BaseTask* task = FindActiveTask(msg->taskId);
    if (task == nullptr) {
        return false;
    }
    task->mMatchOver = true;
    return true;
}

bool TaskCenterController::Handle(const NotifyMapOverMsg* msg) {
    CallScope scope(this);
    if (!scope || msg->taskId < 0) {
        return true;
    }
    mDataList->GetList()->SetMatchOver(msg->taskId);
    return true;
}

// ---- Execution and phases ----------------------------------------------------------------

bool TaskCenterController::IsTaskTypeAllowed(int32_t resType, int32_t taskType) {
    return routing::IsTaskTypeAllowed(resType, taskType);
}

int32_t TaskCenterController::ModuleTypeOf(int32_t resType) { return routing::ModuleTypeOf(resType); }

TaskItem TaskCenterController::PrepareTaskItem(const TaskItem& source, int32_t taskType) {
    TaskItem record = source;
    ResetTaskItemForNewRun(record, taskType);
    return record;
}

bool TaskCenterController::ResolveTaskDevice(const TaskItem& record, bool platformNeeded, std::wstring& deviceKey,
                                             std::wstring& deviceName) {
    return ResolveDeviceOfTask(record, platformNeeded, deviceKey, deviceName);
}

bool TaskCenterController::ExecuteTask(std::wstring& deviceKey, const TaskItem& record, int32_t taskType, int32_t& code,
                                       int32_t taskId) {
    CallScope scope(this);
    if (!scope) {
        code = eTaskResult_ListReleasing;
        return false;
    }
    // Only resource types 1 through 11, with a task type their routing allows, reach a module.
    if (record.ResType < 1 || record.ResType > 11 || !IsTaskTypeAllowed(record.ResType, taskType)) {
        code = eTaskResult_NoModule;
        return false;
    }
    // A folder upload checks for a directory, and anything else checks for a file at
    // LocalFilePath.
    const bool folderUpload = record.TaskType == eTaskType_Upload && record.ResType == eResType_Folder;
    const bool present = folderUpload ? CFileOperation::IsDirExist(record.LocalFilePath)
                                      : CFileOperation::IsFileExist(record.LocalFilePath);
    if (!present) {
        code = eTaskResult_UploadFileMissing;
        return false;
    }
    // The assistant installer needs no device or module: it is marked waiting and a ready notice
    // is posted.
    if (record.ResType == eResType_AssistantInstaller) {
        mDataList->SetTaskStateByRequestId(record.RequestId, eTaskState_Waiting, 0, 0, false, L"");
        PostAssistantNotice(record, record.RequestId, ResponseDownloadOtherCompleteMsg::kResultReady, L"");
        return true;
    }
    // The key is cleared first so that a refusal leaves no stale key in the caller's variable.
    deviceKey.clear();
    std::wstring deviceName;
    if (!ResolveTaskDevice(record, routing::NeedsPlatform(record.ResType), deviceKey, deviceName)) {
        code = eTaskResult_NoDevice;
        LogHelper::GetInstance()->WriteDebug(L"TaskCenterController ExecuteTask: NoDevice. mergedID:" +
                                             record.mergedid);
        return false;
    }
    const int32_t moduleType = ModuleTypeOf(record.ResType);
    ModuleRef module = UseModule(moduleType, deviceKey);  // held for the call below
    if (!module) {
        code = eTaskResult_NoModule;
        return false;
    }
    // The phase actually run may differ from the one asked for.
    taskType = routing::PhaseToRun(record.ResType, taskType);
    int32_t id = taskId;
    // A task id of 0 means the task is not listed yet. A hidden task gets a fresh id registered
    // with the active list, and any other task is added to the data list as a new row.
    if (id == 0) {
        if (taskType == eTaskType_Hidden) {
            id = NextTaskId();
            mActiveTasks.ExpectHidden(id);
        } else {
            TaskItem prepared = PrepareTaskItem(record, taskType);
            if (deviceKey.empty()) {
                prepared.SubCode = eTaskSubCode_NoDevice;
            }
            prepared.DeviceID = deviceKey;
            FillDeviceInfo(prepared, deviceKey);
            id = mDataList->AddTaskItem(prepared);
            if (id == 0) {
                // The task could not be listed: nothing would ever show or finish it.
                code = mDataList->GetList()->GetListState() == ListState_Releasing ? eTaskResult_ListReleasing
                                                                                   : eTaskResult_ListNotLoaded;
                return false;
            }
        }
    }
    // The module keeps the task object; the active list only points at it.
    module->RunTask(routing::TaskObjectFor(record, id), taskType);
    return true;
}

// When the run is refused, the routing rules pick the state, if any, that the listed task takes.
bool TaskCenterController::ExecuteTaskItem(const TaskItem& record, int32_t taskType) {
    CallScope scope(this);
    if (!scope) {
        return false;
    }
    std::wstring deviceKey;
    int32_t code = 0;
    if (ExecuteTask(deviceKey, record, taskType, code, record._id)) {
        return true;
    }
    if (const std::optional<routing::StateChange> change = routing::StateAfterRefusedRun(record, taskType, code)) {
        mDataList->SetTaskState(record._id, change->state, change->subCode);
    }
    return false;
}

// A download whose device key is "0" returns true without being listed, and taskId is left as it
// was.
bool TaskCenterController::AddTaskAtPhase(TaskItem& record, int32_t taskType, int32_t& taskId,
                                          const std::wstring& deviceKey) {
    if (record.TaskType == eTaskType_Download && deviceKey == L"0") {
        return true;
    }
    CallScope scope(this);
    if (!scope) {
        return false;
    }
    TaskItem prepared = PrepareTaskItem(record, taskType);
    FillDeviceInfo(prepared, deviceKey);
    taskId = mDataList->AddTaskItem(prepared);
    if (taskId == 0) {
        return false;
    }
    record._id = taskId;
    // One execute worker per task id; the task is listed even if that worker is already running.
    const std::string name = "ExecuteTaskThread-" + std::to_string(record._id);
    if (!Singleton::GetThreadManager()->IsExistThread(name)) {
        RunWorker<ExecuteTaskThread>(name, this, record, taskType);
    }
    return true;
}

void TaskCenterController::AdvancePhase(TaskItem record) {
    CallScope scope(this);
    if (!scope) {
        return;
    }
    std::vector<std::wstring> producedFiles;
    {
        // The app's produced files are copied under the lock, and the icon requests run after it
        // is released.
        AutoCSLock hold(*this);
        if (BaseTask* active = FindActiveTask(record._id)) {
            active->mMatchOver = record.MatchOver;
            if (active->mResType == eResType_App) {
                producedFiles = active->mFiles;
            }
        }
    }
    for (const std::wstring& file : producedFiles) {
        RequestLoadLocalAppIconMsg icon;
        icon.localFilePath = file;
        // Each icon request gets its own fresh id.
        icon.taskId = NextTaskId();
        icon.GetData();
    }
    const routing::AfterPhase after = routing::AfterFinishedPhase(record);
    // Any outcome other than a next phase ends the task in both the active list and the data list.
    if (after != routing::AfterPhase::NextPhase) {
        RemoveActiveTask(record._id);
        mDataList->RemoveTask(record._id);
        if (after == routing::AfterPhase::UploadByWindow) {
            // The window makes the upload task, as for a file dropped on it.
            RequestUploadResource upload;
            upload.taskItem = record;
            upload.PostToUI();
        }
        return;
    }
    ResponseTaskTypeChangedMsg changed;
    changed.taskId = record._id;
    changed.taskType = record.TaskType;
    changed.fullTaskType = record.FullTaskType;
    changed.SendToUI();
    // The next phase is the task's full type; the window is told before the reset is stored and
    // run.
    const int32_t next = record.FullTaskType;
    ResetPhase(record, next);
    ExecuteTaskItem(record, next);
}

// Clears progress and sets the task waiting in the given phase, then stores it with ReplaceTask.
void TaskCenterController::ResetPhase(TaskItem& record, int32_t taskType) {
    record.Progress = 0;
    record.ProgressExtra = 0;
    record.State = eTaskState_Waiting;
    record.TaskType = taskType;
    // Every other task drops its request id to -1, but the assistant installer keeps it, since
    // that id is set when the task is listed and names the task in its notices.
    if (record.ResType != eResType_AssistantInstaller) {
        record.RequestId = -1;
    }
    if (mDataList != nullptr) {
        mDataList->ReplaceTask(record);
    }
}

bool TaskCenterController::StartTask(int32_t taskId, bool wait) {
    CallScope scope(this);
    if (!scope) {
        return false;
    }
    RunningTaskList* list = mDataList->GetList();
    if (list->GetTaskType(taskId) == eTaskType_Download) {
        return false;
    }
    TaskItem copy;
    if (!list->CopyById(taskId, copy)) {
        return false;
    }
    if (!routing::IsStartable(copy)) {
        return false;
    }
    // A waiting task, other than the assistant installer, runs at once while a device is
    // connected.
    const int32_t deviceOS = GetCurrentDeviceOS();
    if (deviceOS != ePhoneOS_None && copy.State == eTaskState_Waiting && copy.ResType != eResType_AssistantInstaller) {
        int32_t phase = copy.TaskType;
        if (routing::InstallGoesAsFile(copy, deviceOS)) {
            // The list and the database keep the converted task, so it stays an upload.
            copy.ResType = eResType_File;
            copy.FullTaskType = eTaskType_Upload;
            ResetPhase(copy, eTaskType_Upload);
            phase = eTaskType_Upload;
        }
        ExecuteTaskItem(copy, phase);
        return true;
    }
    // Otherwise an active task is restarted on its module, and a task with no active object is run
    // again.
    BaseTask* active = FindActiveTask(taskId);
    if (const std::function<void(int32_t)> hook = AfterFindActiveTaskHook()) {
        hook(taskId);
    }
    if (active == nullptr) {
        ExecuteTaskItem(copy, copy.TaskType);
        return true;
    }
    return RestartOnModule(*this, *mDataList, mWindow.load(), copy, active, wait);
}

void TaskCenterController::SetAfterFindActiveTaskHookForTest(std::function<void(int32_t)> hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    AfterFindActiveTaskHookSlot() = std::move(hook);
}

void TaskCenterController::SetBeforeListLoadHookForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    BeforeListLoadHookSlot() = std::move(hook);
}

// Only tasks whose local path hashes alike are tested, and each one is compared in full.
bool TaskCenterController::ExistSameLocalTask(const std::wstring& localPath, int32_t resType, int32_t fullTaskType,
                                              int32_t platform, const std::wstring& deviceId,
                                              const std::wstring& mergedId) {
    return mDataList->GetList()->FindIfByText({{&TaskItem::LocalFilePath, localPath}}, [&](const TaskItem& task) {
        return IsSameLocalTask(task, localPath, resType, fullTaskType, platform, deviceId, mergedId);
    });
}

// Returns -1 for a null task, a released controller or a duplicate local task, and 0 when the list
// did not take the record.
int32_t TaskCenterController::AddTaskItemForTask(const DownloadTask* task, int32_t taskType) {
    if (task == nullptr) {
        return -1;
    }
    CallScope scope(this);
    if (!scope) {
        return -1;
    }
    TaskItem record = routing::QueuedRecordFor(*task, taskType);
    if (ExistSameLocalTask(record.LocalFilePath, record.ResType, taskType, record.Platform, record.DeviceID,
                           record.mergedid)) {
        return -1;
    }
    if (record.ResType == eResType_AssistantInstaller) {
        // The assistant installer gets a fresh request id, which ResetPhase keeps.
        record.RequestId = static_cast<int32_t>(Singleton::GetThreadManager()->GetGUID());
    }
    // 0 when the list did not take the record (not loaded yet, or going away).
    return mDataList->AddTaskItem(record);
}

// ---- Active tasks (the modules' side, kept by mActiveTasks under the controller lock) ---

int32_t TaskCenterController::FindSameTask(const BaseTask* task) { return mActiveTasks.FindSame(task); }

// Id 0 names no task.
BaseTask* TaskCenterController::GetTask(int32_t taskId) { return taskId == 0 ? nullptr : FindActiveTask(taskId); }

BaseTask* TaskCenterController::FindActiveTask(int32_t taskId) { return mActiveTasks.Find(taskId); }

bool TaskCenterController::RemoveActiveTask(int32_t taskId) { return mActiveTasks.Remove(taskId); }

size_t TaskCenterController::ActiveTaskCount() { return mActiveTasks.Count(); }

BaseTask* TaskCenterController::HiddenTask() { return mActiveTasks.Hidden(); }

// A released controller passes a null data list.
int32_t TaskCenterController::AddModuleTask(BaseTask* task, int32_t* error) {
    CallScope scope(this);  // keeps the data list while the task is listed
    return mActiveTasks.AddModuleTask(task, scope ? mDataList.get() : nullptr, error);
}

bool TaskCenterController::SetTaskRequestId(int32_t taskId, int32_t requestId) {
    CallScope scope(this);  // keeps the data list while the request id is stored
    return mActiveTasks.SetTaskRequestId(taskId, requestId, scope ? mDataList.get() : nullptr);
}

// ---- Devices -----------------------------------------------------------------------------

std::wstring TaskCenterController::GetCurrentDeviceKey() { return mDevices->CurrentKey(); }

int32_t TaskCenterController::GetCurrentDeviceOS() { return mDevices->CurrentOS(); }

bool TaskCenterController::IsDeviceConnected() { return mDevices->IsConnected(); }

DeviceRecord* TaskCenterController::FindDeviceRecord(const std::wstring& key) { return mDevices->Find(key); }

DeviceRecord* TaskCenterController::UpdateDeviceRecord(const std::wstring& key, const std::wstring& name,
                                                       int32_t platform) {
    return mDevices->Update(key, name, platform);
}

DeviceRecord* TaskCenterController::UpdateDeviceBaseInfo(const std::wstring& key, const std::wstring& serial,
                                                         const std::wstring& mergedId) {
    return mDevices->UpdateBaseInfo(key, serial, mergedId);
}

// Continuing tasks are resumed before the device's position is posted. Nothing is reported when
// ReadyCurrent yields no record.
void TaskCenterController::ReportDevicePosition(const std::wstring& key) {
    CallScope scope(this);
    if (!scope) {
        return;
    }
    const std::optional<DeviceRecord> ready = mDevices->ReadyCurrent(key);
    if (!ready) {
        return;
    }
    const DeviceRecord& record = *ready;
    int32_t count = 0;
    if (ExistContinueTaskItem(record, count)) {
        CompleteTask();
    }
    PostDevicePosition(record);
}

// The flag is cleared before the report, and the report sets it again if the list is still
// loading.
void TaskCenterController::ReportPositionMissedWhileLoading() {
    DCHECK_CALLED_ON_VALID_THREAD(mOwnerThread);
    if (!mPositionMissedWhileLoading) {
        return;
    }
    mPositionMissedWhileLoading = false;
    // The key first: the book stays locked to the end of the expression that reads it.
    const std::wstring key = mDevices->CurrentKey();
    ReportDevicePosition(key);
}

// An empty result means the list was not ready. The missed flag is set then, and the stored ids
// are emptied.
bool TaskCenterController::ExistContinueTaskItem(const DeviceRecord& record, int32_t& count) {
    // A phone that is attached when the program starts reports its position while the
    // list may still be loading: nothing is found then, and the report is made again
    // once the list is ready. A report that found the list ready resumed what waited.
    std::optional<std::vector<int32_t>> found = FindContinuingTasks(*mDataList, record);
    mPositionMissedWhileLoading = !found.has_value();
    mContinueTaskIds = found ? std::move(*found) : std::vector<int32_t>();
    count = static_cast<int32_t>(mContinueTaskIds.size());
    return count != 0;
}

// The stored ids are cleared even when no current device is found, so they are never resumed
// twice.
void TaskCenterController::CompleteTask() {
    if (mContinueTaskIds.empty()) {
        return;
    }
    if (const std::optional<CurrentDevice> current = mDevices->Current()) {
        const TaskRestarts restarts{[this](int32_t taskId) { StartTask(taskId, false); },
                                    [this](const TaskItem& task) { ExecuteTaskItem(task, task.TaskType); }};
        ResumeTasks(restarts, *mDataList, mContinueTaskIds, *current);
    }
    mContinueTaskIds.clear();
}
