/*
 * Runs a hidden window of the device proxy's class on a thread of its own, so tests can stand in
 * for the service and record what the updater sends it. Progress messages (0x555) are kept as
 * wParam and lParam pairs, and quit requests (WM_COPYDATA with wParam 999) as their text. The
 * window procedure and the readers share the lists under one mutex.
 */
#include "update_test_support.h"

#include "sys/window.h"

namespace update_test {

// ---- ProxyWindow ----

ProxyWindow::ProxyWindow() {
    // The wait ensures threadId_ is set before any destructor posts to it.
    thread_ = std::thread([this] { Loop(); });
    std::unique_lock<std::mutex> lock(mutex_);
    readyCv_.wait(lock, [this] { return ready_; });
}

ProxyWindow::~ProxyWindow() {
    // WM_QUIT makes GetMessageW return 0, ending Loop. join then waits until the window is
    // destroyed and its class unregistered.
    sys::PostThreadMessageW(threadId_, sys::WM_QUIT, 0, 0);
    thread_.join();
}

void ProxyWindow::Loop() {
    const wchar_t* kClass = L"Brevane_DeviceProxy_MainWindow_123456789";
    sys::RegisterWindowClass(
        kClass, [this](sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) -> sys::LRESULT {
            std::lock_guard<std::mutex> lock(mutex_);
            if (message == 0x555) {
                progress_.emplace_back(static_cast<unsigned>(wParam), static_cast<long>(lParam));
                return 0;
            }
            if (message == sys::WM_COPYDATA && wParam == 999) {
                const auto* copy = reinterpret_cast<const sys::COPYDATASTRUCT*>(lParam);
                // Keeps exactly cbData bytes, so any zero the sender counts stays in the string.
                quit_.emplace_back(static_cast<const char*>(copy->lpData), copy->cbData);
                return 1;
            }
            return sys::DefWindowProcW(hwnd, message, wParam, lParam);
        });
    sys::HWND hwnd = sys::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Both reach the service from update.exe and setup.exe, which are other processes.
    sys::SetWindowPlainMessage(hwnd, sys::WM_COPYDATA);
    sys::SetWindowPlainMessage(hwnd, 0x555);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set on the loop thread itself, under the lock together with ready_.
        threadId_ = sys::GetCurrentThreadId();
        ready_ = true;
    }
    readyCv_.notify_all();
    sys::MSG msg;
    while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
    sys::DestroyWindow(hwnd);
    sys::UnregisterClassW(kClass, nullptr);
}

std::vector<std::pair<unsigned, long>> ProxyWindow::Progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller reads it without holding the lock.
    return progress_;
}

std::vector<std::string> ProxyWindow::QuitRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_;
}

}  // namespace update_test
