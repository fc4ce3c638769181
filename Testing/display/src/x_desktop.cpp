/*
 * Starts desktop programs as child processes and polls the X server until each one can be seen
 * working, then reads stacking, focus and window state for tests. Programs are started with
 * posix_spawnp from the PATH and ended with SIGTERM followed by waitpid. Readiness checks poll
 * root-window properties or selection ownership every 20 ms, for up to 60 s. The window manager
 * start also sets a process-wide X error handler that ignores every X error. XProp runs the xprop
 * command through a shell and returns all of its output as text.
 */
#include "testing/x_desktop.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern "C" char** environ;

namespace corvalo_testing {
namespace {

using namespace std::chrono_literals;

// Calls test every 20 ms until it returns want. It returns false once 60 s have passed without
// that, and returns true at once if the first call already matches.
bool WaitFor(bool (*test)(Display*), Display* x, bool want) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (test(x) != want) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A window manager announces itself with a check window named on the root.
bool WindowManagerRuns(Display* x) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for at most one 32-bit item of type WINDOW. The check window counts as present only
    // when the call succeeds and exactly one item comes back.
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False), 0,
                                          1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                       data != nullptr && count == 1;
    // Xlib allocated data even when the count did not match, so it is freed on every path.
    if (data) XFree(data);
    return found;
}

bool Composited(Display* x) {
    // A compositing manager owns the selection "_NET_WM_CM_S" plus the screen number, for example
    // "_NET_WM_CM_S0" on screen 0.
    const Atom selection = XInternAtom(x, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(x))).c_str(), False);
    return XGetSelectionOwner(x, selection) != None;
}

// Returns the single window stored in the named root property, or 0 when the property is missing,
// has another type or does not hold exactly one item.
unsigned long WindowProperty(Display* x, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1) {
        // Xlib hands format-32 data back as an array of long, so the item is read as an unsigned
        // long.
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
}

}  // namespace

// The strings are copied because posix_spawnp takes non-const char*. The pointer array must end
// with a null, and args[0] is searched for in PATH.
DesktopProgram::DesktopProgram(const std::vector<std::string>& argv) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    // A pid_ of -1 marks that there is no child.
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
}

DesktopProgram::~DesktopProgram() { Stop(); }

void DesktopProgram::Stop() {
    // Stop runs at most once per child: after the child is reaped, pid_ becomes -1, so a second
    // call, such as the one from the destructor, returns here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Whether the window manager lists the window among its clients.
bool Listed(Display* x, ::Window w) {
    // Reads up to 4096 entries of the window manager's client list and scans them for w, stopping
    // at the first match.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool listed = false;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* clients = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !listed; ++i) listed = clients[i] == w;
    }
    if (data) XFree(data);
    return listed;
}

// Returning 0 ignores the error, where Xlib's default handler would end the process.
int DropXError(Display*, XErrorEvent*) { return 0; }

std::unique_ptr<DesktopProgram> StartWindowManager(Display* x) {
    // Under a window manager, frames and the programs' windows come and go while the test
    // looks at them.
    XSetErrorHandler(DropXError);
    auto manager = std::make_unique<DesktopProgram>(std::vector<std::string>{"openbox", "--sm-disable"});
    // On failure the manager is destroyed here, which stops the process if it had started.
    if (!manager->started() || !WaitFor(WindowManagerRuns, x, true)) return nullptr;
    // The window manager names itself before it takes windows in: it is ready once a
    // window mapped now is among its clients (one mapped too early is never taken in, so
    // each try is a new window).
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Each try maps a fresh 1×1 window and waits up to 2 s for it to be listed. The overall 60 s
    // limit is checked only after a try fails.
    for (;;) {
        const ::Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(x, probe);
        XSync(x, False);
        const auto tryUntil = std::chrono::steady_clock::now() + 2s;
        bool listed = false;
        while (!(listed = Listed(x, probe)) && std::chrono::steady_clock::now() < tryUntil) {
            std::this_thread::sleep_for(20ms);
        }
        // The probe is destroyed whether or not it was listed, so failed tries leave no windows
        // behind.
        XDestroyWindow(x, probe);
        XSync(x, False);
        if (listed) break;
        if (std::chrono::steady_clock::now() >= until) return nullptr;
    }
    // And the probe has left the list again.
    const auto gone = std::chrono::steady_clock::now() + 60s;
    // Waits until the client list is empty or missing, since count is also 0 when the property is
    // absent. After 60 s the manager is returned anyway.
    while (std::chrono::steady_clock::now() < gone) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data);
        if (data) XFree(data);
        if (count == 0) break;
        std::this_thread::sleep_for(20ms);
    }
    return manager;
}

std::unique_ptr<DesktopProgram> StartCompositor(Display* x) {
    auto compositor = std::make_unique<DesktopProgram>(std::vector<std::string>{"xcompmgr"});
    if (!compositor->started() || !WaitFor(Composited, x, true)) return nullptr;
    return compositor;
}

// Resetting the pointer runs the destructor, which stops the process. The function then waits
// until nobody owns the compositing selection and returns true once it is free.
bool StopCompositor(Display* x, std::unique_ptr<DesktopProgram>& compositor) {
    compositor.reset();
    return WaitFor(Composited, x, false);
}

// The properties text goes into the command as written, so it can name several properties. Error
// output is merged into the returned text.
std::string XProp(unsigned long window, const std::string& properties) {
    const std::string command = "xprop -id " + std::to_string(window) + " " + properties + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        // Reads the output in 4096-byte blocks until fread returns 0.
        for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// Climbs the parent chain until a window's parent is the root and returns that top-level window,
// for example the window manager's frame around a client. It returns 0 if any query fails.
unsigned long TopOf(Display* x, unsigned long window) {
    for (::Window w = window;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

// XQueryTree lists the root's children from bottom to top of the stacking order. Only viewable
// windows are kept, in that same order.
std::vector<unsigned long> ViewableStack(Display* x) {
    std::vector<unsigned long> stack;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return stack;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) stack.push_back(children[i]);
    }
    if (children) XFree(children);
    return stack;
}

// Returns 0 when the window manager names no active window.
unsigned long ActiveWindow(Display* x) { return WindowProperty(x, "_NET_ACTIVE_WINDOW"); }

// Returns 0 when there is no focus, when focus follows the pointer, or when the root window itself
// has focus.
unsigned long FocusWindow(Display* x) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(x)) return 0;
    return focus;
}

}  // namespace corvalo_testing
