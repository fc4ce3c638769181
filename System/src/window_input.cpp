// Input: display events (or injected ones) become queued window messages; capture,
// mouse tracking, the window manager's part of frameless windows (move and size by hit
// test), disabled windows, cursors, the keyboard state and translation, accelerators.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "display_module.h"
#include "sys/input.h"
#include "sys/resource.h"

// An accelerator table holds its own copy of the entries; TranslateAcceleratorW searches them in
// order and stops at the first match.
struct sys::HACCEL__ {
    std::vector<sys::ACCEL> entries;
};

namespace sys {
namespace detail {
namespace {

// Posted, with no parameters, to the enabled window a disabled window owns (see
// OwnedEnabledWindow) whenever a press lands on the disabled one.
constexpr UINT kDisabledClick = 0x118;
constexpr DWORD kDoubleClickMs = 500;
constexpr UINT kDefaultHoverMs = 400;

std::mutex g_inputMutex;
POINT g_cursor;
// Process-wide key state, one atomic byte per virtual key: 0x80 while down, bit 0 flipped on each
// fresh press. The mouse state below is per thread; this table is not.
std::array<std::atomic<BYTE>, 256> g_asyncKeys{};

// A move or size started by a left press on the caption or a border; `start` and `startRect` are
// the pointer and window rectangle at the press, and every later position is worked out from them.
struct MoveLoop {
    HWND hwnd = nullptr;
    LRESULT hit = HTNOWHERE;
    POINT start;
    RECT startRect;
    void* grabbed = nullptr;  // the display's pointer grab
};

// The input state of the thread that takes display events (the display thread) or
// injected ones.
struct MouseState {
    // The last press that could begin a double click: its window, its WM_xBUTTONDOWN, time and
    // screen point.
    HWND lastDownHwnd = nullptr;
    UINT lastDownButton = 0;
    DWORD lastDownTime = 0;
    POINT lastDownPt;
    // True after a press that could still be the first half of a double click; a double click
    // clears it, so a third quick press starts a new pair.
    bool pendingDouble = false;
    HWND leaveTracked = nullptr;
    HWND hoverTracked = nullptr;
    UINT hoverMs = kDefaultHoverMs;
    UINT_PTR hoverTimer = 0;
    // The window the last mouse event went to; SetCursor shows the cursor on it.
    HWND under = nullptr;
    MoveLoop loop;
    HCURSOR cursor = nullptr;
};
thread_local MouseState t_mouse;

// The last key message taken from the queue and the character it makes.
thread_local MSG t_lastKey{};
thread_local wchar_t t_lastChar = 0;

// The key is masked to 0..255, so no value indexes past the table.
bool KeyDown(int vk) { return (g_asyncKeys[vk & 0xFF].load() & 0x80) != 0; }

// Built from the process-wide state, not the thread's queued key state.
WPARAM MouseKeys() {
    WPARAM k = 0;
    if (KeyDown(static_cast<int>(VK_LBUTTON))) k |= MK_LBUTTON;
    if (KeyDown(static_cast<int>(VK_RBUTTON))) k |= MK_RBUTTON;
    if (KeyDown(static_cast<int>(VK_MBUTTON))) k |= MK_MBUTTON;
    if (KeyDown(static_cast<int>(VK_SHIFT))) k |= MK_SHIFT;
    if (KeyDown(static_cast<int>(VK_CONTROL))) k |= MK_CONTROL;
    return k;
}

// Example: a key at 0x00 pressed becomes 0x81, released 0x01, pressed again 0x80. A second "down"
// while already down flips nothing.
void SetAsync(int vk, bool down) {
    BYTE v = g_asyncKeys[vk & 0xFF].load();
    if (down && !(v & 0x80)) v ^= 1;  // toggles on each press
    v = static_cast<BYTE>(down ? (v | 0x80) : (v & ~0x80));
    g_asyncKeys[vk & 0xFF].store(v);
}

// HTLEFT through HTBOTTOMRIGHT are the contiguous border codes; the caption counts too because it
// moves the window.
bool IsSizingHit(LRESULT hit) { return hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT); }

RECT WindowRectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}

MSG Make(HWND h, UINT message, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt) {
    return MSG{h, message, wParam, lParam, time, pt};
}

// Nothing is queued when the handle is not a window of this process.
void Queue(HWND h, UINT message, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt, wchar_t ch = 0) {
    if (WindowPtr w = FindLocalWindow(h)) QueueInput(w, Make(h, message, wParam, lParam, time, pt), ch);
}

// Tracking is cleared before posting, so each TrackMouseEvent request yields at most one
// WM_MOUSELEAVE.
void PostLeave(MouseState& ms) {
    if (!ms.leaveTracked) return;
    HWND h = ms.leaveTracked;
    ms.leaveTracked = nullptr;
    PostMessageW(h, WM_MOUSELEAVE, 0, 0);
}

void CALLBACK_Hover(HWND, UINT, UINT_PTR id, DWORD) {
    MouseState& ms = t_mouse;
    // A timer left over from an earlier restart is ignored; only the current id fires hover.
    if (id != ms.hoverTimer) return;
    // Hover is one-shot: the timer is killed and tracking dropped before the message is posted.
    KillTimer(nullptr, ms.hoverTimer);
    ms.hoverTimer = 0;
    HWND h = ms.hoverTracked;
    ms.hoverTracked = nullptr;
    if (!h) return;
    // The position comes from the shared cursor, turned into client coordinates by subtracting the
    // window rectangle's origin.
    POINT p = g_cursor;
    ScreenToClient(h, &p);
    PostMessageW(h, WM_MOUSEHOVER, MouseKeys(), MakeLParam(p.x, p.y));
}

// Called on each move over the tracked window, so WM_MOUSEHOVER comes only once the pointer has
// rested for `hoverMs`.
void RestartHover(MouseState& ms) {
    if (!ms.hoverTracked) return;
    if (ms.hoverTimer) KillTimer(nullptr, ms.hoverTimer);
    ms.hoverTimer = SetTimer(nullptr, 0, ms.hoverMs, CALLBACK_Hover);
}

// Only these identifiers are accepted as cursors; any other value is replaced by 32512 in
// LoadCursorW and CursorId.
bool KnownCursor(std::uintptr_t id) {
    switch (id) {
        case 32512:
        case 32513:
        case 32514:
        case 32515:
        case 32642:
        case 32643:
        case 32644:
        case 32645:
        case 32646:
        case 32648:
        case 32649:
        case 32650:
            return true;
        default:
            return false;
    }
}

void ShowCursorOn(HWND h, HCURSOR cursor) {
    // Native work happens only on the display thread; elsewhere the call does nothing.
    if (!h || !OnDisplayThread()) return;
    LoadedDisplayModule()->showCursor(h, CursorId(cursor));
}

void EndMoveLoop(MouseState& ms) {
    HWND h = ms.loop.hwnd;
    if (ms.loop.grabbed) LoadedDisplayModule()->ungrabPointer(ms.loop.grabbed);
    // The state is reset before WM_EXITSIZEMOVE is sent, so MoveLoopWindow already returns null
    // inside that handler.
    ms.loop = MoveLoop{};
    if (h) SendMessageW(h, WM_EXITSIZEMOVE, 0, 0);
}

void StartMoveLoop(MouseState& ms, HWND h, LRESULT hit, POINT pt) {
    // WM_ENTERSIZEMOVE goes out before the loop is recorded, so the handler still sees no loop
    // running.
    SendMessageW(h, WM_ENTERSIZEMOVE, 0, 0);
    ms.loop.hwnd = h;
    ms.loop.hit = hit;
    ms.loop.start = pt;
    ms.loop.startRect = WindowRectOf(h);
    // The pointer stays ours until the button comes up, wherever it goes.
    if (OnDisplayThread()) ms.loop.grabbed = LoadedDisplayModule()->grabPointer(h);
}

void TrackMoveLoop(MouseState& ms, POINT pt) {
    // Deltas are taken from the press point rather than the last event, so rounding and clamping
    // never accumulate.
    LONG dx = pt.x - ms.loop.start.x;
    LONG dy = pt.y - ms.loop.start.y;
    RECT r = ms.loop.startRect;
    switch (ms.loop.hit) {
        case HTCAPTION:
            r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
            break;
        case HTLEFT:
            r.left += dx;
            break;
        case HTRIGHT:
            r.right += dx;
            break;
        case HTTOP:
            r.top += dy;
            break;
        case HTBOTTOM:
            r.bottom += dy;
            break;
        case HTTOPLEFT:
            r.left += dx;
            r.top += dy;
            break;
        case HTTOPRIGHT:
            r.right += dx;
            r.top += dy;
            break;
        case HTBOTTOMLEFT:
            r.left += dx;
            r.bottom += dy;
            break;
        case HTBOTTOMRIGHT:
            r.right += dx;
            r.bottom += dy;
            break;
        default:
            break;
    }
    // Unless the procedure changes them, the limits let the window range from 1x1 to 32767x32767;
    // max(1, ...) keeps both bounds at least 1.
    MINMAXINFO info{};
    info.ptMinTrackSize = POINT{1, 1};
    info.ptMaxTrackSize = POINT{32767, 32767};
    SendMessageW(ms.loop.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // Example: startRect {100,100,400,300}, HTLEFT, dx=+50 gives left=150 and width 250; with a
    // minimum width of 300, w becomes 300 and left is reset to 400-300=100, so the right edge
    // stays at 400.
    LONG w = std::clamp<LONG>(r.right - r.left, std::max<LONG>(1, info.ptMinTrackSize.x),
                              std::max<LONG>(1, info.ptMaxTrackSize.x));
    LONG h = std::clamp<LONG>(r.bottom - r.top, std::max<LONG>(1, info.ptMinTrackSize.y),
                              std::max<LONG>(1, info.ptMaxTrackSize.y));
    // A left or top edge moves the window; the opposite edge stays put.
    if (r.left != ms.loop.startRect.left && ms.loop.hit != HTCAPTION) r.left = r.right - w;
    if (r.top != ms.loop.startRect.top && ms.loop.hit != HTCAPTION) r.top = r.bottom - h;
    SetWindowPos(ms.loop.hwnd, nullptr, r.left, r.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// One mouse event at a screen point. `hint`: the window the display delivered it to.
void ProcessMouse(MouseAction action, POINT pt, int wheel, DWORD time, HWND hint) {
    MouseState& ms = t_mouse;
    {
        // Under the mutex because GetCursorPos and ProcessKey read the cursor from other threads.
        std::lock_guard lock(g_inputMutex);
        g_cursor = pt;
    }
    // Button state changes before the move loop check, so a release that ends a loop still clears
    // VK_LBUTTON.
    switch (action) {
        case MouseAction::LeftDown:
            SetAsync(static_cast<int>(VK_LBUTTON), true);
            break;
        case MouseAction::LeftUp:
            SetAsync(static_cast<int>(VK_LBUTTON), false);
            break;
        case MouseAction::RightDown:
            SetAsync(static_cast<int>(VK_RBUTTON), true);
            break;
        case MouseAction::RightUp:
            SetAsync(static_cast<int>(VK_RBUTTON), false);
            break;
        case MouseAction::MiddleDown:
            SetAsync(static_cast<int>(VK_MBUTTON), true);
            break;
        case MouseAction::MiddleUp:
            SetAsync(static_cast<int>(VK_MBUTTON), false);
            break;
        default:
            break;
    }
    // During a loop, moves and the left release are consumed here and reach no window; any other
    // action falls through to normal delivery.
    if (ms.loop.hwnd) {
        if (!IsWindow(ms.loop.hwnd)) {
            // The window went away mid-loop: the loop is forgotten without WM_EXITSIZEMOVE.
            ms.loop = MoveLoop{};
        } else if (action == MouseAction::Move) {
            TrackMoveLoop(ms, pt);
            return;
        } else if (action == MouseAction::LeftUp) {
            TrackMoveLoop(ms, pt);
            EndMoveLoop(ms);
            return;
        }
    }
    ThreadQueue& q = CurrentQueue();
    // A capture handle whose window no longer exists counts as no capture.
    HWND capture = q.capture && IsWindow(q.capture) ? q.capture : nullptr;
    // Priority: capture, then the window the display named, then the topmost window under the
    // point.
    HWND target = capture ? capture : hint ? hint : WindowFromPoint(pt);
    // Leaving the tracked window posts WM_MOUSELEAVE once; hover tracking is dropped without a
    // message.
    if (ms.leaveTracked && ms.leaveTracked != target) PostLeave(ms);
    if (ms.hoverTracked && ms.hoverTracked != target) ms.hoverTracked = nullptr;
    ms.under = target;
    if (!target) return;
    bool down =
        action == MouseAction::LeftDown || action == MouseAction::RightDown || action == MouseAction::MiddleDown;
    // A disabled target takes no input.
    if (!IsWindowEnabled(target)) {
        // A disabled window takes no input; a press on it tells its dialog.
        if (down) {
            if (HWND dialog = OwnedEnabledWindow(target)) PostMessageW(dialog, kDisabledClick, 0, 0);
        }
        return;
    }
    // With capture, every event is treated as client input, so a drag keeps reaching the capturing
    // window outside its rectangle.
    LRESULT hit = capture ? HTCLIENT : SendMessageW(target, WM_NCHITTEST, 0, MakeLParam(pt.x, pt.y));
    // Transparent or empty hits produce no message at all.
    if (hit == HTTRANSPARENT || hit == HTNOWHERE) return;
    RECT r = WindowRectOf(target);
    // Client coordinates are measured from the window rectangle's origin, the same rule
    // ScreenToClient uses.
    LPARAM client = MakeLParam(pt.x - r.left, pt.y - r.top);
    WPARAM keys = MouseKeys();
    switch (action) {
        case MouseAction::Move:
            // WM_SETCURSOR goes out for every move, border ones included, so DefaultSetCursor can
            // show size cursors there; only client moves become WM_MOUSEMOVE.
            SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                         MakeLParam(static_cast<int>(hit), WM_MOUSEMOVE));
            if (hit == HTCLIENT) Queue(target, WM_MOUSEMOVE, keys, client, time, pt);
            if (ms.hoverTracked == target) RestartHover(ms);
            return;
        case MouseAction::Wheel:
            // Key flags go in the low word, the signed delta in the high word (-120 is stored as
            // 0xFF88); lParam carries screen coordinates, not client ones.
            Queue(target, WM_MOUSEWHEEL, (keys & 0xFFFF) | (static_cast<WPARAM>(static_cast<WORD>(wheel)) << 16),
                  MakeLParam(pt.x, pt.y), time, pt);
            return;
        default:
            break;
    }
    // Releases map to the button's down message too; the up message is down+1 and the double click
    // down+2.
    UINT downMessage = action == MouseAction::LeftDown || action == MouseAction::LeftUp     ? WM_LBUTTONDOWN
                       : action == MouseAction::RightDown || action == MouseAction::RightUp ? WM_RBUTTONDOWN
                                                                                            : WM_MBUTTONDOWN;
    if (down) {
        SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                     MakeLParam(static_cast<int>(hit), downMessage));
        // A press outside the client area queues nothing; only a left press on the caption or a
        // border starts a move loop.
        if (hit != HTCLIENT) {
            if (action == MouseAction::LeftDown && IsSizingHit(hit)) StartMoveLoop(ms, target, hit, pt);
            return;
        }
        UINT message = downMessage;
        WindowPtr w = FindLocalWindow(target);
        bool dblclks = w && (w->classStyle & CS_DBLCLKS);
        // Example: a left press at t=1000 at (10,10), then another at t=1300 at (12,13): 300<=500,
        // |dx|=2, |dy|=3, so the second becomes WM_LBUTTONDBLCLK. The window's class must have
        // CS_DBLCLKS.
        if (dblclks && ms.pendingDouble && ms.lastDownHwnd == target && ms.lastDownButton == downMessage &&
            time - ms.lastDownTime <= kDoubleClickMs && std::abs(pt.x - ms.lastDownPt.x) <= 4 &&
            std::abs(pt.y - ms.lastDownPt.y) <= 4) {
            message = downMessage + 2;  // WM_xBUTTONDBLCLK
            ms.pendingDouble = false;
        } else {
            ms.pendingDouble = true;
            ms.lastDownHwnd = target;
            ms.lastDownButton = downMessage;
            ms.lastDownTime = time;
            ms.lastDownPt = pt;
        }
        Queue(target, message, keys, client, time, pt);
        return;
    }
    // A release outside the client area is dropped.
    if (hit == HTCLIENT) Queue(target, downMessage + 1, keys, client, time, pt);
}

// The character a virtual key makes without a keyboard layout (injection).
wchar_t PlainChar(WPARAM vk) {
    // Reads the process-wide modifier state, so it reflects keys injected or received so far.
    bool shift = KeyDown(static_cast<int>(VK_SHIFT));
    bool ctrl = KeyDown(static_cast<int>(VK_CONTROL));
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl with a letter gives a control code: Ctrl+A is 1, Ctrl+Z is 26.
        if (ctrl) return static_cast<wchar_t>(vk - 'A' + 1);
        // Without Shift, letters are lowered by adding 32 ('A', 65, becomes 'a', 97).
        return static_cast<wchar_t>(shift ? vk : vk + 32);
    }
    // Shifted digits and every key not listed give 0, meaning no character.
    if (vk >= '0' && vk <= '9' && !shift) return static_cast<wchar_t>(vk);
    switch (vk) {
        case VK_SPACE:
            return L' ';
        case VK_RETURN:
            return L'\r';
        case VK_BACK:
            return L'\b';
        case VK_TAB:
            return L'\t';
        case VK_ESCAPE:
            return 0x1B;
        default:
            return 0;
    }
}

void ProcessKey(WPARAM vk, bool down, wchar_t ch, unsigned scan, DWORD time, HWND hint) {
    // Read before the update, so it tells whether this press is a repeat.
    bool wasDown = KeyDown(static_cast<int>(vk));
    SetAsync(static_cast<int>(vk), down);
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) SetAsync(static_cast<int>(vk), down);
    ThreadQueue& q = CurrentQueue();
    // Without a hint, keys go to the thread's active window; nothing is queued when there is none
    // or it is disabled.
    HWND target = hint ? hint : q.active.load();
    if (!target || !IsWindowEnabled(target)) return;
    bool alt = KeyDown(static_cast<int>(VK_MENU));
    bool ctrl = KeyDown(static_cast<int>(VK_CONTROL));
    // Alt without Ctrl, F10 and Alt itself give the WM_SYS* messages.
    bool system = (alt && !ctrl) || vk == VK_F10 || vk == VK_MENU;
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count 1, the scan code in bits 16-23, Alt in bit 29, the previous state in bit 30,
    // and bit 31 set on release. Example: a held key's second press carries bit 30.
    LPARAM l = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16) | (alt ? (1L << 29) : 0) | (wasDown ? (1L << 30) : 0) |
               (down ? 0 : (1L << 31));
    POINT pt;
    {
        std::lock_guard lock(g_inputMutex);
        pt = g_cursor;
    }
    // The character travels only with a press; NoteTakenInput keeps it for TranslateMessage.
    Queue(target, message, vk, l, time, pt, down ? ch : 0);
}

}  // namespace

