// The display module's windows: GTK hosts a native window for each shown top-level window
// of the display thread; the window layer keeps the state and the messages. Every GTK call
// happens on the display thread; other threads carry their changes there as tasks.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "display_internal.h"
#include "sys/debug.h"
#include "sys/display.h"
#include "sys/drop.h"
#include "sys/text.h"

namespace sys::display {
namespace {

GSource* g_displaySource = nullptr;

// The GLib depth at which GetMessage & co. iterate the context on this thread; the
// queue's source does not pump messages for them (they take the messages themselves).
// For each GetMessage/PeekMessage/WaitMessage iterating GLib's context on this thread:
// the main-loop depth it iterates at and when a timer it would take is due (a timer its
// filter leaves out must not wake it).
struct Iteration {
    int depth;
    Clock::time_point wakeAt;
};
thread_local std::vector<Iteration> t_iterations;

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

// ---- The queue's GLib source ----

struct QueueSource {
    GSource base;
    std::shared_ptr<ThreadQueue>* queue;  // owned
    gpointer tag;
    bool internal;  // the display thread's own (GetMessage iterates it)
    void (*onQuit)(int, void*);
    void* data;
};

bool DirectlyInMessageCall(bool inDispatch) {
    if (t_iterations.empty()) return false;
    return g_main_depth() == t_iterations.back().depth + (inDispatch ? 1 : 0);
}

gint TimeoutUntil(Clock::time_point when) {
    if (when == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count() + 1;
    return static_cast<gint>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

gboolean SourcePrepare(GSource* source, gint* timeout) {
    auto* s = reinterpret_cast<QueueSource*>(source);
    ThreadQueue& q = **s->queue;
    Clock::time_point next;
    std::lock_guard lock(q.mutex);
    if (s->internal && DirectlyInMessageCall(false)) {
        // GetMessage looked at the queue already; only the descriptor and the timers it
        // would take wake it.
        *timeout = TimeoutUntil(t_iterations.back().wakeAt);
        return FALSE;
    }
    if (QueueReady(q, &next, !s->internal)) {
        *timeout = 0;
        return TRUE;
    }
    ClearWakeFd(q);
    *timeout = TimeoutUntil(next);
    return FALSE;
}

gboolean SourceCheck(GSource* source) {
    auto* s = reinterpret_cast<QueueSource*>(source);
    if (g_source_query_unix_fd(source, s->tag) & G_IO_IN) return TRUE;
    auto now = Clock::now();
    if (s->internal && DirectlyInMessageCall(false)) return t_iterations.back().wakeAt <= now;
    ThreadQueue& q = **s->queue;
    std::lock_guard lock(q.mutex);
    for (const auto& t : q.timers) {
        if (t.due <= now) return TRUE;
    }
    return FALSE;
}

gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer) {
    auto* s = reinterpret_cast<QueueSource*>(source);
    ThreadQueue& q = **s->queue;
    // The message call that iterates looks at the queue next and clears the descriptor
    // under its lock before it waits again: nothing to do here.
    if (s->internal && DirectlyInMessageCall(true)) return G_SOURCE_CONTINUE;
    // A GLib loop of its own (a nested GTK loop, or the program's): run what is queued,
    // a bounded number at a time so that GTK's own events keep flowing.
    MSG msg;
    for (int n = 0; n < 256 && PeekNext(q, &msg, !s->internal); ++n) {
        if (msg.message == WM_QUIT) {
            if (s->onQuit) s->onQuit(static_cast<int>(msg.wParam), s->data);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return G_SOURCE_CONTINUE;
}

void SourceFinalize(GSource* source) {
    auto* s = reinterpret_cast<QueueSource*>(source);
    delete s->queue;
    s->queue = nullptr;
}

GSourceFuncs g_queueSourceFuncs = {SourcePrepare, SourceCheck, SourceDispatch, SourceFinalize, nullptr, nullptr};

GSource* NewQueueSource(bool internal, void (*onQuit)(int, void*), void* data) {
    auto queue = CurrentQueueShared();
    int fd = QueueWakeFd(*queue);
    if (fd < 0) return nullptr;
    GSource* source = g_source_new(&g_queueSourceFuncs, sizeof(QueueSource));
    auto* s = reinterpret_cast<QueueSource*>(source);
    s->queue = new std::shared_ptr<ThreadQueue>(std::move(queue));
    s->tag = g_source_add_unix_fd(source, fd, G_IO_IN);
    s->internal = internal;
    s->onQuit = onQuit;
    s->data = data;
    g_source_set_can_recurse(source, TRUE);
    g_source_set_name(source, "corvalo window queue");
    return source;
}

// ---- Native windows ----

// Positions and sizes beyond what X can hold are clamped.
LONG Clamp16(LONG v) { return std::clamp<LONG>(v, -32767, 32767); }

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* n = static_cast<Native*>(data);
    WindowPtr w = FindLocalWindow(n->hwnd);
    if (!w || w->destroyed.load()) return FALSE;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (auto* picture = static_cast<cairo_surface_t*>(w->backing)) {
        cairo_set_source_surface(cr, picture, 0, 0);
    } else {
        bool layered = (w->exStyle & WS_EX_LAYERED) != 0;
        cairo_set_source_rgba(cr, 1, 1, 1, layered ? 0 : 1);
        InvalidateRect(n->hwnd, nullptr, TRUE);
    }
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

RECT RootRect(GtkWidget* window, int width, int height) {
    int x = 0;
    int y = 0;
    if (GdkWindow* g = gtk_widget_get_window(window)) gdk_window_get_origin(g, &x, &y);
    return RECT{x, y, x + width, y + height};
}

gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
    auto* n = static_cast<Native*>(data);
    RECT r = RootRect(widget, e->width, e->height);
    auto asked = std::find_if(n->requested.begin(), n->requested.end(), [&](const RECT& q) { return SameRect(q, r); });
    if (asked != n->requested.end()) {
        n->requested.erase(n->requested.begin(), asked + 1);
        return FALSE;
    }
    if (!n->requested.empty()) {
        // X reports a move and a resize asked for together in two steps (the new place at
        // the old size, then the new size): a step towards the last request is no change
        // from outside, and answering it would size the window back.
        const RECT& last = n->requested.back();
        bool samePlace = last.left == r.left && last.top == r.top;
        bool sameSize = last.right - last.left == r.right - r.left && last.bottom - last.top == r.bottom - r.top;
        if (samePlace || sameSize) {
            n->applied = r;
            return FALSE;
        }
    }
    if (SameRect(r, n->applied)) return FALSE;
    n->applied = r;
    // From here on the server's geometry is the truth: requests still waiting are stale.
    n->requested.clear();
    WindowPtr w = FindLocalWindow(n->hwnd);
    if (!w || w->destroyed.load()) return FALSE;
    RECT now;
    {
        std::lock_guard lock(w->mutex);
        now = w->rect;
    }
    if (SameRect(now, r)) return FALSE;
    // Moved or sized from outside (the window manager, the user): the program hears of it
    // as WM_WINDOWPOSCHANGING/CHANGED, WM_MOVE and WM_SIZE.
    SetWindowPos(n->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* n = static_cast<Native*>(data);
    if (FindLocalWindow(n->hwnd)) SendMessageW(n->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    return TRUE;  // the window layer decides; GTK never destroys it by itself
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* n = static_cast<Native*>(data);
    WindowPtr w = FindLocalWindow(n->hwnd);
    if (!w) return FALSE;
    bool iconic = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    bool zoomed = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    DWORD style;
    {
        std::lock_guard lock(w->mutex);
        style = w->style;
    }
    // Only a bit that changed is a request: a state event about something else (the map,
    // focus) repeats the other bits as the server has them, and without a window manager
    // an iconify asked for never shows there.
    bool iconChanged = (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0;
    bool zoomChanged = (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (iconChanged) n->appliedIconic = iconic;
    if (zoomChanged) n->appliedZoomed = zoomed;
    // The window manager asks; the program answers through WM_SYSCOMMAND (DefWindowProc
    // carries it out).
    if (iconChanged && iconic && !(style & WS_MINIMIZE)) {
        SendMessageW(n->hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (zoomChanged && !iconic && zoomed && !(style & WS_MAXIMIZE)) {
        SendMessageW(n->hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (((iconChanged && !iconic && (style & WS_MINIMIZE)) ||
                (zoomChanged && !zoomed && (style & WS_MAXIMIZE))) &&
               !iconic && (style & WS_VISIBLE)) {
        SendMessageW(n->hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    if (WindowPtr again = FindLocalWindow(n->hwnd)) DisplaySync(again);
    return FALSE;
}

// A menu holds no focus of the display's: when the keys leave the program (another
// program took them), the open menu goes, as a menu that had the focus would.
void CloseMenuIfKeysLeft() {
    HWND menu = GetActiveWindow();
    if (menu && GetWindowRole(menu) == WindowRole::PopupMenu && !KeysInProcess()) {
        SendMessageW(menu, WM_ACTIVATE, WA_INACTIVE, 0);
    }
}

gboolean OnFocus(GtkWidget*, GdkEventFocus* e, gpointer data) {
    auto* n = static_cast<Native*>(data);
    if (e->in) {
        NoteFocusIn();
    } else {
        CloseMenuIfKeysLeft();
    }
    if (WindowPtr w = FindLocalWindow(n->hwnd)) NativeFocusChanged(w, e->in != 0);
    return FALSE;
}

gboolean OnChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
    auto* n = static_cast<Native*>(data);
    for (const auto& [widget, rect] : n->placed) {
        if (widget == child) {
            allocation->x = rect.left;
            allocation->y = rect.top;
            allocation->width = std::max<LONG>(1, rect.right - rect.left);
            allocation->height = std::max<LONG>(1, rect.bottom - rect.top);
            return TRUE;
        }
    }
    return FALSE;
}

// The toolkit's drag and drop keeps a 1x1 helper window of its own for the selections
// of a drop, and maps it off the screen at (-99,-99) when it first makes it: a window of
// the program's name that a window manager would list. It does its work unmapped.
gboolean HideDragHelpers(gpointer) {
    auto* helpers = static_cast<GSList*>(g_object_get_data(G_OBJECT(gdk_screen_get_default()), "gtk-dnd-ipc-widgets"));
    for (GSList* h = helpers; h; h = h->next) {
        if (GTK_IS_WIDGET(h->data) && gtk_widget_get_mapped(GTK_WIDGET(h->data))) gtk_widget_hide(GTK_WIDGET(h->data));
    }
    return G_SOURCE_REMOVE;
}

void OnDragData(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint, guint time,
                gpointer user) {
    auto* n = static_cast<Native*>(user);
    std::vector<std::wstring> files;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        std::string list;
        for (gchar** u = uris; *u; ++u) list += std::string(*u) + "\r\n";
        g_strfreev(uris);
        files = PathsFromUriList(list);
    }
    bool ok = FindLocalWindow(n->hwnd) && DeliverDrop(n->hwnd, files, POINT{x, y});
    gtk_drag_finish(context, ok, FALSE, time);
    g_idle_add(HideDragHelpers, nullptr);
}

// The toolkit's whole list of file targets: besides text/uri-list, those of the document
// portal when one runs. Finding that out connects to the session bus (and tries to start
// one where none runs, tens of milliseconds), so it waits until the loop is idle, after
// the window has shown; text/uri-list is taken from the start.
gboolean AddFileTargets(gpointer data) {
    auto* widget = static_cast<GtkWidget*>(data);
    if (gtk_drag_dest_get_target_list(widget) != nullptr) {
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        gtk_drag_dest_set_target_list(widget, targets);
        gtk_target_list_unref(targets);
    }
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

void SetDropTarget(Native* n, bool accept) {
    if (accept == n->dropTarget) return;
    if (accept) {
        static const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_dest_set(n->window, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
        g_idle_add_full(G_PRIORITY_LOW, AddFileTargets, g_object_ref(n->window), nullptr);
    } else {
        gtk_drag_dest_unset(n->window);
    }
    n->dropTarget = accept;
}

// Alpha per pixel only where a compositor blends it: elsewhere it would show as black.
void UseVisualFor(Native* n, bool layered) {
    GdkScreen* screen = gtk_widget_get_screen(n->window);
    GdkVisual* rgba = layered && ScreenComposited() ? gdk_screen_get_rgba_visual(screen) : nullptr;
    gtk_widget_set_visual(n->window, rgba ? rgba : gdk_screen_get_system_visual(screen));
}

// The class icon on the native window (_NET_WM_ICON).
void SetIcon(Native* n, std::span<const std::uint8_t> png) {
    if (png.empty()) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
    ok = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && ok;
    if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        gtk_window_set_icon(GTK_WINDOW(n->window), icon);
    } else {
        OutputDebugString(L"display: the window class's icon is no picture; the window has none");
    }
    g_object_unref(loader);
}

bool Unmanaged(WindowRole role) {
    return role == WindowRole::PopupMenu || role == WindowRole::Tooltip || role == WindowRole::Notification ||
           role == WindowRole::Shadow;
}

GdkWindowTypeHint TypeHintFor(WindowRole role, DWORD exStyle) {
    switch (role) {
        case WindowRole::Dialog:
        case WindowRole::ModalDialog:
            return GDK_WINDOW_TYPE_HINT_DIALOG;
        case WindowRole::PopupMenu:
            return GDK_WINDOW_TYPE_HINT_POPUP_MENU;
        case WindowRole::Tooltip:
            return GDK_WINDOW_TYPE_HINT_TOOLTIP;
        case WindowRole::Notification:
            return GDK_WINDOW_TYPE_HINT_NOTIFICATION;
        default:
            return (exStyle & WS_EX_TOOLWINDOW) ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL;
    }
}

// The child of the root that holds an X window: its window manager's frame, or itself.
::Window TopOf(Display* x, ::Window xid) {
    for (::Window w = xid;;) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, w, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

::Window XidOf(GtkWidget* window) {
    GdkWindow* g = window ? gtk_widget_get_window(window) : nullptr;
    return g && GDK_IS_X11_WINDOW(g) ? gdk_x11_window_get_xid(g) : 0;
}

// An unmanaged window right below another window of ours, below its frame when a window
// manager framed it (gdk_window_restack asks for siblings, which they are not then).
void StackBelow(GtkWidget* window, GtkWidget* above) {
    const ::Window xid = XidOf(window);
    const ::Window aboveXid = XidOf(above);
    if (!xid || !aboveXid) return;
    GdkDisplay* display = gtk_widget_get_display(window);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    if (const ::Window frame = TopOf(x, aboveXid)) {
        XWindowChanges change{};
        change.sibling = frame;
        change.stack_mode = Below;
        XConfigureWindow(x, xid, CWSibling | CWStackMode, &change);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

GtkWindow* OwnerWindow(HWND owner);

// Every shown shadow of this thread right below its owner again (after anything on the
// screen changed its place in the stack); `changed` is the X window that moved.
void KeepShadowsBelowOwners(::Window changed) {
    auto& t = GetTables();
    std::vector<WindowPtr> mine;
    {
        std::shared_lock lock(t.mutex);
        for (auto& [h, w] : t.windows) {
            if (w->threadId == GetCurrentThreadId() && w->topLevel && w->native && !w->destroyed.load()) {
                mine.push_back(w);
            }
        }
    }
    for (auto& w : mine) {
        Native* n = NativeOf(*w);
        if (!n || n->role != WindowRole::Shadow || !n->shown) continue;
        if (XidOf(n->window) == changed) return;  // our own restack coming back
    }
    for (auto& w : mine) {
        Native* n = NativeOf(*w);
        if (!n || n->role != WindowRole::Shadow || !n->shown) continue;
        HWND owner;
        {
            std::lock_guard lock(w->mutex);
            owner = w->parent;
        }
        if (GtkWindow* o = OwnerWindow(owner)) StackBelow(n->window, GTK_WIDGET(o));
    }
}

// The shown top-level windows of this process that `owner` owns, directly or through
// another, bottom first as the X server stacks them: the program's own windows and the
// toolkit's dialogs alike, each standing transient for its owner. Shadows, which stay
// right below their owners, are not among them.
std::vector<GtkWindow*> OwnedWindows(GtkWindow* owner) {
    std::vector<GtkWindow*> owned;
    GdkWindow* og = gtk_widget_get_window(GTK_WIDGET(owner));
    if (og == nullptr || !GDK_IS_X11_WINDOW(og)) return owned;
    Display* x = GDK_WINDOW_XDISPLAY(og);
    GdkDisplay* display = gdk_window_get_display(og);
    std::vector<std::pair<::Window, GtkWindow*>> tops;
    gdk_x11_display_error_trap_push(display);
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
        GtkWindow* t = GTK_WINDOW(l->data);
        if (t == owner || !gtk_widget_get_mapped(GTK_WIDGET(t))) continue;
        auto* n = static_cast<Native*>(g_object_get_data(G_OBJECT(t), "corvalo-native"));
        if (n != nullptr && n->role == WindowRole::Shadow) continue;
        bool mine = false;
        GtkWindow* up = gtk_window_get_transient_for(t);
        for (int depth = 0; up != nullptr && depth < 32 && !mine; ++depth) {
            mine = up == owner;
            up = gtk_window_get_transient_for(up);
        }
        if (!mine) continue;
        if (const ::Window top = TopOf(x, XidOf(GTK_WIDGET(t)))) tops.emplace_back(top, t);
    }
    g_list_free(all);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!tops.empty() && XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            for (const auto& [top, t] : tops) {
                if (top == children[i]) owned.push_back(t);
            }
        }
    }
    if (children) XFree(children);
    gdk_x11_display_error_trap_pop_ignored(display);
    return owned;
}

// Without a window manager nothing keeps a dialog above the window it stands over (a
// window manager does, as transient_for asks): once `owner` is restacked, the windows it
// owns go above it again, in their order.
void RaiseOwnedWindows(GtkWindow* owner) {
    if (WindowManagerRunning()) return;
    for (GtkWindow* t : OwnedWindows(owner)) {
        if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(t))) gdk_window_raise(g);
    }
}

// The dialog that holds a disabled window and so takes the keys meant for it: the
// topmost modal window it owns (the toolkit's dialogs are no windows of the window layer,
// which passes the activation on for its own); null when none.
GtkWindow* HoldingDialog(GtkWindow* owner) {
    const std::vector<GtkWindow*> owned = OwnedWindows(owner);
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        auto* n = static_cast<Native*>(g_object_get_data(G_OBJECT(*it), "corvalo-native"));
        if (gtk_window_get_modal(*it) || (n != nullptr && n->role == WindowRole::ModalDialog)) return *it;
    }
    return nullptr;
}

// An unmanaged window carries its process as managed ones do (the toolkit leaves it out),
// so tools can tell whose it is; it is made anew with each realize.
void OnRealizeUnmanaged(GtkWidget* window, gpointer) {
    const ::Window xid = XidOf(window);
    if (!xid) return;
    Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
    const long pid = static_cast<long>(getpid());
    XChangeProperty(x, xid, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

Native* CreateNative(const WindowPtr& w) {
    auto* n = new Native;
    n->hwnd = w->hwnd;
    DWORD style;
    DWORD exStyle;
    WindowRole role;
    {
        std::lock_guard lock(w->mutex);
        style = w->style;
        exStyle = w->exStyle;
        role = w->role;
    }
    // Menus, tooltips, notes and shadows are never managed, as a desktop toolkit makes
    // its own: no window manager places, decorates, focuses or offers them.
    n->unmanaged = Unmanaged(role);
    n->window = gtk_window_new(n->unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(n->window);
    if (n->unmanaged) g_signal_connect_after(n->window, "realize", G_CALLBACK(OnRealizeUnmanaged), nullptr);
    GtkWindow* win = GTK_WINDOW(n->window);
    if (exStyle & WS_EX_LAYERED) UseVisualFor(n, true);
    SetIcon(n, w->classIcon);
    gtk_widget_set_app_paintable(n->window, TRUE);
    gtk_window_set_decorated(win, (style & WS_CAPTION) == WS_CAPTION);
    gtk_window_set_gravity(win, GDK_GRAVITY_STATIC);
    n->overlay = gtk_overlay_new();
    n->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(n->area, 1, 1);
    gtk_widget_add_events(n->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                       GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_widget_set_can_focus(n->area, TRUE);
    gtk_container_add(GTK_CONTAINER(n->overlay), n->area);
    gtk_container_add(GTK_CONTAINER(n->window), n->overlay);
    g_signal_connect(n->area, "draw", G_CALLBACK(OnDraw), n);
    g_signal_connect(n->window, "configure-event", G_CALLBACK(OnConfigure), n);
    g_signal_connect(n->window, "delete-event", G_CALLBACK(OnDelete), n);
    g_signal_connect(n->window, "window-state-event", G_CALLBACK(OnWindowState), n);
    g_signal_connect(n->window, "focus-in-event", G_CALLBACK(OnFocus), n);
    g_signal_connect(n->window, "focus-out-event", G_CALLBACK(OnFocus), n);
    g_signal_connect(n->overlay, "get-child-position", G_CALLBACK(OnChildPosition), n);
    g_signal_connect(n->window, "drag-data-received", G_CALLBACK(OnDragData), n);
    gtk_widget_show_all(n->overlay);
    g_object_set_data(G_OBJECT(n->window), "corvalo-native", n);
    w->native = n;
    return n;
}

void ApplyGeometryHints(const WindowPtr& w, Native* n) {
    MINMAXINFO info{};
    info.ptMinTrackSize = POINT{1, 1};
    info.ptMaxTrackSize = POINT{32767, 32767};
    CallOwnedWindow(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    GdkGeometry g{};
    g.min_width = std::max<LONG>(1, info.ptMinTrackSize.x);
    g.min_height = std::max<LONG>(1, info.ptMinTrackSize.y);
    g.max_width = std::max<LONG>(g.min_width, Clamp16(info.ptMaxTrackSize.x));
    g.max_height = std::max<LONG>(g.min_height, Clamp16(info.ptMaxTrackSize.y));
    if (g.min_width == n->minW && g.min_height == n->minH && g.max_width == n->maxW && g.max_height == n->maxH) return;
    n->minW = g.min_width;
    n->minH = g.min_height;
    n->maxW = g.max_width;
    n->maxH = g.max_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(n->window), nullptr, &g,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

GtkWindow* OwnerWindow(HWND owner) {
    if (!owner || owner == HWND_MESSAGE) return nullptr;
    WindowPtr o = FindLocalWindow(owner);
    if (!o || o->threadId != GetCurrentThreadId()) return nullptr;
    Native* on = NativeOf(*o);
    return on ? GTK_WINDOW(on->window) : nullptr;
}

// Makes the native window look like the record.
void SyncNow(const WindowPtr& w) {
    if (w->destroyed.load() || !w->topLevel) return;
    RECT rect;
    DWORD style;
    DWORD exStyle;
    std::wstring title;
    BYTE alpha;
    DWORD layeredFlags;
    HWND owner;
    bool topmost;
    bool perPixelAlpha;
    WindowRole role;
    PendingNative pending;
    {
        std::lock_guard lock(w->mutex);
        perPixelAlpha = w->perPixelAlpha;
        role = w->role;
        rect = w->rect;
        style = w->style;
        exStyle = w->exStyle;
        title = w->title;
        alpha = w->alpha;
        layeredFlags = w->layeredFlags;
        owner = w->parent;
        topmost = w->topmost;
        pending = w->pendingNative;
        w->pendingNative = PendingNative{};
    }
    // A per-pixel-alpha picture (a drop shadow) shows only on a composited screen; the
    // window itself lives on with its messages.
    bool visible = (style & WS_VISIBLE) != 0 && !(perPixelAlpha && !ScreenComposited());
    Native* n = NativeOf(*w);
    if (!n) {
        if (!visible) return;
        n = CreateNative(w);
    }
    GtkWindow* win = GTK_WINDOW(n->window);
    if (!n->titleSet || title != n->title) {
        gtk_window_set_title(win, Utf8(title).c_str());
        n->title = title;
        n->titleSet = true;
    }
    rect = RECT{Clamp16(rect.left), Clamp16(rect.top), Clamp16(rect.right), Clamp16(rect.bottom)};
    // A window being shown takes its place and size again: one the toolkit made anew (after
    // the compositor came back) would otherwise keep the toolkit's default.
    const bool showing = visible && !n->shown;
    if (!SameRect(rect, n->applied) || showing) {
        n->applied = rect;
        n->requested.push_back(rect);
        if (n->requested.size() > 8) n->requested.erase(n->requested.begin());
        gtk_window_move(win, rect.left, rect.top);
        gtk_window_resize(win, std::max<LONG>(1, rect.right - rect.left), std::max<LONG>(1, rect.bottom - rect.top));
    }
    if (exStyle != n->exStyle || role != n->role || !n->styled) {
        bool tool = (exStyle & WS_EX_TOOLWINDOW) != 0 || Unmanaged(role);
        if (!gtk_widget_get_mapped(n->window)) gtk_window_set_type_hint(win, TypeHintFor(role, exStyle));
        gtk_window_set_skip_taskbar_hint(win, tool);
        gtk_window_set_skip_pager_hint(win, tool);
        gtk_window_set_accept_focus(win, !(exStyle & WS_EX_NOACTIVATE) && !Unmanaged(role));
        SetDropTarget(n, (exStyle & WS_EX_ACCEPTFILES) != 0);
        if (GdkWindow* g = gtk_widget_get_window(n->window)) {
            gdk_window_set_modal_hint(g, role == WindowRole::ModalDialog);
        }
        n->exStyle = exStyle;
        n->role = role;
        n->styled = true;
    }
    if (gtk_widget_get_realized(n->window)) {
        bool transparent = (exStyle & WS_EX_TRANSPARENT) != 0;
        if (transparent != n->inputPassThrough) {
            if (transparent) {
                cairo_region_t* empty = cairo_region_create();
                gtk_widget_input_shape_combine_region(n->window, empty);
                cairo_region_destroy(empty);
            } else {
                gtk_widget_input_shape_combine_region(n->window, nullptr);
            }
            n->inputPassThrough = transparent;
        }
    }
    double opacity = (exStyle & WS_EX_LAYERED) && (layeredFlags & LWA_ALPHA) ? alpha / 255.0 : 1.0;
    if (opacity != n->opacity) {
        gtk_widget_set_opacity(n->window, opacity);
        n->opacity = opacity;
    }
    GtkWindow* ownerWindow = OwnerWindow(owner);
    if (ownerWindow != n->owner) {
        gtk_window_set_transient_for(win, ownerWindow);
        n->owner = ownerWindow;
    }
    if (topmost != n->topmost) {
        gtk_window_set_keep_above(win, topmost);
        n->topmost = topmost;
    }
    ApplyGeometryHints(w, n);
    if (visible && !n->shown) {
        bool focus = !pending.noActivate && !(exStyle & WS_EX_NOACTIVATE) && !Unmanaged(role) && MayTakeFocus();
        gtk_window_set_focus_on_map(win, focus);
        // Marked modal before the window manager first sees it (a window made anew after
        // the compositor came back is marked again).
        gtk_widget_realize(n->window);
        gdk_window_set_modal_hint(gtk_widget_get_window(n->window), role == WindowRole::ModalDialog);
        gtk_widget_show(n->window);
        n->shown = true;
        if (role == WindowRole::Shadow) {
            if (GtkWindow* o = OwnerWindow(owner)) StackBelow(n->window, GTK_WIDGET(o));
        }
        if (n->window && gtk_widget_get_realized(n->window) && (exStyle & WS_EX_TRANSPARENT) && !n->inputPassThrough) {
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(n->window, empty);
            cairo_region_destroy(empty);
            n->inputPassThrough = true;
        }
    } else if (!visible && n->shown) {
        gtk_widget_hide(n->window);
        n->shown = false;
    }
    if (visible) {
        bool iconic = (style & WS_MINIMIZE) != 0;
        bool zoomed = (style & WS_MAXIMIZE) != 0;
        if (iconic && !n->appliedIconic) gtk_window_iconify(win);
        if (!iconic && n->appliedIconic) gtk_window_deiconify(win);
        if (zoomed && !n->appliedZoomed) gtk_window_maximize(win);
        if (!zoomed && n->appliedZoomed) gtk_window_unmaximize(win);
        n->appliedIconic = iconic;
        n->appliedZoomed = zoomed;
    }
    GdkWindow* g = gtk_widget_get_window(n->window);
    if (g && pending.restack) {
        if (pending.insertAfter == HWND_BOTTOM) {
            gdk_window_lower(g);
        } else if (pending.insertAfter == HWND_TOP || pending.insertAfter == HWND_TOPMOST ||
                   pending.insertAfter == HWND_NOTOPMOST) {
            gdk_window_raise(g);
        } else if (WindowPtr other = FindLocalWindow(pending.insertAfter)) {
            // Right behind the other window.
            Native* on = other->threadId == GetCurrentThreadId() ? NativeOf(*other) : nullptr;
            GdkWindow* og = on ? gtk_widget_get_window(on->window) : nullptr;
            if (og && n->unmanaged) {
                StackBelow(n->window, on->window);
            } else if (og) {
                gdk_window_restack(g, og, FALSE);
            }
        }
        if (pending.insertAfter != HWND_BOTTOM) RaiseOwnedWindows(win);
    }
    if (pending.activate && visible && n->shown && !n->unmanaged && MayTakeFocus()) {
        GtkWindow* dialog = (style & WS_DISABLED) ? HoldingDialog(win) : nullptr;
        gtk_window_present_with_time(dialog != nullptr ? dialog : win, GDK_CURRENT_TIME);
        // Presenting raised the window over its own windows (a guide, an open menu), which
        // go above it again.
        if (dialog == nullptr) RaiseOwnedWindows(win);
    }
}

void Iterate(bool block, Clock::time_point wakeAt) {
    t_iterations.push_back(Iteration{g_main_depth(), wakeAt});
    g_main_context_iteration(nullptr, block ? TRUE : FALSE);
    t_iterations.pop_back();
}

void Forget(Window& w) {
    Native* n = NativeOf(w);
    if (!n) return;
    w.native = nullptr;
    NativeDestroyed(w);
    if (OnDisplayThread()) {
        g_object_set_data(G_OBJECT(n->window), "corvalo-native", nullptr);
        gtk_widget_destroy(n->window);
        g_object_unref(n->window);
    }
    delete n;
}

void Invalidate(Window& w, const RECT& r) {
    Native* n = NativeOf(w);
    if (!n || r.right <= r.left || r.bottom <= r.top) return;
    gtk_widget_queue_draw_area(n->area, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void DropNatives() {
    // The X connection is dead: nothing more may be asked of it. The native windows are
    // dropped without GTK calls; the records live on.
    auto& t = GetTables();
    std::vector<WindowPtr> mine;
    {
        std::shared_lock lock(t.mutex);
        for (auto& [h, w] : t.windows) {
            if (w->threadId == GetCurrentThreadId() && w->native) mine.push_back(w);
        }
    }
    for (auto& w : mine) {
        w->native = nullptr;
        NativeDestroyed(*w);
        // The widgets hold X resources of a dead connection: they are let go unfreed.
    }
    if (g_displaySource) {
        g_source_destroy(g_displaySource);
        g_source_unref(g_displaySource);
        g_displaySource = nullptr;
    }
}

int OnXIOError(Display*) {
    MarkDisplayLost();
    return 0;
}

void OnXIOErrorExit(Display*, void*) {
    // Returning keeps the process alive; the display thread sees the loss after the
    // current iteration and stops using the connection.
    MarkDisplayLost();
}

// Compositing came or went: layered windows without embedded widgets (their pictures
// are all they show) take the visual that fits and are shown or hidden again.
void OnCompositedChanged(GdkScreen*, gpointer) {
    auto& t = GetTables();
    std::vector<WindowPtr> mine;
    {
        std::shared_lock lock(t.mutex);
        for (auto& [h, w] : t.windows) {
            if (w->threadId == GetCurrentThreadId() && w->topLevel && !w->destroyed.load()) mine.push_back(w);
        }
    }
    for (auto& w : mine) {
        Native* n = NativeOf(*w);
        DWORD exStyle;
        bool perPixelAlpha;
        {
            std::lock_guard lock(w->mutex);
            exStyle = w->exStyle;
            perPixelAlpha = w->perPixelAlpha;
        }
        if (!n && perPixelAlpha) SyncNow(w);
        if (!n || !(exStyle & WS_EX_LAYERED) || !n->placed.empty() || !n->fillers.empty()) continue;
        gtk_widget_hide(n->window);
        gtk_widget_unrealize(n->window);
        n->shown = false;
        n->inputPassThrough = false;
        UseVisualFor(n, true);
        SyncNow(w);
    }
}

// Stacking changes anywhere on the screen (the window manager raising a window, a program
// lowering one): each shadow goes right below its owner again. Only this filter asked for
// the root's substructure events, so GDK never sees them.
GdkFilterReturn OnRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const auto* e = static_cast<const XEvent*>(xevent);
    const ::Window root = DefaultRootWindow(e->xany.display);
    if (e->xany.window != root) return GDK_FILTER_CONTINUE;
    switch (e->type) {
        case ConfigureNotify:
            if (e->xconfigure.window == root) return GDK_FILTER_CONTINUE;
            KeepShadowsBelowOwners(e->xconfigure.window);
            return GDK_FILTER_REMOVE;
        case MapNotify:
            KeepShadowsBelowOwners(e->xmap.window);
            return GDK_FILTER_REMOVE;
        case CirculateNotify:
            KeepShadowsBelowOwners(e->xcirculate.window);
            return GDK_FILTER_REMOVE;
        case UnmapNotify:
        case CreateNotify:
        case DestroyNotify:
        case ReparentNotify:
        case GravityNotify:
            return GDK_FILTER_REMOVE;
        default:
            return GDK_FILTER_CONTINUE;
    }
}

void WatchRootStacking() {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const ::Window root = DefaultRootWindow(x);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, root, &a)) return;
    XSelectInput(x, root, a.your_event_mask | SubstructureNotifyMask);
    gdk_window_add_filter(gdk_get_default_root_window(), OnRootEvent, nullptr);
}

void OnGdkEvent(GdkEvent* event, gpointer) {
    if (TheDisplay().lost.load()) return;
    if (HandleNativeInput(event)) return;
    gtk_main_do_event(event);
}

bool Open() {
    if (!g_main_context_acquire(g_main_context_default())) {
        OutputDebugString(L"display: GLib's main context belongs to another thread; no native windows");
        return false;
    }
    PrepareToolkit();
    const bool started = gtk_init_check(nullptr, nullptr);
    if (!started) {
        OutputDebugString(L"display: cannot open the display; no native windows");
        g_main_context_release(g_main_context_default());
        return false;
    }
    // After GTK's start: GDK installs an I/O error handler of its own that ends the process.
    XSetIOErrorHandler(OnXIOError);
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
        XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), OnXIOErrorExit, nullptr);
        const std::string& startupId = TheDisplay().startupId;
        if (!startupId.empty() && g_utf8_validate(startupId.c_str(), -1, nullptr)) {
            gdk_x11_display_set_startup_notification_id(display, startupId.c_str());
        }
    }
    gdk_event_handler_set(OnGdkEvent, nullptr, nullptr);
    g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(OnCompositedChanged), nullptr);
    WatchRootStacking();
    g_displaySource = NewQueueSource(true, nullptr, nullptr);
    if (g_displaySource) g_source_attach(g_displaySource, nullptr);
    // The toolkit's settings, with the theme they parse (a large style sheet), are made by
    // the first window of the program; made here instead, while the program may still be
    // preparing its windows on other threads.
    MakeToolkitSettings();
    return true;
}

void* NewMessageSource(bool internal, void (*onQuit)(int, void*), void* data) {
    return NewQueueSource(internal, onQuit, data);
}

WindowPtr OwnTopLevel(HWND hwnd) {
    ThreadQueue* q = CurrentQueueIfAny();
    if (!q) return nullptr;
    auto it = q->owned.find(hwnd);
    if (it == q->owned.end() || it->second->destroyed.load() || !it->second->topLevel) return nullptr;
    return it->second;
}

Native* EnsureNativeHidden(HWND hwnd) {
    WindowPtr w = OwnTopLevel(hwnd);
    if (!w) return nullptr;
    if (!OnDisplayThread() && !StartDisplay()) return nullptr;
    if (!OnDisplayThread()) return nullptr;
    Native* n = NativeOf(*w);
    if (!n) {
        n = CreateNative(w);
        SyncNow(w);
        gtk_widget_realize(n->window);
    }
    return n;
}

GtkWidget* NativeContainer(HWND hwnd) {
    Native* n = EnsureNativeHidden(hwnd);
    return n ? n->overlay : nullptr;
}

GtkWidget* NativeWindow(HWND hwnd) {
    WindowPtr w = OwnTopLevel(hwnd);
    Native* n = w ? NativeOf(*w) : nullptr;
    return n ? n->window : nullptr;
}

unsigned long NativeXid(HWND hwnd) {
    GtkWidget* window = NativeWindow(hwnd);
    GdkWindow* g = window ? gtk_widget_get_window(window) : nullptr;
    return g && GDK_IS_X11_WINDOW(g) ? gdk_x11_window_get_xid(g) : 0;
}

// The drawing area takes the toolkit's focus only while no embedded widget could: where
// one is, the keyboard focus moves among its controls and wraps around at their ends (the
// area would end the chain and keep every key from the widget).
void UpdateAreaFocus(Native* n) { gtk_widget_set_can_focus(n->area, n->placed.empty() && n->fillers.empty()); }

bool FillClient(HWND hwnd, GtkWidget* widget) {
    Native* n = EnsureNativeHidden(hwnd);
    if (!n || !widget) return false;
    UseToolkitTheme();  // a toolkit widget shows in the window
    gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
    gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
    if (gtk_widget_get_parent(widget) != n->overlay) gtk_overlay_add_overlay(GTK_OVERLAY(n->overlay), widget);
    n->fillers.push_back(widget);
    UpdateAreaFocus(n);
    gtk_widget_show(widget);
    return true;
}

bool PlaceChild(HWND hwnd, GtkWidget* widget, const RECT& rect) {
    Native* n = EnsureNativeHidden(hwnd);
    if (!n || !widget) return false;
    UseToolkitTheme();
    auto it = std::find_if(n->placed.begin(), n->placed.end(), [&](const auto& p) { return p.first == widget; });
    if (it == n->placed.end()) {
        n->placed.emplace_back(widget, rect);
        UpdateAreaFocus(n);
        gtk_overlay_add_overlay(GTK_OVERLAY(n->overlay), widget);
        gtk_widget_show(widget);
    } else {
        it->second = rect;
    }
    gtk_widget_queue_resize(n->overlay);
    return true;
}

bool RemoveChild(HWND hwnd, GtkWidget* widget) {
    WindowPtr w = OwnTopLevel(hwnd);
    Native* n = w ? NativeOf(*w) : nullptr;
    if (!n || !widget || gtk_widget_get_parent(widget) != n->overlay) return false;
    std::erase_if(n->placed, [&](const auto& p) { return p.first == widget; });
    std::erase(n->fillers, widget);
    UpdateAreaFocus(n);
    gtk_container_remove(GTK_CONTAINER(n->overlay), widget);
    return true;
}

DisplayModule MakeModule() {
    DisplayModule m{};
    m.open = Open;
    m.iterate = Iterate;
    m.sync = SyncNow;
    m.forget = Forget;
    m.invalidate = Invalidate;
    m.dropNatives = DropNatives;
    m.readScreen = ReadScreen;
    m.newQueueSource = NewMessageSource;
    m.nativeContainer = NativeContainer;
    m.nativeWindow = NativeWindow;
    m.fillClientArea = FillClient;
    m.placeChildWidget = PlaceChild;
    m.removeChildWidget = RemoveChild;
    m.nativeXid = NativeXid;
    m.showCursor = ShowCursor;
    m.grabPointer = GrabPointer;
    m.ungrabPointer = UngrabPointer;
    m.windowManagerRunning = WindowManagerRunning;
    m.showToolkitDialog = ShowToolkitDialog;
    m.filesFromUriList = FilesFromUriList;
    AddPictureCalls(m);
    return m;
}

}  // namespace
}  // namespace sys::display

const sys::detail::DisplayModule* CorvaloDisplayModule() {
    static const sys::detail::DisplayModule module = sys::display::MakeModule();
    return &module;
}
