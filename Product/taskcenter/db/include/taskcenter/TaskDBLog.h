// Log lines of the task database and its SQL layer. They go to the program's log
// writer; a test can also watch them.
#pragma once
#include <functional>
#include <string>

enum TaskDBLogLevel { TaskDBLog_Debug = 0, TaskDBLog_Error = 1 };

void TaskDBLog(TaskDBLogLevel level, const std::wstring& text);

// Every line is also handed to the observer (nullptr removes it).
void SetTaskDBLogObserver(std::function<void(TaskDBLogLevel, const std::wstring&)> observer);
