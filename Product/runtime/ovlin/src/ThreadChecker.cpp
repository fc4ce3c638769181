/*
 * Binds a checker to the first thread that asks, and then answers whether later callers are that
 * thread. DetachFromThread frees it to bind again. CheckCalledOnValidThread reports a mismatch
 * with its file and line to debug output and stderr, then aborts.
 */
#include "ovlin/ThreadChecker.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sys/debug.h"
#include "sys/text.h"

bool ThreadChecker::CalledOnValidThread() {
    std::lock_guard<std::mutex> hold(m_lock);
    // A default id means the checker is unbound, so this call claims it.
    if (m_owner == std::thread::id()) {
        m_owner = std::this_thread::get_id();
    }
    return m_owner == std::this_thread::get_id();
}

void ThreadChecker::DetachFromThread() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_owner = std::thread::id();
}

namespace ovlin {

void CheckCalledOnValidThread(ThreadChecker& checker, const char* file, int line) {
    if (checker.CalledOnValidThread()) {
        return;
    }
    const std::string place = std::string(file) + ":" + std::to_string(line);
    sys::OutputDebugString(L"Called on the wrong thread: " + sys::Utf8ToWide(place));
    std::fprintf(stderr, "Called on the wrong thread: %s\n", place.c_str());
    std::abort();
}

}  // namespace ovlin
