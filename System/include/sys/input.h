// Mouse and keyboard: the input messages' codes, capture, mouse tracking, cursors, the
// keyboard state, accelerators, and input injection for tests.
//
// Usage
//   - Mouse and key messages arrive through GetMessageW with MSG.pt (screen) and MSG.time;
//     run TranslateMessage on them for WM_CHAR. Coordinates in lParam are client
//     coordinates (WM_MOUSEWHEEL: screen); wParam carries the MK_ flags.
//   - TrackMouseEvent(&tme) with TME_LEAVE gives one WM_MOUSELEAVE when the pointer leaves.
//   - WM_NCHITTEST answering HTCAPTION or HTLEFT..HTBOTTOMRIGHT moves or sizes the window
//     (WM_ENTERSIZEMOVE ... WM_EXITSIZEMOVE).
//   - Headless tests drive the same path with InjectMouse/InjectKey (screen coordinates),
//     on the thread that owns the windows; the messages are then queued as from a display.
#pragma once
#include "sys/window.h"

namespace sys {

// wParam flags of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// Virtual keys.
constexpr WPARAM VK_LBUTTON = 0x01;
constexpr WPARAM VK_RBUTTON = 0x02;
constexpr WPARAM VK_MBUTTON = 0x04;
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SHIFT = 0x10;
constexpr WPARAM VK_CONTROL = 0x11;
constexpr WPARAM VK_MENU = 0x12;
constexpr WPARAM VK_PAUSE = 0x13;
constexpr WPARAM VK_CAPITAL = 0x14;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DOWN = 0x28;
constexpr WPARAM VK_INSERT = 0x2D;
constexpr WPARAM VK_DELETE = 0x2E;
constexpr WPARAM VK_F1 = 0x70;
constexpr WPARAM VK_F5 = 0x74;
constexpr WPARAM VK_F10 = 0x79;
constexpr WPARAM VK_F12 = 0x7B;
constexpr WPARAM VK_OEM_1 = 0xBA;      // ;:
constexpr WPARAM VK_OEM_PLUS = 0xBB;
constexpr WPARAM VK_OEM_COMMA = 0xBC;
constexpr WPARAM VK_OEM_MINUS = 0xBD;
constexpr WPARAM VK_OEM_PERIOD = 0xBE;
constexpr WPARAM VK_OEM_2 = 0xBF;      // /?
constexpr WPARAM VK_OEM_3 = 0xC0;      // `~
constexpr WPARAM VK_OEM_4 = 0xDB;      // [{
constexpr WPARAM VK_OEM_5 = 0xDC;      // \|
constexpr WPARAM VK_OEM_6 = 0xDD;      // ]}
constexpr WPARAM VK_OEM_7 = 0xDE;      // '"

// Capture: mouse input goes to this window wherever the pointer is. Owner thread.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

BOOL GetCursorPos(POINT* pt);
BOOL ClientToScreen(HWND hwnd, POINT* pt);
BOOL ScreenToClient(HWND hwnd, POINT* pt);
// The visible top-level window of this process at a screen point (transparent ones skipped).
HWND WindowFromPoint(POINT pt);

constexpr DWORD TME_HOVER = 0x00000001;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = HOVER_DEFAULT;
};
// TME_LEAVE: one WM_MOUSELEAVE when the pointer leaves the client area; TME_HOVER: one
// WM_MOUSEHOVER (client point in lParam) when it rests dwHoverTime ms (default 400).
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);

// Cursors: LoadCursorW(nullptr, IDC_*) gives a standard cursor; an unknown id the arrow.
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
inline const wchar_t* const IDC_ARROW = reinterpret_cast<const wchar_t*>(32512);
inline const wchar_t* const IDC_IBEAM = reinterpret_cast<const wchar_t*>(32513);
inline const wchar_t* const IDC_WAIT = reinterpret_cast<const wchar_t*>(32514);
inline const wchar_t* const IDC_CROSS = reinterpret_cast<const wchar_t*>(32515);
inline const wchar_t* const IDC_SIZENWSE = reinterpret_cast<const wchar_t*>(32642);
inline const wchar_t* const IDC_SIZENESW = reinterpret_cast<const wchar_t*>(32643);
inline const wchar_t* const IDC_SIZEWE = reinterpret_cast<const wchar_t*>(32644);
inline const wchar_t* const IDC_SIZENS = reinterpret_cast<const wchar_t*>(32645);
inline const wchar_t* const IDC_SIZEALL = reinterpret_cast<const wchar_t*>(32646);
inline const wchar_t* const IDC_NO = reinterpret_cast<const wchar_t*>(32648);
inline const wchar_t* const IDC_HAND = reinterpret_cast<const wchar_t*>(32649);
inline const wchar_t* const IDC_APPSTARTING = reinterpret_cast<const wchar_t*>(32650);
HCURSOR LoadCursorW(void* hInstance, const wchar_t* name);
// Shows the cursor over the window under the pointer; returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// The standard cursor's id (32512...) of a cursor handle.
int CursorId(HCURSOR cursor);

// Keyboard state: GetKeyState as of the last input message taken from the calling
// thread's queue (high bit: down, low bit: toggled); GetAsyncKeyState now.
short GetKeyState(int vk);
short GetAsyncKeyState(int vk);

// Accelerators.
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;
struct ACCEL {
  BYTE fVirt = 0;
  WORD key = 0;
  WORD cmd = 0;
};
struct HACCEL__;
using HACCEL = HACCEL__*;
HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count);
// From an accelerator resource (type 9) of the program's resources; id as MAKEINTRESOURCE.
HACCEL LoadAcceleratorsW(void* hInstance, const wchar_t* name);
BOOL DestroyAcceleratorTable(HACCEL table);
// A key message matching an entry sends WM_COMMAND (HIWORD 1, LOWORD the command) to hwnd
// and returns TRUE: the message is then not to be dispatched.
int TranslateAcceleratorW(HWND hwnd, HACCEL table, const MSG* msg);

// ---- Injection (tests; also what the display feeds) ----
enum class MouseAction { Move, LeftDown, LeftUp, RightDown, RightUp, MiddleDown, MiddleUp, Wheel };
// Feeds one mouse event at a screen point as if it came from the display. Calling thread.
void InjectMouse(MouseAction action, int screenX, int screenY, int wheelDelta = 0);
// Feeds one key event to the focus window (the active window of the calling thread).
// ch: the character the key makes (0: derived from vk for letters, digits and space).
void InjectKey(WPARAM vk, bool down, wchar_t ch = 0);

}  // namespace sys
