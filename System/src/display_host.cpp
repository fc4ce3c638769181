// The window layer's side of the display: which thread is the display thread, when the
// display module is loaded, and the public display calls, which the module carries out.
// Nothing here calls GTK, GDK, X or cairo: a program that never shows a window, paints
// or embeds a widget never loads them.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "display_module.h"
#include "sys/debug.h"
#include "sys/display.h"
#include "sys/drop.h"
#include "sys/module.h"
#include "sys/run_problems.h"
#include "sys/screen.h"
#include "sys/text.h"

// The module's bytes, built into the window layer (System/CMakeLists.txt).
extern "C" const unsigned char corvalo_display_module[];
extern "C" const unsigned char corvalo_display_module_end[];

namespace sys {
namespace detail {
namespace {

std::mutex g_startMutex;
std::atomic<const DisplayModule*> g_module{nullptr};

// What the module calls in the program: kept in every program that can load it, even
// when the program itself never calls them, so the module always finds them.
[[gnu::used]] const void* const kModuleNeeds[] = {
    reinterpret_cast<const void*>(&Utf8ToWide),         reinterpret_cast<const void*>(&WideToUtf8),
    reinterpret_cast<const void*>(&OutputDebugString),  reinterpret_cast<const void*>(&DeliverDrop),
    reinterpret_cast<const void*>(&PathsFromUriList),   reinterpret_cast<const void*>(&SendMessageW),
    reinterpret_cast<const void*>(&SetWindowPos),       reinterpret_cast<const void*>(&StartDisplay),
    reinterpret_cast<const void*>(&InvalidateRect),     reinterpret_cast<const void*>(&IsWindowEnabled),
    reinterpret_cast<const void*>(&DispatchMessageW),   reinterpret_cast<const void*>(&TranslateMessage),
    reinterpret_cast<const void*>(&GetCurrentThreadId), reinterpret_cast<const void*>(&MakeLParam),
    reinterpret_cast<const void*>(&QueueReady),         reinterpret_cast<const void*>(&TheDisplay),
    reinterpret_cast<const void*>(&ClearWakeFd),        reinterpret_cast<const void*>(&DisplaySync),
    reinterpret_cast<const void*>(&QueueWakeFd),        reinterpret_cast<const void*>(&NoteMouseLeft),
    reinterpret_cast<const void*>(&MoveLoopWindow),     reinterpret_cast<const void*>(&CallOwnedWindow),
    reinterpret_cast<const void*>(&DisplayKeyEvent),    reinterpret_cast<const void*>(&DisplayMouseEvent),
    reinterpret_cast<const void*>(&FindLocalWindow),    reinterpret_cast<const void*>(&MarkDisplayLost),
    reinterpret_cast<const void*>(&NativeDestroyed),    reinterpret_cast<const void*>(&OnDisplayThread),
    reinterpret_cast<const void*>(&CurrentQueueIfAny),  reinterpret_cast<const void*>(&TellDisabledPress),
    reinterpret_cast<const void*>(&CurrentQueueShared), reinterpret_cast<const void*>(&NativeFocusChanged),
    reinterpret_cast<const void*>(&SetDisplayMonitors), reinterpret_cast<const void*>(&PeekNext),
    reinterpret_cast<const void*>(&GetTables),          reinterpret_cast<const void*>(&MonitorFromWindow),
    reinterpret_cast<const void*>(&GetMonitorInfoW),    reinterpret_cast<const void*>(&GetWindowRect),
    reinterpret_cast<const void*>(&IsWindow),           reinterpret_cast<const void*>(&IsWindowVisible),
};

}  // namespace

DisplayState& TheDisplay() {
    static DisplayState state;
    return state;
}

const DisplayModule* LoadedDisplayModule() { return g_module.load(std::memory_order_acquire); }

const DisplayModule* NeedDisplayModule() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string why;
        void* handle = LoadModuleImage(corvalo_display_module,
                                       static_cast<std::size_t>(corvalo_display_module_end - corvalo_display_module),
                                       "corvalo-display", &why);
        using Entry = const DisplayModule* (*)();
        auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "CorvaloDisplayModule")) : nullptr;
        if (!entry) {
            if (handle) why = "no entry point";
            OutputDebugString(L"display: the display module cannot be loaded (" + Utf8ToWide(why) +
                              L"); no native windows or pictures");
            return;
        }
        g_module.store(entry(), std::memory_order_release);
    });
    return LoadedDisplayModule();
}

