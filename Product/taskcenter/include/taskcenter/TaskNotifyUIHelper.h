// The queue of task-list notifications to the task panel: the data-list partial adds
// an item whenever the list gains a task, a task is replaced, the whole list is asked
// for or a task is removed; one worker, "ResponseToUIThread", takes the items out in
// order and delivers each as messages to the main window, waiting for each.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "ovlin/BaseCSLock.h"
#include "ovlin/BaseThread.h"
#include "taskcenter/TaskItem.h"

class TaskItemList;
class TaskCenterLock;

class CTaskNotifyUIItem {
public:
    enum { Kind_WholeList = 0, Kind_OneTask = 1, Kind_Removed = 2 };

    explicit CTaskNotifyUIItem(int32_t kind);
    // Kind 1 only.
    void SetParam(const TaskItem& task);
    // Kind 2 only.
    void SetParam(bool removed, int32_t taskId, int32_t resType, int32_t state);

    int32_t kind;
    TaskItem task;
    int32_t failed = 0;
    int32_t taskId = 0;
    int32_t resType = 0;
    int32_t state = 0;
};

// What the helper and its worker share; it outlives whichever of them goes first.
struct NotifyPumpControl;

class TaskNotifyUIHelper : private BaseCSLock {
public:
    static constexpr const char* kThreadName = "ResponseToUIThread";

    // batchLock: held while a batch of rows is sent (none: batches of this queue are
    // kept together by its one worker alone).
    explicit TaskNotifyUIHelper(TaskItemList* list, TaskCenterLock* batchLock = nullptr);
    // Stops the worker and waits until its body has returned.
    ~TaskNotifyUIHelper() override;

    // Starts the worker unless one of its name runs.
    void Start();
    // Takes the item over and wakes the worker.
    void Add(CTaskNotifyUIItem* item);
    bool IsEmpty();
    // Nothing queued and nothing being delivered (the worker has freed what it built).
    bool IsIdle();
    // Handles the oldest item; false when there was none.
    bool ProcessOne();
    // Drops what is queued and waits (at most timeoutMs) for the item being delivered.
    void Release(uint32_t timeoutMs = 5000);

private:
    void Deliver(const CTaskNotifyUIItem& item);
    void Wake();

    TaskItemList* m_list;
    TaskCenterLock* m_batchLock;
    std::deque<std::unique_ptr<CTaskNotifyUIItem>> m_queue;  // guarded by the BaseCSLock
    std::mutex m_drainLock;
    std::condition_variable m_drained;
    bool m_drainedSignal = false;
    bool m_releasing = false;
    bool m_delivering = false;  // guarded by the BaseCSLock
    std::shared_ptr<NotifyPumpControl> m_control;
};
