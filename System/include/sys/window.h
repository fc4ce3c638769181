// Windows, window classes, per-thread message queues, timers and registered window
// messages, with the Win32 calling conventions, so the programs are written against
// them as they would be against user32. There is no screen: a window is its class,
// name, procedure, user data and state (shown, minimised, active, position, alpha).
//
// Threads: a window belongs to the thread that created it; its procedure only ever runs
// on that thread. Every thread that creates a window, sends a message or asks for one
// gets a message queue.
//
// Between processes of the same prefix: each top-level window listens on a Unix socket
// in run/windows/. Only plain data crosses: WM_COPYDATA (SendMessage, the sender gets the
// result) and messages whose wParam/lParam are plain integers (PostMessage). A message
// that carries a pointer never leaves its process.
#pragma once
#include "sys/show_command.h"
#include <cstdint>
#include <functional>
#include <string>

#include "sys/wintypes.h"

namespace sys {

// A window handle: an opaque pointer-sized id, unique across the processes of a prefix
// (the owning process is part of it). 0 is no window.
struct HWND__;
using HWND = HWND__*;

using ATOM = WORD;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using COLORREF = DWORD;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
// A window procedure that is a function object (lambdas with captures).
using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// Frees what a queued message owns (a heap copy in lParam, say) when the message is
// dropped without being dispatched (its window was destroyed or its thread ended).
using MessageFreeFn = void (*)(UINT message, WPARAM wParam, LPARAM lParam);

struct POINT {
    LONG x = 0;
    LONG y = 0;
};
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};
struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // tick count for WM_TIMER and WM_QUIT; 0 for posted messages
    POINT pt;
};
struct COPYDATASTRUCT {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    void* lpData = nullptr;
};
struct CREATESTRUCTW {
    void* lpCreateParams = nullptr;
    void* hInstance = nullptr;
    void* hMenu = nullptr;
    HWND hwndParent = nullptr;
    int cy = 0;
    int cx = 0;
    int y = 0;
    int x = 0;
    LONG style = 0;
    const wchar_t* lpszName = nullptr;
    const wchar_t* lpszClass = nullptr;
    DWORD dwExStyle = 0;
};
struct WINDOWPOS {
    HWND hwnd = nullptr;
    HWND hwndInsertAfter = nullptr;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
};
struct WNDCLASSEXW {
    UINT cbSize = sizeof(WNDCLASSEXW);
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;  // bytes for SetWindowLongPtr(hwnd, offset >= 0, ...)
    void* hInstance = nullptr;
    void* hIcon = nullptr;
    void* hCursor = nullptr;
    void* hbrBackground = nullptr;
    const wchar_t* lpszMenuName = nullptr;
    const wchar_t* lpszClassName = nullptr;
    void* hIconSm = nullptr;
};
struct WNDCLASSW {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    void* hInstance = nullptr;
    void* hIcon = nullptr;
    void* hCursor = nullptr;
    void* hbrBackground = nullptr;
    const wchar_t* lpszMenuName = nullptr;
    const wchar_t* lpszClassName = nullptr;
};

// ---- Window messages ----
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM VK_ESCAPE = 0x1B;
// WM_ACTIVATE's wParam.
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

// WM_NCHITTEST results.
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;

// WM_GETMINMAXINFO's lParam.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

// ---- Styles ----
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// ---- Get/SetWindowLongPtr indexes (offsets >= 0 address the class's cbWndExtra bytes) ----
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_USERDATA = -21;

// ---- ShowWindow ----
// SW_* show commands: sys/show_command.h

// ---- SetWindowPos ----
inline const HWND HWND_TOP = reinterpret_cast<HWND>(0);
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(-3);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;

// ---- Layered windows ----
constexpr DWORD LWA_COLORKEY = 0x1;
constexpr DWORD LWA_ALPHA = 0x2;

// ---- PeekMessage / SendMessageTimeout ----
constexpr UINT PM_NOREMOVE = 0x0;
constexpr UINT PM_REMOVE = 0x1;
constexpr UINT PM_NOYIELD = 0x2;
constexpr UINT SMTO_NORMAL = 0x0;
constexpr UINT SMTO_BLOCK = 0x1;  // do not run messages sent to the waiting thread
constexpr UINT SMTO_ABORTIFHUNG = 0x2;
constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x8;
constexpr UINT SMTO_ERRORONEXIT = 0x20;

