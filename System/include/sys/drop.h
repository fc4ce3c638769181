// Files dropped on a window: the drop handle of WM_DROPFILES.
//
// Usage: a window with WS_EX_ACCEPTFILES (or after DragAcceptFiles(hwnd, TRUE)) receives
// WM_DROPFILES when files are dropped on it from a file manager, wParam the HDROP, lParam
// 0. Read it with DragQueryFileW / DragQueryPoint and free it with DragFinish. The paths
// are Windows paths (host paths outside every drive come as Z:\...).
#pragma once
#include <string>
#include <vector>

#include "sys/window.h"

namespace sys {

struct HDROP__;
using HDROP = HDROP__*;

// index 0xFFFFFFFF: the number of files. Null buffer: the path's length. Otherwise copies
// at most size-1 characters and a NUL, returning the characters copied.
UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT size);
// The drop point in client coordinates of the window dropped on; TRUE when it lies
// inside the client area.
BOOL DragQueryPoint(HDROP drop, POINT* pt);
void DragFinish(HDROP drop);
// Sets or clears WS_EX_ACCEPTFILES.
void DragAcceptFiles(HWND hwnd, BOOL accept);

// A drop handle of the files (freed with DragFinish).
HDROP MakeDrop(const std::vector<std::wstring>& files, POINT pt = POINT{}, bool inClient = true);
// The Windows paths of a text/uri-list; entries that are not local files are left out
// (with a log line), as are comments.
std::vector<std::wstring> PathsFromUriList(const std::string& uriList);
// Delivers a drop to the window as the display does: WM_DROPFILES posted with the HDROP
// (freed when the message is dropped undelivered). FALSE (nothing posted) when the window
// does not accept files or no path is left.
BOOL DeliverDrop(HWND hwnd, const std::vector<std::wstring>& files, POINT clientPt);

}  // namespace sys
