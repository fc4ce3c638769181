/*
 * Runs a timer on a thread of its own that calls OnTimer once or repeatedly after an interval. The
 * interval is measured by the steady clock, or by a ManualTimerClock that is moved by hand.
 * StartTimer arms the timer and starts the thread on first use. Loop waits on m_changed until the
 * tick is due, then calls OnTimer with m_lock released and m_ticking set. With a manual clock,
 * Advance calls Settle on each attached timer, which blocks until the loop reports m_settledAt at
 * or past the new time with no tick running, so every tick due by then has run. StopTimer and the
 * destructor wait for a running tick, except on the timer's own thread.
 */
#include "ovlin/BaseTimer.h"

#include <algorithm>

#include "sys/debug.h"

// ---- ManualTimerClock ----

ManualTimerClock::time_point ManualTimerClock::Now() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_now;
}

void ManualTimerClock::Advance(std::chrono::milliseconds by) {
    // Held throughout, so that no timer leaves (Detach) while it is being settled.
    std::lock_guard<std::mutex> advancing(m_advanceLock);
    time_point now;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_now += by;
        now = m_now;
    }
    for (BaseTimer* timer : m_timers) {
        timer->Settle(now);
    }
}

void ManualTimerClock::Attach(BaseTimer* timer) {
    std::lock_guard<std::mutex> advancing(m_advanceLock);
    m_timers.push_back(timer);
}

void ManualTimerClock::Detach(BaseTimer* timer) {
    std::lock_guard<std::mutex> advancing(m_advanceLock);
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), timer), m_timers.end());
}

// ---- BaseTimer ----

BaseTimer::BaseTimer(sys::DWORD intervalMs, bool once) : m_interval(intervalMs), m_once(once) {}

BaseTimer::~BaseTimer() {
    ManualTimerClock* clock = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // m_quit ends the loop and is one of the conditions that let a waiting Settle return;
        // StartTimer refuses to re-arm after it.
        m_quit = true;
        m_armed = false;
        clock = m_clock;
        m_clock = nullptr;
    }
    if (clock != nullptr) clock->Detach(this);
    m_changed.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, so a timer deleted inside OnTimer leaves its thread to
            // finish on its own.
            m_thread.detach();  // deleted from inside its own tick
        } else {
            m_thread.join();
        }
    }
}

void BaseTimer::UseClock(ManualTimerClock* clock) {
    ManualTimerClock* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        previous = m_clock;
        m_clock = clock;
    }
    if (previous != nullptr) previous->Detach(this);
    if (clock != nullptr) clock->Attach(this);
    // Wakes the loop so it re-reads m_clock and switches between the manual and the steady branch.
    m_changed.notify_all();
}

std::chrono::steady_clock::time_point BaseTimer::Now() const {
    // Callers hold m_lock, which guards m_clock.
    return m_clock != nullptr ? m_clock->Now() : std::chrono::steady_clock::now();
}

void BaseTimer::StartTimer() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_quit) {
        return;
    }
    m_armed = true;
    // The due time counts from this call, so restarting an armed timer pushes the tick back: with
    // interval 1000 started at 0 and restarted at 600, it is due at 1600.
    m_due = Now() + m_interval;
    if (!m_thread.joinable()) {
        // The thread is created once and lives until the destructor; StopTimer only disarms it.
        m_thread = std::thread([this] { sys::RunGuarded("timer", [this] { Loop(); }); });
    }
    m_changed.notify_all();
}

void BaseTimer::StopTimer() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_armed = false;
    m_changed.notify_all();
    // Skipped on the timer thread, because OnTimer calling StopTimer would wait for m_ticking,
    // which stays true until OnTimer itself returns.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_changed.wait(lock, [this] { return !m_ticking; });
    }
}

bool BaseTimer::IsTimerRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_armed;
}

void BaseTimer::SetInterval(sys::DWORD intervalMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A due time already set is kept; the new interval applies from the next StartTimer or the
    // next repeat.
    m_interval = std::chrono::milliseconds(intervalMs);
}

void BaseTimer::Settle(std::chrono::steady_clock::time_point now) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) {
        return;  // no thread yet (nothing can be due), or advanced from inside a tick
    }
    m_changed.notify_all();
    // Wakes the loop, then waits until it has looked at a time at least this new one with no tick
    // running, or until the timer quits or leaves the manual clock.
    m_changed.wait(lock, [this, now] { return m_quit || m_clock == nullptr || (m_settledAt >= now && !m_ticking); });
}

void BaseTimer::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
        if (m_clock != nullptr && (!m_armed || Now() < m_due)) {
            // Nothing is due at the manual time: say so, and wait for it to move.
            m_settledAt = Now();
            m_changed.notify_all();
            m_changed.wait(lock);
            continue;
        }
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        if (m_clock == nullptr) {
            // A notify ends the wait early; if the tick is still not due, the loop looks again.
            if (m_changed.wait_until(lock, m_due) != std::cv_status::timeout &&
                std::chrono::steady_clock::now() < m_due) {
                continue;  // restarted, stopped or woken early: look again
            }
            // The state may have changed during the wait (stopped, quit, a manual clock set), so
            // it is checked again before firing.
            if (!m_armed || m_quit || m_clock != nullptr || std::chrono::steady_clock::now() < m_due) {
                continue;
            }
        }
        if (m_once) {
            m_armed = false;
        } else {
            // The manual clock adds to the old due time, so one Advance can fire several ticks:
            // interval 100, due 100, Advance to 350 fires at 100, 200 and 300, then 400 is
            // pending. The steady clock counts from now, so late ticks are not caught up.
            m_due = m_clock != nullptr ? m_due + m_interval : std::chrono::steady_clock::now() + m_interval;
        }
        m_ticking = true;
        // Unlocked around OnTimer, so the handler may call StartTimer, StopTimer or SetInterval
        // without deadlocking.
        lock.unlock();
        OnTimer();
        lock.lock();
        m_ticking = false;
        m_changed.notify_all();
    }
}
