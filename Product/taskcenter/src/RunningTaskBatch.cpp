#include "taskcenter/RunningTaskBatch.h"

#include "messages/Messages.h"

namespace {

// One batch of the records (fill writes a record into the message's row); nothing when they are
// not there and the batch is not a not-ready one.
template <typename Record>
void SendBatch(int fullRefresh, int notReady, const std::vector<Record>* records,
               const std::function<void(const Record&, TaskItem&)>& fill, const std::wstring& resultText,
               TaskCenterLock* batchLock) {
    if (notReady == 0 && records == nullptr) {
        return;
    }
    const std::size_t count = records != nullptr ? records->size() : 0;
    // Without the lock (a queue made without a task centre) batches are still whole: only
    // the notification worker sends them.
    std::unique_lock<TaskCenterLock> batch;
    if (batchLock != nullptr) {
        batch = std::unique_lock<TaskCenterLock>(*batchLock);
    }
    ResponseRunningTaskItemInfoMsg group;
    group.resultFlag = notReady;
    group.resultCode = 0;
    group.resultString = resultText;
    group.itemCount = notReady == 0 ? static_cast<int32_t>(count) : 0;
    group.batchKind = fullRefresh;
    group.taskItem = TaskItem(L"", 0, 0, 0, 3);
    // One hand-off for the whole batch: the window takes every row before it paints.
    std::size_t next = 0;
    group.SendWholeGroup([&](ResponseRunningTaskItemInfoMsg& item) {
        if (notReady != 0 || next >= count) return false;
        fill((*records)[next++], item.taskItem);
        return true;
    });
}

}  // namespace

void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<TaskItem>* records,
                          const std::wstring& resultText, TaskCenterLock* batchLock) {
    SendBatch<TaskItem>(
        fullRefresh, notReady, records, [](const TaskItem& record, TaskItem& out) { out = record; }, resultText,
        batchLock);
}

void SendRunningTaskBatch(int fullRefresh, const std::vector<TaskItem>* records,
                          const std::function<void(const TaskItem&, TaskItem&)>& fill, TaskCenterLock* batchLock) {
    SendBatch<TaskItem>(fullRefresh, 0, records, fill, L"", batchLock);
}

void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<PackedTaskItem>* records,
                          const std::wstring& resultText, TaskCenterLock* batchLock) {
    SendBatch<PackedTaskItem>(
        fullRefresh, notReady, records, [](const PackedTaskItem& record, TaskItem& out) { record.UnpackInto(out); },
        resultText, batchLock);
}
