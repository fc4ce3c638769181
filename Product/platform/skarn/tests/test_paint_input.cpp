// Painting and real input on the library's windows, headless: mouse messages reach the
// controls through hit testing, and bad looks are drawn with a stand-in and logged once.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pack_builder.h"
#include "skarn/Render.h"
#include "skarn/skarn.h"
#include "sys/debug.h"
#include "sys/input.h"
#include "sys/screen.h"

namespace {

const char* kLayout = R"(<Resources>
  <Fonts><Font name="font12" family="Liberation Sans" size="12"/></Fonts>
  <Window name="wndPaint" size="300,200" caption="30" bk.color="ffffff">
    <Control id="Bar" pos="0,0,0,30,4" bk.color="eeeeee"/>
    <Button id="Close" pos="-30,0,30,30,1" bk.image="#strip" bk.imgseq="0,1,2,0" cursor="hand"
            tooltip="Close the window"/>
    <Control id="Missing" pos="10,40,30,60,0" bk.image="#NoSuchImage"/>
    <Label id="Bad" pos="40,40,140,60,0" text="bad looks" bk.color="zz00zz" txt.font="font99"/>
    <Layout id="Flow" pos="0,70,0,100,4" mode="lefttoright">
      <Label id="A" text="first" sizewithcontent="1"/>
      <Label id="B" pos="8,0,0,30,0" text="second" sizewithcontent="1"/>
      <Button id="C" pos="-60,0,4,30,2" text="right"/>
    </Layout>
    <Table id="list" pos="0,110,0,0,8" itemheight="30"/>
  </Window></Resources>)";

// A strip of three 30x30 frames: red, green, blue.
std::string StripPng() {
    // Frame i covers x 30*i to 30*i+30. Close's image sequence takes frames from this strip by
    // state: the tests see frame 0 (red) when idle, 1 (green) when hot and 2 (blue) when pushed.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 90, 30);
    cairo_t* cr = cairo_create(s);
    const double colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
        cairo_rectangle(cr, i * 30, 0, 30, 30);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    return skarn_test::TakePng(s);
}

// Records a by-value copy of every notification, so the checks can read them after the call has
// returned. Returning true counts each one as handled.
class Window : public CWindowUI {
public:
    std::vector<TNotifyUI> seen;
    bool ProcessNotify(TNotifyUI* n) override {
        seen.push_back(*n);
        return true;
    }
};

class PaintInputTest : public skarn_test::EngineTest {
protected:
    // The strip is stored under images/strip.png, and the layout asks for it as "#strip".
    PaintInputTest() : EngineTest({{"layout.xml", kLayout}, {"images/strip.png", StripPng()}}) {}
    void SetUp() override {
        EngineTest::SetUp();
        // The sink is installed before Create, so messages logged while the layout is parsed and
        // first painted are captured too. TearDown removes it, because the lambda captures this
        // and must not outlive the fixture.
        sys::SetDebugOutputSink([this](const std::wstring& line) { log.push_back(line); });
        ASSERT_NE(nullptr, window.Create(nullptr, L"wndPaint", 0, 0, 0, 0));
        auto* list = dynamic_cast<CTableUI*>(window.GetItem(L"list"));
        // Six rows of 30 px make 180 px of content in a 90 px view, which is where the scroll
        // range of 90 used throughout these tests comes from.
        for (int i = 0; i < 6; ++i) {
            auto* item = new CTableItemUI();
            item->SetId(std::to_wstring(i));
            item->Add(new CLabelUI());
            list->InsertItem(item);
        }
        // Lays the new rows out, so row positions and the scroll bar are settled before any test
        // reads them.
        list->Resize();
    }
    void TearDown() override {
        sys::SetDebugOutputSink(nullptr);
        EngineTest::TearDown();
    }
    // Packs client coordinates the way Windows mouse messages expect, with x in the low word and y
    // in the high word: (285, 15) becomes 0x000F011D. The message is sent synchronously, so its
    // effects are visible when this returns.
    sys::LRESULT Mouse(sys::UINT message, int x, int y, sys::WPARAM wParam = 0) {
        return sys::SendMessageW(window.GetHWND(), message, wParam, static_cast<sys::LPARAM>((y << 16) | (x & 0xFFFF)));
    }
    std::uint32_t PixelAt(int x, int y) {
        // Renders the whole tree afresh on each call, so every read reflects the current state.
        // Each call is also a new paint, which the logging test counts on.
        auto surface = skarn::RenderTree(window.GetRoot());
        cairo_surface_flush(surface.get());
        const auto* row =
            cairo_image_surface_get_data(surface.get()) + y * cairo_image_surface_get_stride(surface.get());
        // Cairo's ARGB32 keeps alpha in the top byte of each native 32-bit pixel, so masking it
        // off leaves 0xRRGGBB on any byte order.
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
    }
    int Logged(const std::wstring& part) {
        int n = 0;
        // Counts lines that contain the text, not occurrences: a line naming it twice counts once.
        for (const auto& line : log) n += line.find(part) != std::wstring::npos ? 1 : 0;
        return n;
    }
    Window window;
    std::vector<std::wstring> log;
};

