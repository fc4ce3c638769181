// Starting the package's programs and ending the product's running ones.
#pragma once
#include <string>

#include "sys/wintypes.h"

// Starts the program hidden with " " + parameters as its command line, without
// waiting: the exit code read at once (259 while it runs), -1 when it did not start.
long ShellEx(const std::wstring& program, const std::wstring& parameters);
// As ShellEx, then waits for the program's end: its exit code, -1 when it did not start.
long ShellExAndWait(const std::wstring& program, const std::wstring& parameters);
// Starts the program with the rights of the user who started the updater (never
// elevated), hidden, without waiting; false when it did not start.
bool StartUnelevated(const std::wstring& program, const std::wstring& parameters);

// Ends every running process whose image path equals path (ASCII letters compared
// without case), except processes whose file name holds "update.exe". False for an
// empty path.
bool KillProcessByPath(const std::wstring& path);

// Stops the device service, asks its proxy window's clients to quit, and ends the main
// program and the debug bridge.
void CloseAllProcess();
