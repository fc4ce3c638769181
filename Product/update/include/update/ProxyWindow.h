// Messages to the device service's proxy window (found by its window class).
#pragma once
#include <string>

constexpr unsigned kProgressMessage = 0x555;
constexpr unsigned kQuitRequestCode = 999;

// Posts the download progress (0x555, percentage, speed); false when there is no window.
bool PostProgressToProxy(const std::wstring& windowClass, int percentage, long speed);
// Sends the two quit requests, a second apart; false when there is no window.
bool SendQuitRequestsToProxy(const std::wstring& windowClass);
