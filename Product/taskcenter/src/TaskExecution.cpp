// How the controller hands a phase of a task to its module, moves a task from phase to
// phase and restarts it.
#include <chrono>
#include <thread>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/TaskCenterServices.h"
#include "TaskCenterWorkers.h"

namespace {

// The extension is compared in upper case, so "game.apk" and "GAME.Apk" both count as Android
// packages.
bool IsAndroidPackage(const std::wstring& path) {
    const std::wstring ext = CStrOperation::toUpperW(CFileOperation::GetFileExt(path));
    return ext == L"NPK" || ext == L"APK";
}

}  // namespace

// Lists, per resource type, which task type numbers ExecuteTask may run, and an unknown resource
// type allows none. ExecuteTask checks this before it rewrites a ringtone upload, so the rewritten
// type never reaches this check.
bool TaskCenterController::IsTaskTypeAllowed(int32_t resType, int32_t taskType) {
    switch (resType) {
        case eResType_App: return taskType == 4;
        case eResType_Ringtone: return taskType == 3 || taskType == 8 || taskType == 9;
        case eResType_Theme: return taskType == 3 || taskType == 6 || taskType == 7;
        case eResType_AssistantInstaller: return taskType == 4;
        case eResType_File: return taskType == 3 || taskType == 4;
        case eResType_Wallpaper:
        case eResType_Music:
        case eResType_EBook:
        case eResType_Video:
        case eResType_Photo:
        case eResType_Folder: return taskType == 3;
        default: return false;
    }
}

// Ringtones are run by the music module and folders by the file module; every other resource type
// is its own module type.
int32_t TaskCenterController::ModuleTypeOf(int32_t resType) {
    if (resType == eResType_Ringtone) {
        return eResType_Music;
    }
    if (resType == eResType_Folder) {
        return eResType_File;
    }
    return resType;
}

TaskItem TaskCenterController::PrepareTaskItem(const TaskItem& source, int32_t taskType) {
    TaskItem record = source;
    ResetTaskItemForNewRun(record, taskType);
    return record;
}

// Asks for the ids of the current devices and then asks, for each in turn, whether it matches the
// merged id. The first match goes into deviceKey, which is left untouched when none matches.
bool FindDeviceByMergedId(const std::wstring& mergedId, std::wstring& deviceKey) {
    RequestCurrentDeviceIDListMsg list;
    list.GetData();
    for (const std::wstring& key : list.deviceIds) {
        RequestAndroidMergedDeviceIDMsg same;
        same.deviceId = key;
        same.mergedDeviceId = mergedId;
        same.GetData();
        if (same.isSame) {
            deviceKey = key;
            return true;
        }
    }
    return false;
}

// Different platforms never match, and non-Android devices match on their ids ignoring case.
// Android devices match when their merged ids are equal ignoring case, or else when both merged
// ids resolve to current devices with the same key.
bool IsSameDevice(int32_t platformA, int32_t platformB, const std::wstring& idA, const std::wstring& mergedA,
                  const std::wstring& idB, const std::wstring& mergedB) {
    if (platformA != platformB) {
        return false;
    }
    if (platformA != ePhoneOS_Android) {
        return CStrOperation::CompareUnCase(idA, idB) == 0;
    }
    if (CStrOperation::CompareUnCase(mergedA, mergedB) == 0) {
        return true;
    }
    std::wstring keyA;
    std::wstring keyB;
    return FindDeviceByMergedId(mergedA, keyA) && FindDeviceByMergedId(mergedB, keyB) &&
           CStrOperation::CompareUnCase(keyA, keyB) == 0;
}

