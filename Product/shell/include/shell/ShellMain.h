// The main program's entry: wWinMain with the command line that Windows hands it
// (without the program's own name). Returns the process's exit code.
#pragma once
#include <string>

#include "sys/kernel_object.h"

int CorvaloWinMain(const std::wstring& commandLine);

namespace shell {

// The orderly end after the message loop returned some other way than by closing the
// window: the single-instance mutex released (when given), the start-up worker stopped
// and waited for, the device modules, then the task centre ended, statistics stopped and
// the process-wide services torn down.
void EndInOrder(sys::HANDLE mutex);

}  // namespace shell
