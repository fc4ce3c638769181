// The toolkit's surroundings: where its warnings go, its settings and their theme, what
// the screen offers (compositing, a window manager), and the placement and focus of the
// toolkit's own dialogs. What it reads from the environment and the locale (the settings
// backend, GL, the theme held back, the language of its texts) was decided at the
// program's start (sys::DecideToolkitSurroundings) and is not changed here.
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display_internal.h"
#include "sys/screen.h"

// The plain theme's resource bundle (plain_theme/, compiled by glib-compile-resources).
extern "C" void corvalo_plain_theme_register_resource(void);

namespace sys::display {
namespace {

// Where toolkit warnings are copied besides stderr (CORVALO_TOOLKIT_LOG), -1 when not.
int g_logCopy = -1;

const char* FieldText(const GLogField& field) {
    return field.length < 0 ? static_cast<const char*>(field.value) : nullptr;
}

const char* LevelName(GLogLevelFlags level) {
    if (level & G_LOG_LEVEL_ERROR) return "ERROR";
    if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
    if (level & G_LOG_LEVEL_WARNING) return "WARNING";
    if (level & G_LOG_LEVEL_MESSAGE) return "Message";
    if (level & G_LOG_LEVEL_INFO) return "INFO";
    return "DEBUG";
}

// Every line still goes to stderr as GLib writes it; of what it writes there, warnings,
// criticals and anything the settings store says are also copied, one line each, for
// the one who watches them.
GLogWriterOutput WriteLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (g_logCopy >= 0) {
        std::string domain;
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            const GLogField& f = fields[i];
            std::string value = f.length < 0 ? std::string(FieldText(f) ? FieldText(f) : "")
                                             : std::string(static_cast<const char*>(f.value), f.length);
            if (std::strcmp(f.key, "GLIB_DOMAIN") == 0) domain = value;
            if (std::strcmp(f.key, "MESSAGE") == 0) message = value;
        }
        const bool serious = (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0;
        const bool settings = domain.rfind("dconf", 0) == 0;
        const bool written = !g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str());
        if ((serious || settings) && written) {
            std::replace(message.begin(), message.end(), '\n', ' ');
            const char* program = g_get_prgname();
            std::string line = std::string(program ? program : "?") + ": " + (domain.empty() ? "?" : domain) + "-" +
                               LevelName(level) + ": " + message + "\n";
            // One write per line: several processes append to the same file.
            [[maybe_unused]] ssize_t written = ::write(g_logCopy, line.data(), line.size());
        }
    }
    return g_log_writer_default(level, fields, count, data);
}

// Whether the settings hold the plain theme still (the program's start named it in
// GTK_THEME: DecideToolkitSurroundings).
bool g_themeHeldBack = false;
// The theme given to the screen once the plain one is left, none before.
GtkCssProvider* g_themeShown = nullptr;

// The theme the settings name (the user's, or the default), with its dark variant where
// the settings prefer it, given to the screen in the place of the theme's own. The
// settings keep the plain theme GTK_THEME names: the environment, which other threads
// read, is not changed once they run.
void ShowSettingsTheme(GtkSettings* settings) {
    gchar* name = nullptr;
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &dark, nullptr);
    GtkCssProvider* theme =
        gtk_css_provider_get_named(name != nullptr && *name != '\0' ? name : "Adwaita", dark ? "dark" : nullptr);
    g_free(name);
    GdkScreen* screen = gdk_screen_get_default();
    if (theme == g_themeShown || screen == nullptr) return;
    if (g_themeShown != nullptr) gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(g_themeShown));
    if (theme != nullptr) {
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(theme), GTK_STYLE_PROVIDER_PRIORITY_THEME);
    }
    g_themeShown = theme;
}

void OnSettingsThemeChanged(GtkSettings* settings, GParamSpec*, gpointer) { ShowSettingsTheme(settings); }

}  // namespace

