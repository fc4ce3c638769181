// Toast, tip box and comparison prompt on screen (headless windows): where each pop-up
// goes, that it stays inside the work area, that a toast from another thread is made on
// the main window's thread, and that each goes away when it should.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "marrix/CommonTipBox.h"
#include "marrix/CommonToast.h"
#include "marrix/CompareBox.h"
#include "skarn/skarn.h"
#include "sys/screen.h"
#include "testing/prefix_fixture.h"

namespace {

// Drains the calling thread's queue without blocking, dispatching each message; windows made on
// this thread and their timers only act while this runs.
void PumpMessages() {
    sys::MSG msg;
    while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
}

// Runs the queue until `done` holds (false after the time limit).
template <class F>
bool PumpUntil(F done) {
    // A generous limit, since a loaded machine may be slow to deliver posted work and timers.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        PumpMessages();
        // The short sleep keeps the wait from spinning a core between checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Screen coordinates of the window; a zeroed rectangle if the call fails.
RECT RectOf(sys::HWND hwnd) {
    RECT rc{};
    sys::GetWindowRect(hwnd, &rc);
    return rc;
}

// Each test gets a shown main window at (200,100), 800 by 500, with a label "anchor" for the tip
// box to attach to, and the work area for checking that pop-ups stay on screen.
class NotesTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        GetUIEngine()->InitEngine();
        ASSERT_NE(nullptr, main.Create(nullptr, L"wndMain", 200, 100, 800, 500));
        main.ShowWindow(sys::SW_SHOW);
        auto* anchor = new CLabelUI();
        anchor->SetId(L"anchor");
        anchor->SetAttribute(L"pos", L"100,400,200,420,0");
        main.GetRoot()->Add(anchor);
        main.GetRoot()->Resize();
        sys::SystemParametersInfoW(sys::SPI_GETWORKAREA, 0, &work, 0);
        // Lets the new window finish showing and laying out before a test measures it.
        PumpMessages();
    }
    // The recorded notes are cleared and pending messages handled before the engine is shut down.
    void TearDown() override {
        CommonToast::ClearShown();
        CommonTipBox::ClearShown();
        CompareBox::ClearShown();
        PumpMessages();
        GetUIEngine()->UnInitEngine();
        PrefixTest::TearDown();
    }
    // Edges count as inside: a rectangle touching the work area's border passes.
    bool Inside(const RECT& rc) const {
        return rc.left >= work.left && rc.top >= work.top && rc.right <= work.right && rc.bottom <= work.bottom;
    }
    void MoveMain(int x, int y) {
        sys::SetWindowPos(main.GetHWND(), nullptr, x, y, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER);
    }

    CWindowUI main;
    RECT work{};
};

TEST_F(NotesTest, AToastFromAnotherThreadIsMadeOnTheWindowsThreadOverItAndGoesAway) {
    // The worker is joined before any pumping, so the toast's window can only appear once this
    // thread runs its queue.
    std::thread([] { CommonToast::Show(L"Installing", 2, nullptr, nullptr); }).join();
    ASSERT_EQ(1u, CommonToast::Shown().size());  // recorded at once
    ASSERT_TRUE(PumpUntil([] { return CommonToast::GetWindow() != nullptr; }));
    const sys::HWND toast = CommonToast::GetWindow();
    EXPECT_EQ(sys::GetCurrentThreadId(), sys::GetWindowThreadProcessId(toast, nullptr));
    EXPECT_TRUE(sys::IsWindowVisible(toast));
    EXPECT_TRUE(sys::GetWindowLongPtrW(toast, sys::GWL_EXSTYLE) & sys::WS_EX_TOPMOST);
    const RECT rc = RectOf(toast), owner = RectOf(main.GetHWND());
    // Centres are compared within one pixel because halving odd widths rounds.
    EXPECT_NEAR((rc.left + rc.right) / 2, (owner.left + owner.right) / 2, 1);
    EXPECT_NEAR((rc.top + rc.bottom) / 2, (owner.top + owner.bottom) / 2, 1);
    // It hides itself on its timer.
    EXPECT_TRUE(PumpUntil([] { return CommonToast::GetWindow() == nullptr; }));
    EXPECT_FALSE(sys::IsWindowVisible(toast));
}

