// A window on the thread that creates it whose procedure hands the hand-off messages to
// the message centre, as the main window does. While it lives it is the target of every
// hand-off (Singleton::_hWnd).
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "sys/window.h"

namespace corvalo_testing {

class HandoffWindow {
public:
    // Runs before the hand-off dispatch; true when it handled the message (result set).
    using Extra = std::function<bool(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam, sys::LRESULT* result)>;

    explicit HandoffWindow(const wchar_t* title = L"ui", Extra extra = {});
    virtual ~HandoffWindow();
    HandoffWindow(const HandoffWindow&) = delete;
    HandoffWindow& operator=(const HandoffWindow&) = delete;

    sys::HWND hwnd() const { return hwnd_; }
    // Destroys the window now (the destructor does too): copies still queued for it are
    // freed with its queue, and senders blocked on it are released.
    void Destroy();

    // Runs everything queued for the calling thread now.
    static void Pump();
    // Runs the calling thread's messages until done() holds; false after the time-out.
    static bool PumpUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(120));

private:
    std::wstring class_;
    sys::HWND hwnd_ = nullptr;
    Extra extra_;
};

}  // namespace corvalo_testing
