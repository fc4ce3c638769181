// What a task's state makes its row show: the status line, the progress bar and its
// style, the percent and speed text, the size and the row's buttons. The running-task
// panel's row updates hand over to these; they touch nothing but the row.
#pragma once
#include <string>

#include "messages/Messages.h"
#include "shell/tasklist/TaskListItemData.h"

namespace taskrow {

// The row's look for a task state (status line, bar style, progress area, buttons).
void ShowState(TaskListItemData* row, int state, int subCode, int taskType, bool showErrorIcon,
               const std::wstring& resultText);
// The percent, speed and size of a progress message.
void ShowProgress(TaskListItemData* row, const ResponseTaskProgressChangedMsg* msg);
// Start, pause and retry buttons for a task state; only downloads pause and resume.
void ShowButtons(TaskListItemData* row, int state);

}  // namespace taskrow
