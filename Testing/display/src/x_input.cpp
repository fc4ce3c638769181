/*
 * Sends one XTest event per call at the current server time, then flushes so the request leaves
 * Xlib's buffer at once. A click is a motion followed by a press and a release.
 */
#include "testing/x_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace corvalo_testing {

void FakeMotion(Display* x, int rootX, int rootY) {
    // A screen of -1 means the screen the pointer is on.
    XTestFakeMotionEvent(x, -1, rootX, rootY, CurrentTime);
    XFlush(x);
}

void FakeButton(Display* x, unsigned button, bool down) {
    XTestFakeButtonEvent(x, button, down ? True : False, CurrentTime);
    XFlush(x);
}

void FakeClick(Display* x, int rootX, int rootY, unsigned button) {
    FakeMotion(x, rootX, rootY);
    FakeButton(x, button, true);
    FakeButton(x, button, false);
}

void FakeKey(Display* x, unsigned long keysym, bool down) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, keysym), down ? True : False, CurrentTime);
    XFlush(x);
}

}  // namespace corvalo_testing
