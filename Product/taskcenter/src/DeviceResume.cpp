/*
 * Decides which tasks of the running list continue on a device, then binds those tasks to the
 * current device and starts them again. FindContinuingTasks asks DecideContinue about each task
 * and returns the ids that continue. ResumeTasks takes such a list of ids and copies each task. It
 * writes the device fields both into the list and into the copy. It then restarts each task
 * through the TaskRestarts callbacks. Extra copies of one app download are gathered during the
 * loop, and their removal is posted only after it. PostDevicePosition tells the UI which device
 * key to show.
 */
#include "DeviceResume.h"

#include "TaskCenterQueries.h"
#include "messages/Messages.h"
#include "ovlin/LogHelper.h"
#include "taskcenter/TaskCenterDataListPartial.h"

std::optional<std::vector<int32_t>> FindContinuingTasks(TaskCenterDataListPartial& dataList,
                                                        const DeviceRecord& device) {
    // An empty optional means the list is not loaded yet. An empty vector means the list is loaded
    // but no task continues.
    if (!dataList.GetList()->IsReady()) {
        return std::nullopt;
    }
    std::vector<int32_t> ids;
    auto log = [](const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); };
    dataList.ForEach([&](const TaskItem& task) {
        switch (DecideContinue(task, device, IsSameAndroidDevice, log)) {
            case ContinueDecision::Continue:
                ids.push_back(task._id);
                break;
            // A task to pause is not added to the ids. Only a pause request is posted to the UI
            // here.
            case ContinueDecision::SkipAndPause: {
                RequestPauseTaskMsg pause;
                pause.taskId = task._id;
                pause.PostToUI();
                break;
            }
            case ContinueDecision::Skip:
                break;
        }
    });
    return ids;
}

void ResumeTasks(const TaskRestarts& restarts, TaskCenterDataListPartial& dataList, const std::vector<int32_t>& taskIds,
                 const CurrentDevice& current) {
    const std::wstring& curKey = current.key;
    const int32_t curOS = current.os;
    const DeviceRecord& record = current.record;
    RunningTaskList* list = dataList.GetList();
    std::vector<int32_t> removeIds;
    DuplicateDownloads duplicates(
        [&dataList](const std::function<void(const TaskItem&)>& visit) { dataList.ForEach(visit); });
    for (const int32_t id : taskIds) {
        TaskItem copy;
        // An id that is no longer in the list is skipped without notice.
        if (!list->CopyById(id, copy)) {
            continue;
        }
        // Only deviceless app downloads get the current key before the duplicate check, so they
        // are compared under the current device.
        if (copy.DeviceID.empty() && copy.ResType == eResType_App && copy.TaskType == eTaskType_Download) {
            copy.DeviceID = curKey;
            if (duplicates.IsFurtherCopy(copy)) {
                removeIds.push_back(id);
                continue;
            }
        }
        // The list and the copy get the same device fields. The copy later replaces the list
        // entry, so the two must agree.
        dataList.UpdateTaskDeviceInfo(id, curOS, curKey, record.mDeviceName, record.mDeviceSN, record.mDeviceMergedID);
        copy.Platform = curOS;
        copy.DeviceID = curKey;
        copy.DeviceName = record.mDeviceName;
        copy.sn = record.mDeviceSN;
        copy.mergedid = record.mDeviceMergedID;
        // Assistant installer tasks are rebound to the device but never restarted.
        if (copy.ResType == eResType_AssistantInstaller) {
            continue;
        }
        if (copy.State == eTaskState_Failed) {
            restarts.restartFailed(id);
            continue;
        }
        if (!dataList.ReplaceTask(copy)) {
            LogHelper::GetInstance()->WriteDebug(L"TaskCenterController::CompleteTask() ReplaceTask error.");
        }
        // A task that is already running is replaced in the list, but its phase is not run again.
        if (copy.State != eTaskState_Running) {
            restarts.executePhase(copy);
        }
    }
    for (const int32_t id : removeIds) {
        // An id of 0 is never posted for removal.
        if (id != 0) {
            RequestRemoveRunningTaskMsg remove;
            remove.taskId = id;
            remove.isForce = 0;
            remove.PostToUI();
        }
    }
}

void PostDevicePosition(const DeviceRecord& record) {
    ReponseGetDevicePosMsg position;
    position.deviceName = record.mDeviceName;
    position.deviceId = record.mDeviceID;
    position.platform = record.mDeviceOS;
    // An Android device is keyed by its merged id; every other device is keyed by its device id.
    position.deviceKey = record.mDeviceOS == ePhoneOS_Android ? record.mDeviceMergedID : record.mDeviceID;
    position.PostToUI();
}
