// The tasks the modules are working on, as the controller keeps them for the modules:
// the active task objects (and the hidden task) under the controller lock, which this
// part takes by reference from the controller that owns it (the same lock guards the
// module registry), and the operations with which a module registers a task it started
// and the request that carries it out. The running list is called without the lock held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovlin/BaseCSLock.h"
#include "taskcenter/NonOwningTaskList.h"

class BaseTask;
class TaskCenterDataListPartial;

class ActiveTasks {
public:
    explicit ActiveTasks(BaseCSLock& controllerLock) : mLock(controllerLock) {}
    ActiveTasks(const ActiveTasks&) = delete;
    ActiveTasks& operator=(const ActiveTasks&) = delete;

    // The id of the active task equal to task (BaseTask::IsSame), 0 for none or no task.
    int32_t FindSame(const BaseTask* task);
    BaseTask* Find(int32_t taskId);
    // Takes the task out of the list (without deleting it); false when it was not there.
    bool Remove(int32_t taskId);
    size_t Count();
    BaseTask* Hidden();
    // The id the next hidden task gets before its module registers it.
    void ExpectHidden(int32_t taskId);

    // A module's own task: listed under the id the running list holds for it, or added
    // to the list as a new record first. dataList null: the task centre is being
    // released. The new id, or -1 with *error (when given) set: 3006 no task, 3007 an
    // equal task is active, or the list could not take the record; -1 also for the
    // hidden task, which is kept apart.
    int32_t AddModuleTask(BaseTask* task, TaskCenterDataListPartial* dataList, int32_t* error);
    // The request id of an active task, stored in its record too; false for a task that
    // is not active (nothing changes) or a null dataList.
    bool SetTaskRequestId(int32_t taskId, int32_t requestId, TaskCenterDataListPartial* dataList);

private:
    // Whether a task equal to task is being added by another call (under the lock).
    bool IsBeingAdded(const BaseTask* task) const;
    // The running list's part of AddModuleTask, called without the lock: the task's id,
    // or -1 with error set.
    static int32_t ListModuleTask(BaseTask* task, TaskCenterDataListPartial* dataList, int32_t& error);

    BaseCSLock& mLock;  // the controller lock
    NonOwningTaskList mTasks;
    std::vector<BaseTask*> mAdding;  // tasks between their test and their append, under the lock
};
