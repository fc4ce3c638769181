// The controller's side of the task modules: the active tasks they hand over (the task
// objects a module works on, and the hidden task), found, counted and removed under the
// controller lock, and listed as tasks of the running list.
#include "taskcenter/TaskCenterController.h"

#include "ovlin/BaseCSLock.h"
#include "taskcenter/BaseTask.h"
#include "taskcenter/RunningTaskList.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/TaskEnums.h"
#include "TaskCenterWorkers.h"

int32_t TaskCenterController::FindSameTask(const BaseTask* task) {
    if (task == nullptr) {
        return 0;
    }
    AutoCSLock hold(*this);
    return mActiveTasks.FindSame(task);
}

BaseTask* TaskCenterController::GetTask(int32_t taskId) { return taskId == 0 ? nullptr : FindActiveTask(taskId); }

BaseTask* TaskCenterController::FindActiveTask(int32_t taskId) {
    AutoCSLock hold(*this);
    return mActiveTasks.Find(taskId);
}

bool TaskCenterController::RemoveActiveTask(int32_t taskId) {
    AutoCSLock hold(*this);
    return mActiveTasks.Remove(taskId);
}

size_t TaskCenterController::ActiveTaskCount() {
    AutoCSLock hold(*this);
    return mActiveTasks.Count();
}

BaseTask* TaskCenterController::HiddenTask() {
    AutoCSLock hold(*this);
    return mActiveTasks.Hidden();
}

int32_t TaskCenterController::AddModuleTask(BaseTask* task, int32_t* error) {
    auto fail = [error](int32_t code) {
        if (error != nullptr) {
            *error = code;
        }
        return -1;
    };
    if (task == nullptr) {
        return fail(eTaskResult_Invalid);
    }
    if (FindSameTask(task) != 0) {
        return fail(eTaskResult_Exists);
    }
    if (task->mTaskType == eTaskType_Hidden) {
        AutoCSLock hold(*this);
        mActiveTasks.TakeHidden(task);
        return -1;
    }
    CallScope scope(this);
    if (!scope || mDataList == nullptr) {
        return fail(eTaskResult_ListReleasing);
    }
    RunningTaskList* list = mDataList->GetList();
    if (task->mTaskId != 0) {
        bool known = false;
        if (list->IsReady()) {
            const auto hold = list->HoldList();
            known = list->Contains(task->mTaskId);
        }
        if (known) {
            mDataList->SetTaskRequestId(task->mTaskId, task->mRequestId);
            AutoCSLock hold(*this);
            mActiveTasks.Add(task);
            return task->mTaskId;
        }
    }
    TaskItem record(L"", 0, 0, 0, eTaskState_Waiting);
    task->ToTaskItem(record);
    const int32_t taskId = mDataList->AddTaskItem(record);
    if (taskId == 0) {
        // Not in the list (not loaded yet, or being released): a failure, and no
        // active task that nothing could ever finish.
        return fail(list->GetListState() == ListState_Releasing ? eTaskResult_ListReleasing
                                                                : eTaskResult_ListNotLoaded);
    }
    task->mTaskId = taskId;
    AutoCSLock hold(*this);
    mActiveTasks.Add(task);
    return taskId;
}

bool TaskCenterController::SetTaskRequestId(int32_t taskId, int32_t requestId) {
    CallScope scope(this);
    if (!scope) {
        return false;
    }
    {
        AutoCSLock hold(*this);
        BaseTask* task = FindActiveTask(taskId);
        if (task == nullptr) {
            return false;
        }
        task->mRequestId = requestId;
    }
    return mDataList->SetTaskRequestId(taskId, requestId);
}
