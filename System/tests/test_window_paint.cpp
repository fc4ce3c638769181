// Without a display: the window cases of one thread (the message order with paint and
// input, painting and its PNG render, injected input, drops, timers, show states; shared
// with the display tests), screen facts and accelerators.
#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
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

// Each table row runs with a fresh Env.
TEST_P(HeadlessWindow, Case) {
    window_cases::Env env;
    GetParam().run(env);
}

// CaseName gives each instantiation of the table a readable name.
INSTANTIATE_TEST_SUITE_P(Table, HeadlessWindow, ::testing::ValuesIn(window_cases::kCases), window_cases::CaseName);

TEST(HeadlessScreen, FactsFromTheSetting) {
    ::setenv("CORVALO_SCREEN", "1280x800", 1);
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CXSCREEN), 1280);
    EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CYSCREEN), 800);
    sys::RECT work;
    ASSERT_TRUE(sys::SystemParametersInfoW(sys::SPI_GETWORKAREA, 0, &work, 0));
    // The work area ends 40 pixels above the screen's bottom: a height of 800 gives 760.
    EXPECT_EQ(work.bottom, 760);
    sys::MONITORINFO info;
    ASSERT_TRUE(
        sys::GetMonitorInfoW(sys::MonitorFromPoint(sys::POINT{-5000, 0}, sys::MONITOR_DEFAULTTONEAREST), &info));
    EXPECT_EQ(info.rcMonitor.right, 1280);
    EXPECT_EQ(sys::MonitorFromPoint(sys::POINT{-5000, 0}, sys::MONITOR_DEFAULTTONULL), nullptr);
    ::setenv("CORVALO_SCREEN", "garbage", 1);
    // An unreadable setting falls back to a width of 1920; with the variable removed the height
    // falls back to 1080.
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
    // Static so the capture-free procedure can reach the vector; set before any message can
    // arrive.
    static std::vector<WPARAM>* out;
    out = &commands;
    ASSERT_NE(sys::RegisterWindowClass(L"AccelTarget",
                                       [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                           if (m == sys::WM_COMMAND) out->push_back(w);
                                           return sys::DefWindowProcW(h, m, w, l);
                                       }),
              0);
    HWND h = sys::CreateWindowExW(0, L"AccelTarget", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Bit 29 of lParam is the Win32 context bit marking Alt as held, which the FALT entry needs.
    sys::MSG altQuestion{h, sys::WM_SYSCHAR, L'?', 1L << 29, 0, {}};
    EXPECT_TRUE(sys::TranslateAcceleratorW(h, table, &altQuestion));
    sys::MSG plainS{h, sys::WM_KEYDOWN, 'S', 0, 0, {}};
    // The FCONTROL entry needs Ctrl down, so plain S matches nothing and no command is sent.
    EXPECT_FALSE(sys::TranslateAcceleratorW(h, table, &plainS)) << "Ctrl is not down";
    ASSERT_EQ(commands.size(), 1u);
    // The low word is the matched entry's command 110; the high word 1 marks the command as coming
    // from an accelerator, as in Win32.
    EXPECT_EQ(commands[0], (1u << 16) | 110u);
    sys::DestroyAcceleratorTable(table);
    sys::DestroyWindow(h);
}