void PrepareToolkit() {
    const char* copy = std::getenv("CORVALO_TOOLKIT_LOG");
    if (copy != nullptr && *copy != '\0') {
        g_logCopy = ::open(copy, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    g_log_set_writer_func(WriteLog, nullptr, nullptr);
    // The locale was set at the program's start, before its threads: GTK's start, by
    // now beside them, must not set it again.
    gtk_disable_setlocale();
}

void MakeToolkitSettings() {
    const char* theme = g_getenv("GTK_THEME");
    const bool heldBack = theme != nullptr && std::strcmp(theme, kPlainToolkitTheme) == 0;
    if (heldBack) corvalo_plain_theme_register_resource();
    gtk_settings_get_default();
    g_themeHeldBack = heldBack;
}

void UseToolkitTheme() {
    if (!g_themeHeldBack) return;
    g_themeHeldBack = false;
    GtkSettings* settings = gtk_settings_get_default();
    ShowSettingsTheme(settings);
    // The theme follows the settings from now on, as the settings' own would.
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(OnSettingsThemeChanged), nullptr);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(OnSettingsThemeChanged),
                     nullptr);
}

bool ScreenComposited() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen);
}

bool WindowManagerRunning() {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return true;
    const char* name = gdk_x11_screen_get_window_manager_name(screen);
    return name != nullptr && std::strcmp(name, "unknown") != 0;
}

namespace {

// Whether a window of this process has had the keyboard focus yet.
bool g_hadFocus = false;

bool OursOrAncestorOurs(GdkDisplay* display, Display* x, ::Window w) {
    for (;;) {
        if (gdk_x11_window_lookup_for_display(display, w) != nullptr) return true;
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, w, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == 0 || parent == root) return false;
        w = parent;
    }
}

// Whether the window manager lists the window (or the window holding it) as a client:
// a program's window, not one the window manager keeps for itself.
bool ListedClient(Display* x, ::Window root, ::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, root, XInternAtom(x, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return false;
    }
    bool listed = false;
    const auto* clients = reinterpret_cast<const unsigned long*>(data);
    for (::Window at = w; at != 0 && !listed;) {
        for (unsigned long i = 0; i < count && !listed; ++i) listed = clients[i] == at;
        ::Window r = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(x, at, &r, &parent, &children, &n)) break;
        if (children) XFree(children);
        at = parent == r ? 0 : parent;
    }
    XFree(data);
    return listed;
}

}  // namespace

void NoteFocusIn() { g_hadFocus = true; }

bool KeysInProcess() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    const ::Window root = DefaultRootWindow(x);
    bool ours = false;
    if (focus == PointerRoot || focus == root) {
        ::Window r = 0;
        ::Window child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        ours = XQueryPointer(x, root, &r, &child, &rx, &ry, &wx, &wy, &mask) && child != 0 &&
               OursOrAncestorOurs(display, x, child);
        // The pointer is over a frame of a window manager: its client may be ours.
        if (!ours && child != 0) {
            ::Window* children = nullptr;
            unsigned count = 0;
            ::Window parent = 0;
            if (XQueryTree(x, child, &r, &parent, &children, &count)) {
                for (unsigned i = 0; i < count && !ours; ++i) {
                    ours = gdk_x11_window_lookup_for_display(display, children[i]) != nullptr;
                }
            }
            if (children) XFree(children);
        }
    } else if (focus != None) {
        ours = OursOrAncestorOurs(display, x, focus);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return ours;
}

