// What the controller knows of devices, and the resumption of a device's tasks once
// the current device is fully known.
#include <map>
#include <utility>

#include "hesper/CStrOperation.h"
#include "ovlin/LogHelper.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "TaskCenterWorkers.h"

namespace {

// Decides whether a stored task belongs to the given device and should be resumed; along the way,
// a running download that belongs to another device is paused.
bool IsContinuingTask(const TaskItem& task, const DeviceRecord& device) {
    const bool runningAppDownload =
        task.State == eTaskState_Running && task.TaskType == eTaskType_Download && task.ResType == eResType_App;
    // Only waiting, paused or failed tasks qualify, plus a running app download; any other task
    // returns false at once, without pausing.
    if (!(task.State == eTaskState_Waiting || task.State == eTaskState_Paused || task.State == eTaskState_Failed ||
          runningAppDownload)) {
        return false;
    }
    const bool runningDownload = task.TaskType == eTaskType_Download && task.State == eTaskState_Running;
    auto pauseIfRunningDownload = [&] {
        if (runningDownload) {
            RequestPauseTaskMsg pause;
            pause.taskId = task._id;
            pause.PostToUI();
        }
    };
    // For a task with no device, an app or theme fits by platform: no platform fits any device, an
    // Android task fits only an Android device, and any other platform fits only a non-Android
    // device. Every other resource type fits any device, and nothing is paused on this path.
    if (task.DeviceID.empty()) {
        if (task.ResType == eResType_App || task.ResType == eResType_Theme) {
            return task.Platform == ePhoneOS_None ||
                   (task.Platform == ePhoneOS_Android && device.mDeviceOS == ePhoneOS_Android) ||
                   (task.Platform != ePhoneOS_Android && device.mDeviceOS != ePhoneOS_Android);
        }
        return true;
    }
    // Off Android, the device id decides, ignoring case.
    if (device.mDeviceOS != ePhoneOS_Android) {
        if (CStrOperation::CompareUnCase(task.DeviceID, device.mDeviceID) == 0) {
            return true;
        }
        pauseIfRunningDownload();
        return false;
    }
    LogHelper::GetInstance()->WriteDebug(L"ExistContinueTaskItem mDeviceMergedID:" + task.mergedid);
    // On Android only the merged id can match, and the device library judges it. An Android task
    // without a merged id, or a task of another platform, is left out and paused if it is a
    // running download.
    if (task.Platform == ePhoneOS_Android && !task.mergedid.empty()) {
        RequestAndroidMergedDeviceIDMsg same;
        same.deviceId = device.mDeviceID;
        same.mergedDeviceId = task.mergedid;
        same.GetData();
        if (!same.isSame) {
            pauseIfRunningDownload();
        }
        return same.isSame;
    }
    pauseIfRunningDownload();
    LogHelper::GetInstance()->WriteDebug(L"ExistContinueTaskItem mDeviceOS:" + std::to_wstring(device.mDeviceOS));
    return false;
}

}  // namespace

std::wstring TaskCenterController::GetCurrentDeviceKey() {
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    return mCurDeviceKey;
}

int32_t TaskCenterController::GetCurrentDeviceOS() {
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    return mCurDeviceOS;
}

bool TaskCenterController::IsDeviceConnected() {
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    return mDeviceConnected;
}

// Records are held by unique_ptr, so the returned pointer stays valid when later records are
// added; the lock guards only the search.
DeviceRecord* TaskCenterController::FindDeviceRecord(const std::wstring& key) {
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    for (const auto& record : mDeviceRecords) {
        if (CStrOperation::CompareUnCase(record->mDeviceID, key) == 0) {
            return record.get();
        }
    }
    return nullptr;
}

// Appends without taking the lock itself, so callers hold mDeviceLock; being recursive, it lets
// FindDeviceRecord lock it again. A new record starts with no platform.
DeviceRecord* TaskCenterController::FindOrAddDeviceRecord(const std::wstring& key) {
    DeviceRecord* record = FindDeviceRecord(key);
    if (record == nullptr) {
        mDeviceRecords.push_back(std::make_unique<DeviceRecord>());
        record = mDeviceRecords.back().get();
        record->mDeviceID = key;
        record->mDeviceOS = ePhoneOS_None;
    }
    return record;
}

DeviceRecord* TaskCenterController::UpdateDeviceRecord(const std::wstring& key, const std::wstring& name,
                                                       int32_t platform) {
    // An empty key makes no record and returns null.
    if (key.empty()) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    DeviceRecord* record = FindOrAddDeviceRecord(key);
    record->mDeviceName = name;
    record->mDeviceOS = platform;
    return record;
}

DeviceRecord* TaskCenterController::UpdateDeviceBaseInfo(const std::wstring& key, const std::wstring& serial,
                                                         const std::wstring& mergedId) {
    if (key.empty()) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
    DeviceRecord* record = FindOrAddDeviceRecord(key);
    record->mDeviceSN = serial;
    record->mDeviceMergedID = mergedId;
    return record;
}

