// Without a display: the message order with paint and input, painting into the window's
// picture and its PNG render, injected input (clicks, double clicks, keys and characters,
// disabled windows, HTCAPTION moves), drops, screen facts and accelerators.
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

namespace {

using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::UINT;
using sys::WPARAM;

struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

std::vector<Seen>* g_seen = nullptr;
LRESULT (*g_handler)(HWND, UINT, WPARAM, LPARAM, bool*) = nullptr;

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_seen) g_seen->push_back(Seen{m, w, l});
  if (g_handler) {
    bool handled = false;
    LRESULT r = g_handler(h, m, w, l, &handled);
    if (handled) return r;
  }
  return sys::DefWindowProcW(h, m, w, l);
}

class HeadlessWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen;
    g_handler = nullptr;
    static std::atomic<int> n{0};
    cls = L"Headless_" + std::to_wstring(++n);
    sys::WNDCLASSEXW wc{};
    wc.style = sys::CS_DBLCLKS;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = cls.c_str();
    ASSERT_NE(sys::RegisterClassExW(&wc), 0);
  }
  void TearDown() override {
    for (HWND h : made) {
      if (sys::IsWindow(h)) sys::DestroyWindow(h);
    }
    sys::UnregisterClassW(cls.c_str(), nullptr);
    g_seen = nullptr;
    g_handler = nullptr;
  }
  HWND Make(int x, int y, int w, int h, HWND owner = nullptr, sys::DWORD exStyle = 0) {
    HWND hwnd = sys::CreateWindowExW(exStyle, cls.c_str(), L"", sys::WS_POPUP, x, y, w, h, owner, nullptr, nullptr,
                                     nullptr);
    made.push_back(hwnd);
    return hwnd;
  }
  // Takes what is queued now, in order, dispatching it.
  std::vector<UINT> Drain() {
    std::vector<UINT> got;
    sys::MSG msg;
    while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
      got.push_back(msg.message);
      sys::TranslateMessage(&msg);
      sys::DispatchMessageW(&msg);
    }
    return got;
  }
  std::vector<UINT> Only(const std::vector<UINT>& all, std::initializer_list<UINT> wanted) {
    std::vector<UINT> out;
    for (UINT m : all) {
      for (UINT w : wanted) {
        if (m == w) out.push_back(m);
      }
    }
    return out;
  }
  std::wstring cls;
  std::vector<HWND> made;
  std::vector<Seen> seen;
};

TEST_F(HeadlessWindow, PaintComesAfterPostedAndInputAndBeforeTimers) {
  HWND h = Make(0, 0, 50, 50);
  sys::ShowWindow(h, sys::SW_SHOW);
  Drain();
  sys::SetTimer(h, 7, 10, nullptr);
  sys::MSG msg;
  // Wait for the timer to be due without deciding anything on the clock: GetMessage
  // returns it when it is.
  ASSERT_GT(sys::GetMessageW(&msg, h, sys::WM_TIMER, sys::WM_TIMER), 0);
  sys::InvalidateRect(h, nullptr, sys::TRUE);
  sys::InjectMouse(sys::MouseAction::Move, 10, 10);
  sys::PostMessageW(h, sys::WM_APP, 0, 0);
  sys::SetTimer(h, 7, 10, nullptr);
  ASSERT_GT(sys::GetMessageW(&msg, h, sys::WM_TIMER, sys::WM_TIMER), 0);  // due again
  auto order = Only(Drain(), {sys::WM_APP, sys::WM_MOUSEMOVE, sys::WM_PAINT, sys::WM_TIMER});
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], sys::WM_APP);
  EXPECT_EQ(order[1], sys::WM_MOUSEMOVE);
  EXPECT_EQ(order[2], sys::WM_PAINT);
  sys::KillTimer(h, 7);
}

