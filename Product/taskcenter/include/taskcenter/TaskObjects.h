// The task objects a module runs and the records they leave behind: the one place where
// a listed task record becomes a task object and back. Built on the routing rules.
#pragma once
#include <cstdint>
#include <memory>

#include "taskcenter/BaseTask.h"
#include "taskcenter/TaskItem.h"

namespace routing {

// The task object a module runs one phase of a listed task with (an app task for the
// app module).
std::unique_ptr<DownloadTask> TaskObjectFor(const TaskItem& record, int32_t taskId);
// The record of a prepared task that no module took yet: waiting in the queue.
TaskItem QueuedRecordFor(const DownloadTask& task, int32_t taskType);

}  // namespace routing
