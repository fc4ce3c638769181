// The shake of a modal dialog whose disabled parent was clicked: the saved rectangle,
// when the last shake began, and the clock it is timed by. One per frame.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sys/window.h"

namespace Plovis {

// Time for the shake: a tick count and a sleep. The default is the real clock.
class ShakeClock {
public:
    virtual ~ShakeClock() = default;
    virtual std::uint32_t Now() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
};
std::shared_ptr<ShakeClock> RealShakeClock();

class FrameShake {
public:
    // A shake message for the window: true when a shake should start now (the caller
    // runs Run on a thread of its own that keeps the window's frame alive).
    bool Request(sys::HWND hwnd);
    // Moves the window about its saved rectangle for half a second, then back.
    void Run(sys::HWND hwnd);
    int Count() const;
    void WaitIdle();

    // The clock every frame's shake uses; null restores the real one.
    static void SetClock(std::shared_ptr<ShakeClock> clock);

private:
    // Under m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    sys::RECT m_rcShake{};
    std::uint32_t m_nLastShakeMessage = 0;
    std::uint32_t m_nLastShakeStart = 0;
    bool m_bShaking = false;
    bool m_bShakeStarted = false;
    int m_nShakes = 0;
};

}  // namespace Plovis
