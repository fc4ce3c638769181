// Input on a real display that the window layer decides itself (no window manager runs on
// the test's Xvfb): a caption drag moving the window, a press on a disabled owner telling
// its dialog, clicks passing through a transparent window, and files dropped by an XDND
// drag source.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "sys/drop.h"
#include "sys/input.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/xdnd_source.h"

namespace {

// Adds a filter over a TestWindow's record of messages, so that a test can check the relative
// order of a few chosen messages.
class DisplayInput : public DisplayTest {
protected:
    // The window's messages of these numbers, in order.
    static std::vector<UINT> Only(const TestWindow& w, std::initializer_list<UINT> wanted) {
        std::vector<UINT> out;
        // The record is walked in arrival order and repeats are kept, so two WM_MOVE give two
        // entries; the order of `wanted` plays no part.
        for (const auto& s : w.seen) {
            for (UINT m : wanted) {
                if (s.message == m) out.push_back(m);
            }
        }
        return out;
    }
};

TEST_F(DisplayInput, CaptionDragMovesTheWindowBetweenEnterAndExitSizeMove) {
    TestWindow w(100, 100, 120, 80);
    // Every point of the window answers HTCAPTION, so the press below lands on the caption. Only
    // WM_NCHITTEST is marked handled.
    w.handler = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
        *handled = m == sys::WM_NCHITTEST;
        return sys::HTCAPTION;
    };
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 100, 100, 120, 80));
    MoveMouse(130, 120);
    ASSERT_TRUE(PumpUntil([&] { return w.Got(sys::WM_NCHITTEST); }));
    Button(1, true);
    ASSERT_TRUE(PumpUntil([&] { return w.Got(sys::WM_ENTERSIZEMOVE); }));
    // The pointer leaves the window's old place: the grab keeps it ours.
    MoveMouse(300, 260);
    // The pointer went from 130,120 to 300,260, a shift of 170,140, so the window must have moved
    // from 100,100 to 270,240.
    ASSERT_TRUE(Mapped(w.hwnd(), 270, 240, 120, 80));
    Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return w.Got(sys::WM_EXITSIZEMOVE); }));
    // WM_LBUTTONDOWN is among the wanted messages so that a stray one would show up in the order
    // too. The expected order is WM_ENTERSIZEMOVE first, a WM_MOVE next and WM_EXITSIZEMOVE last.
    auto order = Only(w, {sys::WM_ENTERSIZEMOVE, sys::WM_MOVE, sys::WM_EXITSIZEMOVE, sys::WM_LBUTTONDOWN});
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), sys::WM_ENTERSIZEMOVE);
    EXPECT_EQ(order[1], sys::WM_MOVE);
    EXPECT_EQ(order.back(), sys::WM_EXITSIZEMOVE);
    EXPECT_FALSE(w.Got(sys::WM_LBUTTONDOWN)) << "a caption press is the window manager's, not the client's";
    sys::RECT r;
    sys::GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.left, 270);
    EXPECT_EQ(r.top, 240);
    // Once the drag is over the pointer is free again: a press elsewhere starts nothing.
    w.seen.clear();
    // 600,600 lies outside the window's new place (270..390, 240..320). Moving back over the
    // window then yields a hit test, yet no new move may begin.
    Click(600, 600);
    MoveMouse(300, 260);
    EXPECT_TRUE(PumpUntil([&] { return w.Got(sys::WM_NCHITTEST); }));
    EXPECT_FALSE(w.Got(sys::WM_ENTERSIZEMOVE));
}

TEST_F(DisplayInput, PressOnADisabledOwnerTellsItsDialog) {
    TestWindow owner(50, 50, 300, 200);
    // The last argument makes `owner` the dialog's owner, which is what links a press on the owner
    // to this dialog.
    TestWindow dialog(400, 100, 120, 80, 0, owner.hwnd());
    sys::ShowWindow(owner.hwnd(), sys::SW_SHOW);
    sys::ShowWindow(dialog.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(owner.hwnd(), 50, 50, 300, 200));
    ASSERT_TRUE(Mapped(dialog.hwnd(), 400, 100, 120, 80));
    sys::EnableWindow(owner.hwnd(), 0);
    owner.seen.clear();
    Click(100, 100);
    // 100,100 lies inside the owner (50..350, 50..250). The test waits until the dialog records
    // message 0x118 for that press.
    ASSERT_TRUE(PumpUntil([&] { return dialog.Got(0x118); }));
    EXPECT_FALSE(owner.Got(sys::WM_LBUTTONDOWN) || owner.Got(sys::WM_LBUTTONUP))
        << "the disabled window takes no input";
    // Enabled again, the owner takes its clicks and the dialog hears nothing more.
    sys::EnableWindow(owner.hwnd(), 1);
    dialog.seen.clear();
    // 110,100 also lies inside the owner. The dialog's record was cleared just before, so any
    // 0x118 it holds would come from this press alone.
    Click(110, 100);
    ASSERT_TRUE(PumpUntil([&] { return owner.Got(sys::WM_LBUTTONUP); }));
    EXPECT_FALSE(dialog.Got(0x118));
}