void DisplayMouseEvent(MouseAction action, POINT pt, int wheel, DWORD time, HWND hint) {
    ProcessMouse(action, pt, wheel, time, hint);
}

void DisplayKeyEvent(WPARAM vk, bool down, wchar_t ch, unsigned scan, DWORD time, HWND hint) {
    ProcessKey(vk, down, ch, scan, time, hint);
}

// Null when no move or size loop is running on this thread.
HWND MoveLoopWindow() { return t_mouse.loop.hwnd; }

// Sends the same notice as a press on a disabled window in ProcessMouse.
void TellDisabledPress(HWND disabled) {
    if (HWND dialog = OwnedEnabledWindow(disabled)) PostMessageW(dialog, kDisabledClick, 0, 0);
}

void NoteMouseLeft(HWND hwnd) {
    MouseState& ms = t_mouse;
    // While a loop holds the pointer grab, the display reporting the pointer leaving the window is
    // ignored, so tracking survives the drag.
    if (ms.loop.hwnd) return;
    if (ms.leaveTracked == hwnd) PostLeave(ms);
    if (ms.hoverTracked == hwnd) ms.hoverTracked = nullptr;
    if (ms.under == hwnd) ms.under = nullptr;
}

// Drops each reference this thread's mouse state holds to the window, so later events never go to
// its handle.
void NativeDestroyed(Window& w) {
    MouseState& ms = t_mouse;
    if (ms.loop.hwnd == w.hwnd) {
        // The grab is released only on the display thread, the only one that can hold one.
        if (ms.loop.grabbed && OnDisplayThread()) LoadedDisplayModule()->ungrabPointer(ms.loop.grabbed);
        ms.loop = MoveLoop{};
    }
    if (ms.leaveTracked == w.hwnd) ms.leaveTracked = nullptr;
    if (ms.hoverTracked == w.hwnd) ms.hoverTracked = nullptr;
    if (ms.under == w.hwnd) ms.under = nullptr;
}

