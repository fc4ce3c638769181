// The updater's log: the shared log writer with the updater's debugger prefix.
#pragma once
#include <string>

#include "common/LogHelper.h"

// The writer, created on first use (after the settings have set the log options).
LogHelper* UpdateLog();
// A DEBUG line "Update.exe=>" + text, also on the debugger output.
void LogDebug(const std::wstring& text);
