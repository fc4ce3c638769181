// Where a window stands: which window is active and in the foreground, the Z order of
// the top-level windows, and a window's position and size.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "sys/paint.h"
#include "display_module.h"
#include "window_internal.h"

namespace sys {
namespace detail {
namespace {

// Whether `owner` owns the top-level window `w`, directly or through its owner. A shadow
// is not counted: it stays right below the window it belongs to.
bool OwnedByLocked(const Tables& t, const Window& w, HWND owner) {
    HWND up;
    {
        std::lock_guard lock(w.mutex);
        if (!w.topLevel || w.role == WindowRole::Shadow) return false;
        up = w.parent;
    }
    // An owner chain is short; the bound only guards against a loop.
    for (int depth = 0; up != nullptr && depth < 32; ++depth) {
        if (up == owner) return true;
        auto it = t.windows.find(up);
        if (it == t.windows.end()) return false;
        std::lock_guard lock(it->second->mutex);
        up = it->second->parent;
    }
    return false;
}

void MoveInZOrderLocked(Tables& t, HWND hwnd, bool toTop) {
    auto it = std::find(t.zorder.begin(), t.zorder.end(), hwnd);
    if (it == t.zorder.end()) return;
    t.zorder.erase(it);
    if (!toTop) {
        t.zorder.push_back(hwnd);
        return;
    }
    // The windows it owns stay above it, in their order.
    std::vector<HWND> owned;
    std::vector<HWND> rest;
    for (HWND h : t.zorder) {
        auto w = t.windows.find(h);
        (w != t.windows.end() && OwnedByLocked(t, *w->second, hwnd) ? owned : rest).push_back(h);
    }
    t.zorder = std::move(owned);
    t.zorder.push_back(hwnd);
    t.zorder.insert(t.zorder.end(), rest.begin(), rest.end());
}

}  // namespace

HWND OwnedEnabledWindow(HWND owner) {
    auto& t = GetTables();
    std::shared_lock lock(t.mutex);
    for (HWND h : t.zorder) {
        auto it = t.windows.find(h);
        if (it == t.windows.end() || it->second->parent != owner) continue;
        const Window& w = *it->second;
        std::lock_guard wl(w.mutex);
        const bool mayBeActive =
            w.role == WindowRole::Plain || w.role == WindowRole::Dialog || w.role == WindowRole::ModalDialog;
        if ((w.style & WS_VISIBLE) && !(w.style & WS_DISABLED) && !(w.exStyle & WS_EX_NOACTIVATE) && mayBeActive) {
            return h;
        }
    }
    return nullptr;
}

void Activate(const WindowPtr& w) {
    w->queue->active.store(w->hwnd);
    auto& t = GetTables();
    std::unique_lock lock(t.mutex);
    t.foreground = w->hwnd;
    MoveInZOrderLocked(t, w->hwnd, true);
}

void Deactivate(const WindowPtr& w) {
    HWND expected = w->hwnd;
    const bool wasActive = w->queue->active.compare_exchange_strong(expected, nullptr);
    {
        auto& t = GetTables();
        std::unique_lock lock(t.mutex);
        if (t.foreground == w->hwnd) t.foreground = nullptr;
    }
    HWND owner;
    WindowRole role;
    {
        std::lock_guard lock(w->mutex);
        owner = w->parent;
        role = w->role;
    }
    if (!wasActive || role != WindowRole::PopupMenu || !owner) return;
    // A menu never takes the display's focus from the window it was opened over: that
    // window still has it and is the active one again.
    WindowPtr o = FindLocalWindow(owner);
    if (!o || o->queue != w->queue || o->destroyed.load()) return;
    {
        std::lock_guard lock(o->mutex);
        if ((o->style & (WS_VISIBLE | WS_DISABLED)) != WS_VISIBLE) return;
    }
    Activate(o);
}

}  // namespace detail

using namespace detail;

namespace {
// Raises the native window and gives it the focus.
void RaiseNative(const WindowPtr& w, bool activate) {
    {
        std::lock_guard lock(w->mutex);
        w->pendingNative.restack = true;
        w->pendingNative.insertAfter = HWND_TOP;
        if (activate) w->pendingNative.activate = true;
    }
    DisplaySync(w);
}
}  // namespace

namespace detail {
void ActivateFromNative(const WindowPtr& w) {
    Activate(w);
    RaiseNative(w, false);
}
}  // namespace detail

namespace {
// The window that takes an activation meant for `w`: a window that a modal dialog holds
// (disabled, with an enabled window of its own up) passes it to that dialog, which is
// raised with it.
WindowPtr ActivationTarget(const WindowPtr& w) {
    {
        std::lock_guard lock(w->mutex);
        if (!(w->style & WS_DISABLED)) return w;
    }
    const HWND dialog = OwnedEnabledWindow(w->hwnd);
    WindowPtr d = dialog ? FindLocalWindow(dialog) : nullptr;
    return d ? d : w;
}

// Brings the window up and activates it, or the dialog that holds it.
void RaiseAndActivate(const WindowPtr& w) {
    WindowPtr target = ActivationTarget(w);
    if (target != w) {
        {
            auto& t = GetTables();
            std::unique_lock lock(t.mutex);
            MoveInZOrderLocked(t, w->hwnd, true);
        }
        RaiseNative(w, false);
    }
    Activate(target);
    RaiseNative(target, true);
}
}  // namespace

BOOL SetForegroundWindow(HWND hwnd) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    RaiseAndActivate(w);
    return TRUE;
}

