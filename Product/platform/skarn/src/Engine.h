// Inside of the engine: window bookkeeping shared by the window and menu code.
#pragma once
#include <string>
#include <vector>

#include "skarn/DropFiles.h"
#include "skarn/UIEngine.h"

class CWindowUI;

namespace skarn_detail {

// The message the library posts to a new window so that OnWindowInit runs from the loop.
UINT WindowInitMessage();
// The message that carries work to run on a window's thread (lParam: a heap function).
UINT RunWorkMessage();
// The first top-level window created becomes the main window; destroying it ends the loop.
void WindowCreated(CWindowUI* window, bool topLevel);
void WindowDestroyed(CWindowUI* window);
CWindowUI* MainWindow();

}  // namespace skarn_detail

class CWindowBase;

namespace skarn_detail {

// The library's windows by handle (in-process).
void MapWindow(sys::HWND hwnd, CWindowBase* window);
void UnmapWindow(sys::HWND hwnd);
CWindowBase* WindowFromHandle(sys::HWND hwnd);
// A control is being destroyed: no window keeps pointing at it.
void ControlDestroyed(CControlUI* control);

// A drop handle holding the files (freed with DragFinish).
HDROP MakeDrop(const std::vector<std::wstring>& files);

}  // namespace skarn_detail
