#include "testing/shell_fixture.h"

#include "ovlin/Singleton.h"
#include "taskcenter/TaskCenterController.h"
#include "sys/window.h"

namespace corvalo_testing {
namespace {

// Only ever sent, never posted, because the function lives on the sender's stack and must not
// outlast the SendMessageW call.
constexpr sys::UINT kRunMessage = sys::WM_APP + 1;    // lParam: std::function<void()>*
constexpr sys::UINT kFlushMessage = sys::WM_APP + 2;  // lParam: a heap std::function<void()>*, freed here

// A posted call the window never ran (it went first) is freed with the window's queue.
void FreeCall(sys::UINT, sys::WPARAM, sys::LPARAM lParam) { delete reinterpret_cast<std::function<void()>*>(lParam); }

// The fixture's own messages, before the hand-off dispatch.
bool RunCalls(sys::UINT message, sys::WPARAM, sys::LPARAM lParam, sys::LRESULT* result) {
    // Runs the caller's function in place without taking ownership of it; the true result marks
    // the message as the fixture's own.
    if (message == kRunMessage) {
        (*reinterpret_cast<std::function<void()>*>(lParam))();
        *result = 1;
        return true;
    }
    if (message == kFlushMessage) {
        // This message owns its function, which is deleted right after it runs, so every
        // kFlushMessage must carry a freshly allocated function.
        auto* call = reinterpret_cast<std::function<void()>*>(lParam);
        (*call)();
        delete call;
        *result = 1;
        return true;
    }
    return false;
}

}  // namespace

ShellWindow::ShellWindow() {
    // The constructor blocks until ThreadMain has made the window and set m_started.
    // SetAvailable(true) is called only once the window exists.
    m_thread = std::thread([this] { ThreadMain(); });
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_started; });
    SetAvailable(true);
}

ShellWindow::~ShellWindow() {
    SetAvailable(false);
    // The window is destroyed and the quit message posted from the user-interface thread itself,
    // which then leaves its GetMessageW loop so that the join can return.
    RunOnUi([this] {
        m_window->Destroy();  // from inside its own procedure: its class stays until below
        sys::PostQuitMessage(0);
    });
    m_thread.join();
    // m_window is freed only after the join, once its procedure can no longer run.
    m_window.reset();
    Singleton::_hWnd = nullptr;
}

void ShellWindow::ThreadMain() {
    m_window = std::make_unique<HandoffWindow>(L"wndTaskCenter", &RunCalls);
    m_hwnd = m_window->hwnd();
    // A kFlushMessage still queued when the window goes away is freed by FreeCall rather than run.
    sys::SetWindowPointerMessage(m_hwnd, kFlushMessage, &FreeCall);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_threadId = std::this_thread::get_id();
        m_started = true;
    }
    m_changed.notify_all();
    sys::MSG msg;
    // GetMessageW returns 0 after PostQuitMessage and -1 on error, and either value ends the loop.
    while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        sys::DispatchMessageW(&msg);
    }
}

void ShellWindow::RunOnUi(const std::function<void()>& fn) {
    // Called on the user-interface thread, fn runs at once and no message is sent.
    if (std::this_thread::get_id() == m_threadId) {
        fn();
        return;
    }
    // A copy on this stack frame is enough, because SendMessageW returns only after the window
    // procedure has run it.
    std::function<void()> call = fn;
    sys::SendMessageW(m_hwnd, kRunMessage, 0, reinterpret_cast<sys::LPARAM>(&call));
}

void ShellWindow::Flush() {
    // Posted messages are handled in order: once this one ran, the earlier ones did.
    for (int round = 0; round < 2; ++round) {
        // done is shared so that the flag outlives this frame when the wait times out before the
        // window runs the call.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The window procedure runs and frees it.
        auto* call = new std::function<void()>([done] { *done = true; });
        // When the post fails, nothing will ever run the call, so it is freed here and Flush
        // returns without waiting.
        if (!sys::PostMessageW(m_hwnd, kFlushMessage, 0, reinterpret_cast<sys::LPARAM>(call))) {
            delete call;
            return;
        }
        WaitUntil([&done] { return done->load(); });
    }
}

void ShellWindow::SetCurrentDevice(const CurrentDeviceData& device) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_device = device;
}

CurrentDeviceData ShellWindow::CurrentDevice() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_device;
}

void ShellWindow::ActivateDevice(const CurrentDeviceData& device) {
    SetCurrentDevice(device);
    NotifyDeviceChangeMsg change;
    change.device = device;
    change.PostToUI();
}

void ShellWindow::DisconnectCurrentDevice() {
    std::wstring id;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        id = m_device.deviceId;
        m_device = CurrentDeviceData();
    }
    ReponseCurrentDeviceDisConnectMsg gone;
    gone.deviceId = id;
    gone.PostToUI();
}

void ShellWindow::PostDeviceBaseInfo(const ResponseDeviceBaseInfoMsg& info) {
    ResponseDeviceBaseInfoMsg copy = info;
    copy.PostToUI();
}

bool ShellWindow::Handle(RequestCurrentDeviceMsg* msg) {
    std::lock_guard<std::mutex> hold(m_lock);
    msg->device = m_device;
    return true;
}

std::wstring ShellWindow::GetCurrentDeviceKey() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_device.deviceId;
}

void ShellWindow::TestStartup() {
    std::lock_guard<std::mutex> hold(m_startupLock);
    // Counts the start-up command once. Only the call that finds all three flags set with no
    // earlier run increments, and the lock makes the test and the increment one step. Example:
    // ready, then initialised, then start-up over gives 1 on the third call; repeating any setter
    // leaves it at 1.
    if (m_ready && m_windowInitialised && m_startupOver && m_startupRuns == 0) {
        ++m_startupRuns;
    }
}

void ShellWindow::SetTaskCenterReady() {
    m_ready = true;
    // As the main window does: on its own thread, the task centre reports again the
    // position a device reported while the list was loading.
    auto* call = new std::function<void()>([] {
        if (TaskCenterController* controller = TaskCenterController::PeekInstance()) {
            controller->ReportPositionMissedWhileLoading();
        }
    });
    // The call goes through kFlushMessage so that the window frees it after it runs; a failed post
    // frees it here.
    if (!sys::PostMessageW(m_hwnd, kFlushMessage, 0, reinterpret_cast<sys::LPARAM>(call))) delete call;
    TestStartup();
}

void ShellWindow::SetTaskCenterReleased() { m_released = true; }

void ShellWindow::SetWindowInitialised() {
    m_windowInitialised = true;
    TestStartup();
}

void ShellWindow::SetStartupThreadOver() {
    m_startupOver = true;
    TestStartup();
}

bool ShellWindow::WaitTaskCenterReady(std::chrono::milliseconds timeout) {
    return WaitUntil([this] { return m_ready.load(); }, timeout);
}

}  // namespace corvalo_testing
