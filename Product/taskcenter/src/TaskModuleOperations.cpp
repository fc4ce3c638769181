// The controller's side of TaskModuleManager: the active tasks of the modules.
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "TaskCenterWorkers.h"

// Returns the id of the first active task that the given task reports as the same, or 0 when none
// does or the task is null.
int32_t TaskCenterController::FindSameTask(const BaseTask* task) {
    if (task == nullptr) {
        return 0;
    }
    AutoCSLock hold(*this);
    for (BaseTask* active : mActiveTasks) {
        if (task->IsSame(active)) {
            return active->mTaskId;
        }
    }
    return 0;
}

BaseTask* TaskCenterController::GetTask(int32_t taskId) {
    if (taskId == 0) {
        return nullptr;
    }
    return FindActiveTask(taskId);
}

// Takes the controller lock itself, and is also called with that lock already held, as in
// SetTaskRequestId and StartTask.
BaseTask* TaskCenterController::FindActiveTask(int32_t taskId) {
    AutoCSLock hold(*this);
    for (BaseTask* active : mActiveTasks) {
        if (active->mTaskId == taskId) {
            return active;
        }
    }
    return nullptr;
}

// Only the first entry with that id leaves the active set, and the task object is not deleted
// here.
bool TaskCenterController::RemoveActiveTask(int32_t taskId) {
    AutoCSLock hold(*this);
    for (auto it = mActiveTasks.begin(); it != mActiveTasks.end(); ++it) {
        if ((*it)->mTaskId == taskId) {
            mActiveTasks.erase(it);
            return true;
        }
    }
    return false;
}

size_t TaskCenterController::ActiveTaskCount() {
    AutoCSLock hold(*this);
    return mActiveTasks.size();
}

BaseTask* TaskCenterController::HiddenTask() {
    AutoCSLock hold(*this);
    return mHiddenTask;
}

// Returns the task's list id, or -1 with the reason written to error when error is non-null. A
// hidden task is never listed or made active: it is only remembered when it carries the id
// ExecuteTask reserved, and it returns -1 with error untouched.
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
        if (mHiddenTaskId != 0 && task->mTaskId == mHiddenTaskId) {
            mHiddenTask = task;
        }
        return -1;
    }
    CallScope scope(this);
    if (!scope || mDataList == nullptr) {
        return fail(eTaskResult_ListReleasing);
    }
    RunningTaskList* list = mDataList->GetList();
    // A task whose id is already present in a ready list is adopted as it is, and its request id
    // is copied to the row. Any other task gets a new row built from it and takes that row's id.
    if (task->mTaskId != 0) {
        bool known = false;
        if (list->IsReady()) {
            const auto hold = list->HoldList();
            known = list->Contains(task->mTaskId);
        }
        if (known) {
            mDataList->SetTaskRequestId(task->mTaskId, task->mRequestId);
            AutoCSLock hold(*this);
            mActiveTasks.push_back(task);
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
    mActiveTasks.push_back(task);
    return taskId;
}

// Stores the request id on the active task first and then on its row; it returns false when the
// task is not active or the controller is releasing.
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
