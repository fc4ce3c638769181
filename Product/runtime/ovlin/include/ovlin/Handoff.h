// The hand-off of messages to the user-interface thread: the window messages that
// carry a heap copy of a message to the main window, and the one place that posts
// or sends them. Every heap copy in flight is known here, so a copy that never
// reaches a window procedure (the post failed, the window went away with copies
// still queued) is freed instead of leaking.
#pragma once
#include <functional>

#include "sys/window.h"
#include "sys/wintypes.h"

class IMessage;

using sys::HWND;

// Window messages of the main window; lParam is the IMessage pointer of a heap copy,
// wParam 0. The window procedure hands each to DispatchHandoffMessage.
constexpr sys::UINT WM_MESSAGE_DELIVER = 0x464;      // WM_USER + 100
constexpr sys::UINT WM_MESSAGE_GROUP_BEGIN = 0x463;  // WM_USER + 99
constexpr sys::UINT WM_MESSAGE_GROUP_END = 0x462;    // WM_USER + 98
// A whole message group in one call: lParam points to the sender's work, which runs
// the group's begin, items and end on the window's thread while the sender waits.
constexpr sys::UINT WM_MESSAGE_GROUP_WHOLE = 0x465;  // WM_USER + 101

namespace ovlin {

// Posts (synchronous false) or sends (true) windowMessage with the heap copy to the
// window. The copy belongs to the window procedure from here on; when it cannot
// reach one (no window, the post refused) it is freed here. Posting returns the
// post's result; sending returns true when the window procedure dispatched it.
bool HandOffCopy(HWND window, sys::UINT windowMessage, IMessage* copy, bool synchronous);

// For the window that receives hand-offs, right after it is created: declares the three
// window messages as carrying pointers, so they are never accepted from another
// process and a copy dropped undelivered is freed.
bool RegisterHandoffMessages(HWND window);

// For the window procedure: when message is one of the three hand-off messages,
// dispatches the copy through the message centre (Send, Begin or End), deletes it
// and returns true; *result (when given) is 1 when a handler accepted the message.
// Returns false for any other window message. A pointer that is not a copy in flight
// (already freed, or not ours) is neither dispatched nor deleted.
bool DispatchHandoffMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam, sys::LRESULT* result = nullptr);

// Runs work on the window's thread (at once when called there) and returns when it
// ran; false when no window procedure took it. The window procedure hands the message
// to DispatchHandoffMessage like the others.
bool RunGroupOnWindow(HWND window, const std::function<void()>& work);

// Frees the copies still in flight (shutdown); returns how many.
int ReleaseAllHandoffCopies();

// Number of copies in flight (tests).
int HandoffCopiesInFlight();

}  // namespace ovlin
