#include "taskcenter/TaskCenterController.h"

#include <chrono>
#include <map>

#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/UrlQuery.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/download/DownloadRecorder.h"
#include "taskcenter/preview/CPreviewManager.h"
#include "taskcenter/assistant/InstallV5Thread.h"
#include "taskcenter/ResultCodeHelper.h"
#include "taskcenter/apppartial/TaskCenterAppPartial.h"
#include "taskcenter/modules/DeviceRequestLock.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/download/TaskCenterDownloadPartial.h"
#include "taskcenter/TaskCenterServices.h"
#include "TaskCenterWorkers.h"

namespace {

TaskCenterController* g_instance = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------
// Life

TaskCenterController* TaskCenterController::GetInstance() {
    if (g_instance == nullptr) {
        g_instance = new TaskCenterController();
        // The worker starts only once the instance pointer is set: Init and the
        // modules it may reach look the controller up through GetInstance.
        // A controller deleted a moment ago may still have its start-up worker listed.
        WaitForEndingWorker(kInitThreadName);
        if (Singleton::GetThreadManager()->GetThread(kInitThreadName) == nullptr) {
            RunWorker<TaskCenterInitDataThread>(kInitThreadName, g_instance);
        }
    }
    return g_instance;
}

void TaskCenterController::DeleteInstance() {
    TaskCenterController* instance = g_instance;
    delete instance;
    g_instance = nullptr;
}

bool TaskCenterController::HasInstance() { return g_instance != nullptr; }

TaskCenterController::TaskCenterController() {
    SetAvailable(true);
    CreateTaskCenterLock();
    mTaskDB = std::make_unique<CTaskDBManager>();
    mDataList = std::make_unique<TaskCenterDataListPartial>(mTaskDB.get());
    mAppPartial = std::make_unique<TaskCenterAppPartial>(mDataList.get(), this);
    mDownloadPartial = std::make_unique<TaskCenterDownloadPartial>(mDataList.get(), this);
}

TaskCenterController::~TaskCenterController() {
    SetAvailable(false);
    Release();
}

void TaskCenterController::SetWindow(ITaskCenterWindow* window) {
    std::lock_guard<std::mutex> hold(mWindowLock);
    mWindow = window;
    if (window != nullptr && mInitDone && !mWindowTold) {
        mWindowTold = true;
        window->SetTaskCenterReady();
    }
}

bool TaskCenterController::EnterCall() {
    ++mCalls;
    if (mReleased) {
        --mCalls;
        return false;
    }
    return true;
}

void TaskCenterController::LeaveCall() { --mCalls; }

void TaskCenterController::Init() {
    CallScope scope(this);
    if (!scope) {
        return;
    }
    const std::wstring programFolder = CConfig::GetInstance()->GetProgramFolder();
    const bool logSwitch = CFileOperation::IsFileExist(CFileOperation::MakeFilePath(programFolder, L"Halvik.dll"));
    DownloadRecorder::GetInstance();
    DownloadManager::GetInstance()->Init(
        logSwitch, -1, CFileOperation::MakeFilePath(CConfig::GetInstance()->GetDataFolder(), L"DownloadTemp\\"));
    CPreviewManager::GetInstance();
    // Rows that cannot be written (a full disk) are kept and tried again; the user learns
    // once that the list is not being saved meanwhile.
    mTaskDB->SetWriteFailureHandler(
        [] { CommonToast::Show(BaseUI::LoadStringW(L"Toast_TasksNotSaved"), 2, nullptr, nullptr); });
    mTaskDB->Init();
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

namespace {
constexpr uint32_t kReleaseSaveMs = 5000;
}  // namespace

bool TaskCenterController::SaveForExit(uint32_t timeoutMs) {
    CallScope scope(this);
    if (!scope) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    bool saved = mDataList == nullptr || mDataList->FlushDownloadTotSize(timeoutMs);
    if (!saved) {
        LogHelper::GetInstance()->WriteError(L"TaskCenter.ini: download total not written in time");
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const uint32_t left = spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
    if (mTaskDB != nullptr && !mTaskDB->SaveAndClose(left)) {
        saved = false;
        LogHelper::GetInstance()->WriteError(L"Task database not saved in time");
    }
    return saved;
}

void TaskCenterController::Release() {
    if (mReleased.exchange(true)) {
        return;
    }
    // No handler of the controller runs from here on, and the calls under way on
    // other threads (workers, modules) end first; a worker blocked sending to this
    // thread's window is served meanwhile.
    SetAvailable(false);
    WaitServingSentMessages([this] { return mCalls.load() == 0; });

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
    DeleteTaskCenterLock();
}

// ---------------------------------------------------------------------------------
// Handlers

bool TaskCenterController::Handle(const NotifyDeviceChangeMsg* msg) {
    const CurrentDeviceData& device = msg->device;
    if (device.platform == ePhoneOS_None) {
        return true;
    }
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    mCurDeviceKey = device.deviceId;
    mCurDeviceOS = device.platform;
    mDeviceConnected = true;
    if (!device.deviceId.empty()) {
        UpdateDeviceRecord(device.deviceId, device.deviceName, device.platform);
    }
    return true;
}

bool TaskCenterController::Handle(const ReponseCurrentDeviceDisConnectMsg*) {
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    mCurDeviceKey.clear();
    mCurDeviceOS = ePhoneOS_None;
    mDeviceConnected = false;
    return true;
}

bool TaskCenterController::IsSameDownload(const TaskItem& task, const std::wstring& url, int32_t resType) {
    if (task.ResType == eResType_AssistantInstaller && resType == eResType_AssistantInstaller) {
        return true;
    }
    RequestCurrentDeviceMsg current;
    current.GetData();
    if (current.device.deviceId.empty()) {
        return false;
    }
    return CStrOperation::CompareUnCase(task.URL, url) == 0 && task.ResType == resType &&
           task.DeviceID == current.device.deviceId;
}

bool TaskCenterController::Handle(RequestAddDownloadTaskMsg* msg) {
    LogHelper::GetInstance()->WriteDebug(L"Handle( RequestAddDownloadTaskMsg* msg )");
    CallScope scope(this);
    if (!scope || mDataList == nullptr) {
        msg->resultFlag = 1;
        msg->resultCode = eTaskResult_ListReleasing;
        return true;
    }
    const std::wstring url = msg->resource.url;
    const int32_t resType = msg->resource.resType;
    if (mDataList->FindIf([&](const TaskItem& task) { return IsSameDownload(task, url, resType); })) {
        msg->resultFlag = 1;
        msg->taskId = 0;
        msg->resultCode = eTaskResult_Exists;
        msg->resultString = L"task has exist!";
        return false;
    }
    if (!mDownloadPartial->CheckAddDownload(msg)) {
        return true;
    }
    mDownloadPartial->AddDownload(msg);
    return true;
}

void TaskCenterController::ShowUploadToast(const TaskItem& task, int32_t isToUDisk) {
    std::wstring text = task.Name;
    if (text.size() > 6) {
        text = text.substr(0, 6) + L"...";
    }
    const bool toUDisk = task.ResType == eResType_File || task.ResType == eResType_Folder ||
                         (task.ResType == eResType_EBook && isToUDisk != 0);
    text += BaseUI::LoadStringW(toUDisk ? L"OpStatus_HasUploadToUPanel" : L"OpStatus_HasUploadToPhone");
    CommonToast::Show(text, 0, nullptr, nullptr);
}

bool TaskCenterController::Handle(const ResponseResultMsg* msg) {
    CallScope scope(this);
    if (!scope) {
        return true;
    }
    // A module may still be storing the id of the request this answers.
    WaitForDeviceRequests();
    RunningTaskList* list = mDataList->GetList();
    // A negative request id names no request: every task without one carries -1, so it
    // would reach whichever comes first. Such a report names its task by its id.
    TaskItem current;
    const bool found = msg->requestId >= 0 ? list->CopyByRequestId(msg->requestId, current)
                                           : msg->taskId > 0 && list->CopyById(msg->taskId, current);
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
            TaskItem copy = current;
            copy.CompletedTime = TaskItemNow();
            copy.State = eTaskState_Completed;
            mDataList->SetTaskStateAndResult(taskId, eTaskState_Completed, 0, 0, false, L"");
            AdvancePhase(copy);
            ShowUploadToast(copy, msg->isToUDisk);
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
    if (task.requestId >= 0) {
        RequestCancelMsg cancel;
        cancel.requestId = task.requestId;
        cancel.PostToUI();
    }
    return true;
}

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

namespace {

// "a=1&b=2" (URL-encoded as a whole) into its decoded key and value texts; a later
// key replaces an earlier one, a part without "=" is skipped.
std::map<std::wstring, std::wstring> ParseDialogParams(const std::wstring& params) {
    return ParseQueryPairs(CNetOperation::UnicodeURLDecode(params));
}

}  // namespace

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
        std::wstring path;
        if (FindInstalledAssistant(path, GetCurrentDeviceOS())) {
            RequestDeviceInfoCacheMsg cache;
            cache.deviceId = msg->deviceId;
            cache.kind = 0;
            cache.GetData();
            const std::wstring deviceText =
                cache.info.detail.platform != ePhoneOS_Android ? cache.info.deviceId : cache.info.detail.mergedId;
            OpenInstalledAssistant(GetCurrentDeviceOS(),
                                   L"AssistMiniCMD&MatchApplication&" + deviceText + L"&" + msg->extraQuery, L"");
        } else {
            InstallV5Thread::GetInstance()->DownloadAndInstallAssistant();
        }
        return true;
    }
    std::map<std::wstring, std::wstring> values = ParseDialogParams(msg->params);
    if (copy.TaskType == eTaskType_Download) {
        RequestRemoveDownloadMsg removeDownload;
        removeDownload.downloadId = copy.RequestId;
        removeDownload.PostToUI();
    }
    copy.Name = values[L"name"];
    copy.IconUrl = values[L"icon"];
    copy.URL = values[L"url"];
    copy.DeviceID = msg->deviceId;
    copy.MatchOver = true;
    RemoveActiveTask(copy._id);
    ResetPhase(copy, eTaskType_Download);
    RequestTaskPreview(copy);
    RequestStartTaskMsg start;
    start.taskId = copy._id;
    start.PostToUI();
    return true;
}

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
