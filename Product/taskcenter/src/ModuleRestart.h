// Restarting a task whose task object a module still has (a paused or failed one, or
// one waiting with no device connected): the module of the current device takes the
// object again and asks the device once more.
#pragma once

#include "taskcenter/BaseTask.h"

class ITaskCenterWindow;
class TaskCenterDataListPartial;

// True when the module started it (its request id is stored); otherwise the task is
// failed, with no device, no module, or as it was refused. The modules (and their
// lock) are the task centre's module registry; the window tells the current device.
bool RestartOnModule(TaskModuleManager& modules, TaskCenterDataListPartial& dataList, ITaskCenterWindow* window,
                     const TaskItem& copy, BaseTask* active, bool wait);