// Changes streaming in from another thread (each invalidating the window) are painted
// at most once a frame; UpdateWindow still paints at once, and a loop that runs until
// nothing is left waits for the paint held back to the next frame.
TEST(HeadlessPaint, AStreamOfChangesIsPaintedOncePerFrame) {
    // Static so the capture-free procedure can count changes.
    static std::atomic<int> changes{0};
    ASSERT_NE(sys::RegisterWindowClass(L"FramePaint",
                                       [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                           if (m == sys::WM_USER) {
                                               ++changes;
                                               // Invalidates without erasing; the paint itself
                                               // comes later, at most once a frame.
                                               sys::InvalidateRect(h, nullptr, sys::FALSE);
                                               return 0;
                                           }
                                           if (m == sys::WM_PAINT) {
                                               sys::PAINTSTRUCT ps;
                                               sys::BeginPaint(h, &ps);
                                               sys::EndPaint(h, &ps);
                                               return 0;
                                           }
                                           return sys::DefWindowProcW(h, m, w, l);
                                       }),
              0);
    HWND h =
        sys::CreateWindowExW(0, L"FramePaint", L"", sys::WS_POPUP, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
    sys::ShowWindow(h, sys::SW_SHOW);
    auto drain = [] {
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
    };
    drain();
    // While a paint is held back for the next frame, WaitMessage sleeps until something arrives
    // and the drain dispatches it; the loop ends when nothing is held.
    while (sys::IsPaintHeldBack()) {
        sys::WaitMessage();
        drain();
    }
    drain();
    sys::RECT r;
    // The initial show has been painted, so no update region is left.
    EXPECT_FALSE(sys::GetUpdateRect(h, &r, sys::FALSE));

    // UpdateWindow paints at once, also right after a paint.
    const long before = sys::PaintCount(h);
    sys::InvalidateRect(h, nullptr, sys::FALSE);
    // UpdateWindow paints synchronously even right after a paint, so the count grows by exactly
    // one.
    sys::UpdateWindow(h);
    EXPECT_EQ(sys::PaintCount(h), before + 1);

    constexpr int kChanges = 400;
    const long first = sys::PaintCount(h);
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([h] {
        // Each send runs on the window's thread inside GetMessageW and invalidates; WM_APP is
        // posted only after the last send returned.
        for (int i = 0; i < kChanges; ++i) sys::SendMessageW(h, sys::WM_USER, 0, 0);
        sys::PostMessageW(h, sys::WM_APP, 0, 0);
    });
    sys::MSG msg;
    while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Breaks before dispatching WM_APP; by then all 400 changes have run.
        if (msg.message == sys::WM_APP) break;
        sys::DispatchMessageW(&msg);
    }
    sender.join();
    // The last change is painted too, once its frame comes.
    while (sys::IsPaintHeldBack()) {
        sys::WaitMessage();
        drain();
    }
    drain();
    // Elapsed milliseconds over 16 gives the frame count; e.g. 200 ms gives 12 frames, so at most
    // 14 paints pass.
    const auto frames =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) /
        std::chrono::milliseconds(16);
    EXPECT_EQ(changes.load(), kChanges);
    EXPECT_FALSE(sys::GetUpdateRect(h, &r, sys::FALSE)) << "every change painted";
    const long paints = sys::PaintCount(h) - first;
    EXPECT_GE(paints, 1);
    // The extra two cover the partial frames at both ends of the run.
    EXPECT_LE(paints, frames + 2) << "at most one paint a frame";
    sys::DestroyWindow(h);
}

// A picture prepared ahead of the first paint is the one painted into when the window
// still has that size; after a resize, or when the window goes first, it is not.
TEST(HeadlessPaint, APreparedPictureServesTheFirstPaintOfItsSize) {
    ASSERT_NE(sys::RegisterWindowClass(L"PreparedPaint",
                                       [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                           if (m == sys::WM_PAINT) {
                                               sys::PAINTSTRUCT ps;
                                               sys::HDC dc = sys::BeginPaint(h, &ps);
                                               cairo_t* cr = sys::GetCairo(dc);
                                               cairo_set_source_rgb(cr, 0, 0, 1);
                                               cairo_rectangle(cr, 0, 0, 10, 10);
                                               cairo_fill(cr);
                                               sys::EndPaint(h, &ps);
                                               return 0;
                                           }
                                           return sys::DefWindowProcW(h, m, w, l);
                                       }),
              0);
    struct Row {
        const char* what;
        int resizeTo;  // 0: kept
        bool destroyFirst;
    };
    // Three rows: size kept, resized to 90 by 30 before the first paint, and destroyed while the
    // picture is still in making.
    for (const Row& row : {Row{"size kept", 0, false}, Row{"resized after", 90, false}, Row{"destroyed", 0, true}}) {
        SCOPED_TRACE(row.what);
        HWND h = sys::CreateWindowExW(0, L"PreparedPaint", L"", sys::WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr,
                                      nullptr);
        ASSERT_NE(h, nullptr);
        // Starts making a picture for the window's current 64 by 48 size.
        EXPECT_TRUE(sys::PrepareWindowPicture(h));
        EXPECT_FALSE(sys::PrepareWindowPicture(h)) << "one is being made already";
        if (row.destroyFirst) {
            sys::DestroyWindow(h);  // the picture in making is let go (the leak check sees it)
            continue;
        }
        if (row.resizeTo != 0) {
            // Changes the size before the first paint, so the prepared 64 by 48 picture no longer
            // fits.
            sys::SetWindowPos(h, nullptr, 0, 0, row.resizeTo, 30, sys::SWP_NOMOVE | sys::SWP_NOZORDER);
        }
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        // The rendered size follows the window's current size; the procedure's 10 by 10 fill
        // covers pixel 0 and leaves the last pixel 0.
        ASSERT_TRUE(sys::RenderWindowPixels(h, &pixels, &width, &height));
        EXPECT_EQ(width, row.resizeTo != 0 ? row.resizeTo : 64);
        EXPECT_EQ(height, row.resizeTo != 0 ? 30 : 48);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height);
        EXPECT_EQ(pixels[0], 0xFF0000FFu) << "painted";
        EXPECT_EQ(pixels[static_cast<std::size_t>(width) * height - 1], 0u) << "the rest transparent";
        // After the render the window has its picture, so preparing another is refused.
        EXPECT_FALSE(sys::PrepareWindowPicture(h)) << "the window has its picture";
        sys::DestroyWindow(h);
    }
    // A null window is refused.
    EXPECT_FALSE(sys::PrepareWindowPicture(nullptr));
}

}  // namespace
