// The tasks the modules are working on, by task id. The modules own the task objects;
// this list only points at them, so a task leaves it before its module lets it go. Not
// locked itself: its owner guards it (the controller lock).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class BaseTask;

class NonOwningTaskList {
public:
    void Add(BaseTask* task);
    BaseTask* Find(int32_t taskId) const;
    // The id of the listed task equal to task (BaseTask::IsSame), 0 when none.
    int32_t FindSame(const BaseTask* task) const;
    bool Remove(int32_t taskId);
    std::size_t Count() const { return mTasks.size(); }

    // The one hidden internal task: its id is given before its module registers it, and
    // the module's task of that id is kept here instead of in the list.
    void ExpectHidden(int32_t taskId) { mHiddenTaskId = taskId; }
    // True (and the task kept) when task is the expected hidden task.
    bool TakeHidden(BaseTask* task);
    BaseTask* Hidden() const { return mHiddenTask; }

private:
    std::vector<BaseTask*> mTasks;
    BaseTask* mHiddenTask = nullptr;
    int32_t mHiddenTaskId = 0;
};
