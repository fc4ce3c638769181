// Checks that members meant for one thread (the user-interface thread, as a rule) run
// there. A checker binds to the first thread that asks; DCHECK_CALLED_ON_VALID_THREAD
// then ends the process, with a line on the debugger output naming the place, when a
// member runs on another thread. Release builds (NDEBUG) check nothing.
#pragma once
#include <mutex>
#include <thread>

class ThreadChecker {
public:
    ThreadChecker() = default;
    ThreadChecker(const ThreadChecker&) = delete;
    ThreadChecker& operator=(const ThreadChecker&) = delete;

    // True on the bound thread; the first call binds the calling thread.
    bool CalledOnValidThread();
    // The next call binds again (the object was handed to another thread on purpose).
    void DetachFromThread();

private:
    std::mutex m_lock;
    std::thread::id m_owner;  // none until bound
};

namespace ovlin {
// Reports and aborts when the check fails.
void CheckCalledOnValidThread(ThreadChecker& checker, const char* file, int line);
}  // namespace ovlin

#ifdef NDEBUG
#define DCHECK_CALLED_ON_VALID_THREAD(checker) ((void)0)
#else
#define DCHECK_CALLED_ON_VALID_THREAD(checker) ovlin::CheckCalledOnValidThread((checker), __FILE__, __LINE__)
#endif
