// The controller's active tasks: found, counted and removed under the controller lock,
// and registered by the modules as tasks of the running list.
#include "taskcenter/ActiveTasks.h"

#include <algorithm>

#include "taskcenter/BaseTask.h"
#include "taskcenter/RunningTaskList.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/TaskEnums.h"

int32_t ActiveTasks::FindSame(const BaseTask* task) {
    if (task == nullptr) {
        return 0;
    }
    AutoCSLock hold(mLock);
    return mTasks.FindSame(task);
}

BaseTask* ActiveTasks::Find(int32_t taskId) {
    AutoCSLock hold(mLock);
    return mTasks.Find(taskId);
}

bool ActiveTasks::Remove(int32_t taskId) {
    AutoCSLock hold(mLock);
    return mTasks.Remove(taskId);
}

size_t ActiveTasks::Count() {
    AutoCSLock hold(mLock);
    return mTasks.Count();
}

BaseTask* ActiveTasks::Hidden() {
    AutoCSLock hold(mLock);
    return mTasks.Hidden();
}

void ActiveTasks::ExpectHidden(int32_t taskId) {
    AutoCSLock hold(mLock);
    mTasks.ExpectHidden(taskId);
}

int32_t ActiveTasks::AddModuleTask(BaseTask* task, TaskCenterDataListPartial* dataList, int32_t* error) {
    auto fail = [error](int32_t code) {
        if (error != nullptr) {
            *error = code;
        }
        return -1;
    };
    if (task == nullptr) {
        return fail(eTaskResult_Invalid);
    }
    {
        // A task another thread is adding counts as active already: the running list is
        // called without the lock, and two equal tasks must not both pass this test.
        AutoCSLock hold(mLock);
        if (mTasks.FindSame(task) != 0 || IsBeingAdded(task)) {
            return fail(eTaskResult_Exists);
        }
        if (task->mTaskType == eTaskType_Hidden) {
            mTasks.TakeHidden(task);
            return -1;
        }
        mAdding.push_back(task);
    }
    int32_t code = 0;
    const int32_t taskId = ListModuleTask(task, dataList, code);
    AutoCSLock hold(mLock);
    mAdding.erase(std::find(mAdding.begin(), mAdding.end(), task));
    if (code != 0) {
        return fail(code);
    }
    mTasks.Add(task);
    return taskId;
}

bool ActiveTasks::IsBeingAdded(const BaseTask* task) const {
    return std::any_of(mAdding.begin(), mAdding.end(), [task](const BaseTask* other) { return task->IsSame(other); });
}

int32_t ActiveTasks::ListModuleTask(BaseTask* task, TaskCenterDataListPartial* dataList, int32_t& error) {
    if (dataList == nullptr) {
        error = eTaskResult_ListReleasing;
        return -1;
    }
    RunningTaskList* list = dataList->GetList();
    if (task->mTaskId != 0) {
        bool known = false;
        if (list->IsReady()) {
            const auto hold = list->HoldList();
            known = list->Contains(task->mTaskId);
        }
        if (known) {
            dataList->SetTaskRequestId(task->mTaskId, task->mRequestId);
            return task->mTaskId;
        }
    }
    TaskItem record(L"", 0, 0, 0, eTaskState_Waiting);
    task->ToTaskItem(record);
    const int32_t taskId = dataList->AddTaskItem(record);
    if (taskId == 0) {
        // Not in the list (not loaded yet, or being released): a failure, and no
        // active task that nothing could ever finish.
        error = list->GetListState() == ListState_Releasing ? eTaskResult_ListReleasing : eTaskResult_ListNotLoaded;
        return -1;
    }
    task->mTaskId = taskId;
    return taskId;
}

bool ActiveTasks::SetTaskRequestId(int32_t taskId, int32_t requestId, TaskCenterDataListPartial* dataList) {
    if (dataList == nullptr) {
        return false;
    }
    {
        AutoCSLock hold(mLock);
        BaseTask* task = mTasks.Find(taskId);
        if (task == nullptr) {
            return false;
        }
        task->mRequestId = requestId;
    }
    return dataList->SetTaskRequestId(taskId, requestId);
}