TEST_F(PaintInputTest, FlowsAnchorsAndContentWidths) {
    const RECT a = window.GetItem(L"A")->GetPos(), b = window.GetItem(L"B")->GetPos(),
               c = window.GetItem(L"C")->GetPos();
    EXPECT_EQ(0, a.left);
    EXPECT_GT(a.right, 10);
    // B's declared left of 8 becomes the gap after A in the left-to-right flow.
    EXPECT_EQ(a.right + 8, b.left);    // the gap before it
    EXPECT_LT(b.right - b.left, 100);  // narrowed to "second"
    // 240 and 296 are 60 px and 4 px in from the 300 px flow's right edge. The top and bottom are
    // the flow's own 70 and 100.
    EXPECT_EQ((std::vector<long>{240, 70, 296, 100}),
              (std::vector<long>{c.left, c.top, c.right, c.bottom}));  // right edge
    // 300 - 30: Close is anchored 30 px in from the window's right edge.
    EXPECT_EQ(270, window.GetItem(L"Close")->GetPos().left);
    // Table rows stack from the top, and the ones below the table's end scroll.
    auto* list = dynamic_cast<CTableUI*>(window.GetItem(L"list"));
    // The table starts at y 110, and each row is 30 px below the one before it.
    EXPECT_EQ(110, list->GetListItem(0)->GetPos().top);
    EXPECT_EQ(140, list->GetListItem(1)->GetPos().top);
    // 180 px of rows minus the 90 px view (200 - 110) leaves a range of 90.
    EXPECT_EQ(6 * 30 - 90, list->GetVerticalScrollBar()->GetScrollRange());
}

