// Inside the library: what the message centre needs from the window side.
#pragma once

namespace ovlin::detail {

// Runs the messages that other threads sent to this thread's windows (and waits for
// none), so a thread that waits for another can still serve that thread's sends.
void ServeSentMessages();

}  // namespace ovlin::detail
