// Input as a person gives it, faked through XTest on a connection of the test's own:
// the server treats it like a real mouse and keyboard.
#pragma once

typedef struct _XDisplay Display;

namespace corvalo_testing {

void FakeMotion(Display* x, int rootX, int rootY);
void FakeButton(Display* x, unsigned button, bool down);
// Moves to the point, presses and lets go.
void FakeClick(Display* x, int rootX, int rootY, unsigned button = 1);
// A key by its keysym, pressed or let go.
void FakeKey(Display* x, unsigned long keysym, bool down);

}  // namespace corvalo_testing