TEST_F(PaintInputTest, MouseMessagesHoverPressAndClickButtons) {
    auto* close = dynamic_cast<CButtonUI*>(window.GetItem(L"Close"));
    EXPECT_EQ(0xFF0000u, PixelAt(285, 15));  // frame 0
    Mouse(sys::WM_MOUSEMOVE, 285, 15);
    EXPECT_EQ(close, window.GetHotControl());
    // State 1 is the hot state, which selects frame 1 of the strip.
    EXPECT_EQ(1, close->GetState());
    EXPECT_EQ(0x00FF00u, PixelAt(285, 15));  // hot: frame 1
    Mouse(sys::WM_LBUTTONDOWN, 285, 15, sys::MK_LBUTTON);
    EXPECT_EQ(0x0000FFu, PixelAt(285, 15));  // pushed: frame 2
    Mouse(sys::WM_LBUTTONUP, 285, 15);
    // The click notice comes only on the button-up over the same button that took the press.
    ASSERT_EQ(1u, window.seen.size());
    EXPECT_EQ(UINOTIFY_CLICK, window.seen[0].nType);
    EXPECT_EQ(close, window.seen[0].pSender);
    // Pressed, then let go elsewhere: no click.
    Mouse(sys::WM_LBUTTONDOWN, 285, 15, sys::MK_LBUTTON);
    // (100, 150) lies over the table. Releasing there sends no click and returns the button to
    // state 0.
    Mouse(sys::WM_LBUTTONUP, 100, 150);
    EXPECT_EQ(1u, window.seen.size());
    EXPECT_EQ(0, close->GetState());
    // A leave message alone clears the hot control.
    Mouse(sys::WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(nullptr, window.GetHotControl());
}

TEST_F(PaintInputTest, ATooltipShowsOnceTheMouseRestsAndGoesOnAPressOrLeave) {
    // Polls with a pump and a 10 ms sleep until a tooltip window exists. The 120 s limit only
    // bounds a slow machine, and a timeout returns null, which the ASSERTs catch.
    auto waitForTip = [this] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!window.GetToolTipWindow() && std::chrono::steady_clock::now() < limit) {
            skarn_test::Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return window.GetToolTipWindow();
    };
    Mouse(sys::WM_MOUSEMOVE, 285, 15);
    EXPECT_EQ(nullptr, window.GetToolTipWindow());  // not at once
    const sys::HWND tip = waitForTip();
    ASSERT_NE(nullptr, tip);
    EXPECT_TRUE(sys::GetWindowLongPtrW(tip, sys::GWL_EXSTYLE) & sys::WS_EX_TOPMOST);
    // A press over the control hides the tip at once.
    Mouse(sys::WM_LBUTTONDOWN, 285, 15, sys::MK_LBUTTON);
    EXPECT_EQ(nullptr, window.GetToolTipWindow());
    Mouse(sys::WM_LBUTTONUP, 100, 150);
    // After release, resting on the button again brings a tip back, which shows it is not
    // suppressed for good.
    Mouse(sys::WM_MOUSEMOVE, 285, 15);
    ASSERT_NE(nullptr, waitForTip());
    Mouse(sys::WM_MOUSEMOVE, 100, 150);  // onto a control without a tooltip
    EXPECT_EQ(nullptr, window.GetToolTipWindow());
    // The tip window still exists but is hidden, and GetToolTipWindow no longer reports it.
    EXPECT_FALSE(sys::IsWindowVisible(tip));
}

TEST_F(PaintInputTest, AControlChangedOffItsWindowsThreadEndsTheProcess) {
    // The threadsafe style re-runs the test binary for each death statement, so the extra thread
    // is not forked into a half-copied process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CControlUI* label = window.GetItem(L"Bad");
    // The second argument is a regular expression matched against what the dying process writes to
    // stderr.
    EXPECT_DEATH(std::thread([label] { label->SetText(L"elsewhere"); }).join(), "off its window's thread");
    EXPECT_DEATH(std::thread([label] { label->SetAttribute(L"bk.color", L"ff0000"); }).join(),
                 "off its window's thread");
    label->SetText(L"here");  // the window's own thread may
    EXPECT_EQ(L"here", label->GetText());
}

TEST_F(PaintInputTest, RightClickInATableIsTheTablesAndTheWheelScrollsIt) {
    auto* list = dynamic_cast<CTableUI*>(window.GetItem(L"list"));
    // (50, 150) is inside the table's first rows. The context-menu notice names the table as its
    // sender, not the row under the point.
    Mouse(sys::WM_RBUTTONUP, 50, 150);
    ASSERT_EQ(1u, window.seen.size());
    EXPECT_EQ(UINOTIFY_CONTEXTMENU, window.seen[0].nType);
    EXPECT_EQ(list, window.seen[0].pSender);
    // The wheel's point is on the screen.
    sys::POINT pt{50, 150};
    // WM_MOUSEWHEEL carries screen coordinates, unlike the client coordinates Mouse sends.
    sys::ClientToScreen(window.GetHWND(), &pt);
    // The high word of wParam is the wheel delta. -WHEEL_DELTA (-120) masked to 16 bits is 0xFF88,
    // one notch toward the user, which scrolls down.
    sys::SendMessageW(window.GetHWND(), sys::WM_MOUSEWHEEL,
                      static_cast<sys::WPARAM>((-sys::WHEEL_DELTA & 0xFFFF) << 16),
                      static_cast<sys::LPARAM>((pt.y << 16) | (pt.x & 0xFFFF)));
    // One notch is one row.
    EXPECT_EQ(30, list->GetVerticalScrollBar()->GetScrollPos());
    // 110 - 30: the first row moved up by the scrolled amount.
    EXPECT_EQ(80, list->GetListItem(0)->GetPos().top);
}

