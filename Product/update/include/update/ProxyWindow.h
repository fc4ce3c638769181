// Messages to the device service's proxy window (found by its window class).
#pragma once
#include <string>

#include "sys/kernel_object.h"

constexpr unsigned kProgressMessage = 0x555;
constexpr unsigned kQuitRequestCode = 999;

// Posts the download progress (0x555, percentage, speed); false when there is no window.
bool PostProgressToProxy(const std::wstring& windowClass, int percentage, long speed);
// Sends the two quit requests; between them it waits for the window's process to end,
// at most the fixed wait of pauseMs. Gives that process's handle for a later wait (the
// caller closes it); nullptr when there is no window or it belongs to this process.
sys::HANDLE SendQuitRequestsToProxy(const std::wstring& windowClass, int pauseMs);
