// Window classes, windows and their state (where a window stands, its activation, Z order
// and position, is in window_position.cpp).
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <type_traits>

#include "sys/debug.h"
#include "sys/window_wait.h"
#include "sys/paint.h"
#include "sys/resource.h"
#include "sys/text.h"
#include "display_module.h"
#include "window_internal.h"

namespace sys {
namespace detail {
namespace {

// One registered class; CreateWindowExW copies these fields into each new window. `windows` counts
// the class's live windows. It rises in CreateWindowExW and falls through ChangeClassWindowCount,
// and UnregisterClassW refuses the class while it is above zero.
struct WindowClass {
    std::wstring name;
    WNDPROC proc = nullptr;
    std::shared_ptr<const WindowProcedure> function;
    int cbWndExtra = 0;
    void* hInstance = nullptr;
    UINT style = 0;
    void* cursor = nullptr;
    std::span<const std::uint8_t> icon;
    ATOM atom = 0;
    int windows = 0;
};

// byName is keyed by the lower-cased name, so "Main" and "MAIN" are the same class. nextAtom hands
// out 0xC000, 0xC001, and so on, one per registration, and an unregistered atom is not handed out
// again.
struct ClassTable {
    std::mutex mutex;
    std::map<std::wstring, WindowClass> byName;  // key: lower-case name
    ATOM nextAtom = 0xC000;
};

ClassTable& Classes() {
    static ClassTable& table = *new ClassTable;  // lives until exit, for late threads
    return table;
}

// Each CreateWindowExW takes the next value and combines it with the process id to make the
// handle.
std::atomic<std::uint32_t> g_nextSerial{1};

// Looks a class up by name, or by atom when the "name" is a small integer (MAKEINTATOM).
WindowClass* FindClassLocked(ClassTable& t, const wchar_t* name) {
    // Values below 0x10000 cannot be string pointers, so they are read as atoms. For example,
    // (const wchar_t*)0xC000 finds the first class registered, by a linear scan.
    auto value = reinterpret_cast<std::uintptr_t>(name);
    if (value < 0x10000) {
        for (auto& [key, c] : t.byName) {
            if (c.atom == value) return &c;
        }
        return nullptr;
    }
    // Lower-cased so that it matches the keys byName stores.
    auto it = t.byName.find(ToLower(name));
    return it == t.byName.end() ? nullptr : &it->second;
}

// Takes the class lock itself, so a caller must not already hold it. A name that is no longer
// registered is ignored.
void ChangeClassWindowCount(const std::wstring& className, int delta) {
    auto& t = Classes();
    std::lock_guard lock(t.mutex);
    auto it = t.byName.find(ToLower(className));
    if (it != t.byName.end()) it->second.windows += delta;
}

}  // namespace

WindowPtr LookupOrFail(HWND hwnd) {
    WindowPtr w = FindLocalWindow(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

namespace {

// Takes a window out of every table; it can no longer be found or posted to.
void Unlink(Window& w) {
    // Flagged first, so later DestroyWindow and DropThreadWindows calls see the window as gone
    // before it leaves the tables.
    w.destroyed.store(true);
    {
        auto& t = GetTables();
        std::unique_lock lock(t.mutex);
        t.windows.erase(w.hwnd);
        auto it = std::find(t.zorder.begin(), t.zorder.end(), w.hwnd);
        if (it != t.zorder.end()) t.zorder.erase(it);
        if (t.foreground == w.hwnd) t.foreground = nullptr;
    }
    HWND expected = w.hwnd;
    // The compare-exchange clears the queue's active window only if it is still this one, so
    // another window that became active is left alone.
    w.queue->active.compare_exchange_strong(expected, nullptr);
    // Only windows that PublishWindow made reachable have anything to withdraw.
    if (w.reachable) UnpublishWindow(w);
    ChangeClassWindowCount(w.className, -1);
}

// A null name matches any title, and titles compare without regard to case. FindWindowW calls this
// while holding the tables lock, so that lock is taken before the window's own lock.
bool TitleMatches(const Window& w, const wchar_t* windowName) {
    if (!windowName) return true;
    std::lock_guard lock(w.mutex);
    return EqualsNoCase(w.title, windowName);
}

}  // namespace

// Each half is cut to 16 bits. For example, lo = -1 and hi = 2 give 0x0002FFFF.
LPARAM MakeLParam(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<DWORD>(static_cast<WORD>(lo)) |
                               (static_cast<DWORD>(static_cast<WORD>(hi)) << 16));
}

Tables& GetTables() {
    static Tables& tables = *new Tables;  // lives until exit, for late threads
    return tables;
}

// A null handle is rejected without locking. The shared lock lets lookups run in parallel, and the
// returned shared pointer keeps the window alive after the lock is released.
WindowPtr FindLocalWindow(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto& t = GetTables();
    std::shared_lock lock(t.mutex);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second;
}

// Linear search of the list that SetWindowPointerMessage fills. When asked, it also hands back the
// free function registered for the message.
bool Window::IsPointerMessage(UINT message, MessageFreeFn* free) const {
    std::lock_guard lock(mutex);
    for (const auto& [m, f] : pointerMessages) {
        if (m == message) {
            if (free) *free = f;
            return true;
        }
    }
    return false;
}

// Pointer messages never cross processes. Below WM_USER, except WM_COPYDATA, IsPlainSystemMessage
// decides. Any other message crosses only if SetWindowPlainMessage listed it. IsPointerMessage has
// already released the lock before it is taken again below.
bool Window::TakesFromOtherProcess(UINT message) const {
    if (IsPointerMessage(message, nullptr)) return false;
    if (message < WM_USER && message != WM_COPYDATA) return IsPlainSystemMessage(message);
    std::lock_guard lock(mutex);
    return std::find(plainMessages.begin(), plainMessages.end(), message) != plainMessages.end();
}

// Called when a thread ends: its windows go away without their procedures being called
// (the thread can no longer run them).
void DropThreadWindows(ThreadQueue& q) {
    // Windows that were already unlinked skip Unlink, but every owned window still has its display
    // state and backing released.
    for (auto& [hwnd, w] : q.owned) {
        if (!w->destroyed.load()) Unlink(*w);
        DisplayForget(*w);
        ReleaseBacking(*w);
    }
}

}  // namespace detail

using namespace detail;

DWORD GetCurrentThreadId() {
    // The kernel thread id is fetched once per thread, on its first call, and cached.
    thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

// ---- Classes ----

// An icon given as a resource id (MAKEINTRESOURCE) names the program's group icon
// resource (type 14), which holds the picture as PNG bytes; the native window shows it.
std::span<const std::uint8_t> ClassIconBytes(void* icon) {
    const auto id = reinterpret_cast<std::uintptr_t>(icon);
    // A null icon, or a real pointer (0x10000 or above), gives no bytes, as does an id with no
    // such resource.
    if (id == 0 || id >= 0x10000) return {};
    return FindResource(14, static_cast<int>(id)).value_or(std::span<const std::uint8_t>());
}

ATOM RegisterWindowClassImpl(const wchar_t* name, WNDPROC proc, std::shared_ptr<const WindowProcedure> function,
                             int cbWndExtra, void* hInstance, UINT style = 0, void* cursor = nullptr,
                             void* icon = nullptr) {
    // Rejects a null name, an atom-form name, an empty name, and a class that has neither a
    // WNDPROC nor a function object.
    if (!name || reinterpret_cast<std::uintptr_t>(name) < 0x10000 || !*name || (!proc && !function)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& t = Classes();
    std::lock_guard lock(t.mutex);
    std::wstring key = ToLower(name);
    // Duplicates are found case-insensitively, so registering "FOO" after "foo" fails.
    if (t.byName.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass c;
    c.name = name;
    c.proc = proc;
    c.function = std::move(function);
    // A negative extra-byte count is treated as zero.
    c.cbWndExtra = std::max(0, cbWndExtra);
    c.hInstance = hInstance;
    c.style = style;
    c.cursor = cursor;
    c.icon = ClassIconBytes(icon);
    c.atom = t.nextAtom++;
    // The atom is read before `c` is moved into the map.
    ATOM atom = c.atom;
    t.byName.emplace(std::move(key), std::move(c));
    return atom;
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The small icon is used only when hIcon is null.
    return RegisterWindowClassImpl(wc->lpszClassName, wc->lpfnWndProc, nullptr, wc->cbWndExtra, wc->hInstance,
                                   wc->style, wc->hCursor, wc->hIcon ? wc->hIcon : wc->hIconSm);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterWindowClassImpl(wc->lpszClassName, wc->lpfnWndProc, nullptr, wc->cbWndExtra, wc->hInstance,
                                   wc->style, wc->hCursor, wc->hIcon);
}

// A function-object class stores a null WNDPROC and a null hInstance. Its windows are then run
// through `function`, which CallWindowProcW also reaches when given a null proc.
ATOM RegisterWindowClass(const std::wstring& className, WindowProcedure procedure, int cbWndExtra) {
    if (!procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterWindowClassImpl(className.c_str(), nullptr,
                                   std::make_shared<const WindowProcedure>(std::move(procedure)), cbWndExtra, nullptr);
}

// hInstance is ignored. The class may be named by string or by atom.
BOOL UnregisterClassW(const wchar_t* className, void* /*hInstance*/) {
    auto& t = Classes();
    std::lock_guard lock(t.mutex);
    WindowClass* c = className ? FindClassLocked(t, className) : nullptr;
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Erased through the stored name, lower-cased, because `c` may have been found by atom rather
    // than by key.
    t.byName.erase(ToLower(c->name));
    return TRUE;
}

// ---- Windows ----

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, void* hInstance, void* param) {
    // Steps, in order: copy and count the class under its lock, check the parent and style, enter
    // the window in the tables and in its thread's owned map, send WM_NCCREATE and then WM_CREATE,
    // publish top-level windows, and show the window if WS_VISIBLE was asked for.
    auto w = std::make_shared<Window>();
    {
        auto& t = Classes();
        std::lock_guard lock(t.mutex);
        WindowClass* c = className ? FindClassLocked(t, className) : nullptr;
        if (!c) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        w->className = c->name;
        w->proc.store(c->proc);
        w->function = c->function;
        w->extra.assign(static_cast<std::size_t>(c->cbWndExtra), 0);
        w->classStyle = c->style;
        w->classCursor = c->cursor;
        w->classIcon = c->icon;
        // The count is raised under the class lock, so UnregisterClassW cannot remove the class in
        // between. Each failure below must lower it again, either directly or through Unlink.
        ++c->windows;
    }
    // HWND_MESSAGE is accepted as a parent. Any other parent must be a window of this process.
    if (parent && parent != HWND_MESSAGE && !FindLocalWindow(parent)) {
        ChangeClassWindowCount(w->className, -1);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
        ChangeClassWindowCount(w->className, -1);
        SetLastError(ERROR_INVALID_PARAMETER);  // a child window needs a parent
        return nullptr;
    }
    w->queue = CurrentQueueShared();
    w->threadId = GetCurrentThreadId();
    w->hwnd = MakeHandle(ProcessId(), g_nextSerial.fetch_add(1));
    w->parent = parent;
    w->hInstance = hInstance;
    w->title = windowName ? windowName : L"";
    // WS_VISIBLE is held back so the window stays hidden through its creation messages. It is
    // applied at the end through ShowWindow, which then sends the show notifications.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    // Message-only windows and children are not top level.
    w->topLevel = (style & WS_CHILD) == 0 && parent != HWND_MESSAGE;
    w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
    w->id = reinterpret_cast<LONG_PTR>(menu);
    // CW_USEDEFAULT becomes 0, and every other value is clamped to ±32767. For example, x = 100
    // and width = CW_USEDEFAULT give left = right = 100.
    auto coord = [](int v) { return v == CW_USEDEFAULT ? 0 : std::clamp(v, -32767, 32767); };
    w->rect = RECT{coord(x), coord(y), coord(x) + coord(width), coord(y) + coord(height)};
    HWND hwnd = w->hwnd;
    {
        auto& t = GetTables();
        std::unique_lock lock(t.mutex);
        t.windows.emplace(hwnd, w);
        // New top-level windows go to the front of the Z order.
        if (IsTopLevel(*w)) t.zorder.insert(t.zorder.begin(), hwnd);
    }
    // Recorded in the creating thread's queue. DestroyWindow accepts only handles found there.
    w->queue->owned.emplace(hwnd, w);

    // The procedure sees the caller's raw position, size and style, including WS_VISIBLE, not the
    // clamped rect.
    CREATESTRUCTW cs;
    cs.lpCreateParams = param;
    cs.hInstance = hInstance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = w->className.c_str();
    cs.dwExStyle = exStyle;
    // When WM_NCCREATE returns FALSE, the window gets only WM_NCDESTROY, with no WM_DESTROY.
    // Unlink gives back the class count.
    if (!CallOwnedWindow(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        CallOwnedWindow(w, WM_NCDESTROY, 0, 0);
        Unlink(*w);
        RetireOwnedWindow(*w->queue, hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // When WM_CREATE returns -1, the window goes through the full DestroyWindow path.
    if (CallOwnedWindow(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (w->destroyed.load()) return nullptr;  // destroyed itself while being created
    // A failure to publish is only logged, and the handle is still returned.
    if (IsTopLevel(*w) && !PublishWindow(*w)) {
        OutputDebugString(L"window: could not make window \"" + w->className + L"\" reachable from other processes");
    }
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    ThreadQueue* q = CurrentQueueIfAny();
    // Only the owning thread may destroy a window. For any other thread, a handle that still names
    // a live window gets ERROR_ACCESS_DENIED; anything else gets ERROR_INVALID_WINDOW_HANDLE.
    if (!q || !q->owned.count(hwnd)) {
        SetLastError(FindLocalWindow(hwnd) || (hwnd && IsWindow(hwnd)) ? ERROR_ACCESS_DENIED
                                                                       : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WindowPtr w = q->owned[hwnd];
    if (w->destroyed.load()) return FALSE;
    // Handles this thread is destroying right now. A nested DestroyWindow of the same handle, for
    // example from its WM_DESTROY handler, returns TRUE and does nothing.
    static thread_local std::vector<HWND> destroying;
    if (std::find(destroying.begin(), destroying.end(), hwnd) != destroying.end()) return TRUE;
    destroying.push_back(hwnd);

    bool wasVisible;
    {
        std::lock_guard lock(w->mutex);
        wasVisible = (w->style & WS_VISIBLE) != 0;
        // Visibility is cleared before WM_DESTROY. Activation is given up only by a window that
        // had been shown.
        w->style &= ~WS_VISIBLE;
    }
    if (wasVisible) Deactivate(w);
    CallOwnedWindow(w, WM_DESTROY, 0, 0);
    // Children and owned windows of this thread go with it.
    std::vector<HWND> dependents;
    // Only windows of this thread whose parent is this handle are collected, and they are
    // collected before any is destroyed, so the owned map is not walked while the nested calls
    // run. Each nested call handles its own children the same way.
    for (auto& [h, other] : q->owned) {
        if (other->parent == hwnd && !other->destroyed.load()) dependents.push_back(h);
    }
    for (HWND h : dependents) DestroyWindow(h);
    // Sent after all dependents are gone, as the window's last message.
    CallOwnedWindow(w, WM_NCDESTROY, 0, 0);

    DisplayForget(*w);
    ReleaseBacking(*w);
    Unlink(*w);
    KillWindowTimers(*w);
    PurgeWindowMessages(*w);
    RetireOwnedWindow(*q, hwnd);
    // The handle leaves the in-progress list only now, so a nested call during teardown still sees
    // it there.
    destroying.erase(std::find(destroying.begin(), destroying.end(), hwnd));
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    // Handles of this process are checked in the local table only; any other handle is asked of
    // its own process.
    if (IsLocalHandle(hwnd)) return FindLocalWindow(hwnd) ? TRUE : FALSE;
    return IsRemoteWindowAlive(hwnd, nullptr) ? TRUE : FALSE;
}

// Local windows are searched in Z order, front first. The Z order holds only top-level windows, so
// children are never found. A null className matches any class. Other processes are searched only
// when nothing local matches.
HWND FindWindowW(const wchar_t* className, const wchar_t* windowName) {
    {
        auto& t = GetTables();
        std::shared_lock lock(t.mutex);
        for (HWND h : t.zorder) {
            auto it = t.windows.find(h);
            if (it == t.windows.end()) continue;
            const Window& w = *it->second;
            if (className && !EqualsNoCase(w.className, className)) continue;
            if (TitleMatches(w, windowName)) return h;
        }
    }
    HWND remote = FindRemoteWindow(className, windowName);
    if (!remote) SetLastError(ERROR_FILE_NOT_FOUND);
    return remote;
}

HWND FindWindowWithin(const wchar_t* className, long long waitMs) {
    // A negative wait counts as zero, which gives exactly one try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0LL, waitMs));
    // Polls every 50 ms until the deadline. With waitMs = 120 there are tries at about 0, 50, 100
    // and 150 ms, and null comes after the last one.
    for (;;) {
        if (HWND hwnd = FindWindowW(className, nullptr)) return hwnd;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    if (WindowPtr w = FindLocalWindow(hwnd)) {
        if (processId) *processId = ProcessId();
        return w->threadId;
    }
    DWORD threadId = 0;
    if (hwnd && !IsLocalHandle(hwnd) && IsRemoteWindowAlive(hwnd, &threadId)) {
        // For another process's window, the process id comes from the handle itself, and the
        // thread id comes from the liveness query.
        if (processId) *processId = HandleProcessId(hwnd);
        return threadId;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

HWND GetParent(HWND hwnd) {
    WindowPtr w = LookupOrFail(hwnd);
    // A message-only window reports no parent.
    return w && w->parent != HWND_MESSAGE ? w->parent : nullptr;
}

namespace {
// Reads the slot an index names and, given a value, replaces it (under the window's
// lock); false for an index that names no slot. Offsets from 0 address the extra bytes
// the class asked for.
bool AccessWindowLong(Window& w, int index, const LONG_PTR* value, LONG_PTR* previous) {
    // Pointer fields convert with reinterpret_cast and integral fields with static_cast. A wider
    // value is narrowed to the field's type.
    auto slot = [&](auto& field) {
        using T = std::remove_reference_t<decltype(field)>;
        if constexpr (std::is_pointer_v<T>) {
            *previous = reinterpret_cast<LONG_PTR>(field);
            if (value) field = reinterpret_cast<T>(*value);
        } else {
            *previous = static_cast<LONG_PTR>(field);
            if (value) field = static_cast<T>(*value);
        }
        return true;
    };
    switch (index) {
        case GWLP_WNDPROC: {
            // The procedure is atomic and is swapped on its own, not through the generic slot.
            WNDPROC old = value ? w.proc.exchange(reinterpret_cast<WNDPROC>(*value)) : w.proc.load();
            *previous = reinterpret_cast<LONG_PTR>(old);
            return true;
        }
        case GWLP_HINSTANCE:
            return slot(w.hInstance);
        case GWLP_HWNDPARENT:
            return slot(w.parent);
        case GWLP_ID:
            return slot(w.id);
        case GWL_STYLE:
            return slot(w.style);
        case GWL_EXSTYLE:
            return slot(w.exStyle);
        case GWLP_USERDATA:
            return slot(w.userData);
        default:
            break;
    }
    // The whole LONG_PTR must fit inside the extra bytes. With 16 extra bytes and an 8-byte
    // LONG_PTR, indices 0 to 8 work and 9 fails. memcpy allows unaligned offsets.
    if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w.extra.size()) return false;
    std::memcpy(previous, w.extra.data() + index, sizeof *previous);
    if (value) std::memcpy(w.extra.data() + index, value, sizeof *value);
    return true;
}

LONG_PTR WindowLong(HWND hwnd, int index, const LONG_PTR* value) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return 0;
    LONG_PTR previous = 0;
    {
        std::lock_guard lock(w->mutex);
        // For an unknown index, 0 is returned and the window is left unchanged.
        if (!AccessWindowLong(*w, index, value, &previous)) SetLastError(ERROR_INVALID_INDEX);
    }
    // Only changes to style, extended style or parent reach the display, and they are synced after
    // the lock is released.
    if (value && (index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_HWNDPARENT)) DisplaySync(w);
    return previous;
}
}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return WindowLong(hwnd, index, nullptr); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return WindowLong(hwnd, index, &value); }

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (proc) return proc(hwnd, message, wParam, lParam);
    // A window made with a function-object class has no WNDPROC to save: null stands for it.
    if (WindowPtr w = FindLocalWindow(hwnd); w && w->function) return (*w->function)(hwnd, message, wParam, lParam);
    return 0;
}

// Unlisted messages return 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            // On a thread that does not own the window, DestroyWindow fails and the window stays.
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // Nothing is drawn; the handler only pairs BeginPaint with EndPaint.
            if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_NCHITTEST: {
            RECT r;
            if (!GetWindowRect(hwnd, &r)) return HTNOWHERE;
            // Screen coordinates are signed 16-bit values. For example, lParam 0xFFFF0010 gives x
            // = 16 and y = -1.
            auto x = static_cast<short>(lParam & 0xFFFF);
            auto y = static_cast<short>((lParam >> 16) & 0xFFFF);
            // There is no non-client area here, so a point inside the window rect is HTCLIENT and
            // anything else is HTNOWHERE.
            return x >= r.left && x < r.right && y >= r.top && y < r.bottom ? HTCLIENT : HTNOWHERE;
        }
        case WM_SYSCOMMAND:
            // The low four bits of wParam are masked off before the command is matched.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    // Goes through WM_CLOSE, so the window's procedure can refuse to close.
                    SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    break;
                case SC_MAXIMIZE:
                    ShowWindow(hwnd, SW_MAXIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_SETCURSOR:
            return DefaultSetCursor(hwnd, wParam, lParam);
        // Notifies from the rect now stored. For a rect {10,20,310,220}, WM_MOVE gets (10,20) and
        // WM_SIZE gets 300×200, each unless SWP_NOMOVE or SWP_NOSIZE is set.
        case WM_WINDOWPOSCHANGED: {
            auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
            WindowPtr w = FindLocalWindow(hwnd);
            if (!wp || !w) return 0;
            RECT r;
            DWORD style;
            {
                std::lock_guard lock(w->mutex);
                r = w->rect;
                style = w->style;
            }
            if (!(wp->flags & SWP_NOMOVE)) NotifyWindow(w, WM_MOVE, 0, MakeLParam(r.left, r.top));
            if (!(wp->flags & SWP_NOSIZE)) {
                WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                              : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                      : SIZE_RESTORED;
                NotifyWindow(w, WM_SIZE, kind, MakeLParam(r.right - r.left, r.bottom - r.top));
            }
            return 0;
        }
        default:
            return 0;
    }
}

namespace {
// Copies at most maxCount - 1 characters and always terminates the buffer. For example, "Hello"
// with maxCount 3 writes "He" and returns 2. With a null buffer or maxCount ≤ 0, nothing is
// written and 0 is returned.
int CopyOut(const std::wstring& text, wchar_t* buffer, int maxCount) {
    if (!buffer || maxCount <= 0) return 0;
    int n = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = L'\0';
    return n;
}
}  // namespace

std::wstring GetWindowText(HWND hwnd) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return {};
    std::lock_guard lock(w->mutex);
    return w->title;
}

int GetWindowTextW(HWND hwnd, wchar_t* buffer, int maxCount) { return CopyOut(GetWindowText(hwnd), buffer, maxCount); }

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    {
        std::lock_guard lock(w->mutex);
        w->title = text ? text : L"";
    }
    // Other processes see the new title only for a published window.
    if (w->reachable) UpdatePublishedTitle(*w);
    DisplaySync(w);
    return TRUE;
}

std::wstring GetClassName(HWND hwnd) {
    WindowPtr w = LookupOrFail(hwnd);
    return w ? w->className : std::wstring();
}

int GetClassNameW(HWND hwnd, wchar_t* buffer, int maxCount) { return CopyOut(GetClassName(hwnd), buffer, maxCount); }

// ---- State ----

namespace {
// On a display without a window manager nothing can take a minimised window back (no
// task bar, no icon): there is no minimised state, and the window stays as it is.
bool MinimiseImpossible(const Window& w) {
    // Applies only to a top-level window owned by the calling thread, called on the display
    // thread. With no display module loaded, minimising is allowed.
    if (!w.topLevel || !OnDisplayThread() || w.threadId != GetCurrentThreadId()) return false;
    const DisplayModule* m = LoadedDisplayModule();
    return m != nullptr && !m->windowManagerRunning();
}
}  // namespace

BOOL ShowWindow(HWND hwnd, int cmdShow) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    if ((cmdShow == SW_MINIMIZE || cmdShow == SW_SHOWMINIMIZED || cmdShow == SW_SHOWMINNOACTIVE) &&
        MinimiseImpossible(*w)) {
        // SW_MINIMIZE becomes a no-op that returns the current visibility. SW_SHOWMINIMIZED
        // becomes SW_SHOW, and SW_SHOWMINNOACTIVE becomes SW_SHOWNOACTIVATE.
        if (cmdShow == SW_MINIMIZE) return IsWindowVisible(hwnd);
        cmdShow = cmdShow == SW_SHOWMINIMIZED ? SW_SHOW : SW_SHOWNOACTIVATE;
    }
    DWORD before;
    DWORD after;
    {
        std::lock_guard lock(w->mutex);
        before = w->style;
        DWORD s = before;
        switch (cmdShow) {
            case SW_HIDE:
                s &= ~WS_VISIBLE;
                break;
            case SW_SHOWMINIMIZED:
            case SW_MINIMIZE:
            case SW_SHOWMINNOACTIVE:
                s = (s | WS_VISIBLE | WS_MINIMIZE) & ~WS_MAXIMIZE;
                break;
            case SW_SHOWMAXIMIZED:
                s = (s | WS_VISIBLE | WS_MAXIMIZE) & ~WS_MINIMIZE;
                break;
            case SW_SHOWNORMAL:
            case SW_RESTORE:
            case SW_SHOWDEFAULT:
                s = (s | WS_VISIBLE) & ~(WS_MINIMIZE | WS_MAXIMIZE);
                break;
            default:
                s |= WS_VISIBLE;
                break;  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE
        }
        w->style = after = s;
        bool quiet = cmdShow == SW_SHOWNA || cmdShow == SW_SHOWNOACTIVATE || cmdShow == SW_SHOWMINNOACTIVE;
        // The native no-activate hint is set only on the hidden-to-visible step.
        if ((after & WS_VISIBLE) && !(before & WS_VISIBLE)) w->pendingNative.noActivate = quiet;
    }
    // Hiding or minimising deactivates the window, though SW_SHOWMINIMIZED does activate it.
    // SW_SHOWNA and SW_SHOWNOACTIVATE leave activation alone, and WS_EX_NOACTIVATE windows are
    // never activated here.
    bool activates = cmdShow == SW_SHOW || cmdShow == SW_SHOWNORMAL || cmdShow == SW_RESTORE ||
                     cmdShow == SW_SHOWMAXIMIZED || cmdShow == SW_SHOWDEFAULT || cmdShow == SW_SHOWMINIMIZED;
    if (!(after & WS_VISIBLE) || cmdShow == SW_MINIMIZE || cmdShow == SW_SHOWMINNOACTIVE) {
        Deactivate(w);
    } else if (activates && !(w->exStyle & WS_EX_NOACTIVATE)) {
        Activate(w);
    }
    // Sent only when visibility actually flips.
    if ((before ^ after) & WS_VISIBLE) NotifyWindow(w, WM_SHOWWINDOW, (after & WS_VISIBLE) ? TRUE : FALSE, 0);
    // WM_SIZE reports a change of minimised or maximised state with the unchanged rect size.
    if ((before ^ after) & (WS_MINIMIZE | WS_MAXIMIZE)) {
        RECT r;
        {
            std::lock_guard lock(w->mutex);
            r = w->rect;
        }
        WPARAM kind = (after & WS_MINIMIZE) ? SIZE_MINIMIZED : (after & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        NotifyWindow(w, WM_SIZE, kind, MakeLParam(r.right - r.left, r.bottom - r.top));
    }
    // A newly shown window is invalidated in full, with erase.
    if (!(before & WS_VISIBLE) && (after & WS_VISIBLE)) InvalidateRect(hwnd, nullptr, TRUE);
    DisplaySync(w);
    // Returns the visibility from before the call.
    return (before & WS_VISIBLE) ? TRUE : FALSE;
}

namespace {
// TRUE when any of `bits` is set. An unknown handle gives FALSE.
BOOL StyleHas(HWND hwnd, DWORD bits) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    std::lock_guard lock(w->mutex);
    return (w->style & bits) ? TRUE : FALSE;
}
}  // namespace

BOOL IsWindowVisible(HWND hwnd) { return StyleHas(hwnd, WS_VISIBLE); }
BOOL IsIconic(HWND hwnd) { return StyleHas(hwnd, WS_MINIMIZE); }
BOOL IsZoomed(HWND hwnd) { return StyleHas(hwnd, WS_MAXIMIZE); }
// Existence is checked first, because StyleHas returning FALSE for an unknown handle would
// otherwise read as enabled.
BOOL IsWindowEnabled(HWND hwnd) { return FindLocalWindow(hwnd) && !StyleHas(hwnd, WS_DISABLED); }

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    bool wasDisabled;
    {
        std::lock_guard lock(w->mutex);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
        }
    }
    // WM_ENABLE is sent only on a real change. For example, a disabled window with enable = TRUE
    // has wasDisabled equal to enable, so it is notified.
    if (wasDisabled == static_cast<bool>(enable)) NotifyWindow(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
    DisplaySync(w);
    return wasDisabled ? TRUE : FALSE;
}

namespace {

// Runs `use` on a layered window under its lock; null (ERROR_INVALID_PARAMETER) for a
// window without WS_EX_LAYERED.
template <typename Use>
WindowPtr WithLayered(HWND hwnd, Use use) {
    // Returns the window, so callers can sync the display after the lock is released.
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return nullptr;
    std::lock_guard lock(w->mutex);
    if (!(w->exStyle & WS_EX_LAYERED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    use(*w);
    return w;
}

}  // namespace

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
    WindowPtr w = WithLayered(hwnd, [&](Window& layered) {
        if (flags & LWA_COLORKEY) layered.colorKey = key;
        if (flags & LWA_ALPHA) layered.alpha = alpha;
        // The flags are stored as given. A key or alpha whose flag is absent keeps its earlier
        // value.
        layered.layeredFlags = flags;
    });
    if (!w) return FALSE;
    DisplaySync(w);
    return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
    return WithLayered(hwnd,
                       [&](const Window& layered) {
                           if (key) *key = layered.colorKey;
                           if (alpha) *alpha = layered.alpha;
                           if (flags) *flags = layered.layeredFlags;
                       })
               ? TRUE
               : FALSE;
}

BOOL SetWindowRole(HWND hwnd, WindowRole role) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    {
        std::lock_guard lock(w->mutex);
        // An unchanged role returns without touching the display.
        if (w->role == role) return TRUE;
        w->role = role;
    }
    DisplaySync(w);
    return TRUE;
}

WindowRole GetWindowRole(HWND hwnd) {
    WindowPtr w = FindLocalWindow(hwnd);
    // An unknown handle reads as Plain and sets no error.
    if (!w) return WindowRole::Plain;
    std::lock_guard lock(w->mutex);
    return w->role;
}

BOOL SetWindowPointerMessage(HWND hwnd, UINT message, MessageFreeFn free) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    std::lock_guard lock(w->mutex);
    // Each message appears at most once, and registering it again replaces its free function.
    for (auto& entry : w->pointerMessages) {
        if (entry.first == message) {
            entry.second = free;
            return TRUE;
        }
    }
    w->pointerMessages.emplace_back(message, free);
    return TRUE;
}

BOOL SetWindowPlainMessage(HWND hwnd, UINT message) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    // Only WM_USER to 0xFFFF, or WM_COPYDATA, can be listed. Other system messages are left to
    // IsPlainSystemMessage.
    if (message > 0xFFFF || (message < WM_USER && message != WM_COPYDATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(w->mutex);
    // A message that is already listed is not added again.
    if (std::find(w->plainMessages.begin(), w->plainMessages.end(), message) == w->plainMessages.end()) {
        w->plainMessages.push_back(message);
    }
    return TRUE;
}

}  // namespace sys