TEST_F(HeadlessWindow, PaintDrawsIntoThePictureAndThePngRender) {
  HWND h = Make(0, 0, 40, 30);
  g_handler = [](HWND hwnd, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    if (m != sys::WM_PAINT) return 0;
    sys::PAINTSTRUCT ps;
    cairo_t* cr = sys::GetCairo(sys::BeginPaint(hwnd, &ps));
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 10, 10, 5, 5);
    cairo_fill(cr);
    sys::EndPaint(hwnd, &ps);
    *handled = true;
    return 0;
  };
  std::vector<std::uint32_t> px;
  int w = 0, hh = 0;
  ASSERT_TRUE(sys::RenderWindowPixels(h, &px, &w, &hh));
  ASSERT_EQ(w, 40);
  ASSERT_EQ(hh, 30);
  EXPECT_EQ(px[12 * 40 + 12], 0xFFFF0000u);
  EXPECT_EQ(px[0], 0xFF0000FFu);
  auto file = std::filesystem::temp_directory_path() / ("corvalo_render_" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(sys::RenderWindowToPng(h, file));
  cairo_surface_t* back = cairo_image_surface_create_from_png(file.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(back), 40);
  cairo_surface_destroy(back);
  std::filesystem::remove(file);
  sys::RECT r;
  EXPECT_FALSE(sys::GetUpdateRect(h, &r, sys::FALSE)) << "painting validated the window";
  sys::RECT part{5, 5, 10, 10};
  sys::InvalidateRect(h, &part, sys::FALSE);
  ASSERT_TRUE(sys::GetUpdateRect(h, &r, sys::FALSE));
  EXPECT_EQ(r.left, 5);
  sys::ValidateRect(h, nullptr);
  EXPECT_FALSE(sys::GetUpdateRect(h, &r, sys::FALSE));
}

TEST_F(HeadlessWindow, ClicksDoubleClicksAndKeys) {
  HWND h = Make(100, 100, 50, 50);
  sys::ShowWindow(h, sys::SW_SHOW);
  Drain();
  sys::InjectMouse(sys::MouseAction::LeftDown, 110, 120);
  sys::InjectMouse(sys::MouseAction::LeftUp, 110, 120);
  sys::InjectMouse(sys::MouseAction::LeftDown, 110, 120);
  sys::InjectMouse(sys::MouseAction::LeftUp, 110, 120);
  sys::MSG msg;
  ASSERT_TRUE(sys::PeekMessageW(&msg, h, sys::WM_LBUTTONDOWN, sys::WM_LBUTTONDOWN, sys::PM_NOREMOVE));
  EXPECT_EQ(msg.lParam & 0xFFFF, 10);
  EXPECT_EQ((msg.lParam >> 16) & 0xFFFF, 20);
  EXPECT_EQ(msg.pt.x, 110);
  EXPECT_NE(msg.wParam & sys::MK_LBUTTON, 0u);
  auto clicks = Only(Drain(), {sys::WM_LBUTTONDOWN, sys::WM_LBUTTONUP, sys::WM_LBUTTONDBLCLK});
  EXPECT_EQ(clicks, (std::vector<UINT>{sys::WM_LBUTTONDOWN, sys::WM_LBUTTONUP, sys::WM_LBUTTONDBLCLK, sys::WM_LBUTTONUP}));
  sys::SetActiveWindow(h);
  sys::InjectKey(sys::VK_ESCAPE, true);
  sys::InjectKey(sys::VK_ESCAPE, false);
  sys::InjectKey('A', true);
  auto keys = Only(Drain(), {sys::WM_KEYDOWN, sys::WM_KEYUP, sys::WM_CHAR});
  EXPECT_EQ(keys, (std::vector<UINT>{sys::WM_KEYDOWN, sys::WM_CHAR, sys::WM_KEYUP, sys::WM_KEYDOWN, sys::WM_CHAR}));
  bool sawLetter = false;
  for (const auto& s : seen) sawLetter |= s.message == sys::WM_CHAR && s.wParam == L'a';
  EXPECT_TRUE(sawLetter);
  EXPECT_TRUE(sys::GetKeyState('A') & 0x8000);
  sys::InjectKey('A', false);
  Drain();
  EXPECT_FALSE(sys::GetKeyState('A') & 0x8000);
}

TEST_F(HeadlessWindow, PressOnDisabledOwnerTellsItsDialog) {
  HWND owner = Make(0, 0, 200, 200);
  HWND dialog = Make(300, 300, 50, 50, owner);
  sys::ShowWindow(owner, sys::SW_SHOW);
  sys::ShowWindow(dialog, sys::SW_SHOW);
  sys::EnableWindow(owner, sys::FALSE);
  Drain();
  seen.clear();
  sys::InjectMouse(sys::MouseAction::LeftDown, 10, 10);
  sys::InjectMouse(sys::MouseAction::LeftUp, 10, 10);
  sys::MSG msg;
  ASSERT_TRUE(sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE));
  EXPECT_EQ(msg.hwnd, dialog);
  EXPECT_EQ(msg.message, 0x118u);
  EXPECT_FALSE(sys::PeekMessageW(&msg, owner, 0, 0, sys::PM_REMOVE)) << "the disabled window takes no input";
}