// The table's rows are 30 px in a view of 90 (range 90); its bar is the 8 px at the right
// of the view (x 292 to 300, y 110 to 200) with a thumb of 45 px.
TEST_F(PaintInputTest, TheScrollBarsThumbDragsAndItsTrackPages) {
    // Thumb height is view × track / content = 90 × 90 / 180 = 45 px. Its 45 px of travel covers a
    // range of 90, so each pixel of thumb movement is 2 scroll units.
    auto* list = dynamic_cast<CTableUI*>(window.GetItem(L"list"));
    CScrollbarUI* bar = list->GetVerticalScrollBar();
    double top = 0, height = 0;
    ASSERT_TRUE(bar->GetThumb(top, height));
    EXPECT_EQ(110, top);
    EXPECT_EQ(45, height);
    // The track under the thumb: a page down; above it: a page up.
    Mouse(sys::WM_LBUTTONDOWN, 296, 190, sys::MK_LBUTTON);
    // y 190 is below the thumb (110 to 155), so the press pages down by one view of 90 and reaches
    // the end.
    Mouse(sys::WM_LBUTTONUP, 296, 190);
    EXPECT_EQ(90, bar->GetScrollPos());
    Mouse(sys::WM_LBUTTONDOWN, 296, 115, sys::MK_LBUTTON);
    // The thumb now sits at 155 to 200, so y 115 is above it and the press pages back up to 0.
    Mouse(sys::WM_LBUTTONUP, 296, 115);
    EXPECT_EQ(0, bar->GetScrollPos());
    EXPECT_TRUE(window.seen.empty());  // the bar's clicks are no control's
    // Gripped 20 px below its top, the thumb follows the mouse, and stops at the ends.
    Mouse(sys::WM_LBUTTONDOWN, 296, 130, sys::MK_LBUTTON);
    // The press at y 130 gripped the thumb 20 px below its top. Moving to 150 drags it 20 px,
    // which is 40 scroll units.
    Mouse(sys::WM_MOUSEMOVE, 296, 150, sys::MK_LBUTTON);
    EXPECT_EQ(40, bar->GetScrollPos());  // 20 of the 45 px it can travel
    // 110 - 40.
    EXPECT_EQ(70, list->GetListItem(0)->GetPos().top);
    // Dragging far past the track's end clamps at the range of 90.
    Mouse(sys::WM_MOUSEMOVE, 296, 400, sys::MK_LBUTTON);
    EXPECT_EQ(90, bar->GetScrollPos());
    // While the button is held, the drag follows the mouse even off the bar and above the window,
    // and clamps at 0.
    Mouse(sys::WM_MOUSEMOVE, 200, -50, sys::MK_LBUTTON);
    EXPECT_EQ(0, bar->GetScrollPos());
    Mouse(sys::WM_LBUTTONUP, 200, -50);
    Mouse(sys::WM_MOUSEMOVE, 296, 180);
    EXPECT_EQ(0, bar->GetScrollPos());  // let go: the thumb stays
}

