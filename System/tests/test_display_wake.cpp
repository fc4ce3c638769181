// The display thread blocked in GetMessageW inside GLib's loop: a post from another
// process wakes it, and when the display goes away (the X server is killed) the program
// drops its native windows, says why, and goes on headless without spinning.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display_fixture.h"
#include "run_child.h"
#include "sys/debug.h"
#include "wait_watch.h"

namespace {

class DisplayWake : public DisplayTest {};

// Ends a GetMessageW loop with WM_QUIT if what it waits for never comes; the wait itself
// is on the event.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : thread_(sys::GetCurrentThreadId()) {
        worker_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; }))
                sys::PostThreadMessageW(thread_, sys::WM_QUIT, 99, 0);
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }

private:
    sys::DWORD thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread worker_;
};

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

TEST_F(DisplayWake, PostFromAnotherProcessWakesTheBlockedDisplayThread) {
    TestWindow w(10, 10, 60, 60);
    sys::SetWindowPlainMessage(w.hwnd(), sys::WM_USER + 5);  // the helper posts it from another process
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 10, 10, 60, 60));
    // Take what the display still has, so GetMessageW below blocks in GLib's poll.
    sys::MSG msg;
    while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
    std::string cls = Narrow(sys::GetClassName(w.hwnd()));
    systest::ChildResult posted;
    std::thread other([&] {
        posted = systest::RunChild(corvalo_testing::HelperPath("helper_win_peer").string(),
                                   {"post", cls, "0x405", "11", "-3"});
    });
    {
        Watchdog dog(std::chrono::seconds(120));
        while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            sys::DispatchMessageW(&msg);
            if (w.Got(sys::WM_USER + 5)) break;
        }
    }
    other.join();
    EXPECT_EQ(posted.out, "posted 1 0\n");
    const Seen* seen = w.Find(sys::WM_USER + 5);
    ASSERT_NE(seen, nullptr) << "the loop ended with message " << msg.message;
    EXPECT_EQ(seen->wParam, 11u);
    EXPECT_EQ(seen->lParam, -3);
}

// Ends the display of this process: run it on a server of its own (as ctest does).
TEST_F(DisplayWake, DisplayLossDropsNativeWindowsAndGoesOnHeadlessWithoutSpinning) {
    const char* pid = std::getenv("CORVALO_XVFB_PID");
    if (!pid) GTEST_SKIP() << "needs the server's process id (Testing/display/run-with-xvfb)";
    std::vector<std::wstring> lines;
    std::mutex linesMutex;
    sys::SetDebugOutputSink([&](const std::wstring& line) {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    });
    TestWindow w(20, 20, 80, 60);
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 20, 20, 80, 60));
    XCloseDisplay(x_);  // the test's own connection would die with the server too
    x_ = nullptr;

    ASSERT_EQ(::kill(std::atoi(pid), SIGKILL), 0);
    EXPECT_TRUE(PumpUntil([] { return !sys::DisplayActive(); }, 120000ms)) << "the loss is noticed";
    EXPECT_EQ(sys::GetNativeXid(w.hwnd()), 0u);
    EXPECT_EQ(sys::GetNativeWindow(w.hwnd()), nullptr);
    EXPECT_TRUE(sys::IsWindow(w.hwnd()));
    EXPECT_TRUE(sys::IsWindowVisible(w.hwnd())) << "the record lives on";
    {
        std::lock_guard lock(linesMutex);
        bool said = false;
        for (const auto& l : lines)
            said |= l.find(L"display") != std::wstring::npos && l.find(L"lost") != std::wstring::npos;
        EXPECT_TRUE(said) << "a log line says why the windows went";
    }
    sys::SetDebugOutputSink(nullptr);

    // Headless from now on: window calls work, and a blocked GetMessageW waits without
    // using the processor until another thread posts.
    EXPECT_TRUE(sys::SetWindowPos(w.hwnd(), nullptr, 5, 6, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER));
    sys::RECT r;
    sys::GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.left, 5);
    sys::MSG msg;
    bool got = false;
    double used = -1;
    {
        Watchdog dog(std::chrono::seconds(120));
        WaitWatch watch(w.hwnd(), sys::WM_APP + 9, 300ms);
        while (!got && sys::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            got = msg.message == sys::WM_APP + 9;
            sys::DispatchMessageW(&msg);
        }
        used = watch.UsedMs();
    }
    EXPECT_TRUE(got);
    EXPECT_GE(used, 0);
    EXPECT_LT(used, 60.0) << "ms of CPU used in 300 ms of waiting";
    EXPECT_TRUE(sys::DestroyWindow(w.hwnd()));
}

}  // namespace
