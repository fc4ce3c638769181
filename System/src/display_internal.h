// Internals shared by the display's sources (GTK types; not a public header).
#pragma once
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include "window_internal.h"

namespace sys::detail {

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

Native* NativeOfWindow(const Window& w);
// Input (window_input.cpp): a native window came or goes; a GDK event to turn into
// window messages (true: taken, GTK does not see it); focus moved.
void NativeCreated(const WindowPtr& w, Native* n);
void NativeDestroyed(Window& w, Native* n);
bool HandleNativeInput(GdkEvent* event);
void NativeFocusChanged(const WindowPtr& w, bool in);
// The native window got the focus: it becomes the active window and is raised, without
// asking the display for the focus again (window.cpp).
void ActivateFromNative(const WindowPtr& w);
// Display loss (window_display.cpp).
void MarkDisplayLost();
void HandleDisplayLoss();
void NoteForeignWindow(const Window& w);
// Screen facts (window_screen.cpp): read from GDK on the display thread.
void ScreenFactsFromDisplay();

}  // namespace sys::detail