// Win32 error numbers of this layer.
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;

// ---- Classes ----
// Class names are compared without regard to case, per process. Returns the class atom,
// 0 with ERROR_CLASS_ALREADY_EXISTS when the name is taken.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ATOM RegisterClassW(const WNDCLASSW* wc);
// A class whose procedure is a function object.
ATOM RegisterWindowClass(const std::wstring& className, WindowProcedure procedure, int cbWndExtra = 0);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassW(const wchar_t* className, void* hInstance);

// ---- Windows ----
// Sends WM_NCCREATE (FALSE fails the creation) and WM_CREATE (-1 fails it) with a
// CREATESTRUCTW, then shows the window when the style has WS_VISIBLE. Top-level windows
// (no WS_CHILD) become reachable from other processes of the prefix; a window whose
// parent is HWND_MESSAGE is message-only (never found, never reachable from outside).
HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, void* hInstance, void* param);
inline HWND CreateWindowW(const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, void* menu, void* hInstance, void* param) {
    return CreateWindowExW(0, className, windowName, style, x, y, width, height, parent, menu, hInstance, param);
}
// Only the owning thread may destroy a window (else ERROR_ACCESS_DENIED). Sends
// WM_DESTROY, destroys child and owned windows, sends WM_NCDESTROY, then drops the
// messages still queued for it (calling their free functions) and releases every thread
// blocked in SendMessage to it (result 0).
BOOL DestroyWindow(HWND hwnd);
// A window of this process, or of another live process of the prefix.
BOOL IsWindow(HWND hwnd);
// Finds a top-level window by class and/or name (either may be null = any; both compared
// without regard to case): first in this process (top of the z-order first), then in the
// other processes of the prefix.
HWND FindWindowW(const wchar_t* className, const wchar_t* windowName);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
HWND GetParent(HWND hwnd);

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);  // returns the previous value
inline LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }
inline LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}
// Calls a procedure saved from GWLP_WNDPROC (subclassing).
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// What a procedure calls for messages it does not handle: WM_CLOSE destroys the window,
// WM_NCCREATE accepts, WM_WINDOWPOSCHANGED sends WM_MOVE/WM_SIZE; everything else is 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

int GetWindowTextW(HWND hwnd, wchar_t* buffer, int maxCount);
std::wstring GetWindowText(HWND hwnd);
BOOL SetWindowTextW(HWND hwnd, const wchar_t* text);
int GetClassNameW(HWND hwnd, wchar_t* buffer, int maxCount);
std::wstring GetClassName(HWND hwnd);

// ---- Window state (numbers only) ----
// Returns whether the window was visible before. Sends WM_SHOWWINDOW when the visibility
// changes and WM_SIZE when it is minimised, maximised or restored. From a thread other
// than the owner these messages are queued for the owner and the caller does not wait.
BOOL ShowWindow(HWND hwnd, int cmdShow);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns whether it was disabled before
// The foreground window is per process here; the active window is per thread.
// Raise the window and give it the focus (on a display: its native window too).
BOOL SetForegroundWindow(HWND hwnd);
// Kept for the programs' calls: every window of the process may come to the front.
BOOL AllowSetForegroundWindow(DWORD processId);
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach);
HWND GetForegroundWindow();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
// On the owner thread sends WM_WINDOWPOSCHANGING (the procedure may change the WINDOWPOS)
// and WM_WINDOWPOSCHANGED; from another thread only WM_MOVE / WM_SIZE, without waiting.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
// Needs WS_EX_LAYERED.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);

