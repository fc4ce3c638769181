// A thread whose stack size its starter chooses.
//
// Most workers need a small part of the process's default stack of several megabytes.
// Small stacks stay in the C library's cache of freed stacks, so a short-lived worker
// is made without mapping and faulting in a new stack, and ended without unmapping one
// (an unmapping stops every processor the process runs on to flush its address
// translations); a program that makes a worker per download pays that on every one.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace sys {

class Thread {
public:
    // Room for libcurl, the TLS library, SQLite and our own frames many times over, also
    // in the sanitised builds, whose frames are larger.
    static constexpr std::size_t kSmallStackBytes = 1024 * 1024;

    Thread() = default;
    ~Thread();  // as std::thread: a thread still joinable here is a fault
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs body on a new thread with a stack of stackBytes (0: the process's default);
    // false (and nothing runs) when no thread could be made. Only on a thread that is
    // not joinable.
    bool Start(std::function<void()> body, std::size_t stackBytes = 0);
    bool Joinable() const { return m_running; }
    void Join();
    void Detach();
    // The calling thread is this one.
    bool IsCurrent() const;

private:
    static void* Main(void* body);

    pthread_t m_thread{};
    bool m_running = false;
};

}  // namespace sys