TEST_F(PaintInputTest, PageKeysScrollTheList) {
    auto* list = dynamic_cast<CTableUI*>(window.GetItem(L"list"));
    CScrollbarUI* bar = list->GetVerticalScrollBar();
    auto key = [this](sys::WPARAM vk) { return sys::SendMessageW(window.GetHWND(), sys::WM_KEYDOWN, vk, 0); };
    // One page is the 90 px view, so each of Page Up, Page Down, Home and End lands on an end of
    // the 0 to 90 range. A second Page Down from 0 also reaches 90.
    const struct {
        sys::WPARAM key;
        std::int64_t pos;
    } steps[] = {{sys::VK_END, 90}, {sys::VK_PRIOR, 0}, {sys::VK_NEXT, 90}, {sys::VK_HOME, 0}, {sys::VK_NEXT, 90}};
    for (const auto& step : steps) {
        // A return of 0 means the window handled the key.
        EXPECT_EQ(0, key(step.key));
        EXPECT_EQ(step.pos, bar->GetScrollPos()) << "key " << step.key;
    }
}

TEST_F(PaintInputTest, ADoubleClickIsAPressThenActivatesTheRowOffItsButtons) {
    EXPECT_EQ(sys::CS_DBLCLKS, window.GetClassStyle());  // the display makes the second press a double click
    auto* list = dynamic_cast<CTableUI*>(window.GetItem(L"list"));
    CListItemUI* item = list->GetListItem(0);
    // The check box becomes part of row 0, and toggling it changes the row's IsCheck.
    CCheckBoxUI* box = item->CreateCheckBox();
    box->SetAttribute(L"pos", L"0,0,20,20,0");
    // Resize lays the box out at its new position before its rectangle is read.
    list->Resize();
    const RECT b = box->GetPos(), r = item->GetPos();
    // Two quick clicks on the check box: two clicks, so it ends as it began.
    for (sys::UINT down : {sys::WM_LBUTTONDOWN, sys::WM_LBUTTONDBLCLK}) {
        // Each press and release pair toggles the box once, whether the press arrives as a plain
        // press or as a double click. Two toggles leave it unchecked.
        Mouse(down, b.left + 5, b.top + 5, sys::MK_LBUTTON);
        Mouse(sys::WM_LBUTTONUP, b.left + 5, b.top + 5);
    }
    EXPECT_FALSE(item->IsCheck());
    for (const auto& n : window.seen) EXPECT_NE(UINOTIFY_ITEMACTIVATE, n.nType);
    // On the rest of the row the second press also activates it.
    window.seen.clear();
    // x + 100 lies on the row but off the 20 px box. The first press and release send no notice
    // that reaches the window.
    Mouse(sys::WM_LBUTTONDOWN, r.left + 100, r.top + 10, sys::MK_LBUTTON);
    Mouse(sys::WM_LBUTTONUP, r.left + 100, r.top + 10);
    Mouse(sys::WM_LBUTTONDBLCLK, r.left + 100, r.top + 10, sys::MK_LBUTTON);
    Mouse(sys::WM_LBUTTONUP, r.left + 100, r.top + 10);
    ASSERT_EQ(1u, window.seen.size());
    EXPECT_EQ(UINOTIFY_ITEMACTIVATE, window.seen[0].nType);
    // The activation notice carries the row itself in lParam.
    EXPECT_EQ(reinterpret_cast<sys::LPARAM>(item), window.seen[0].lParam);
}