TEST_F(NotesTest, TheTipBoxSitsBelowItsAnchorOrAboveItAtTheScreensFootUntilHidden) {
    CControlUI* anchor = main.GetItem(L"anchor");
    CommonTipBox::Show(false, L"Phone storage: 23 GB free of 64 GB", anchor, nullptr);
    ASSERT_NE(nullptr, CommonTipBox::GetWindow());
    RECT rc = RectOf(CommonTipBox::GetWindow());
    // Window left 200 plus anchor left 100 gives 300.
    EXPECT_EQ(200 + 100, rc.left);
    // Below the anchor: the window top 100 plus the anchor bottom 420 is 520.
    EXPECT_GT(rc.top, 100 + 420);

    // This puts the anchor's bottom 10 pixels above the work area's foot, too little room below,
    // so the box must go above the anchor's top at work.bottom - 30.
    MoveMain(200, work.bottom - 430);  // the anchor near the foot of the work area
    CommonTipBox::Show(false, L"Help", anchor, nullptr);
    rc = RectOf(CommonTipBox::GetWindow());
    EXPECT_LT(rc.bottom, work.bottom - 430 + 400);
    EXPECT_TRUE(Inside(rc));

    const sys::HWND box = CommonTipBox::GetWindow();
    CommonTipBox::SetShowVisible(false);
    EXPECT_EQ(nullptr, CommonTipBox::GetWindow());
    EXPECT_FALSE(sys::IsWindowVisible(box));
}

TEST_F(NotesTest, TheComparePromptGoesBesideTheWindowFollowsItAndClosesWhenTheDeviceLeaves) {
    CompareBox::Show(main.GetHWND(), L"This app needs a newer phone", L"App", L"A", false, 1, 0, 7);
    const sys::HWND prompt = CompareBox::GetWindow();
    ASSERT_NE(nullptr, prompt);
    RECT rc = RectOf(prompt);
    // The window's right edge is 200 + 800 = 1000; the prompt's top lines up with the window's
    // top.
    EXPECT_GT(rc.left, 200 + 800);  // right of the window
    EXPECT_EQ(100, rc.top);

    // With the window's right edge 10 pixels from the work area's edge, ResetPostion must place
    // the prompt left of the window's left edge.
    MoveMain(work.right - 810, 150);  // no room on the right: it goes on the left
    CompareBox::ResetPostion(main.GetHWND());
    rc = RectOf(prompt);
    EXPECT_LT(rc.right, work.right - 810);
    EXPECT_EQ(150, rc.top);
    EXPECT_TRUE(Inside(rc));

    // A device leaving closes the prompt and forgets its window.
    CompareBox::ShowOverForDeviceOut();
    EXPECT_EQ(nullptr, CompareBox::GetWindow());
    EXPECT_FALSE(sys::IsWindowVisible(prompt));
}

TEST_F(NotesTest, WithoutAnyWindowTheNotesAreRecordsOnly) {
    // With the main window closed no owner exists, so the notes below are only recorded.
    main.Close();
    PumpMessages();
    ASSERT_EQ(nullptr, CWindowUI::GetMainWindow());
    CommonToast::Show(L"Done", 0, nullptr, nullptr);
    CompareBox::Show(nullptr, L"text", L"App", L"A", false, 1, 0, 7);
    PumpMessages();
    EXPECT_EQ(1u, CommonToast::Shown().size());
    EXPECT_EQ(nullptr, CommonToast::GetWindow());
    EXPECT_EQ(nullptr, CompareBox::GetWindow());
}

}  // namespace
