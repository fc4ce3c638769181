// The shake of a modal dialog: at most one at a time per dialog, and a new one no
// sooner than 1.5 s after the last began, however often the parent is clicked.
#include "plovis/frame_shake.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include "setupbase/log_bridge.h"

namespace Plovis {

namespace {

// Pause before another shake, length of a shake and step between moves are in milliseconds; the
// amplitude is the largest swing in pixels.
constexpr std::uint32_t kShakePauseMs = 1500;
constexpr std::uint32_t kShakeLengthMs = 500;
constexpr std::uint32_t kShakeStepMs = 30;
constexpr int kShakeAmplitude = 40;

class SteadyShakeClock : public ShakeClock {
public:
    std::uint32_t Now() override {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void Sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::mutex g_clockLock;
// The shared clock lives in a function-local static, read and replaced only under g_clockLock;
// callers hold their own copy of the pointer, so a swap does not affect a shake in progress.
std::shared_ptr<ShakeClock>& ClockSlot() {
    static std::shared_ptr<ShakeClock> clock = std::make_shared<SteadyShakeClock>();
    return clock;
}

std::shared_ptr<ShakeClock> CurrentClock() {
    std::lock_guard<std::mutex> guard(g_clockLock);
    return ClockSlot();
}

}  // namespace

std::shared_ptr<ShakeClock> RealShakeClock() { return std::make_shared<SteadyShakeClock>(); }

// A null clock restores the steady clock.
void FrameShake::SetClock(std::shared_ptr<ShakeClock> clock) {
    std::lock_guard<std::mutex> guard(g_clockLock);
    ClockSlot() = clock ? std::move(clock) : std::make_shared<SteadyShakeClock>();
}

// Every request records its time; it is refused while shaking or when the last shake began at most
// 1500 ms ago, and unsigned subtraction keeps this right across counter wraparound. An accepted
// request saves the window rectangle to return to and counts the shake.
bool FrameShake::Request(sys::HWND hwnd) {
    std::shared_ptr<ShakeClock> clock = CurrentClock();
    const std::uint32_t now = clock->Now();
    setup::Trace("flash 280 " + std::to_string(static_cast<int>(now)));
    std::lock_guard<std::mutex> guard(m_lock);
    m_nLastShakeMessage = now;
    if (m_bShaking) return false;
    if (m_bShakeStarted && now - m_nLastShakeStart <= kShakePauseMs) return false;
    sys::GetWindowRect(hwnd, &m_rcShake);
    m_bShaking = true;
    ++m_nShakes;
    return true;
}

void FrameShake::Run(sys::HWND hwnd) {
    std::shared_ptr<ShakeClock> clock = CurrentClock();
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::time(nullptr)));
    std::uniform_int_distribution<int> rand15(0, 32767);
    const std::uint32_t start = clock->Now();
    sys::RECT rc;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nLastShakeStart = start;
        m_bShakeStarted = true;
        rc = m_rcShake;
    }
    setup::Trace("flash start " + std::to_string(static_cast<int>(start)));
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    for (;;) {
        std::uint32_t t;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            t = clock->Now() - start;
            if (t > kShakeLengthMs) break;
        }
        // The swing decays with the fourth power of the remaining time: at t=0 m is 40, at t=250 m
        // is 40*0.0625=2.5, truncated to 2.
        const double f = std::pow((static_cast<double>(kShakeLengthMs) - t) / kShakeLengthMs, 4.0);
        const int m = static_cast<int>(kShakeAmplitude * f);
        const int r1 = rand15(random);
        const int r2 = rand15(random);
        // r/32767 lies in 0..1, so each offset falls between -m/2 and m/2 around the saved
        // position.
        sys::SetWindowPos(hwnd, nullptr, rc.left + (m * r1) / 32767 - m / 2, rc.top + (m * r2) / 32767 - m / 2, width,
                          height, sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
        clock->Sleep(kShakeStepMs);
    }
    // The saved rectangle is restored after the loop so the dialog ends where it started.
    sys::SetWindowPos(hwnd, nullptr, rc.left, rc.top, width, height, sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bShaking = false;
    }
    // Wakes WaitIdle callers once m_bShaking is cleared.
    m_idle.notify_all();
    setup::Trace("flash end " + std::to_string(static_cast<int>(clock->Now())));
}

int FrameShake::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nShakes;
}

void FrameShake::WaitIdle() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return !m_bShaking; });
}

}  // namespace Plovis
