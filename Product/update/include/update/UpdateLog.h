// The updater's log: the shared log writer with the updater's debugger prefix.
#pragma once
#include <string>

#include "common/LogHelper.h"

// The writer, created on first use (after the settings have set the log options).
LogHelper* UpdateLog();
// A DEBUG line "Update.exe=>" + text, also on the debugger output.
void LogDebug(const std::wstring& text);
// After a request, a download or a digest failed: names each of libcurl and libcrypto
// (loaded on their first use) that cannot be loaded, with the loader's reason, once per
// process. Only the libraries asked for are looked at (a library not loaded yet is
// loaded to find out).
void LogUnloadableLibraries(bool curl, bool crypto);
