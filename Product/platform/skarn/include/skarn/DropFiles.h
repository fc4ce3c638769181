// Files dropped on a window: the drop handle of notification 9 and WM_DROPFILES (the
// window layer's own, sys/drop.h).
#pragma once
#include "sys/drop.h"

using sys::DragFinish;
using sys::DragQueryFileW;
using sys::HDROP;
