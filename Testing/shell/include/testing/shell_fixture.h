// What the main program's shell provides to the task centre, for tests of the task
// centre without the shell: a window object on a real window that owns its own
// user-interface thread (every hand-off to the user interface lands there), the
// current-device record with its query and key, the start-up flags, and the device
// notices the window sends.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "messages/Messages.h"
#include "taskcenter/ITaskCenterWindow.h"
#include "testing/handoff_window.h"
#include "testing/wait.h"

namespace corvalo_testing {

class ShellWindow : public ITaskCenterWindow, public BaseGetData<RequestCurrentDeviceMsg> {
public:
    // Starts the user-interface thread, creates the main window "wndTaskCenter" on it and
    // makes it the target of every hand-off (Singleton::_hWnd).
    ShellWindow();
    // Destroys the window (releasing senders blocked on it) and ends the thread.
    ~ShellWindow() override;

    sys::HWND Window() const { return m_hwnd; }
    std::thread::id UiThreadId() const { return m_threadId; }

    // Runs fn on the user-interface thread and returns once it ran.
    void RunOnUi(const std::function<void()>& fn);
    // Returns once everything posted to the window before this call has been handled.
    void Flush();

    // --- Current device ---
    void SetCurrentDevice(const CurrentDeviceData& device);
    CurrentDeviceData CurrentDevice();
    // The current device becomes `device` and the window posts NotifyDeviceChangeMsg.
    void ActivateDevice(const CurrentDeviceData& device);
    // The current device disconnects: the record is cleared and the window posts
    // ReponseCurrentDeviceDisConnectMsg with its id.
    void DisconnectCurrentDevice();
    // The device library's base information of a device, posted to the window.
    void PostDeviceBaseInfo(const ResponseDeviceBaseInfoMsg& info);

    using BaseGetData<RequestCurrentDeviceMsg>::Handle;
    bool Handle(RequestCurrentDeviceMsg* msg) override;

    // --- ITaskCenterWindow ---
    std::wstring GetCurrentDeviceKey() override;
    void SetTaskCenterReady() override;
    void SetTaskCenterReleased() override;

    // --- Start-up flags: the start-up command runs once, after the last of three ---
    void SetWindowInitialised();
    void SetStartupThreadOver();
    bool TaskCenterReady() const { return m_ready; }
    bool TaskCenterReleased() const { return m_released; }
    int StartupCommandRuns() const { return m_startupRuns; }
    // Waits for the ready flag.
    bool WaitTaskCenterReady(std::chrono::milliseconds timeout = std::chrono::seconds(120));

private:
    void ThreadMain();
    void TestStartup();

    std::thread m_thread;
    std::thread::id m_threadId;
    std::unique_ptr<HandoffWindow> m_window;  // made and destroyed on m_thread, freed after it
    sys::HWND m_hwnd = nullptr;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    CurrentDeviceData m_device;  // guarded by m_lock
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_windowInitialised{false};
    std::atomic<bool> m_startupOver{false};
    std::atomic<int> m_startupRuns{0};
    std::mutex m_startupLock;
};

}  // namespace corvalo_testing
