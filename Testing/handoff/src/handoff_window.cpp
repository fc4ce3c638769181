/*
 * Creates a window whose procedure first offers each message to an optional extra callback, then
 * to the hand-off dispatcher, and finally to default handling. Creating it registers the hand-off
 * messages and makes it the global hand-off target. Destroying it clears that target only if the
 * target is still this window. Pump and PumpUntil run the calling thread's queue so that messages
 * reach the window.
 */
#include "testing/handoff_window.h"

#include <atomic>

#include "ovlin/Handoff.h"
#include "ovlin/Singleton.h"
#include "testing/wait.h"

namespace corvalo_testing {

HandoffWindow::HandoffWindow(const wchar_t* title, Extra extra) : extra_(std::move(extra)) {
    // The counter gives each window its own class name, so several test windows can exist together
    // or one after another.
    static std::atomic<int> count{0};
    class_ = L"HandoffTestWindow_" + std::to_wstring(++count);
    sys::RegisterWindowClass(class_, [this](sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) -> sys::LRESULT {
        sys::LRESULT result = 0;
        if (extra_ && extra_(m, w, l, &result)) return result;
        if (ovlin::DispatchHandoffMessage(m, w, l, &result)) return result;
        return sys::DefWindowProcW(h, m, w, l);
    });
    hwnd_ = sys::CreateWindowExW(0, class_.c_str(), title, 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ovlin::RegisterHandoffMessages(hwnd_);
    Singleton::_hWnd = hwnd_;
}

HandoffWindow::~HandoffWindow() {
    Destroy();
    // The class is unregistered only after the window is destroyed.
    sys::UnregisterClassW(class_.c_str(), nullptr);
}

void HandoffWindow::Destroy() {
    if (hwnd_ == nullptr) return;
    if (Singleton::_hWnd == hwnd_) Singleton::_hWnd = nullptr;
    sys::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

void HandoffWindow::Pump() {
    sys::MSG msg;
    while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
}

// Drains the queue before each check, so done sees the effects of messages handled so far. It
// returns what WaitUntil returns.
bool HandoffWindow::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            Pump();
            return done();
        },
        timeout);
}

}  // namespace corvalo_testing
