// Files dropped on a window: the drop handle of notification 9 and WM_DROPFILES.
#pragma once
#include "sys/wintypes.h"

struct HDROP__;
using HDROP = HDROP__*;

// index 0xFFFFFFFF: the number of files. Null buffer: the path's length. Otherwise copies
// at most size-1 characters and a NUL, returning the characters copied.
sys::UINT DragQueryFileW(HDROP drop, sys::UINT index, wchar_t* buffer, sys::UINT size);
// Frees the drop handle.
void DragFinish(HDROP drop);
