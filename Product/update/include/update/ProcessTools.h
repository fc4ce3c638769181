// Starting the package's programs and ending the product's running ones.
#pragma once
#include <string>
#include <vector>

#include "sys/kernel_object.h"
#include "sys/wintypes.h"

// Starts the program hidden with " " + parameters as its command line, without
// waiting: the exit code read at once (259 while it runs), -1 when it did not start.
long ShellEx(const std::wstring& program, const std::wstring& parameters);
// As ShellEx, then waits for the program's end: its exit code, -1 when it did not start.
long ShellExAndWait(const std::wstring& program, const std::wstring& parameters);
// As ShellEx (wait false) or ShellExAndWait (wait true), the program being the open
// file programFd (the file that was checked, whatever lies at its name by now), program
// the path it was opened by (the started program's own path).
long ShellExOpened(int programFd, const std::wstring& program, const std::wstring& parameters, bool wait);
// Starts the program with the rights of the user who started the updater (never
// elevated), hidden, without waiting: its process handle (the caller closes it),
// nullptr when it did not start.
sys::HANDLE StartUnelevated(const std::wstring& program, const std::wstring& parameters);

// As ShellEx, and the started process's handle for a later wait (nullptr when it did
// not start); the caller closes it.
sys::HANDLE ShellExKeepingHandle(const std::wstring& program, const std::wstring& parameters);

// Handles of the running processes (not this one) whose image path is one of paths,
// ASCII letters compared without case; empty paths are skipped.
std::vector<sys::HANDLE> OpenProcessesOf(const std::vector<std::wstring>& paths);
// Waits until every process of processes has ended, for at most the fixed wait of
// boundMs (scaled like every fixed wait). True when all ended. A process that is
// already gone costs nothing: the wait is on the processes, not a sleep.
bool WaitForProcessesToEnd(const std::vector<sys::HANDLE>& processes, int boundMs);
void CloseHandles(const std::vector<sys::HANDLE>& handles);

// Ends every running process whose image path equals path (ASCII letters compared
// without case), except processes whose file name holds "update.exe". False for an
// empty path.
bool KillProcessByPath(const std::wstring& path);
