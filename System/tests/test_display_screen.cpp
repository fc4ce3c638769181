// Screen facts on a display, asked for before any window is shown. The display starts
// when a window is first shown, yet a window is usually centred while still hidden: the
// facts it is placed by must be the real screen's, not the headless default.
#include "display_fixture.h"
#include "sys/screen.h"

namespace {

// The display is left for the window under test to start.
class DisplayScreenTest : public DisplayTest {
protected:
    void SetUp() override {
        corvalo_testing::PrefixTest::SetUp();
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr) << "display tests run on a display (Testing/display/run-with-xvfb)";
    }
};

TEST_F(DisplayScreenTest, HiddenWindowCentredBeforeAnythingIsShownLandsInsideTheScreen) {
    const int screenWidth = DisplayWidth(x_, DefaultScreen(x_));
    const int screenHeight = DisplayHeight(x_, DefaultScreen(x_));
    // A screen smaller than the headless default (1920x1080), so that a wrong answer shows.
    ASSERT_LT(screenWidth, 1920);
    ASSERT_LT(screenHeight, 1080);

    constexpr int kWidth = 500;
    constexpr int kHeight = 300;
    TestWindow window(0, 0, kWidth, kHeight);
    ASSERT_FALSE(sys::IsWindowVisible(window.hwnd()));
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CXSCREEN), screenWidth);
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CYSCREEN), screenHeight);
    sys::RECT work{};
    ASSERT_TRUE(sys::SystemParametersInfoW(sys::SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_GE(work.left, 0);
    EXPECT_GE(work.top, 0);
    EXPECT_LE(work.right, screenWidth);
    EXPECT_LE(work.bottom, screenHeight);
    sys::MONITORINFO info;
    ASSERT_TRUE(sys::GetMonitorInfoW(sys::MonitorFromWindow(window.hwnd(), sys::MONITOR_DEFAULTTOPRIMARY), &info));
    EXPECT_EQ(info.rcMonitor.right - info.rcMonitor.left, screenWidth);
    EXPECT_EQ(info.rcMonitor.bottom - info.rcMonitor.top, screenHeight);

    // Centred on the work area while hidden, then shown: the server has it inside the screen.
    const int left = work.left + (work.right - work.left - kWidth) / 2;
    const int top = work.top + (work.bottom - work.top - kHeight) / 2;
    sys::SetWindowPos(window.hwnd(), nullptr, left, top, 0, 0,
                      sys::SWP_NOSIZE | sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
    sys::ShowWindow(window.hwnd(), sys::SW_SHOWNOACTIVATE);
    ASSERT_TRUE(sys::DisplayActive());
    ASSERT_TRUE(Mapped(window.hwnd(), left, top, kWidth, kHeight));
    EXPECT_LE(left + kWidth, screenWidth);
    EXPECT_LE(top + kHeight, screenHeight);
}

}  // namespace
