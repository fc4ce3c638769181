// Waiting for a window of another program that is still starting.
#pragma once
#include "sys/window.h"

namespace sys {

// FindWindowW by class, asked again until the window exists or waitMs passed (tools that
// start beside a program that is still starting); null when it did not come.
HWND FindWindowWithin(const wchar_t* className, long long waitMs);

}  // namespace sys