TEST_F(DisplayInput, ClickOnATransparentWindowReachesTheWindowBelow) {
    TestWindow below(100, 100, 200, 150);
    TestWindow over(100, 100, 200, 150, sys::WS_EX_TRANSPARENT | sys::WS_EX_LAYERED);
    sys::ShowWindow(below.hwnd(), sys::SW_SHOW);
    sys::ShowWindow(over.hwnd(), sys::SW_SHOWNA);
    ASSERT_TRUE(Mapped(below.hwnd(), 100, 100, 200, 150));
    ASSERT_TRUE(Mapped(over.hwnd(), 100, 100, 200, 150));
    // The transparent window is the upper one on the server.
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    // XQueryTree lists the root's children bottom first, so a greater index means the window
    // stands higher in the stacking order.
    XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n);
    int iBelow = -1, iOver = -1;
    for (unsigned i = 0; i < n; ++i) {
        if (children[i] == sys::GetNativeXid(below.hwnd())) iBelow = static_cast<int>(i);
        if (children[i] == sys::GetNativeXid(over.hwnd())) iOver = static_cast<int>(i);
    }
    if (children) XFree(children);
    ASSERT_GT(iOver, iBelow);
    // 150,160 lies inside both windows. Relative to `below` at 100,100 this is 50,60, which is
    // what the low and high words of lParam must hold.
    Click(150, 160);
    ASSERT_TRUE(PumpUntil([&] { return below.Got(sys::WM_LBUTTONUP); }));
    const Seen* down = below.Find(sys::WM_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(Lo(down->lParam), 50);
    EXPECT_EQ(Hi(down->lParam), 60);
    EXPECT_FALSE(over.Got(sys::WM_LBUTTONDOWN));
    EXPECT_FALSE(over.Got(sys::WM_MOUSEMOVE));
}

TEST_F(DisplayInput, FilesDroppedThroughXdndArriveAsWmDropFiles) {
    // One file on drive C: of the prefix, one outside every drive.
    auto inside = prefix() / "drive_c" / "dropped one.txt";
    // The file sits beside the prefix, not under drive_c, so it belongs to no drive. The process
    // id keeps parallel runs from sharing the name.
    auto outside = prefix().parent_path() / ("corvalo-drop-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::create_directories(inside.parent_path());
    std::ofstream(inside) << "1";
    std::ofstream(outside) << "2";
    std::vector<std::wstring> dropped;
    sys::POINT point{-1, -1};
    TestWindow w(200, 150, 240, 160, sys::WS_EX_ACCEPTFILES);
    w.handler = [&](HWND, UINT m, WPARAM wp, LPARAM lp, bool* handled) -> LRESULT {
        if (m != sys::WM_DROPFILES) return 0;
        EXPECT_EQ(lp, 0);
        auto drop = reinterpret_cast<sys::HDROP>(wp);
        // Index 0xFFFFFFFF asks for the number of files. For each file, a call with no buffer
        // gives the length without the terminator, hence the +1. The filling call returns the
        // units copied, and resize drops the terminator.
        UINT count = sys::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            std::wstring path(sys::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
            path.resize(sys::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
            dropped.push_back(path);
        }
        EXPECT_TRUE(sys::DragQueryPoint(drop, &point));
        sys::DragFinish(drop);
        *handled = true;
        return 0;
    };
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 200, 150, 240, 160));
    corvalo_testing::XdndSource source(corvalo_testing::UriList({inside, outside}));
    ASSERT_TRUE(source.ok());
    Window target = sys::GetNativeXid(w.hwnd());
    // The drag may only start once the window has told the server that it takes XDND drops.
    ASSERT_TRUE(PumpUntil([&] { return source.TargetIsAware(target); })) << "the window takes drops";
    // 260,190 on the screen minus the window's 200,150 gives the 60,40 that DragQueryPoint must
    // report.
    source.Enter(target, 260, 190);
    // Service drives the source's side of the exchange on each pump. Waiting on both means the
    // drop went through and the window handled it.
    ASSERT_TRUE(PumpUntil([&] { return source.Service() && !dropped.empty(); }));
    EXPECT_TRUE(source.finishedOk());
    // The outside file is removed before the assertions, so a failed assertion does not leave it
    // behind in the prefix's parent folder.
    std::filesystem::remove(outside);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0], sys::ToWindowsPath(inside));
    EXPECT_EQ(dropped[0].substr(0, 3), L"C:\\");
    // A path outside every drive is expected as Z: followed by the host path, with its slashes
    // turned into backslashes.
    std::wstring outsideWindows = L"Z:" + sys::Utf8ToWide(outside.string());
    std::replace(outsideWindows.begin(), outsideWindows.end(), L'/', L'\\');
    EXPECT_EQ(dropped[1], outsideWindows);
    EXPECT_EQ(point.x, 60);
    EXPECT_EQ(point.y, 40);
}

}  // namespace
