// Crash handling: on a fatal signal write exactly one dump file (with a backtrace),
// then end the process. The dump's path is computed at crash time by the caller's
// function, which runs on a pre-started helper thread, never inside the signal handler.
#pragma once
#include <functional>
#include <string>

namespace sys {

// Returns the Windows path of the dump file to write; called once, at crash time.
using DumpPathFunction = std::function<std::wstring()>;

// SetUnhandledExceptionFilter: installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT. A second fatal signal while the dump is written ends the process at once.
void InstallCrashHandler(DumpPathFunction dumpPath);

}  // namespace sys
