// The display: native windows for the window layer, one loop for GLib and the window
// queues, and embedding of native GTK widgets.
//
// Usage
//   - Nothing to do for ordinary windows: the first thread that shows a top-level window
//     becomes the display thread (it owns GLib's default main context and starts GTK);
//     from then on its GetMessageW/PeekMessageW/WaitMessage iterate that context, so GTK,
//     WebKit and the window messages run in one loop. Windows of other threads stay
//     records. Without a display (no DISPLAY, or CORVALO_HEADLESS=1) nothing is mapped
//     and everything works as records; painting still runs (see sys/paint.h).
//   - A page host that needs a GTK widget inside a window:
//         HWND frame = CreateWindowExW(0, L"Frame", L"", WS_POPUP, x, y, w, h, ...);
//         GtkWidget* box = sys::GetNativeContainer(frame);  // null when headless
//         if (box) sys::FillClientArea(frame, webView);     // sized with the window
//         ... load while hidden ..., then ShowWindow(frame, SW_SHOW);
//     GetNativeContainer makes the calling thread the display thread when none is yet.
//     The widget takes its own input (typing, clicks); the window layer still sees
//     presses first, for disabled windows and resize borders.
//   - A program that runs a GLib loop itself (g_main_loop_run) drains its thread's
//     window queue by attaching sys::CreateMessageSource() to that loop's context.
//   - sys::DisplayActive() tells whether windows are really mapped.
//   - The toolkit (GTK, GDK, X, and cairo for the windows' pictures) is a module the window
//     layer loads on first need: a program that never shows, paints or embeds a window
//     (one that only finds windows and sends to them) never loads it.
// Every function here must be called on the thread that owns the window.
#pragma once
#include <string>
#include <vector>

#include "sys/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GSource GSource;

namespace sys {

// Whether a display may be used: DISPLAY is set and CORVALO_HEADLESS is not "1".
bool DisplayWanted();
// Whether the calling process has a live display (GTK started and the X connection up).
bool DisplayActive();
// Starts GTK on the calling thread, which becomes the display thread. False when there
// is no display, when it cannot be opened, or when another thread is the display thread.
bool StartDisplay();

// What the toolkit reads from the process's environment and its locale, decided once and
// before the program starts any thread: changing either while another thread reads it (a
// getenv, a message lookup) can make that thread read freed memory, so neither changes
// afterwards. `language` is the language of the toolkit's own texts (its stock dialogs,
// such as the file chooser), a name such as "zh_CN" or "en_US"; empty leaves them to the
// user's surroundings. Nothing changes without a display (DisplayWanted false) or after
// the first call; StartDisplay makes the first call, without a language, for a program
// that has not.
void DecideToolkitSurroundings(const std::string& language = std::string());
// The environment of the programs this process starts ("NAME=value" entries): its own,
// with what it set for the toolkit alone given back as the user had it.
std::vector<std::string> EnvironmentForPrograms();

// The GTK container (a GtkOverlay) filling the client area of a top-level window of
// the calling thread. Creates the native window unmapped when it has none yet (the sys
// window stays hidden). Null when headless, or for a child or message-only window.
GtkWidget* GetNativeContainer(HWND hwnd);
// Adds `widget` to the window's container so that it always fills the client area.
bool FillClientArea(HWND hwnd, GtkWidget* widget);
// Adds (first call) or moves `widget` to `rect` (client coordinates) inside the window.
bool PlaceChildWidget(HWND hwnd, GtkWidget* widget, const RECT& rect);
// Takes a widget added above out of the window again.
bool RemoveChildWidget(HWND hwnd, GtkWidget* widget);
// The GtkWindow of a window, when it has a native one (for tests and tools).
GtkWidget* GetNativeWindow(HWND hwnd);
// The X window id of a window's native window, 0 when none (for tests).
unsigned long GetNativeXid(HWND hwnd);

// Shows a toolkit dialog (a GtkWindow) as large as it likes to be but inside the work
// area, centred over `owner` (over the work area when none), with the keyboard focus.
void ShowToolkitDialog(GtkWidget* dialog, HWND owner);

// A GLib source that, attached to a GLib main context of the calling thread, runs the
// thread's window queue: sent messages, then posted ones, input, paint and timers are
// translated and dispatched as GetMessageW would return them. WM_QUIT is taken and
// handed to onQuit (when given). Free with g_source_unref after g_source_destroy.
GSource* CreateMessageSource(void (*onQuit)(int exitCode, void* data) = nullptr, void* data = nullptr);

}  // namespace sys
