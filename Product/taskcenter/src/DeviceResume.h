// Resuming a device's tasks once the device is fully known (its merged id, for an
// Android device): which tasks of the list go on there, each of them bound to the
// device and started again, and the task panel told where the tasks now run.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "taskcenter/TaskItem.h"
#include "taskcenter/core/DeviceBook.h"

class TaskCenterDataListPartial;

// How a resumed task is started again: a failed one from the start, any other at its
// phase.
struct TaskRestarts {
    std::function<void(int32_t taskId)> restartFailed;
    std::function<void(const TaskItem& task)> executePhase;
};

// The ids of the tasks that go on on the device. Another device's running downloads
// are paused by the task panel, which is asked to here. None while the running list is
// still loading.
std::optional<std::vector<int32_t>> FindContinuingTasks(TaskCenterDataListPartial& dataList,
                                                        const DeviceRecord& device);

// Binds each task to the current device and starts it again: failed ones restart,
// waiting ones run their phase. Of several downloads of one app only one stays; the
// panel is asked to remove the others.
void ResumeTasks(const TaskRestarts& restarts, TaskCenterDataListPartial& dataList, const std::vector<int32_t>& taskIds,
                 const CurrentDevice& current);

// Tells the task panel which device the tasks now run on (an Android device by its
// merged id).
void PostDevicePosition(const DeviceRecord& record);
