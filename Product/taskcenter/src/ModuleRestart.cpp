/*
 * Restarts one task on the module that serves the current device. The task is first marked
 * waiting. The module type is read from the task object under the registry lock, the module is
 * fetched for the current device key, and the task object is handed to it. On success the new
 * request id is stored. Failing to find a device or a module marks the task failed with a sub
 * code. A refusal marks it failed only if nothing else has changed it in the meantime.
 */
#include "ModuleRestart.h"

#include <chrono>
#include <thread>

#include "TaskCenterQueries.h"
#include "taskcenter/ITaskCenterWindow.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/core/RoutingRules.h"

bool RestartOnModule(TaskModuleManager& modules, TaskCenterDataListPartial& dataList, ITaskCenterWindow* window,
                     const TaskItem& copy, BaseTask* active, bool wait) {
    const int32_t taskId = copy._id;
    RunningTaskList* list = dataList.GetList();
    // Marking the task waiting first gives the check after StartTask a known state to compare
    // against.
    dataList.SetTaskState(taskId, eTaskState_Waiting, 0);
    int32_t moduleType = 0;
    {
        AutoCSLock hold(modules);
        moduleType = routing::ModuleTypeOf(active->mResType);
    }
    const std::wstring key = window != nullptr ? window->GetCurrentDeviceKey() : std::wstring();
    // With no window, the key is empty as well, and the task fails as having no device.
    if (key.empty()) {
        dataList.SetTaskState(taskId, eTaskState_Failed, eTaskSubCode_NoDevice);
        return false;
    }
    TaskModuleManager::ModuleRef module = modules.UseModule(moduleType, key);  // held for the call below
    if (!module) {
        // The pause comes before IsDeviceConnectedNow, so a device that is still connecting can
        // count as connected.
        if (wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        dataList.SetTaskState(taskId, eTaskState_Failed,
                              IsDeviceConnectedNow(copy.DeviceID) ? eTaskSubCode_NoModule : eTaskSubCode_NoDevice);
        return false;
    }
    {
        AutoCSLock hold(modules);
        // The task object goes with the module that made it when its device goes.
        if (modules.GetTask(taskId) != active) {
            // Returns with the task still waiting rather than failed.
            return false;
        }
        active->mDeviceID = key;
    }
    // This is captured before StartTask so that a request id the module stores itself can be
    // detected afterwards.
    const int32_t requestBefore = copy.RequestId;
    const int32_t requestId = module->StartTask(active, copy.resultCode);
    if (requestId > 0) {
        dataList.SetTaskRequestId(taskId, requestId);
        return true;
    }
    // Refused. Unless the module started it after all (it stored a request id itself),
    // the task must stay startable.
    TaskItem now;
    // The task is failed only if it is still waiting, with no sub code and the old request id. Any
    // change made by the module is left as it is.
    if (list->CopyById(taskId, now) && now.State == eTaskState_Waiting && now.SubCode == eTaskSubCode_None &&
        now.RequestId == requestBefore) {
        dataList.SetTaskState(taskId, eTaskState_Failed, 0);
    }
    return false;
}