TEST_F(HeadlessWindow, CaptionDragMovesTheWindowBetweenEnterAndExitSizeMove) {
  HWND h = Make(100, 100, 80, 60);
  g_handler = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
    *handled = m == sys::WM_NCHITTEST;
    return sys::HTCAPTION;
  };
  sys::ShowWindow(h, sys::SW_SHOW);
  Drain();
  seen.clear();
  sys::InjectMouse(sys::MouseAction::LeftDown, 110, 110);
  sys::InjectMouse(sys::MouseAction::Move, 150, 130);
  sys::InjectMouse(sys::MouseAction::LeftUp, 150, 130);
  sys::RECT r;
  sys::GetWindowRect(h, &r);
  EXPECT_EQ(r.left, 140);
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(r.right - r.left, 80);
  std::vector<UINT> order;
  for (const auto& s : seen) {
    if (s.message == sys::WM_ENTERSIZEMOVE || s.message == sys::WM_EXITSIZEMOVE || s.message == sys::WM_MOVE) {
      order.push_back(s.message);
    }
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.front(), sys::WM_ENTERSIZEMOVE);
  EXPECT_EQ(order.back(), sys::WM_EXITSIZEMOVE);
}

TEST_F(HeadlessWindow, MouseLeaveAfterTracking) {
  HWND h = Make(0, 0, 50, 50);
  sys::ShowWindow(h, sys::SW_SHOW);
  sys::InjectMouse(sys::MouseAction::Move, 10, 10);
  sys::TRACKMOUSEEVENT tme;
  tme.dwFlags = sys::TME_LEAVE;
  tme.hwndTrack = h;
  ASSERT_TRUE(sys::TrackMouseEvent(&tme));
  sys::InjectMouse(sys::MouseAction::Move, 500, 500);
  sys::InjectMouse(sys::MouseAction::Move, 600, 500);
  auto leaves = Only(Drain(), {sys::WM_MOUSELEAVE});
  EXPECT_EQ(leaves.size(), 1u) << "one leave per tracking";
}

TEST_F(HeadlessWindow, DropOfAUriListGivesWindowsPathsAndThePoint) {
  HWND h = Make(0, 0, 100, 100, nullptr, sys::WS_EX_ACCEPTFILES);
  auto paths = sys::PathsFromUriList("# comment\r\nfile:///tmp/one%20file.txt\r\nhttp://example.org/x\r\nfile:///etc/hosts\r\n");
  ASSERT_EQ(paths.size(), 2u) << "the web address is no local file";
  EXPECT_EQ(paths[0], L"Z:\\tmp\\one file.txt");
  ASSERT_TRUE(sys::DeliverDrop(h, paths, sys::POINT{12, 34}));
  sys::MSG msg;
  ASSERT_TRUE(sys::PeekMessageW(&msg, h, sys::WM_DROPFILES, sys::WM_DROPFILES, sys::PM_REMOVE));
  EXPECT_EQ(msg.lParam, 0);
  auto drop = reinterpret_cast<sys::HDROP>(msg.wParam);
  EXPECT_EQ(sys::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  wchar_t buffer[64];
  sys::DragQueryFileW(drop, 1, buffer, 64);
  EXPECT_STREQ(buffer, L"Z:\\etc\\hosts");
  sys::POINT pt;
  EXPECT_TRUE(sys::DragQueryPoint(drop, &pt));
  EXPECT_EQ(pt.x, 12);
  EXPECT_EQ(pt.y, 34);
  sys::DragFinish(drop);
  HWND refusing = Make(0, 0, 10, 10);
  EXPECT_FALSE(sys::DeliverDrop(refusing, paths, sys::POINT{}));
}

TEST(HeadlessScreen, FactsFromTheSetting) {
  ::setenv("CORVALO_SCREEN", "1280x800", 1);
  EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CXSCREEN), 1280);
  EXPECT_EQ(sys::GetSystemMetrics(sys::SM_CYSCREEN), 800);
  sys::RECT work;
  ASSERT_TRUE(sys::SystemParametersInfoW(sys::SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 760);
  sys::MONITORINFO info;
  ASSERT_TRUE(sys::GetMonitorInfoW(sys::MonitorFromPoint(sys::POINT{-5000, 0}, sys::MONITOR_DEFAULTTONEAREST), &info));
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
  ASSERT_NE(sys::RegisterWindowClass(L"AccelTarget", [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
              if (m == sys::WM_COMMAND) out->push_back(w);
              return sys::DefWindowProcW(h, m, w, l);
            }), 0);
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