// ---- Messages ----
// Queued for the window's thread, delivered in order. A null hwnd posts to the calling
// thread. WM_COPYDATA can only be sent.
//
// Between processes a pointer never crosses. A window takes from another process only
// the system messages the layer knows to carry plain numbers (WM_NULL, WM_CLOSE, WM_QUIT,
// WM_COMMAND, WM_SYSCOMMAND, keyboard and mouse input) and the application or registered
// messages (and WM_COPYDATA) that its program declared plain with SetWindowPlainMessage;
// anything else from another process is dropped with a line on the debugger output, and
// the sender gets FALSE with ERROR_ACCESS_DENIED. A system message that carries a pointer
// fails at the sender with ERROR_MESSAGE_SYNC_ONLY. A post from another process is
// refused with ERROR_NOT_ENOUGH_QUOTA while the window's thread already has 10,000 posted
// messages waiting (one line on the debugger output a spell); the process's own posts
// are never refused.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As PostMessageW for a message that owns a heap copy: free(message, wParam, lParam) is
// called when the message is dropped undelivered. Once dispatched, the procedure owns it.
// On failure (FALSE) the caller still owns it. In-process only.
BOOL PostMessageWithFree(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, MessageFreeFn free);
// Declares that `message` to this window carries a pointer: it is never accepted from
// another process, and when one is dropped undelivered, free (may be null) frees it.
BOOL SetWindowPointerMessage(HWND hwnd, UINT message, MessageFreeFn free);
// Declares that `message` (WM_COPYDATA, or WM_USER and up) to this window carries only
// plain numbers, or data the layer copies, so that other processes may post (or, for
// WM_COPYDATA, send) it. The window procedure must then take any wParam, lParam and
// payload. A message also declared a pointer message stays refused.
BOOL SetWindowPlainMessage(HWND hwnd, UINT message);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no message queue.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Same thread: calls the procedure at once. Another thread: queued ahead of posted
// messages; the caller blocks (still running messages sent to its own thread) until the
// owner ran the procedure and returns its result, or 0 when the window is destroyed or
// its thread ends. Another process: WM_COPYDATA (the data is copied across) and the
// messages that may be posted there, under the same rules (see PostMessageW).
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// As SendMessageW with a time-out in milliseconds; returns 0 with ERROR_TIMEOUT (or the
// error of the failure) and nonzero with *result set on success.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);
// Queued ahead of posted messages like SendMessageW, but the caller does not wait.
// In-process only.
BOOL SendNotifyMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The message loop. Messages sent from other threads are run inside these calls and
// never returned. Order: sent, posted, input, WM_QUIT, WM_PAINT, WM_TIMER. On the display
// thread (sys/display.h) these calls wait inside GLib's main context. hwnd filter: null = every
// message of the thread, (HWND)-1 = thread messages only. GetMessageW returns 0 for
// WM_QUIT, -1 for an invalid window filter.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL WaitMessage();
// WM_KEYDOWN / WM_SYSKEYDOWN of a key that makes a character: posts WM_CHAR / WM_SYSCHAR.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exitCode);

// The same name (without regard to case) gives the same number (0xC000..0xFFFF) in every
// process of the prefix. 0 on failure.
UINT RegisterWindowMessageW(const wchar_t* name);

// ---- Timers ----
// WM_TIMER (wParam = id, lParam = proc) on the window's owner thread, once per elapse
// when the queue has nothing else; an elapse under 10 ms counts as 10 ms. With a window
// the id is the caller's and an existing timer of that id is replaced; without one a new
// id is returned and the timer belongs to the calling thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Unsuffixed names, as the Windows headers map them.
inline HWND FindWindow(const wchar_t* c, const wchar_t* n) { return FindWindowW(c, n); }
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageW(h, m, w, l); }
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageW(h, m, w, l); }
inline BOOL PostThreadMessage(DWORD t, UINT m, WPARAM w, LPARAM l) { return PostThreadMessageW(t, m, w, l); }
inline BOOL GetMessage(MSG* msg, HWND h, UINT a, UINT b) { return GetMessageW(msg, h, a, b); }
inline BOOL PeekMessage(MSG* msg, HWND h, UINT a, UINT b, UINT r) { return PeekMessageW(msg, h, a, b, r); }
inline LRESULT DispatchMessage(const MSG* msg) { return DispatchMessageW(msg); }
inline UINT RegisterWindowMessage(const wchar_t* name) { return RegisterWindowMessageW(name); }
inline LONG_PTR GetWindowLongPtr(HWND h, int i) { return GetWindowLongPtrW(h, i); }
inline LONG_PTR SetWindowLongPtr(HWND h, int i, LONG_PTR v) { return SetWindowLongPtrW(h, i, v); }
inline LRESULT DefWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// The calling thread's id (the kernel's thread id, as in logs): what
// GetWindowThreadProcessId returns and PostThreadMessageW takes.
DWORD GetCurrentThreadId();

}  // namespace sys
