// How much processor time a thread uses while it waits for a message: another thread
// watches the waiting thread's CPU clock over a stretch of the wait, then posts the message
// that ends it. A loop that spins instead of blocking uses all of the stretch. Included by
// test files; everything here is file-local.
#pragma once
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "sys/window.h"

namespace {

class WaitWatch {
public:
    // Watches the calling thread; `message` goes to `hwnd` once the stretch is over.
    WaitWatch(sys::HWND hwnd, sys::UINT message, std::chrono::milliseconds stretch) {
        clockid_t clock{};
        ok_ = pthread_getcpuclockid(pthread_self(), &clock) == 0;
        watcher_ = std::thread([this, clock, hwnd, message, stretch] {
            double before = Ms(clock);
            std::this_thread::sleep_for(stretch);
            used_ = Ms(clock) - before;
            sys::PostMessageW(hwnd, message, 0, 0);
        });
    }
    ~WaitWatch() { Join(); }
    WaitWatch(const WaitWatch&) = delete;
    WaitWatch& operator=(const WaitWatch&) = delete;

    // Milliseconds of CPU the watched thread used over the stretch (after it is over).
    double UsedMs() {
        Join();
        return ok_ ? used_ : -1;
    }

private:
    static double Ms(clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
    }
    void Join() {
        if (watcher_.joinable()) watcher_.join();
    }
    bool ok_ = false;
    double used_ = -1;
    std::thread watcher_;
};

}  // namespace