void NativeFocusChanged(const WindowPtr& w, bool in) {
    HWND h = w->hwnd;
    ThreadQueue& q = *w->queue;
    if (in) {
        HWND previous = q.active.load();
        // A repeat focus event for a window that is already active and focused sends nothing.
        if (previous == h && q.focus == h) return;
        {
            // A window that never activates stays inactive even when the display focuses it
            // (a display without a window manager hands the focus to whatever is under the
            // pointer). Nor is a disabled window activated, as on Windows: raising it would
            // bury the modal dialog that disabled it.
            std::lock_guard lock(w->mutex);
            if ((w->exStyle & WS_EX_NOACTIVATE) || (w->style & WS_DISABLED)) return;
        }
        // Read before ActivateFromNative: WM_ACTIVATEAPP(TRUE) is sent only when no window of the
        // program was in the foreground, i.e. the program itself is being activated.
        HWND foregroundBefore = GetForegroundWindow();
        // Only the window records change: asking the display to focus the window again from
        // its own focus event would answer each focus change with another one, and two
        // windows would pass the focus back and forth without end.
        ActivateFromNative(w);
        if (!foregroundBefore) SendMessageW(h, WM_ACTIVATEAPP, TRUE, 0);
        SendMessageW(h, WM_NCACTIVATE, TRUE, 0);
        // lParam names the previously active window, null when it is this same window.
        SendMessageW(h, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous == h ? nullptr : previous));
        q.focus = h;
        SendMessageW(h, WM_SETFOCUS, 0, 0);
    } else {
        // A window that was neither focused nor active gets no deactivation messages.
        if (q.focus != h && q.active.load() != h) return;
        SendMessageW(h, WM_NCACTIVATE, FALSE, 0);
        SendMessageW(h, WM_ACTIVATE, WA_INACTIVE, 0);
        if (q.focus == h) q.focus = nullptr;
        SendMessageW(h, WM_KILLFOCUS, 0, 0);
        HWND expected = h;
        // Clears the active window only if it is still this one, so it never undoes an activation
        // another window already made.
        q.active.compare_exchange_strong(expected, nullptr);
        auto& t = GetTables();
        bool wasForeground;
        {
            std::unique_lock lock(t.mutex);
            // Checked and cleared under the tables lock; WM_ACTIVATEAPP(FALSE) follows only when
            // this window really was the foreground.
            wasForeground = t.foreground == h;
            if (wasForeground) t.foreground = nullptr;
        }
        if (wasForeground) SendMessageW(h, WM_ACTIVATEAPP, FALSE, 0);
    }
}

