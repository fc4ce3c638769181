// Without a display: the window cases of one thread (the message order with paint and
// input, painting and its PNG render, injected input, drops, timers, show states; shared
// with the display tests), screen facts and accelerators.
#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "sys/drop.h"
#include "sys/input.h"
#include "sys/paint.h"
#include "sys/screen.h"
#include "sys/window.h"
#include "window_cases.h"

namespace {

using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::UINT;
using sys::WPARAM;

using window_cases::Case;

// The window cases of one thread, without a display (the display tests run the same table
// on Xvfb).
class HeadlessWindow : public ::testing::TestWithParam<Case> {};

TEST_P(HeadlessWindow, Case) {
    window_cases::Env env;
    GetParam().run(env);
}

INSTANTIATE_TEST_SUITE_P(Table, HeadlessWindow, ::testing::ValuesIn(window_cases::kCases), window_cases::CaseName);

TEST(HeadlessScreen, FactsFromTheSetting) {
    ::setenv("CORVALO_SCREEN", "1280x800", 1);
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CXSCREEN), 1280);
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CYSCREEN), 800);
    sys::RECT work;
    ASSERT_TRUE(sys::SystemParametersInfoW(sys::SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 760);
    sys::MONITORINFO info;
    ASSERT_TRUE(
        sys::GetMonitorInfoW(sys::MonitorFromPoint(sys::POINT{-5000, 0}, sys::MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_EQ(info.rcMonitor.right, 1280);
    EXPECT_EQ(sys::MonitorFromPoint(sys::POINT{-5000, 0}, sys::MONITOR_DEFAULTTONULL), nullptr);
    ::setenv("CORVALO_SCREEN", "garbage", 1);
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CXSCREEN), 1920);
    ::unsetenv("CORVALO_SCREEN");
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CYSCREEN), 1080);
}

TEST(HeadlessInput, UnknownCursorFallsBackToTheArrowAndAcceleratorsSendCommands) {
    EXPECT_EQ(sys::CursorId(sys::LoadCursorW(nullptr, reinterpret_cast<const wchar_t*>(12345))), 32512);
    EXPECT_EQ(sys::CursorId(sys::LoadCursorW(nullptr, sys::IDC_HAND)), 32649);
    sys::ACCEL entries[] = {{sys::FALT, L'?', 110}, {sys::FVIRTKEY | sys::FCONTROL, 'S', 111}};
    sys::HACCEL table = sys::CreateAcceleratorTableW(entries, 2);
    std::vector<WPARAM> commands;
    static std::vector<WPARAM>* out;
    out = &commands;
    ASSERT_NE(sys::RegisterWindowClass(L"AccelTarget",
                                       [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                           if (m == sys::WM_COMMAND) out->push_back(w);
                                           return sys::DefWindowProcW(h, m, w, l);
                                       }),
              0);
    HWND h = sys::CreateWindowExW(0, L"AccelTarget", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    sys::MSG altQuestion{h, sys::WM_SYSCHAR, L'?', 1L << 29, 0, {}};
    EXPECT_TRUE(sys::TranslateAcceleratorW(h, table, &altQuestion));
    sys::MSG plainS{h, sys::WM_KEYDOWN, 'S', 0, 0, {}};
    EXPECT_FALSE(sys::TranslateAcceleratorW(h, table, &plainS)) << "Ctrl is not down";
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (1u << 16) | 110u);
    sys::DestroyAcceleratorTable(table);
    sys::DestroyWindow(h);
}

}  // namespace
