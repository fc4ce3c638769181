/*
 * Runs the timer on one worker thread, started by the first StartTimer and kept until destruction,
 * with all state guarded by m_lock and each change signalled on m_changed. StartTimer arms the
 * timer and sets m_due, Loop waits until m_due and then runs OnTimer unlocked with m_ticking set,
 * and StopTimer disarms and waits for m_ticking to clear.
 */
#include "ovlin/BaseTimer.h"

#include "sys/debug.h"

BaseTimer::BaseTimer(sys::DWORD intervalMs, bool once) : m_interval(intervalMs), m_once(once) {}

BaseTimer::~BaseTimer() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
        m_armed = false;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        // Joining its own thread would deadlock, so a timer deleted from inside OnTimer detaches
        // instead.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();  // deleted from inside its own tick
        } else {
            m_thread.join();
        }
    }
}

void BaseTimer::StartTimer() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_quit) {
        return;
    }
    m_armed = true;
    m_due = std::chrono::steady_clock::now() + m_interval;
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { sys::RunGuarded("timer", [this] { Loop(); }); });
    }
    m_changed.notify_all();
}

void BaseTimer::StopTimer() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_armed = false;
    m_changed.notify_all();
    // On the timer thread the wait is skipped, or OnTimer stopping its own timer would wait on
    // itself.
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
    m_interval = std::chrono::milliseconds(intervalMs);
}

void BaseTimer::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        // Any wake before m_due, whether a restart, a stop or a spurious wake, loops back so a
        // moved deadline or a disarm is read again.
        if (m_changed.wait_until(lock, m_due) != std::cv_status::timeout &&
            std::chrono::steady_clock::now() < m_due) {
            continue;  // restarted, stopped or woken early: look again
        }
        if (!m_armed || m_quit || std::chrono::steady_clock::now() < m_due) {
            continue;
        }
        if (m_once) {
            m_armed = false;
        } else {
            // The next deadline counts from the tick's start, so an OnTimer slower than the
            // interval is followed at once by another tick.
            m_due = std::chrono::steady_clock::now() + m_interval;
        }
        m_ticking = true;
        // Unlocked so OnTimer may call StartTimer, StopTimer or SetInterval without deadlock.
        lock.unlock();
        OnTimer();
        lock.lock();
        m_ticking = false;
        m_changed.notify_all();
    }
}
