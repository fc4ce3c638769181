// The task centre's in-memory set of current tasks: one owned copy of a TaskItem per
// task, in insertion order. It stores and finds; it sends no message and writes no
// row (the data-list partial pairs each change with its notifications).
//
// One re-entrant lock guards the array and every field of every copy. "Ready only"
// operations do nothing while the list is not loaded (state 5).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovlin/BaseCSLock.h"
#include "taskcenter/TaskItem.h"

enum eListState {
    ListState_Loading = 2,
    ListState_Created = 3,
    ListState_Ready = 5,
    ListState_Releasing = 6,
};

class TaskItemList : private BaseCSLock {
public:
    TaskItemList();
    ~TaskItemList() override;

    // Under the lock: replaces every item by copies of the given records; ready.
    virtual void Load(const std::vector<TaskItem>& tasks);
    // False when a task with the same id is present.
    virtual bool Add(const TaskItem& task);

    bool Remove(int32_t taskId);
    // Moves the task to the end of the order with the new values.
    bool Replace(const TaskItem& task);
    bool Clear();
    // The caller holds the lock (LockList).
    bool Contains(int32_t taskId) const;
    // status 1 and nothing copied when not ready.
    void Snapshot(std::vector<TaskItem>& out, int32_t& status);

    // Pointers into the list's own copies: they stay readable after the task leaves
    // the list (the copy is kept until the list is destroyed); read and write their
    // fields while holding the lock.
    TaskItem* FindById(int32_t taskId);
    TaskItem* FindByRequestId(int32_t requestId);

    bool CopyById(int32_t taskId, TaskItem& out);
    bool CopyByRequestId(int32_t requestId, TaskItem& out);
    bool GetState(int32_t taskId, int32_t& state);
    int32_t GetTaskType(int32_t taskId);
    bool GetResType(int32_t taskId, int32_t& resType);

    bool SetState(int32_t taskId, int32_t state, int32_t subCode, int32_t* oldState);
    bool SetStateByRequestId(int32_t requestId, int32_t state, int32_t subCode, int32_t resultCode,
                             const std::wstring& text, int32_t* oldState, int32_t* taskId);
    bool SetStateAndResult(int32_t taskId, int32_t state, int32_t subCode, int32_t resultCode,
                           const std::wstring& text);
    bool SetProgressByRequestId(int32_t requestId, int32_t progress, int64_t fileSize, int32_t* taskId);
    bool SetProgress(int32_t taskId, int32_t progress, int64_t fileSize);
    bool SetDeviceInfo(int32_t taskId, const std::wstring& deviceId, const std::wstring& deviceName,
                       const std::wstring& sn, const std::wstring& mergedId);
    bool SetLocalFilePathByRequestId(int32_t requestId, const std::wstring& path);
    bool SetPreviewImagePath(int32_t taskId, const std::wstring& path);

    // Predicate walks under the lock, in list order.
    template <typename Pred>
    bool FindIf(Pred pred) {
        AutoCSLock hold(*this);
        for (TaskItem* item : m_items) {
            if (pred(*item)) {
                return true;
            }
        }
        return false;
    }
    template <typename Pred>
    bool CollectIf(Pred pred, std::vector<TaskItem*>& out) {
        if (!IsReady()) {
            return false;
        }
        AutoCSLock hold(*this);
        bool any = false;
        for (TaskItem* item : m_items) {
            if (pred(*item)) {
                out.push_back(item);
                any = true;
            }
        }
        return any;
    }

    bool IsReady() const { return m_state == ListState_Ready; }
    int32_t GetListState() const { return m_state; }
    void SetListState(int32_t state) { m_state = state; }

    void LockList() { Lock(); }
    void UnlockList() { Unlock(); }

private:
    // Under the lock: f(the task) when it is found; false when it is not (or, for the
    // ready-only form, when the list is not loaded).
    template <typename F>
    bool WithTaskById(int32_t taskId, F f) {
        if (!IsReady()) {
            return false;
        }
        AutoCSLock hold(*this);
        TaskItem* item = FindByIdLocked(taskId);
        if (item == nullptr) {
            return false;
        }
        f(*item);
        return true;
    }
    template <typename F>
    bool WithTaskByRequestId(int32_t requestId, bool readyOnly, F f) {
        if (readyOnly && !IsReady()) {
            return false;
        }
        AutoCSLock hold(*this);
        TaskItem* item = FindByRequestIdLocked(requestId);
        if (item == nullptr) {
            return false;
        }
        f(*item);
        return true;
    }
    TaskItem* FindByIdLocked(int32_t taskId) const;
    TaskItem* FindByRequestIdLocked(int32_t requestId) const;
    void Retire(TaskItem* item);

    std::vector<TaskItem*> m_items;  // owned
    // Copies taken out by Remove and Replace: pointers handed out earlier stay valid
    // until the list goes away.
    std::vector<std::unique_ptr<TaskItem>> m_retired;
    std::atomic<int32_t> m_state{ListState_Created};
};

class RunningTaskList : public TaskItemList {
public:
    RunningTaskList() = default;
};