bool OnDisplayThread() {
    const DisplayState& d = TheDisplay();
    return d.active.load(std::memory_order_relaxed) && d.thread.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

bool DisplayIterate(ThreadQueue&, bool block, Clock::time_point wakeAt) {
    const DisplayModule* m = LoadedDisplayModule();
    if (!m || !TheDisplay().active.load()) return false;
    m->iterate(block, wakeAt);
    if (TheDisplay().lost.load()) HandleDisplayLoss();
    return true;
}

void DisplaySync(const WindowPtr& w) {
    if (!w->topLevel || w->destroyed.load()) return;
    DisplayState& d = TheDisplay();
    DWORD me = GetCurrentThreadId();
    if (w->threadId == me) {
        if (OnDisplayThread()) {
            LoadedDisplayModule()->sync(w);
            return;
        }
        if (w->native || d.thread.load() != 0 || !DisplayWanted()) return;
        bool visible;
        {
            std::lock_guard lock(w->mutex);
            visible = (w->style & WS_VISIBLE) != 0;
        }
        // The first thread that shows a window becomes the display thread.
        if (visible && StartDisplay()) LoadedDisplayModule()->sync(w);
        return;
    }
    if (d.thread.load() != w->threadId || !d.active.load()) return;
    // Another thread changed a window of the display thread: the change is carried there,
    // once however many changes come before it runs.
    if (w->syncQueued.exchange(true)) return;
    RunOnOwner(w, [w] {
        w->syncQueued.store(false);
        if (OnDisplayThread()) LoadedDisplayModule()->sync(w);
    });
}

void DisplayForget(Window& w) {
    if (!w.native) return;
    LoadedDisplayModule()->forget(w);
}

void DisplayInvalidate(Window& w, const RECT& r) {
    if (!w.native || !OnDisplayThread()) return;
    LoadedDisplayModule()->invalidate(w, r);
}

void MarkDisplayLost() { TheDisplay().lost.store(true); }

void HandleDisplayLoss() {
    if (!TheDisplay().active.exchange(false)) return;
    OutputDebugString(
        L"display: the connection to the display was lost; native windows are gone, going on without them");
    LoadedDisplayModule()->dropNatives();
}

}  // namespace detail

using namespace detail;

bool DisplayWanted() {
    const char* display = std::getenv("DISPLAY");
    const char* headless = std::getenv("CORVALO_HEADLESS");
    return display && *display && !(headless && std::strcmp(headless, "1") == 0);
}

bool DisplayActive() { return TheDisplay().active.load(); }

