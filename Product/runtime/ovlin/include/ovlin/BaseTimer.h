// A timer whose OnTimer runs on a thread of the timer's own, every interval after
// StartTimer (once, when constructed with once = true) until StopTimer. Restarting
// (StopTimer, StartTimer) moves the next tick to one interval from now. StopTimer
// waits for a tick under way, unless it is called from inside OnTimer.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sys/wintypes.h"

class BaseTimer;

// A clock that only moves when told to, for tests of what timers do over time. A timer
// given one (UseClock) goes by it instead of the real clock; when Advance returns, every
// tick that fell due in the time passed has run, and no other has. A timer is not
// destroyed from inside its own tick while the clock advances.
class ManualTimerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    ManualTimerClock() = default;
    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

    time_point Now() const;
    void Advance(std::chrono::milliseconds by);

private:
    friend class BaseTimer;
    void Attach(BaseTimer* timer);
    void Detach(BaseTimer* timer);

    mutable std::mutex m_lock;  // guards m_now
    time_point m_now{};
    std::mutex m_advanceLock;  // guards m_timers
    std::vector<BaseTimer*> m_timers;
};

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
    // Goes by `clock` from now on (null: the real clock again); the clock outlives the
    // timer or is switched away first.
    void UseClock(ManualTimerClock* clock);

protected:
    virtual void OnTimer() {}

private:
    friend class ManualTimerClock;
    std::chrono::steady_clock::time_point Now() const;  // with m_lock held
    void Loop();
    // Returns once the timer's thread has run every tick due at `now` (a manual clock's).
    void Settle(std::chrono::steady_clock::time_point now);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread m_thread;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_due{};
    ManualTimerClock* m_clock = nullptr;
    // The manual time up to which the thread has run every due tick.
    std::chrono::steady_clock::time_point m_settledAt{};
    bool m_once = false;
    bool m_armed = false;
    bool m_ticking = false;
    bool m_quit = false;
};
