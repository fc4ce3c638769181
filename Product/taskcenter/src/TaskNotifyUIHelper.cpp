#include "taskcenter/TaskNotifyUIHelper.h"

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "messages/Messages.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "taskcenter/RunningTaskList.h"
#include "taskcenter/RunningTaskBatch.h"
#include "taskcenter/WorkerWaits.h"

struct NotifyPumpControl {
    std::mutex lock;
    std::condition_variable signal;
    TaskNotifyUIHelper* helper = nullptr;  // null: the worker ends
    bool wake = false;
    bool finished = false;
};

namespace {

#ifdef CORVALO_TEST_SEAMS
// CORVALO_ROW_HANDOVER_DELAY_MS: the row of a task just added reaches the window that
// many milliseconds (at most 10 s) late, as on a machine too busy to run this worker.
void DelayNewRowIfAsked() {
    const char* value = std::getenv("CORVALO_ROW_HANDOVER_DELAY_MS");
    if (value == nullptr) return;
    const long ms = std::strtol(value, nullptr, 10);
    if (ms > 0 && ms <= 10000) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
#else
void DelayNewRowIfAsked() {}
#endif

class ResponseToUIThread : public BaseThread {
public:
    explicit ResponseToUIThread(std::shared_ptr<NotifyPumpControl> control)
        : BaseThread(TaskNotifyUIHelper::kThreadName), m_control(std::move(control)) {}

    sys::DWORD ThreadProc() override {
        for (;;) {
            TaskNotifyUIHelper* helper = nullptr;
            {
                std::unique_lock<std::mutex> hold(m_control->lock);
                m_control->signal.wait(hold, [this] { return m_control->wake || m_control->helper == nullptr; });
                helper = m_control->helper;
                if (helper == nullptr) {
                    break;
                }
                m_control->wake = false;
            }
            // The helper is not freed before this body has returned (its destructor
            // waits for that), so it may be used outside the lock.
            while (!Stopping() && helper->ProcessOne()) {
            }
        }
        std::lock_guard<std::mutex> hold(m_control->lock);
        m_control->finished = true;
        m_control->signal.notify_all();
        return 0;
    }

private:
    bool Stopping() {
        std::lock_guard<std::mutex> hold(m_control->lock);
        return m_control->helper == nullptr;
    }
    std::shared_ptr<NotifyPumpControl> m_control;
};

}  // namespace

CTaskNotifyUIItem::CTaskNotifyUIItem(int32_t kind_) : kind(kind_), task(L"", 0, 0, 0, 3) {}

void CTaskNotifyUIItem::SetParam(const TaskItem& record) {
    if (kind != Kind_OneTask) {
        LogHelper::GetInstance()->WriteError(L"CTaskNotifyUIItem::SetParam TaskItem error.");
        return;
    }
    task = record;
}

void CTaskNotifyUIItem::SetParam(bool removed, int32_t id, int32_t type, int32_t formerState) {
    if (kind != Kind_Removed) {
        LogHelper::GetInstance()->WriteError(L"CTaskNotifyUIItem::SetParam error.");
        return;
    }
    failed = removed ? 0 : 1;
    taskId = id;
    resType = type;
    state = formerState;
}

TaskNotifyUIHelper::TaskNotifyUIHelper(TaskItemList* list, TaskCenterLock* batchLock)
    : m_list(list), m_batchLock(batchLock) {}

TaskNotifyUIHelper::~TaskNotifyUIHelper() {
    std::shared_ptr<NotifyPumpControl> control = m_control;
    if (control) {
        {
            std::lock_guard<std::mutex> hold(control->lock);
            control->helper = nullptr;
            control->signal.notify_all();
        }
        // The worker may be blocked delivering to this very thread's window.
        WaitServingSentMessages([&control] {
            std::lock_guard<std::mutex> hold(control->lock);
            return control->finished;
        });
    }
}

void TaskNotifyUIHelper::Start() {
    if (m_control) {
        return;
    }
    // The worker of a queue destroyed a moment ago may still be listed.
    WaitForEndingWorker(kThreadName);
    if (Singleton::GetThreadManager()->IsExistThread(kThreadName)) {
        return;
    }
    auto control = std::make_shared<NotifyPumpControl>();
    control->helper = this;
    {
        AutoCSLock hold(*this);
        control->wake = !m_queue.empty();
    }
    m_control = control;
    if (!RunWorker<ResponseToUIThread>(control)) {
        // Another queue's worker took the name in between: this queue has none.
        m_control.reset();
    }
}

void TaskNotifyUIHelper::Wake() {
    if (!m_control) {
        return;
    }
    std::lock_guard<std::mutex> hold(m_control->lock);
    m_control->wake = true;
    m_control->signal.notify_all();
}

void TaskNotifyUIHelper::Add(CTaskNotifyUIItem* item) {
    if (item == nullptr) {
        return;
    }
    {
        AutoCSLock hold(*this);
        m_queue.emplace_back(item);
    }
    Wake();
}

bool TaskNotifyUIHelper::IsEmpty() {
    AutoCSLock hold(*this);
    return m_queue.empty();
}

bool TaskNotifyUIHelper::IsIdle() {
    AutoCSLock hold(*this);
    return m_queue.empty() && !m_delivering;
}

bool TaskNotifyUIHelper::ProcessOne() {
    std::unique_ptr<CTaskNotifyUIItem> item;
    {
        AutoCSLock hold(*this);
        if (!m_queue.empty()) {
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_delivering = true;
        }
    }
    const bool delivered = item != nullptr;
    if (delivered) {
        Deliver(*item);
        item.reset();
        AutoCSLock hold(*this);
        m_delivering = false;
    }
    std::lock_guard<std::mutex> hold(m_drainLock);
    if (m_releasing && IsEmpty()) {
        m_drainedSignal = true;
        m_drained.notify_all();
    }
    return delivered;
}

void TaskNotifyUIHelper::Deliver(const CTaskNotifyUIItem& item) {
    switch (item.kind) {
        case CTaskNotifyUIItem::Kind_WholeList: {
            {
                // Packed: the whole list is handed on without a full record of each task.
                std::vector<PackedTaskItem> records;
                int32_t status = 1;
                if (m_list != nullptr) {
                    m_list->SnapshotPacked(records, status);
                }
                SendRunningTaskBatch(1, status, status == 0 ? &records : nullptr, L"", m_batchLock);
            }
            // The snapshot and the window's copies of a whole list are a peak as large as
            // the list itself, and most of it is freed by now: hand those pages back
            // instead of keeping them resident for the rest of the run.
            malloc_trim(0);
            break;
        }
        case CTaskNotifyUIItem::Kind_OneTask: {
            if (item.task._id == 0) {
                LogHelper::GetInstance()->WriteDebug(L"TaskNotifyUIHelper param eror. Empty TaskItem Data.");
                break;
            }
            DelayNewRowIfAsked();
            std::vector<TaskItem> one{item.task};
            // The row is what the list holds when the window takes it, read on the
            // window's thread: the device request id a module stored after adding the
            // task, and a state whose notice the window had before the row (a download
            // that failed at once). Every later change's notice comes after the row.
            TaskItemList* list = m_list;
            SendRunningTaskBatch(
                0, &one,
                [list](const TaskItem& queued, TaskItem& out) {
                    if (list == nullptr || !list->CopyById(queued._id, out)) out = queued;
                },
                m_batchLock);
            break;
        }
        case CTaskNotifyUIItem::Kind_Removed: {
            if (item.taskId == 0) {
                LogHelper::GetInstance()->WriteDebug(L"TaskNotifyUIHelper param eror. NULL taskID.");
                break;
            }
            ResponseRunningTaskItemRemovedMsg msg;
            msg.resultFlag = item.failed;
            msg.removeKind = item.resType;
            msg.taskId = item.taskId;
            msg.removeFlag = item.state;
            msg.SendTo(Singleton::_hWnd);
            break;
        }
        default:
            break;
    }
}

void TaskNotifyUIHelper::Release(uint32_t timeoutMs) {
    if (IsIdle()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_drainLock);
        m_releasing = true;
        m_drainedSignal = false;
    }
    {
        AutoCSLock hold(*this);
        m_queue.clear();
    }
    // Let the worker pass by once more: it signals as soon as the item it may be
    // delivering now is done.
    Wake();
    bool drained = true;
    if (m_control) {
        drained = WaitServingSentMessages(
            [this] {
                std::lock_guard<std::mutex> hold(m_drainLock);
                return m_drainedSignal;
            },
            std::chrono::milliseconds(timeoutMs));
    }
    {
        std::lock_guard<std::mutex> hold(m_drainLock);
        m_releasing = false;
    }
    if (!drained) {
        LogHelper::GetInstance()->WriteDebug(L" TaskNotifyUIHelper::Release() time out.");
    }
}