// Both outputs are cleared first, so they are empty on every false return and on the true return
// for a task with no device id.
bool TaskCenterController::ResolveTaskDevice(const TaskItem& record, bool platformNeeded, std::wstring& deviceKey,
                                             std::wstring& deviceName) {
    deviceKey.clear();
    deviceName.clear();
    if (record.DeviceID.empty()) {
        // A task with no device id passes unless a platform is needed and the task names one. For
        // example, an App task with Platform Android and no id fails, while a File task passes
        // with an empty key.
        return !(platformNeeded && record.Platform != ePhoneOS_None);
    }
    std::wstring lookup;
    if (record.Platform == ePhoneOS_Android) {
        FindDeviceByMergedId(record.mergedid, lookup);
    } else {
        lookup = record.DeviceID;
    }
    RequestDeviceInfoCacheMsg cache;
    cache.deviceId = lookup;
    cache.GetData();
    // An empty cached id ends the search with no device; for Android this also covers a merged id
    // that matched no current device.
    if (cache.info.deviceId.empty()) {
        return false;
    }
    RequestHaveSameDeviceMsg same;
    same.deviceId = lookup;
    same.GetData();
    // The cached id is used directly only when it is the lookup id or the id the service reports
    // as the same device.
    if (CStrOperation::CompareUnCase(cache.info.deviceId, lookup) == 0 ||
        CStrOperation::CompareUnCase(cache.info.deviceId, same.sameDeviceId) == 0) {
        deviceKey = cache.info.deviceId;
        deviceName = cache.info.deviceName;
        return true;
    }
    auto connected = [](const std::wstring& key) {
        RequestDeviceConnectInfoMsg query;
        query.deviceId = key;
        query.GetData();
        return query.isConnected;
    };
    std::wstring found;
    // Otherwise the first connected id among the lookup id and its same-device id is used, and its
    // name comes from a second cache query.
    if (connected(lookup)) {
        found = lookup;
    } else if (!same.sameDeviceId.empty() && connected(same.sameDeviceId)) {
        found = same.sameDeviceId;
    }
    if (found.empty()) {
        return false;
    }
    RequestDeviceInfoCacheMsg again;
    again.deviceId = found;
    again.GetData();
    deviceKey = found;
    deviceName = again.info.deviceName;
    return true;
}

