// Waits for the task centre's workers that never block a window's thread for good.
#pragma once
#include <chrono>
#include <functional>
#include <string>

// Waits until done() holds or the time-out passed; while waiting, runs what other
// threads send to this thread's windows, so a thread that owns the user-interface
// window can wait for a worker that is sending to it. True when done() held.
bool WaitServingSentMessages(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// A worker whose body has just returned is still listed by the thread manager for a
// moment; a new worker of the same name would not start in that moment. Waits (at most
// the time-out) until no worker of that name is listed.
void WaitForEndingWorker(const std::string& name, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