// Acts only for the connected current device, and on Android only once its merged id is known, so
// tasks are matched on full facts. The record is copied so the task work and the message run
// without the device lock.
void TaskCenterController::ReportDevicePosition(const std::wstring& key) {
    CallScope scope(this);
    if (!scope) {
        return;
    }
    DeviceRecord record;
    {
        std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
        if (mCurDeviceKey.empty() || CStrOperation::CompareUnCase(mCurDeviceKey, key) != 0 || !mDeviceConnected) {
            return;
        }
        const DeviceRecord* found = FindDeviceRecord(mCurDeviceKey);
        if (found == nullptr) {
            return;
        }
        if (found->mDeviceOS == ePhoneOS_Android && found->mDeviceMergedID.empty()) {
            return;
        }
        record = *found;
    }
    int32_t count = 0;
    // The device's tasks are resumed before its position is announced.
    if (ExistContinueTaskItem(record, count)) {
        CompleteTask();
    }
    ReponseGetDevicePosMsg position;
    position.deviceName = record.mDeviceName;
    position.deviceId = record.mDeviceID;
    position.platform = record.mDeviceOS;
    // The key sent is the merged id on Android and the device id elsewhere.
    position.deviceKey = record.mDeviceOS == ePhoneOS_Android ? record.mDeviceMergedID : record.mDeviceID;
    position.PostToUI();
}

bool TaskCenterController::ExistContinueTaskItem(const DeviceRecord& record, int32_t& count) {
    // The ids collected here are the ones CompleteTask works through; a list that is not ready
    // leaves none.
    mContinueTaskIds.clear();
    if (mDataList->GetList()->IsReady()) {
        mDataList->ForEach([&](const TaskItem& task) {
            if (IsContinuingTask(task, record)) {
                mContinueTaskIds.push_back(task._id);
            }
        });
    }
    count = static_cast<int32_t>(mContinueTaskIds.size());
    return count != 0;
}

void TaskCenterController::CompleteTask() {
    std::wstring curKey;
    int32_t curOS = ePhoneOS_None;
    DeviceRecord record;
    {
        std::lock_guard<std::recursive_mutex> hold(mDeviceLock);
        // There is nothing to do without collected ids or a current device. The device facts are
        // copied under the lock so the list work runs without it.
        if (mContinueTaskIds.empty() || mCurDeviceKey.empty()) {
            return;
        }
        const DeviceRecord* found = FindDeviceRecord(mCurDeviceKey);
        if (found == nullptr) {
            return;
        }
        record = *found;
        curKey = mCurDeviceKey;
        curOS = mCurDeviceOS;
    }
    RunningTaskList* list = mDataList->GetList();
    std::vector<int32_t> removeIds;
    // Duplicates of one download (same resource type, same address ignoring case): keep
    // one of them, remove the others. The running tasks are counted per address once,
    // on the first need, so that a device with many such downloads costs one walk of
    // the list, not one per download; a duplicate marked for removal stops counting.
    std::map<std::pair<int32_t, std::wstring>, int32_t> sameDownloads;
    bool counted = false;
    auto isDuplicate = [&](const TaskItem& download) {
        if (!counted) {
            mDataList->ForEach([&](const TaskItem& task) {
                ++sameDownloads[{task.ResType, CStrOperation::toLowerW(task.URL)}];
            });
            counted = true;
        }
        // Example: the list holds two tasks with one resource type and URL, both continuing
        // device-less app downloads. The first call finds 2, lowers it to 1 and removes that task;
        // the second finds 1 and keeps it.
        auto found = sameDownloads.find({download.ResType, CStrOperation::toLowerW(download.URL)});
        // The download counts itself.
        if (found == sameDownloads.end() || found->second <= 1) {
            return false;
        }
        --found->second;
        return true;
    };
    for (const int32_t id : mContinueTaskIds) {
        TaskItem copy;
        if (!list->CopyById(id, copy)) {
            continue;
        }
        // Only a device-less app download is checked for duplicates, and it takes the current
        // device first.
        if (copy.DeviceID.empty() && copy.ResType == eResType_App && copy.TaskType == eTaskType_Download) {
            copy.DeviceID = curKey;
            if (isDuplicate(copy)) {
                removeIds.push_back(id);
                continue;
            }
        }
        // The list record gets the current device, and the copy is updated to match before it is
        // used below.
        mDataList->UpdateTaskDeviceInfo(id, curOS, curKey, record.mDeviceName, record.mDeviceSN,
                                        record.mDeviceMergedID);
        copy.Platform = curOS;
        copy.DeviceID = curKey;
        copy.DeviceName = record.mDeviceName;
        copy.sn = record.mDeviceSN;
        copy.mergedid = record.mDeviceMergedID;
        // An assistant installer only takes the device facts; it is not restarted.
        if (copy.ResType == eResType_AssistantInstaller) {
            continue;
        }
        if (copy.State == eTaskState_Failed) {
            // A failed task restarts through StartTask instead of having its record replaced.
            StartTask(id, false);
            continue;
        }
        if (!mDataList->ReplaceTask(copy)) {
            LogHelper::GetInstance()->WriteDebug(L"TaskCenterController::CompleteTask() ReplaceTask error.");
        }
        // A running task keeps running with its new record; the others are executed again.
        if (copy.State != eTaskState_Running) {
            ExecuteTaskItem(copy, copy.TaskType);
        }
    }
    // Duplicates are removed after the loop, through non-forced requests posted to the
    // user-interface thread; an id of 0 is skipped.
    for (const int32_t id : removeIds) {
        if (id != 0) {
            RequestRemoveRunningTaskMsg remove;
            remove.taskId = id;
            remove.isForce = 0;
            remove.PostToUI();
        }
    }
    // Cleared so that a second call does nothing until ExistContinueTaskItem collects ids again.
    mContinueTaskIds.clear();
}