bool MayTakeFocus() {
    // A program just started by the person may take the keys for its first window.
    if (!g_hadFocus) return true;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window focus = 0;
    int revert = 0;
    gdk_x11_display_error_trap_push(display);
    XGetInputFocus(x, &focus, &revert);
    const ::Window root = DefaultRootWindow(x);
    bool may = true;
    if (focus != None && focus != PointerRoot && focus != root && !OursOrAncestorOurs(display, x, focus)) {
        // Another program's window has the keys: no window of ours takes them from it, as
        // the desktop's focus rules (and Windows' foreground lock) have it. Without a
        // window manager every other window is a program's.
        may = WindowManagerRunning() && !ListedClient(x, root, focus);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return may;
}

namespace {

// Where a toolkit dialog was put, and whether it has stayed there.
struct Placement {
    HWND owner = nullptr;
    int width = 0;
    int height = 0;
    bool settled = false;
    int tries = 0;
};

RECT WorkAreaOf(HWND owner) {
    MONITORINFO info;
    HMONITOR monitor = MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY);
    if (GetMonitorInfoW(monitor, &info)) return info.rcWork;
    return RECT{0, 0, 1024, 768};
}

// The dialog over its owner, as large as it likes to be but inside the work area.
void ApplyPlacement(GtkWindow* dialog, Placement* p) {
    const RECT work = WorkAreaOf(p->owner);
    RECT over = work;
    if (p->owner != nullptr && IsWindow(p->owner) && IsWindowVisible(p->owner)) GetWindowRect(p->owner, &over);
    const int margin = 24;
    const int workW = work.right - work.left;
    const int workH = work.bottom - work.top;
    int width = std::min(760, workW - 2 * margin);
    int height = std::min(540, workH - 2 * margin);
    GtkRequisition least{};
    gtk_widget_get_preferred_size(GTK_WIDGET(dialog), &least, nullptr);
    width = std::max(width, std::min(least.width, workW));
    height = std::max(height, std::min(least.height, workH));
    int x = (over.left + over.right) / 2 - width / 2;
    int y = (over.top + over.bottom) / 2 - height / 2;
    x = std::clamp<int>(x, work.left, std::max<int>(work.left, work.right - width));
    y = std::clamp<int>(y, work.top, std::max<int>(work.top, work.bottom - height));
    p->width = width;
    p->height = height;
    gtk_window_set_default_size(dialog, width, height);
    gtk_window_resize(dialog, width, height);
    gtk_window_move(dialog, x, y);
}

// A chooser sizes itself from its stored size once it is shown (larger than the screen
// on a small one): it is put back, a few times at most, until it stays; later, only a
// dialog that left the work area is brought back.
gboolean OnDialogConfigure(GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
    auto* p = static_cast<Placement*>(data);
    const RECT work = WorkAreaOf(p->owner);
    const bool inside =
        e->x >= work.left && e->y >= work.top && e->x + e->width <= work.right && e->y + e->height <= work.bottom;
    if (e->width == p->width && e->height == p->height) p->settled = true;
    if ((!inside || !p->settled) && p->tries < 8) {
        ++p->tries;
        ApplyPlacement(GTK_WINDOW(widget), p);
    }
    return FALSE;
}

// A label's words without its mnemonic: "_Open" and "打开(_O)" give "Open" and "打开".
std::string WithoutMnemonic(std::string label) {
    const auto open = label.find("(_");
    if (open != std::string::npos) {
        const auto close = label.find(')', open);
        if (close != std::string::npos) label.erase(open, close - open + 1);
    } else if (const auto mark = label.find('_'); mark != std::string::npos) {
        label.erase(mark, 1);
    }
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

// A chooser without a caption is named in the language of its buttons: the toolkit's
// own word for what it does (Open, Select).
void NameChooser(GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    if (!GTK_IS_FILE_CHOOSER(window) || (title != nullptr && *title != '\0')) return;
    const bool opens = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(window)) == GTK_FILE_CHOOSER_ACTION_OPEN;
    gtk_window_set_title(window, WithoutMnemonic(g_dgettext("gtk30", opens ? "_Open" : "_Select")).c_str());
}

// The owner takes the keys back when the dialog goes: without a window manager nothing
// else would give them to it (the display's focus would fall to the root window). Its
// program enables it again as the dialog answers, so this waits for the answer to be done.
gboolean GiveKeysBack(gpointer data) {
    auto owner = static_cast<HWND>(data);
    if (IsWindow(owner) && IsWindowVisible(owner) && IsWindowEnabled(owner)) SetForegroundWindow(owner);
    return G_SOURCE_REMOVE;
}

void OnDialogUnmap(GtkWidget*, gpointer data) {
    if (data != nullptr) g_idle_add(GiveKeysBack, data);
}

}  // namespace

void ShowToolkitDialog(GtkWidget* dialog, HWND owner) {
    UseToolkitTheme();
    GtkWindow* window = GTK_WINDOW(dialog);
    NameChooser(window);
    g_signal_connect(dialog, "unmap", G_CALLBACK(OnDialogUnmap), owner);
    auto* placement = new Placement{owner};
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    ApplyPlacement(window, placement);
    g_signal_connect_data(
        dialog, "configure-event", G_CALLBACK(OnDialogConfigure), placement,
        +[](gpointer data, GClosure*) { delete static_cast<Placement*>(data); }, static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
    ApplyPlacement(window, placement);
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
}

}  // namespace sys::display