// Called as each input message is taken from the queue, so GetKeyState describes the keyboard as
// of the message being handled, not as of now.
void NoteTakenInput(ThreadQueue& q, const MSG& msg, wchar_t ch) {
    // Same bit rules as SetAsync, applied to the queue's private copy.
    auto set = [&](int vk, bool down) {
        BYTE v = q.keyState[vk];
        if (down && !(v & 0x80)) v ^= 1;
        q.keyState[vk] = static_cast<BYTE>(down ? (v | 0x80) : (v & ~0x80));
    };
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            set(static_cast<int>(msg.wParam & 0xFF), true);
            // Keeps the press and the character it made for TranslateMessage.
            t_lastKey = msg;
            t_lastChar = ch;
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            set(static_cast<int>(msg.wParam & 0xFF), false);
            break;
        default:
            // Mouse messages restate the left and right buttons from the MK_ flags, or from the
            // message itself for presses.
            if (msg.message >= WM_MOUSEMOVE && msg.message <= WM_MBUTTONDBLCLK) {
                set(static_cast<int>(VK_LBUTTON),
                    (msg.wParam & MK_LBUTTON) || msg.message == WM_LBUTTONDOWN || msg.message == WM_LBUTTONDBLCLK);
                set(static_cast<int>(VK_RBUTTON), (msg.wParam & MK_RBUTTON) || msg.message == WM_RBUTTONDOWN);
                if (msg.message == WM_LBUTTONUP) set(static_cast<int>(VK_LBUTTON), false);
                if (msg.message == WM_RBUTTONUP) set(static_cast<int>(VK_RBUTTON), false);
            }
            break;
    }
}

