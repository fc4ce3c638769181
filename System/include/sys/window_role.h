// What a top-level window is to the desktop's window manager beyond what its styles say
// (on Windows the shell knows its menus and tooltips by their classes).
//
// Usage: set the role after CreateWindowExW and before the window is first shown.
//     SetWindowRole(menu, WindowRole::PopupMenu);
// Menus, tooltips, notes and shadows are never managed: the window manager neither
// places, decorates nor focuses them, and Alt+Tab does not offer them. Headless, the role
// is only kept.
#pragma once
#include "sys/window.h"

namespace sys {

enum class WindowRole {
    Plain,         // by its styles: an app window, a tool window with WS_EX_TOOLWINDOW
    Dialog,        // a dialog, kept above its owner when it has one
    ModalDialog,   // a dialog that holds its owner: marked modal, so the owner is not offered
    PopupMenu,     // a menu: takes its thread's keys while it is the active window
    Tooltip,       // a tooltip
    Notification,  // a toast or a tip box
    Shadow,        // a drop shadow, kept right below its owner
};
BOOL SetWindowRole(HWND hwnd, WindowRole role);
WindowRole GetWindowRole(HWND hwnd);

}  // namespace sys