// The checks run in this order, and each failure sets code: a releasing controller, a bad or
// disallowed type, a missing local file or folder, no device, no module, and an unlisted record.
// On success the module has a new task that carries the list id.
bool TaskCenterController::ExecuteTask(std::wstring& deviceKey, const TaskItem& record, int32_t taskType,
                                       int32_t& code, int32_t taskId) {
    CallScope scope(this);
    if (!scope) {
        code = eTaskResult_ListReleasing;
        return false;
    }
    if (record.ResType < 1 || record.ResType > 11 || !IsTaskTypeAllowed(record.ResType, taskType)) {
        code = eTaskResult_NoModule;
        return false;
    }
    // Only a folder upload checks for a directory; every other task, downloads included, needs its
    // local file to exist.
    const bool folderUpload = record.TaskType == eTaskType_Upload && record.ResType == eResType_Folder;
    const bool present = folderUpload ? CFileOperation::IsDirExist(record.LocalFilePath)
                                      : CFileOperation::IsFileExist(record.LocalFilePath);
    if (!present) {
        code = eTaskResult_UploadFileMissing;
        return false;
    }
    // The assistant installer needs no device or module: its row is set waiting by request id, the
    // UI gets a ready notice with the whole record, and the call counts as a success.
    if (record.ResType == eResType_AssistantInstaller) {
        mDataList->SetTaskStateByRequestId(record.RequestId, eTaskState_Waiting, 0, 0, false, L"");
        ResponseDownloadOtherCompleteMsg ready;
        ready.requestId = record.RequestId;
        ready.url = record.URL;
        ready.localFilePath = record.LocalFilePath;
        ready.taskItem = record;
        ready.result = ResponseDownloadOtherCompleteMsg::kResultReady;
        ready.PostToUI();
        return true;
    }
    deviceKey.clear();
    std::wstring deviceName;
    const bool platformNeeded = record.ResType == eResType_App || record.ResType == eResType_Theme;
    if (!ResolveTaskDevice(record, platformNeeded, deviceKey, deviceName)) {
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
    if (record.ResType == eResType_Ringtone && taskType == eTaskType_Upload) {
        taskType = eTaskType_RingtoneUpload;
    }
    // A nonzero taskId reuses the existing row. Otherwise a hidden task gets a fresh id, kept
    // under the lock so that AddModuleTask can recognise it, and is never listed, while any other
    // task is listed as a reset copy bound to the resolved device.
    int32_t id = taskId;
    if (id == 0) {
        if (taskType == eTaskType_Hidden) {
            id = NextTaskId();
            AutoCSLock hold(*this);
            mHiddenTaskId = id;
        } else {
            TaskItem prepared = PrepareTaskItem(record, taskType);
            // ResolveTaskDevice can succeed with an empty key for a task without a device id, so
            // such a row is marked as having no device.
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
    // The module's task is built from the caller's record, not the reset copy, and only App tasks
    // carry the identifier.
    DownloadTask* task = nullptr;
    if (moduleType == eResType_App) {
        task = new AppDownloadTask(record.ResType, record.URL, record.LocalFilePath, record.Identifier);
    } else {
        task = new DownloadTask(record.ResType, record.URL, record.LocalFilePath, false);
    }
    task->mPreviewPath = record.PreviewImageFilePath;
    task->mMatchOver = record.MatchOver;
    task->mTaskId = id;
    module->RunTask(task, taskType);
    return true;
}

// Runs an already listed record again under its own id, so no row is added, and turns a failure
// into the row's state.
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
    if (code == eTaskResult_NoModule) {
        // A paused download keeps its paused state when no module is there; every other no-module
        // failure goes back to waiting.
        if (!(taskType == eTaskType_Download && record.State == eTaskState_Paused)) {
            mDataList->SetTaskState(record._id, eTaskState_Waiting, eTaskSubCode_NoModule);
        }
    } else if (code == eTaskResult_NoDevice) {
        mDataList->SetTaskState(record._id, eTaskState_Waiting, eTaskSubCode_NoDevice);
    } else if (record.ResType == eResType_AssistantInstaller && !CFileOperation::IsFileExist(record.LocalFilePath)) {
        mDataList->SetTaskState(record._id, eTaskState_Failed, 0);
    }
    // Otherwise (a missing file of an ordinary upload) the state stays as it is: the task
    // panel's row refresh notices the missing file and fails the task (result -1000).
    return false;
}

// Lists a reset copy of the record for this phase, writes the new id into taskId and into the
// caller's record, and runs it on a worker. It returns false when the controller is releasing or
// the list refuses the row.
bool TaskCenterController::AddTaskAtPhase(TaskItem& record, int32_t taskType, int32_t& taskId,
                                          const std::wstring& deviceKey) {
    // A download whose device key is "0" returns true at once, with no row added and taskId
    // untouched.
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
    StartExecuteWorker(record, taskType);
    return true;
}

void TaskCenterController::StartExecuteWorker(const TaskItem& record, int32_t taskType) {
    const std::string name = "ExecuteTaskThread-" + std::to_string(record._id);
    // The thread name carries the task id, so a second request made while that task's worker is
    // registered is dropped, not queued.
    if (!Singleton::GetThreadManager()->IsExistThread(name)) {
        (new ExecuteTaskThread(name, this, record, taskType))->Run();
    }
}

void TaskCenterController::AdvancePhase(TaskItem record) {
    CallScope scope(this);
    if (!scope) {
        return;
    }
    std::vector<std::wstring> producedFiles;
    {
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
        icon.taskId = NextTaskId();
        icon.GetData();
    }
    // TaskType equal to FullTaskType means the last phase is done, so the task leaves both the
    // active set and the list.
    if (record.FullTaskType == record.TaskType) {
        RemoveActiveTask(record._id);
        mDataList->RemoveTask(record._id);
        return;
    }
    // A finished download of anything but an app or the assistant installer, with a local file,
    // does not continue here. Its row goes, and the UI is asked for an upload of the record.
    if (record.TaskType == eTaskType_Download && record.ResType != eResType_App &&
        record.ResType != eResType_AssistantInstaller && !record.LocalFilePath.empty()) {
        RemoveActiveTask(record._id);
        mDataList->RemoveTask(record._id);
        RequestUploadResource upload;
        upload.taskItem = record;
        upload.PostToUI();
        return;
    }
    // The UI hears the old and final types before the copy is reset to the final type and run
    // again under the same id.
    ResponseTaskTypeChangedMsg changed;
    changed.taskId = record._id;
    changed.taskType = record.TaskType;
    changed.fullTaskType = record.FullTaskType;
    changed.SendToUI();
    const int32_t next = record.FullTaskType;
    ResetPhase(record, next);
    ExecuteTaskItem(record, next);
}

// The assistant installer keeps the request id that AddTaskItemForTask gave it, because
// ExecuteTask finds its row by that id; every other task drops to -1.
void TaskCenterController::ResetPhase(TaskItem& record, int32_t taskType) {
    record.Progress = 0;
    record.ProgressExtra = 0;
    record.State = eTaskState_Waiting;
    record.TaskType = taskType;
    if (record.ResType != eResType_AssistantInstaller) {
        record.RequestId = -1;
    }
    if (mDataList != nullptr) {
        mDataList->ReplaceTask(record);
    }
}

// Starts or resumes a listed task; download tasks are refused, and wait only adds a 300 ms pause
// before the failure sub code is chosen.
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
    // Waiting for no device, no module or in the queue, paused and failed tasks start.
    const bool startable =
        (copy.State == eTaskState_Waiting &&
         (copy.SubCode == eTaskSubCode_Queued || copy.SubCode == eTaskSubCode_NoDevice ||
          copy.SubCode == eTaskSubCode_NoModule)) ||
        copy.State == eTaskState_Paused || copy.State == eTaskState_Failed;
    if (!startable) {
        return false;
    }
    const int32_t deviceOS = GetCurrentDeviceOS();
    // With a device connected, a waiting task other than the assistant installer is run afresh
    // from its listed record, not resumed.
    if (deviceOS != ePhoneOS_None && copy.State == eTaskState_Waiting && copy.ResType != eResType_AssistantInstaller) {
        int32_t phase = copy.TaskType;
        // For example, an Install of "game.apk" on a non-Android device, or of a non-package file
        // on an Android device, becomes a file upload. ExtraFlag2, copied from mKeepAsGiven when
        // the task was listed, skips this.
        if (copy.TaskType == eTaskType_Install && !copy.ExtraFlag2) {
            const bool android = IsAndroidPackage(copy.LocalFilePath);
            if ((android && deviceOS != ePhoneOS_Android) || (!android && deviceOS == ePhoneOS_Android)) {
                // A package the device cannot install goes over as a plain file. The list
                // and the database keep the converted task, so it stays an upload.
                copy.ResType = eResType_File;
                copy.FullTaskType = eTaskType_Upload;
                ResetPhase(copy, eTaskType_Upload);
                phase = eTaskType_Upload;
            }
        }
        ExecuteTaskItem(copy, phase);
        return true;
    }
    // With no task object, the listed record runs from its current phase; otherwise the existing
    // object is resumed through its module.
    BaseTask* active = FindActiveTask(taskId);
    if (active == nullptr) {
        ExecuteTaskItem(copy, copy.TaskType);
        return true;
    }
    mDataList->SetTaskState(taskId, eTaskState_Waiting, 0);
    int32_t moduleType = 0;
    {
        AutoCSLock hold(*this);
        moduleType = ModuleTypeOf(active->mResType);
    }
    // The resume goes to the window's current device, and with no window or no key the task fails
    // with no device.
    ITaskCenterWindow* window = mWindow.load();
    const std::wstring key = window != nullptr ? window->GetCurrentDeviceKey() : std::wstring();
    if (key.empty()) {
        mDataList->SetTaskState(taskId, eTaskState_Failed, eTaskSubCode_NoDevice);
        return false;
    }
    ModuleRef module = UseModule(moduleType, key);  // held for the call below
    if (!module) {
        // The sub code separates the two cases: if the task's recorded device is still connected,
        // only the module is missing.
        if (wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        RequestDeviceConnectInfoMsg connected;
        connected.deviceId = copy.DeviceID;
        connected.GetData();
        mDataList->SetTaskState(taskId, eTaskState_Failed,
                                connected.isConnected ? eTaskSubCode_NoModule : eTaskSubCode_NoDevice);
        return false;
    }
    {
        AutoCSLock hold(*this);
        // The task object goes with the module that made it when its device goes.
        if (FindActiveTask(taskId) != active) {
            return false;
        }
        active->mDeviceID = key;
    }
    const int32_t requestBefore = copy.RequestId;
    const int32_t requestId = module->StartTask(active, copy.resultCode);
    if (requestId > 0) {
        mDataList->SetTaskRequestId(taskId, requestId);
        return true;
    }
    // Refused. Unless the module started it after all (it stored a request id itself),
    // the task must stay startable.
    TaskItem now;
    // For example, if the module stored request id 12 in the row while refusing, now.RequestId
    // differs from requestBefore, and the row stays as the module set it.
    if (list->CopyById(taskId, now) && now.State == eTaskState_Waiting && now.SubCode == eTaskSubCode_None &&
        now.RequestId == requestBefore) {
        mDataList->SetTaskState(taskId, eTaskState_Failed, 0);
    }
    return false;
}

// A duplicate needs the same non-empty local path ignoring case, the same resource type and full
// task type, and a device match. A missing device id on either side matches any device.
bool TaskCenterController::ExistSameLocalTask(const std::wstring& localPath, int32_t resType, int32_t fullTaskType,
                                              int32_t platform, const std::wstring& deviceId,
                                              const std::wstring& mergedId) {
    return mDataList->FindIf([&](const TaskItem& task) {
        return !task.LocalFilePath.empty() && CStrOperation::CompareUnCase(task.LocalFilePath, localPath) == 0 &&
               task.ResType == resType && task.FullTaskType == fullTaskType &&
               (task.DeviceID.empty() || deviceId.empty() ||
                IsSameDevice(task.Platform, platform, task.DeviceID, task.mergedid, deviceId, mergedId));
    });
}

// Returns -1 for a null task, a releasing controller or a duplicate, and otherwise the list's
// answer; the row starts queued, with both task types set to taskType.
int32_t TaskCenterController::AddTaskItemForTask(const DownloadTask* task, int32_t taskType) {
    if (task == nullptr) {
        return -1;
    }
    CallScope scope(this);
    if (!scope) {
        return -1;
    }
    TaskItem record(L"", 0, 0, 0, eTaskState_Waiting);
    task->ToTaskItem(record);
    record.LocalFilePath = task->mLocalPath;
    record.ExtraFlag2 = task->mKeepAsGiven;
    record.TaskType = taskType;
    record.FullTaskType = taskType;
    record.SubCode = eTaskSubCode_Queued;
    if (ExistSameLocalTask(record.LocalFilePath, record.ResType, taskType, record.Platform, record.DeviceID,
                           record.mergedid)) {
        return -1;
    }
    // This request id is what ExecuteTask and ResetPhase later rely on to find and keep the
    // installer's row.
    if (record.ResType == eResType_AssistantInstaller) {
        record.RequestId = static_cast<int32_t>(Singleton::GetThreadManager()->GetGUID());
    }
    // 0 when the list did not take the record (not loaded yet, or going away).
    return mDataList->AddTaskItem(record);
}