BOOL AllowSetForegroundWindow(DWORD) { return TRUE; }

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL) {
    // One process holds every window of ours: the focus and the active window are already
    // shared as far as the programs rely on it.
    if (idAttach == idAttachTo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

HWND GetForegroundWindow() {
    auto& t = GetTables();
    std::shared_lock lock(t.mutex);
    return t.foreground;
}

HWND GetActiveWindow() {
    ThreadQueue* q = CurrentQueueIfAny();
    return q ? q->active.load() : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return nullptr;
    HWND previous = w->queue->active.load();
    RaiseAndActivate(w);
    return previous;
}

BOOL BringWindowToTop(HWND hwnd) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    {
        auto& t = GetTables();
        std::unique_lock lock(t.mutex);
        MoveInZOrderLocked(t, hwnd, true);
    }
    // A top-level window brought to the top also becomes its thread's active window.
    if (IsTopLevel(*w)) w->queue->active.store(hwnd);
    RaiseNative(w, IsTopLevel(*w));
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w) return FALSE;
    bool owner = w->threadId == GetCurrentThreadId();
    auto clamp = [](int v) { return std::clamp(v, -32767, 32767); };
    WINDOWPOS wp{hwnd, insertAfter, clamp(x), clamp(y), clamp(cx), clamp(cy), flags};
    // Only the owner thread gets the pointer-carrying notifications; other threads are told
    // of moves and sizes by WM_MOVE / WM_SIZE without waiting.
    if (owner) CallOwnedWindow(w, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    DWORD before;
    DWORD after;
    RECT r;
    bool sized;
    {
        std::lock_guard lock(w->mutex);
        r = w->rect;
        wp.x = clamp(wp.x);
        wp.y = clamp(wp.y);
        wp.cx = clamp(wp.cx);
        wp.cy = clamp(wp.cy);
        if (!(wp.flags & SWP_NOMOVE)) {
            LONG width = w->rect.right - w->rect.left;
            LONG height = w->rect.bottom - w->rect.top;
            w->rect = RECT{wp.x, wp.y, wp.x + width, wp.y + height};
        }
        if (!(wp.flags & SWP_NOSIZE)) {
            w->rect.right = w->rect.left + std::max(0, wp.cx);
            w->rect.bottom = w->rect.top + std::max(0, wp.cy);
        }
        before = w->style;
        if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (wp.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
        after = w->style;
        if (!(wp.flags & SWP_NOZORDER)) {
            if (wp.hwndInsertAfter == HWND_TOPMOST) w->topmost = true;
            if (wp.hwndInsertAfter == HWND_NOTOPMOST) w->topmost = false;
            w->pendingNative.restack = true;
            w->pendingNative.insertAfter = wp.hwndInsertAfter;
        }
        if ((wp.flags & SWP_SHOWWINDOW) && !(before & WS_VISIBLE))
            w->pendingNative.noActivate = (wp.flags & SWP_NOACTIVATE) != 0;
        sized = (r.right - r.left) != (w->rect.right - w->rect.left) ||
                (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
        r = w->rect;
    }
    if (!(wp.flags & SWP_NOZORDER) && IsTopLevel(*w)) {
        auto& t = GetTables();
        std::unique_lock lock(t.mutex);
        HWND after_ = wp.hwndInsertAfter;
        if (after_ == HWND_BOTTOM) {
            MoveInZOrderLocked(t, hwnd, false);
        } else if (after_ == HWND_TOP || after_ == HWND_TOPMOST || after_ == HWND_NOTOPMOST) {
            MoveInZOrderLocked(t, hwnd, true);
        } else if (after_ != hwnd) {
            auto self = std::find(t.zorder.begin(), t.zorder.end(), hwnd);
            if (self != t.zorder.end()) {
                t.zorder.erase(self);
                auto anchor = std::find(t.zorder.begin(), t.zorder.end(), after_);
                t.zorder.insert(anchor == t.zorder.end() ? anchor : anchor + 1, hwnd);
            }
        }
    }
    if (!(wp.flags & SWP_NOACTIVATE) && (after & WS_VISIBLE) && IsTopLevel(*w) && !(w->exStyle & WS_EX_NOACTIVATE)) {
        w->queue->active.store(hwnd);
    }
    if ((before & WS_VISIBLE) && !(after & WS_VISIBLE)) Deactivate(w);
    if (sized || (!(before & WS_VISIBLE) && (after & WS_VISIBLE))) InvalidateRect(hwnd, nullptr, TRUE);
    DisplaySync(w);
    if (owner) {
        CallOwnedWindow(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    } else {
        if (!(wp.flags & SWP_NOMOVE)) NotifyWindow(w, WM_MOVE, 0, MakeLParam(r.left, r.top));
        if (!(wp.flags & SWP_NOSIZE))
            NotifyWindow(w, WM_SIZE, SIZE_RESTORED, MakeLParam(r.right - r.left, r.bottom - r.top));
    }
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL /*repaint*/) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    WindowPtr w = LookupOrFail(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard lock(w->mutex);
    *rect = w->rect;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!GetWindowRect(hwnd, rect)) return FALSE;
    *rect = RECT{0, 0, rect->right - rect->left, rect->bottom - rect->top};
    return TRUE;
}

}  // namespace sys
