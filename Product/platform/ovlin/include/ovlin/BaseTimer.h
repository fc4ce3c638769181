// A timer whose OnTimer runs on a thread of the timer's own, every interval after
// StartTimer (once, when constructed with once = true) until StopTimer. Restarting
// (StopTimer, StartTimer) moves the next tick to one interval from now. StopTimer
// waits for a tick under way, unless it is called from inside OnTimer.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sys/wintypes.h"

class BaseTimer {
public:
    BaseTimer(sys::DWORD intervalMs, bool once);
    BaseTimer(const BaseTimer&) = delete;
    BaseTimer& operator=(const BaseTimer&) = delete;
    // A derived class stops the timer in its own destructor, so no tick reaches it
    // while it is being destroyed.
    virtual ~BaseTimer();

    void StartTimer();
    void StopTimer();
    bool IsTimerRunning();
    void SetInterval(sys::DWORD intervalMs);

protected:
    virtual void OnTimer() {}

private:
    void Loop();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread m_thread;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_due{};
    bool m_once = false;
    bool m_armed = false;
    bool m_ticking = false;
    bool m_quit = false;
};