namespace {

// What the process set in its environment for its toolkit alone, with the user's own
// value (none: unset), which the programs it starts get back. Written once, before the
// program's threads start; read by whoever starts a program.
struct ToolkitSetting {
    std::string name;
    std::optional<std::string> user;
};
std::mutex g_surroundingsMutex;
bool g_surroundingsDecided = false;
std::vector<ToolkitSetting> g_toolkitSettings;

bool Unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

void SetForToolkit(const char* name, const std::string& value) {
    const char* user = std::getenv(name);
    g_toolkitSettings.push_back({name, user ? std::optional<std::string>(user) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
}

bool SessionBusReachable() {
    if (!Unset("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A display choice a program makes: a flag of its own (an exported const bool).
bool ProgramSays(const char* flag) {
    const auto* value = static_cast<const bool*>(::dlsym(RTLD_DEFAULT, flag));
    return value != nullptr && *value;
}

}  // namespace

void DecideToolkitSurroundings(const std::string& language) {
    std::lock_guard lock(g_surroundingsMutex);
    if (g_surroundingsDecided) return;
    g_surroundingsDecided = true;
    if (!DisplayWanted()) return;
    // The locale the user's environment names, which the toolkit's start would otherwise
    // set (it is told not to, as other threads run by then).
    std::setlocale(LC_ALL, "");
    // Without a session bus the settings store cannot be reached: each attempt would try
    // to start a bus and warn. Settings then live in memory for this process (and for
    // the programs it starts, which inherit the choice with the environment).
    if (Unset("GSETTINGS_BACKEND") && !SessionBusReachable()) ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // A program that paints with cairo alone: its display never loads the GL drivers
    // (with a software renderer, a compiler library of tens of megabytes) that GDK would
    // otherwise load at its start only to pick visuals. GDK reads the choice as it starts.
    if (Unset("GDK_GL") && ProgramSays("corvalo_display_without_gl")) SetForToolkit("GDK_GL", "disable");
    // A program whose windows all paint themselves: no theme shows in them, so its
    // settings are made with a plain theme of no rules, and the theme they name (a style
    // sheet of thousands of rules, read in tens of milliseconds) is given to the toolkit
    // when a toolkit dialog or widget first shows (the display module does it). A theme
    // the user chose (GTK_THEME) is read as ever, at once.
    if (std::getenv("GTK_THEME") == nullptr && ProgramSays("corvalo_display_theme_on_demand")) {
        SetForToolkit("GTK_THEME", kPlainToolkitTheme);
    }
    // GDK takes the launcher's id out of the environment as it starts, so that the
    // programs this one starts do not inherit it: taken out here, and given to GDK later.
    if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) {
        TheDisplay().startupId = id;
        ::unsetenv("DESKTOP_STARTUP_ID");
    }
    if (!language.empty()) {
        // The message catalogues pass over the language list only outside the "C"
        // locale; its UTF-8 form changes nothing else the messages depend on.
        const char* messages = std::setlocale(LC_MESSAGES, nullptr);
        if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
            std::setlocale(LC_MESSAGES, "C.UTF-8");
        }
        SetForToolkit("LANGUAGE", language);
    }
}

std::vector<std::string> EnvironmentForPrograms() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    std::lock_guard lock(g_surroundingsMutex);
    for (const ToolkitSetting& s : g_toolkitSettings) {
        const std::string prefix = s.name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        if (s.user) env.push_back(prefix + *s.user);
    }
    return env;
}

std::wstring NoDisplayReason() {
    if (DisplayActive()) return std::wstring();
    const char* display = std::getenv("DISPLAY");
    const char* headless = std::getenv("CORVALO_HEADLESS");
    if (headless && std::strcmp(headless, "1") == 0) return L"CORVALO_HEADLESS is 1";
    if (!display || !*display) return L"DISPLAY is not set";
    return L"the display \"" + Utf8ToWide(display) + L"\" cannot be opened";
}

bool StartDisplay() {
    // Late for a program that starts threads before its display, which should decide
    // at its start.
    DecideToolkitSurroundings();
    DisplayState& d = TheDisplay();
    DWORD me = GetCurrentThreadId();
    std::lock_guard lock(g_startMutex);
    if (d.thread.load() != 0) return d.thread.load() == me && d.active.load();
    static bool failed = false;
    if (failed || !DisplayWanted()) return false;
    const DisplayModule* m = NeedDisplayModule();
    if (!m || !m->open()) {
        failed = true;
        return false;
    }
    d.thread.store(me);
    d.active.store(true);
    m->readScreen();
    return true;
}

GSource* CreateMessageSource(void (*onQuit)(int, void*), void* data) {
    const DisplayModule* m = NeedDisplayModule();
    return m ? static_cast<GSource*>(m->newQueueSource(false, onQuit, data)) : nullptr;
}

// Embedding asks for a display (the module starts it); without one nothing is loaded.
GtkWidget* GetNativeContainer(HWND hwnd) {
    const DisplayModule* m = DisplayWanted() ? NeedDisplayModule() : LoadedDisplayModule();
    return m ? m->nativeContainer(hwnd) : nullptr;
}

bool FillClientArea(HWND hwnd, GtkWidget* widget) {
    const DisplayModule* m = DisplayWanted() ? NeedDisplayModule() : LoadedDisplayModule();
    return m && m->fillClientArea(hwnd, widget);
}

bool PlaceChildWidget(HWND hwnd, GtkWidget* widget, const RECT& rect) {
    const DisplayModule* m = DisplayWanted() ? NeedDisplayModule() : LoadedDisplayModule();
    return m && m->placeChildWidget(hwnd, widget, rect);
}

bool RemoveChildWidget(HWND hwnd, GtkWidget* widget) {
    const DisplayModule* m = LoadedDisplayModule();
    return m && m->removeChildWidget(hwnd, widget);
}

void ShowToolkitDialog(GtkWidget* dialog, HWND owner) {
    const DisplayModule* m = LoadedDisplayModule();
    if (m && OnDisplayThread()) m->showToolkitDialog(dialog, owner);
}

GtkWidget* GetNativeWindow(HWND hwnd) {
    const DisplayModule* m = LoadedDisplayModule();
    return m ? m->nativeWindow(hwnd) : nullptr;
}

unsigned long GetNativeXid(HWND hwnd) {
    const DisplayModule* m = LoadedDisplayModule();
    return m ? m->nativeXid(hwnd) : 0;
}

}  // namespace sys
