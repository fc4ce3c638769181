// Internals shared by the display module's sources (GTK types; not a public header).
#pragma once
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "display_module.h"

namespace sys::display {

using namespace sys::detail;

// The native side of a shown top-level window of the display thread.
struct Native {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;   // GtkWindow (a reference of ours)
    GtkWidget* overlay = nullptr;  // GtkOverlay: the client area, what embedders get
    GtkWidget* area = nullptr;     // GtkDrawingArea showing the window's picture
    // What was last asked of (or reported by) X, to tell outside changes from ours.
    RECT applied{};
    std::vector<RECT> requested;
    std::wstring title;
    bool titleSet = false;
    DWORD exStyle = 0;
    WindowRole role = WindowRole::Plain;
    bool unmanaged = false;  // override-redirect: the window manager never sees it
    bool styled = false;
    bool inputPassThrough = false;
    double opacity = 1.0;
    GtkWindow* owner = nullptr;
    bool topmost = false;
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    bool shown = false;
    bool appliedIconic = false;
    bool appliedZoomed = false;
    bool dropTarget = false;
    std::vector<std::pair<GtkWidget*, RECT>> placed;
    std::vector<GtkWidget*> fillers;
};

inline Native* NativeOf(const Window& w) { return static_cast<Native*>(w.native); }

// Input (display_input.cpp): a GDK event turned into window messages (true: taken, GTK
// does not see it); the cursor over a window; the pointer grab of a move or size loop.
bool HandleNativeInput(GdkEvent* event);
void ShowCursor(HWND hwnd, int cursorId);
void* GrabPointer(HWND hwnd);
void UngrabPointer(void* grab);
// Screen facts (display_screen.cpp): read from GDK on the display thread.
void ReadScreen();
// Pictures (display_picture.cpp).
void AddPictureCalls(DisplayModule& m);
// The toolkit (display_toolkit.cpp): what is chosen before GTK starts (PrepareToolkit);
// the settings and their theme; whether the screen composites and a window manager runs;
// the toolkit's own dialogs.
void PrepareToolkit();
// The toolkit's settings, made once GTK has started; UseToolkitTheme reads the theme they
// name where the program has held it back, before anything the theme shows in is shown.
void MakeToolkitSettings();
void UseToolkitTheme();
bool ScreenComposited();
bool WindowManagerRunning();
// Whether a window of ours may take the keyboard focus now: not from another program's
// window. NoteFocusIn tells that a window of ours had it.
bool MayTakeFocus();
void NoteFocusIn();
// Whether the keys go to a window of this process now (the focus is in one, or follows
// the pointer and the pointer is over one).
bool KeysInProcess();
void ShowToolkitDialog(GtkWidget* dialog, HWND owner);
// Dropped files (display_drop.cpp).
std::vector<std::string> FilesFromUriList(const std::string& uriList);

}  // namespace sys::display