LRESULT DefaultSetCursor(HWND hwnd, WPARAM, LPARAM lParam) {
    // The hit code is the signed low word, since some hit codes are negative.
    LRESULT hit = static_cast<short>(lParam & 0xFFFF);
    const wchar_t* id = IDC_ARROW;
    switch (hit) {
        case HTLEFT:
        case HTRIGHT:
            id = IDC_SIZEWE;
            break;
        case HTTOP:
        case HTBOTTOM:
            id = IDC_SIZENS;
            break;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            id = IDC_SIZENWSE;
            break;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            id = IDC_SIZENESW;
            break;
        // In the client area the class cursor wins; without one, the arrow.
        case HTCLIENT: {
            WindowPtr w = FindLocalWindow(hwnd);
            if (w && w->classCursor) {
                SetCursor(static_cast<HCURSOR>(w->classCursor));
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    SetCursor(LoadCursorW(nullptr, id));
    return TRUE;
}

}  // namespace detail

using namespace detail;

// Returns the previous capture either way; a handle that does not belong to the calling thread
// leaves capture unchanged.
HWND SetCapture(HWND hwnd) {
    ThreadQueue& q = CurrentQueue();
    HWND previous = q.capture;
    WindowPtr w = FindLocalWindow(hwnd);
    if (!w || w->threadId != GetCurrentThreadId()) return previous;
    q.capture = hwnd;
    // Only a different earlier capture is told it lost the mouse; lParam names the new owner.
    if (previous && previous != hwnd) SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return previous;
}

// Always succeeds; the old owner hears WM_CAPTURECHANGED with lParam 0 if it still exists.
BOOL ReleaseCapture() {
    ThreadQueue& q = CurrentQueue();
    HWND previous = q.capture;
    q.capture = nullptr;
    if (previous && IsWindow(previous)) SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

// Never creates a queue; a dead capture handle reads as none.
HWND GetCapture() {
    ThreadQueue* q = CurrentQueueIfAny();
    return q && q->capture && IsWindow(q->capture) ? q->capture : nullptr;
}

BOOL GetCursorPos(POINT* pt) {
    if (!pt) return FALSE;
    std::lock_guard lock(g_inputMutex);
    *pt = g_cursor;
    return TRUE;
}

// Client coordinates equal window coordinates here: both conversions use the window rectangle's
// origin.
BOOL ClientToScreen(HWND hwnd, POINT* pt) {
    RECT r;
    if (!pt || !GetWindowRect(hwnd, &r)) return FALSE;
    pt->x += r.left;
    pt->y += r.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
    RECT r;
    if (!pt || !GetWindowRect(hwnd, &r)) return FALSE;
    pt->x -= r.left;
    pt->y -= r.top;
    return TRUE;
}

HWND WindowFromPoint(POINT pt) {
    auto& t = GetTables();
    std::shared_lock lock(t.mutex);
    // Topmost windows first, then the rest, each top first.
    for (int pass = 0; pass < 2; ++pass) {
        for (HWND h : t.zorder) {
            auto it = t.windows.find(h);
            if (it == t.windows.end()) continue;
            const Window& w = *it->second;
            std::lock_guard wl(w.mutex);
            // Pass 0 takes only topmost windows and pass 1 only the rest, so any topmost window
            // beats any other.
            if (w.topmost != (pass == 0)) continue;
            if (!(w.style & WS_VISIBLE) || (w.style & WS_MINIMIZE) || (w.exStyle & WS_EX_TRANSPARENT)) continue;
            // Left and top edges count as inside, right and bottom do not: with rect
            // {0,0,100,100}, (99,0) hits and (100,0) misses.
            if (pt.x >= w.rect.left && pt.x < w.rect.right && pt.y >= w.rect.top && pt.y < w.rect.bottom) return h;
        }
    }
    return nullptr;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    // cbSize must match exactly.
    if (!tme || tme->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MouseState& ms = t_mouse;
    // Cancelling only affects the tracking this window holds; cancelling someone else's is a
    // silent success.
    if (tme->dwFlags & TME_CANCEL) {
        if ((tme->dwFlags & TME_LEAVE) && ms.leaveTracked == tme->hwndTrack) ms.leaveTracked = nullptr;
        if ((tme->dwFlags & TME_HOVER) && ms.hoverTracked == tme->hwndTrack) ms.hoverTracked = nullptr;
        return TRUE;
    }
    if (!IsWindow(tme->hwndTrack)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT pt;
    GetCursorPos(&pt);
    RECT r = WindowRectOf(tme->hwndTrack);
    // Inside is judged against the shared cursor at the time of the call.
    bool inside = pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom;
    if (tme->dwFlags & TME_LEAVE) {
        if (!inside) {
            // Hover is only armed when the pointer is already inside.
            PostMessageW(tme->hwndTrack, WM_MOUSELEAVE, 0, 0);  // already outside: at once
        } else {
            ms.leaveTracked = tme->hwndTrack;
        }
    }
    if ((tme->dwFlags & TME_HOVER) && inside) {
        ms.hoverTracked = tme->hwndTrack;
        // 0 and HOVER_DEFAULT both choose 400 ms.
        ms.hoverMs = tme->dwHoverTime == HOVER_DEFAULT || tme->dwHoverTime == 0 ? kDefaultHoverMs : tme->dwHoverTime;
        RestartHover(ms);
    }
    return TRUE;
}

// The module argument is ignored; the name must be an integer cursor id, and an unknown one yields
// 32512.
HCURSOR LoadCursorW(void*, const wchar_t* name) {
    auto id = reinterpret_cast<std::uintptr_t>(name);
    return reinterpret_cast<HCURSOR>(KnownCursor(id) ? id : 32512);
}

HCURSOR SetCursor(HCURSOR cursor) {
    MouseState& ms = t_mouse;
    HCURSOR previous = ms.cursor;
    ms.cursor = cursor;
    // Only a change of cursor reaches the display, and only for the window last under the pointer.
    if (cursor != previous) ShowCursorOn(ms.under, cursor);
    return previous;
}

HCURSOR GetCursor() { return t_mouse.cursor; }

int CursorId(HCURSOR cursor) {
    auto id = reinterpret_cast<std::uintptr_t>(cursor);
    return KnownCursor(id) ? static_cast<int>(id) : 32512;
}

// Reads the queue's state updated by NoteTakenInput: 0x8000 while down, 1 when toggled.
short GetKeyState(int vk) {
    ThreadQueue& q = CurrentQueue();
    BYTE v = q.keyState[vk & 0xFF];
    return static_cast<short>(((v & 0x80) ? 0x8000 : 0) | (v & 1));
}

// Unlike GetKeyState, reports no toggle bit and reads the live process-wide state.
short GetAsyncKeyState(int vk) { return (g_asyncKeys[vk & 0xFF].load() & 0x80) ? static_cast<short>(0x8000) : 0; }

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The entries are copied; the caller frees the table with DestroyAcceleratorTable.
    return new HACCEL__{std::vector<ACCEL>(entries, entries + count)};
}

HACCEL LoadAcceleratorsW(void*, const wchar_t* name) {
    // The resource: 8-byte entries (flags, key, command, padding); 0x80 marks the last.
    auto id = reinterpret_cast<std::uintptr_t>(name);
    // Only integer resource ids are accepted; string names are refused.
    if (id >= 0x10000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bytes = FindResource(9, static_cast<int>(id));
    if (!bytes || bytes->size() < 8) {
        SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
        return nullptr;
    }
    std::vector<ACCEL> entries;
    // Example: a 16-byte resource whose second entry has flags 0x81 gives two entries, the second
    // with fVirt 0x01; trailing bytes shorter than 8 are ignored.
    for (std::size_t at = 0; at + 8 <= bytes->size(); at += 8) {
        WORD flags, key, cmd;
        std::memcpy(&flags, bytes->data() + at, 2);
        std::memcpy(&key, bytes->data() + at + 2, 2);
        std::memcpy(&cmd, bytes->data() + at + 4, 2);
        // The low seven bits become fVirt; the end marker 0x80 is stripped.
        entries.push_back(ACCEL{static_cast<BYTE>(flags & 0x7F), key, cmd});
        if (flags & 0x80) break;
    }
    return CreateAcceleratorTableW(entries.data(), static_cast<int>(entries.size()));
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    delete table;
    return TRUE;
}

int TranslateAcceleratorW(HWND hwnd, HACCEL table, const MSG* msg) {
    if (!table || !msg || !hwnd) return 0;
    bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool charMsg = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!keyDown && !charMsg) return 0;
    bool shift = GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000;
    bool ctrl = GetKeyState(static_cast<int>(VK_CONTROL)) & 0x8000;
    // Alt comes from bit 29 of lParam as ProcessKey set it, Shift and Ctrl from the thread's key
    // state.
    bool alt = (msg->lParam & (1L << 29)) != 0;
    for (const ACCEL& a : table->entries) {
        bool match;
        if (a.fVirt & FVIRTKEY) {
            // Virtual-key entries match only key presses, and require each of Shift, Ctrl and Alt
            // to be exactly as the entry says.
            match = keyDown && a.key == msg->wParam && shift == ((a.fVirt & FSHIFT) != 0) &&
                    ctrl == ((a.fVirt & FCONTROL) != 0) && alt == ((a.fVirt & FALT) != 0);
        } else {
            // Character entries match only WM_CHAR or WM_SYSCHAR and compare Alt alone.
            match = charMsg && a.key == msg->wParam && alt == ((a.fVirt & FALT) != 0);
        }
        if (match) {
            // High word 1 marks the command as coming from an accelerator.
            SendMessageW(hwnd, WM_COMMAND, (static_cast<WPARAM>(1) << 16) | a.cmd, 0);
            return 1;
        }
    }
    return 0;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    wchar_t ch;
    // Matching the last key taken gives the character the display reported; any other message,
    // such as one built by the program, falls back to PlainChar.
    if (t_lastKey.hwnd == msg->hwnd && t_lastKey.message == msg->message && t_lastKey.wParam == msg->wParam &&
        t_lastKey.lParam == msg->lParam && t_lastKey.time == msg->time) {
        ch = t_lastChar;
    } else {
        ch = PlainChar(msg->wParam);
    }
    // Returns TRUE for any key press even when no character is posted.
    if (ch && msg->hwnd) PostMessageW(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, ch, msg->lParam);
    return TRUE;
}

void InjectMouse(MouseAction action, int screenX, int screenY, int wheelDelta) {
    // No hint, so the target comes from capture or the point, and the time from TickCount.
    ProcessMouse(action, POINT{screenX, screenY}, wheelDelta, TickCount(), nullptr);
}

void InjectKey(WPARAM vk, bool down, wchar_t ch) {
    // A press without a character gets the one PlainChar makes; releases carry none, and the scan
    // code is 0.
    if (!ch && down) ch = PlainChar(vk);
    ProcessKey(vk, down, ch, 0, TickCount(), nullptr);
}

}  // namespace sys
