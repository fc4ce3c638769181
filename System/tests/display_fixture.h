// What the display tests share: a recording window of the test thread, a loop that runs
// until a condition holds, and a fixture with its own X connection (for XTest input,
// XGetImage and the server's view of the windows). Included by the display test files
// only; everything here is file-local to each of them.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sys/display.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"
#include "testing/x_input.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::UINT;
using sys::WPARAM;

std::wstring UniqueClass() {
    static std::atomic<int> n{0};
    return L"DisplayTest_" + std::to_wstring(++n);
}

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Not every test that includes the fixture reads both halves.
[[maybe_unused]] short Lo(LPARAM l) { return static_cast<short>(l & 0xFFFF); }
[[maybe_unused]] short Hi(LPARAM l) { return static_cast<short>((l >> 16) & 0xFFFF); }

// A window of the test thread that records what its procedure receives.
class TestWindow {
public:
    explicit TestWindow(int x, int y, int w, int h, sys::DWORD exStyle = 0, HWND owner = nullptr, UINT classStyle = 0,
                        sys::DWORD style = sys::WS_POPUP) {
        cls_ = UniqueClass();
        sys::WNDCLASSEXW wc{};
        wc.style = classStyle;
        wc.lpfnWndProc = &TestWindow::Proc;
        wc.lpszClassName = cls_.c_str();
        EXPECT_NE(sys::RegisterClassExW(&wc), 0);
        hwnd_ = sys::CreateWindowExW(exStyle, cls_.c_str(), L"test", style, x, y, w, h, owner, nullptr, nullptr, this);
    }
    ~TestWindow() {
        if (sys::IsWindow(hwnd_)) sys::DestroyWindow(hwnd_);
        sys::UnregisterClassW(cls_.c_str(), nullptr);
    }
    HWND hwnd() const { return hwnd_; }
    std::vector<Seen> seen;
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*)> handler;

    bool Got(UINT message) const {
        for (const auto& s : seen) {
            if (s.message == message) return true;
        }
        return false;
    }
    const Seen* Find(UINT message) const {
        for (const auto& s : seen) {
            if (s.message == message) return &s;
        }
        return nullptr;
    }

private:
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == sys::WM_NCCREATE) {
            auto* cs = reinterpret_cast<sys::CREATESTRUCTW*>(l);
            sys::SetWindowLongPtrW(h, sys::GWLP_USERDATA, reinterpret_cast<sys::LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<TestWindow*>(sys::GetWindowLongPtrW(h, sys::GWLP_USERDATA));
        if (self) {
            self->seen.push_back(Seen{m, w, l});
            if (self->handler) {
                bool handled = false;
                LRESULT r = self->handler(h, m, w, l, &handled);
                if (handled) return r;
            }
        }
        return sys::DefWindowProcW(h, m, w, l);
    }
    std::wstring cls_;
    HWND hwnd_ = nullptr;
};

// Runs the window loop until `done` holds; false after the deadline (the display is
// asynchronous: each check waits on the event itself, the deadline only stops a hang).
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    sys::UINT_PTR timer = sys::SetTimer(nullptr, 0, 10, nullptr);
    bool ok = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            ok = true;
            break;
        }
        sys::MSG msg;
        if (sys::GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
        sys::TranslateMessage(&msg);
        sys::DispatchMessageW(&msg);
    }
    sys::KillTimer(nullptr, timer);
    return ok || done();
}

// A prefix of the test's own (windows are reachable from other processes through it), the
// calling thread as the display thread, and a connection of the test's own to the server.
class DisplayTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        corvalo_testing::PrefixTest::SetUp();
        ASSERT_TRUE(sys::StartDisplay()) << "display tests run on a display (Testing/display/run-with-xvfb)";
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        corvalo_testing::PrefixTest::TearDown();
    }

    // Where X has the window: root coordinates and size.
    bool XGeometry(HWND h, int* x, int* y, int* w, int* hgt) {
        Window xid = sys::GetNativeXid(h);
        if (!xid) return false;
        XWindowAttributes a;
        if (!XGetWindowAttributes(x_, xid, &a)) return false;
        Window child;
        XTranslateCoordinates(x_, xid, DefaultRootWindow(x_), 0, 0, x, y, &child);
        *w = a.width;
        *hgt = a.height;
        return a.map_state == IsViewable;
    }

    unsigned long RootPixel(int x, int y) {
        XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return p & 0xFFFFFF;
    }

    void MoveMouse(int x, int y) { corvalo_testing::FakeMotion(x_, x, y); }
    void Button(unsigned button, bool down) { corvalo_testing::FakeButton(x_, button, down); }
    void Click(int x, int y) { corvalo_testing::FakeClick(x_, x, y); }
    void Key(KeySym sym, bool down) { corvalo_testing::FakeKey(x_, sym, down); }

    bool Mapped(HWND h, int ex, int ey, int ew, int eh) {
        return PumpUntil([&] {
            int x, y, w, hh;
            return XGeometry(h, &x, &y, &w, &hh) && x == ex && y == ey && w == ew && hh == eh;
        });
    }

    Display* x_ = nullptr;
};

}  // namespace
