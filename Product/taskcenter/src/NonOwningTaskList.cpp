/*
 * Holds raw pointers to task objects that it never deletes. They are found by task id or by
 * IsSame, and one hidden task id can claim a pointer as the hidden task.
 */
#include "taskcenter/NonOwningTaskList.h"

#include <algorithm>

#include "taskcenter/BaseTask.h"

void NonOwningTaskList::Add(BaseTask* task) { mTasks.push_back(task); }

BaseTask* NonOwningTaskList::Find(int32_t taskId) const {
    // A linear scan; if several tasks share an id, the first match is returned.
    auto found = std::find_if(mTasks.begin(), mTasks.end(), [&](const BaseTask* t) { return t->mTaskId == taskId; });
    return found != mTasks.end() ? *found : nullptr;
}

// The id of the first task that IsSame accepts, or 0 when none does.
int32_t NonOwningTaskList::FindSame(const BaseTask* task) const {
    for (const BaseTask* active : mTasks) {
        if (task->IsSame(active)) {
            return active->mTaskId;
        }
    }
    return 0;
}

bool NonOwningTaskList::Remove(int32_t taskId) {
    auto found = std::find_if(mTasks.begin(), mTasks.end(), [&](const BaseTask* t) { return t->mTaskId == taskId; });
    if (found == mTasks.end()) {
        return false;
    }
    // Removes the pointer only; the task object itself is not deleted.
    mTasks.erase(found);
    return true;
}

bool NonOwningTaskList::TakeHidden(BaseTask* task) {
    // A hidden id of 0 means none is set, so no task is taken.
    if (mHiddenTaskId == 0 || task->mTaskId != mHiddenTaskId) {
        return false;
    }
    mHiddenTask = task;
    return true;
}
