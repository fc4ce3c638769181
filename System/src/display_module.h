// The display module: everything that needs GTK, GDK, X or cairo lives in a module of
// its own (System/display/), which the window layer loads on first real need (a window
// shown on a display, a picture painted, a native widget asked for). Programs that only
// keep window records and pass messages (update.exe, reg, winmsg) never load those
// libraries. The module calls back into the program's window layer, whose symbols the
// program exports for it. Not a public header.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sys/input.h"
#include "sys/paint.h"
#include "window_internal.h"

typedef struct _GtkWidget GtkWidget;

struct sys::HDC__ {
    HWND hwnd = nullptr;
    cairo_t* cr = nullptr;
};

namespace sys::detail {

// The theme the toolkit's settings are made with while the program holds its own theme
// back (a theme of no rules, in the module's resources): GTK_THEME names it from the
// program's start, before any thread (DecideToolkitSurroundings).
constexpr const char* kPlainToolkitTheme = "CorvaloPlain";

// The state of the process's display, kept by the window layer.
struct DisplayState {
    std::atomic<DWORD> thread{0};  // the display thread, 0 while none
    std::atomic<bool> active{false};
    std::atomic<bool> lost{false};
    // The launcher's startup-notification id (DESKTOP_STARTUP_ID), empty when none: taken
    // out of the environment at the program's start, before its threads, so that GDK's
    // start (which would take it out itself, beside them) changes nothing; the module
    // gives it to GDK instead. Written once then.
    std::string startupId;
};
DisplayState& TheDisplay();

// A monitor as the display reports it.
struct MonitorFacts {
    RECT area;
    RECT work;
    bool primary = false;
};
// The display's monitors (from the display thread); an empty list while headless.
void SetDisplayMonitors(std::vector<MonitorFacts> monitors);

// What the module offers. Surfaces and contexts are cairo's, passed as opaque pointers.
struct DisplayModule {
    // ---- The display (display thread only) ----
    // Starts GTK on the calling thread with the window queue's source; false when the
    // display cannot be opened.
    bool (*open)();
    // One iteration of GLib's main context (see DisplayIterate).
    void (*iterate)(bool block, Clock::time_point wakeAt);
    // Makes the native window look like the window's record (creating it when shown).
    void (*sync)(const WindowPtr& window);
    // The window goes: its native window with it.
    void (*forget)(Window& window);
    // The native window shows what was painted in `rect`.
    void (*invalidate)(Window& window, const RECT& rect);
    // After the connection died: native windows are dropped without asking X.
    void (*dropNatives)();
    // Reads the monitors (SetDisplayMonitors) and follows their changes.
    void (*readScreen)();
    // A GLib source running the calling thread's window queue (GSource*).
    void* (*newQueueSource)(bool internal, void (*onQuit)(int, void*), void* data);
    GtkWidget* (*nativeContainer)(HWND hwnd);
    GtkWidget* (*nativeWindow)(HWND hwnd);
    bool (*fillClientArea)(HWND hwnd, GtkWidget* widget);
    bool (*placeChildWidget)(HWND hwnd, GtkWidget* widget, const RECT& rect);
    bool (*removeChildWidget)(HWND hwnd, GtkWidget* widget);
    unsigned long (*nativeXid)(HWND hwnd);
    // Input: the cursor shown over a window; the pointer held for a move or size (the
    // grab, null when refused) and let go.
    void (*showCursor)(HWND hwnd, int cursorId);
    void* (*grabPointer)(HWND hwnd);
    void (*ungrabPointer)(void* grab);
    // Whether a window manager runs (without one there is no minimised state).
    bool (*windowManagerRunning)();
    // A toolkit dialog shown inside the work area over its owner, with the focus.
    void (*showToolkitDialog)(GtkWidget* dialog, HWND owner);

    // ---- Pictures (any thread, headless too) ----
    // The window's picture at the size of its client area (kept in Window::backing).
    void* (*ensureBacking)(Window& window);
    void (*releaseBacking)(Window& window);
    // Starts making the picture at the client area's size on a thread of its own, for
    // ensureBacking to take when the size is still the same (owner thread; false when the
    // window has a picture or one is being made).
    bool (*prepareBacking)(Window& window);
    // Makes the window's picture these pixels (premultiplied ARGB, rows top-down).
    void (*setPixels)(Window& window, const std::vector<std::uint32_t>& pixels, int width, int height);
    // A context drawing into a picture, clipped to `clip` when given.
    cairo_t* (*newContext)(void* surface, const RECT* clip);
    void (*destroyContext)(cairo_t* cr);
    void (*flush)(void* surface);
    void* (*reference)(void* surface);
    void (*release)(void* surface);
    bool (*writePng)(void* surface, const std::filesystem::path& file);
    void (*readPixels)(void* surface, std::vector<std::uint32_t>* pixels, int* width, int* height);

    // ---- Dropped files ----
    // The host paths of the local files of a text/uri-list (others logged and left out).
    std::vector<std::string> (*filesFromUriList)(const std::string& uriList);
};

// The module once loaded, else null (never loads it).
const DisplayModule* LoadedDisplayModule();
// Loads the module on first call; null (logged once) when it cannot be loaded.
const DisplayModule* NeedDisplayModule();

// Input the display's events drive (window_input.cpp): one mouse or key event at a
// screen point; `hint` is the window the display delivered it to.
void DisplayMouseEvent(MouseAction action, POINT pt, int wheel, DWORD time, HWND hint);
void DisplayKeyEvent(WPARAM vk, bool down, wchar_t ch, unsigned scan, DWORD time, HWND hint);
// The window the move or size loop is running for, null when none.
HWND MoveLoopWindow();
// A press on a disabled window tells its modal dialog.
void TellDisabledPress(HWND disabled);
// The pointer left a window (the display's leave event).
void NoteMouseLeft(HWND hwnd);
// A native window went (its input state is forgotten).
void NativeDestroyed(Window& window);
void NativeFocusChanged(const WindowPtr& w, bool in);
// The native window got the focus: it becomes the active window and is raised, without
// asking the display for the focus again (window.cpp).
void ActivateFromNative(const WindowPtr& w);
void MarkDisplayLost();
void HandleDisplayLoss();

}  // namespace sys::detail

// The module's one entry point.
extern "C" __attribute__((visibility("default"))) const sys::detail::DisplayModule* CorvaloDisplayModule();