TEST_F(PaintInputTest, ALongTooltipWrapsLeftAlignedWithinTheWorkArea) {
    std::wstring text;
    // 60 copies of a 12-character phrase, 720 characters: far wider than the screen, so the tip
    // must wrap.
    for (int i = 0; i < 60; ++i) text += L"a long name ";
    window.GetItem(L"Close")->SetToolTip(text);
    Mouse(sys::WM_MOUSEMOVE, 285, 15);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!window.GetToolTipWindow() && std::chrono::steady_clock::now() < limit) {
        skarn_test::Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const sys::HWND tip = window.GetToolTipWindow();
    ASSERT_NE(nullptr, tip);
    sys::RECT at{}, work{};
    sys::GetWindowRect(tip, &at);
    sys::MONITORINFO info;
    ASSERT_TRUE(sys::GetMonitorInfoW(sys::MonitorFromWindow(tip, sys::MONITOR_DEFAULTTONEAREST), &info));
    work = info.rcWork;
    // The tip takes the full width of the work area and wraps within it, rather than running off
    // the screen.
    EXPECT_EQ(work.right - work.left, at.right - at.left);
    EXPECT_GE(at.left, work.left);
    EXPECT_LE(at.bottom, work.bottom);
    EXPECT_GT(at.bottom - at.top, 2 * 15);  // more than one line
    CWindowUI* tipWindow = CWindowUI::FromHandle(tip);
    ASSERT_NE(nullptr, tipWindow);
    CContainerUI* root = tipWindow->GetRoot();
    // The tip window's last root child is the label that holds the text, and its attributes show
    // the wrapping and alignment it was given.
    CControlUI* label = root->GetItemAt(root->GetCount() - 1);
    EXPECT_EQ(text, label->GetText());
    EXPECT_EQ(L"left", label->GetAttribute(L"txt.halign"));
    EXPECT_EQ(L"1", label->GetAttribute(L"txt.wrap"));
}

TEST_F(PaintInputTest, TheCaptionStripMovesTheWindowExceptOverButtons) {
    // WM_NCHITTEST takes screen coordinates, so the client point is converted first.
    auto hit = [this](int x, int y) {
        sys::POINT pt{x, y};
        sys::ClientToScreen(window.GetHWND(), &pt);
        return sys::SendMessageW(window.GetHWND(), sys::WM_NCHITTEST, 0,
                                 static_cast<sys::LPARAM>((pt.y << 16) | (pt.x & 0xFFFF)));
    };
    // (100, 10) lies within the window's 30 px caption and over no button.
    EXPECT_EQ(sys::HTCAPTION, hit(100, 10));
    EXPECT_NE(sys::HTCAPTION, hit(285, 10));
    EXPECT_NE(sys::HTCAPTION, hit(100, 50));
    // Over the caption no move message comes: the control the pointer came from is left.
    Mouse(sys::WM_MOUSEMOVE, 285, 15);
    EXPECT_EQ(window.GetItem(L"Close"), window.GetHotControl());
    // This hit test, with no move message at all, is what drops the hot button set by the move
    // before it.
    EXPECT_EQ(sys::HTCAPTION, hit(100, 10));
    EXPECT_EQ(nullptr, window.GetHotControl());
}

TEST_F(PaintInputTest, BadLooksAreDrawnWithStandInsAndLoggedOnce) {
    // (10, 40) is the top-left corner of Missing, on the edge of its placeholder frame.
    EXPECT_EQ(0xFF00FFu, PixelAt(10, 40));   // the missing image's placeholder frame
    // (100, 41) is inside Bad, where only the window's white shows.
    EXPECT_EQ(0xFFFFFFu, PixelAt(100, 41));  // a malformed colour paints no background
    // A third full paint. Each count below staying at 1 shows a bad look is logged once across
    // repeated paints, not once per paint.
    PixelAt(0, 0);
    EXPECT_EQ(1, Logged(L"NoSuchImage"));
    EXPECT_EQ(1, Logged(L"zz00zz"));
    EXPECT_EQ(1, Logged(L"font99"));
}

TEST_F(PaintInputTest, ARepaintAsksOnlyForTheChangedControl) {
    // The first call discards whatever was left invalid by creation, so the next call holds only
    // what SetText marks.
    window.TakeDirtyRect();
    window.GetItem(L"Bad")->SetText(L"changed");
    const RECT dirty = window.TakeDirtyRect();
    // Exactly Bad's own rectangle, 40,40 to 140,60, and nothing else in the window.
    EXPECT_EQ((std::vector<long>{40, 40, 140, 60}),
              (std::vector<long>{dirty.left, dirty.top, dirty.right, dirty.bottom}));
}

}  // namespace
