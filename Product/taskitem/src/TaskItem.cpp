/*
 * Supplies the clock that task records use for their times, the two constructors and the reset
 * that prepares a record for a new run. The default constructor delegates to the full one, so
 * every newly constructed record starts waiting with its creation and completion times equal.
 */
#include "taskcenter/TaskItem.h"

#include <chrono>

int64_t TaskItemNow() {
    using namespace std::chrono;
    // Whole seconds of the system clock since its epoch; any fraction of a second is truncated.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TaskItem::TaskItem() : TaskItem(std::wstring(), 0, 0, 0, eTaskState_Waiting) {}

TaskItem::TaskItem(const std::wstring& name, int32_t taskType, int32_t fullTaskType, int32_t resType, int32_t state)
    : State(state), TaskType(taskType), FullTaskType(fullTaskType), ResType(resType), Name(name) {
    // Both times are read once so that a new record's two times are equal.
    CreateTime = TaskItemNow();
    CompletedTime = CreateTime;
}

void ResetTaskItemForNewRun(TaskItem& item, int32_t taskType) {
    item.State = eTaskState_Waiting;
    item.SubCode = eTaskSubCode_None;
    // A new run starts with result code -1, whereas a newly constructed record has 0.
    item.resultCode = -1;
    item.resultString.clear();
    item.TaskType = taskType;
    item.FullTaskType = taskType;
    item.CreateTime = TaskItemNow();
    item.CompletedTime = item.CreateTime;
    item.Progress = 0;
    item.ProgressExtra = 0;
    item.startposition = 0;
    item.CreatedThisRun = true;
    // Clearing the device members and the request id leaves the new run bound to no device and no
    // request.
    item.DeviceID.clear();
    item.DeviceName.clear();
    item.DeviceText1.clear();
    item.DeviceText2.clear();
    item.RequestId = -1;
}
