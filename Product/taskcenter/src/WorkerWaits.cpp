/*
 * Two polling waits that run on the calling thread and check once per millisecond. The first waits
 * until a condition holds or a timeout passes, peeking at the message queue between checks. The
 * second waits until a named worker thread no longer exists or its time runs out.
 */
#include "taskcenter/WorkerWaits.h"

#include <thread>

#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "sys/window.h"

bool WaitServingSentMessages(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        // A timeout of milliseconds::max means wait with no limit.
        if (timeout != std::chrono::milliseconds::max() && std::chrono::steady_clock::now() - start >= timeout) {
            return false;
        }
        sys::MSG msg;
        // Peeking without removing leaves posted messages queued, while messages sent from other
        // threads can still be delivered.
        sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_NOREMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void WaitForEndingWorker(const std::string& name, std::chrono::milliseconds timeout) {
    ThreadManager* threads = Singleton::GetThreadManager();
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Nothing is returned, so the caller cannot tell whether the thread ended or the timeout ran
    // out.
    while (threads->IsExistThread(name) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
