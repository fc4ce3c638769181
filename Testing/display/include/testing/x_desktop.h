// A desktop around the programs a display test drives: a window manager (openbox) and a
// compositor (xcompmgr) of the test's own on its display, and what a person reads off the
// screen with xprop and xwininfo: a window's properties, the stack of top-level windows.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace corvalo_testing {

// A program of the desktop, stopped (and waited for) when this goes.
class DesktopProgram {
public:
    explicit DesktopProgram(const std::vector<std::string>& argv);
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;
    bool started() const { return pid_ > 0; }
    void Stop();

private:
    pid_t pid_ = -1;
};

// An X error handler that drops every error, for a test's own connections: the windows a
// test looks at come and go, and a request about one that is gone (a dialog closing
// between two looks) is no fault of the test's. The programs under test run in processes
// of their own, with their own handlers.
int DropXError(Display* x, XErrorEvent* error);

// openbox, once it manages the screen (null when it did not within 60 s).
std::unique_ptr<DesktopProgram> StartWindowManager(Display* x);
// xcompmgr, once it owns the screen's compositing selection (null when it did not).
std::unique_ptr<DesktopProgram> StartCompositor(Display* x);
// Stops the compositor and waits until the screen is no longer composited.
bool StopCompositor(Display* x, std::unique_ptr<DesktopProgram>& compositor);

// What `xprop -id window` prints for the properties named (all when none).
std::string XProp(unsigned long window, const std::string& properties = "");
// The child of the root that holds the window (its frame under a window manager).
unsigned long TopOf(Display* x, unsigned long window);
// The viewable children of the root, bottom first.
std::vector<unsigned long> ViewableStack(Display* x);
// The window the window manager calls active (_NET_ACTIVE_WINDOW), 0 when none.
unsigned long ActiveWindow(Display* x);
// The window holding the keyboard focus, 0 when none (or the root, or PointerRoot).
unsigned long FocusWindow(Display* x);

}  // namespace corvalo_testing
