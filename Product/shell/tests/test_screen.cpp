// The main window on screen: where its controls land at the default size and after a
// resize, and what it looks like in its states (golden pictures, headless).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "screen_support.h"
#include "shell/popups/Disconnect_usb.h"
#include "shell/popups/WayToTeskMenuView.h"
#include "task_panel_support.h"

namespace shell_test {
namespace {

class ScreenTest : public TaskPanelTest {
protected:
    // Fonts and language are pinned before the base fixture builds the window, since text sizes,
    // layout and pictures depend on them.
    void SetUp() override {
        PinFontsAndLanguage();
        TaskPanelTest::SetUp();
        OpenGate();
        Pump();
    }

    // The position and z-order stay; one pump lets the layout follow the new size.
    void Resize(int cx, int cy) {
        sys::SetWindowPos(Hwnd(), nullptr, 0, 0, cx, cy, sys::SWP_NOMOVE | sys::SWP_NOZORDER);
        Pump(1);
    }
    std::shared_ptr<cairo_surface_t> Picture() { return skarn::RenderTree(window->GetRoot()); }
    // DifferingPixels is negative when no golden of this size exists. Up to pixels/200 may differ;
    // for example, 860x560 is 481,600 pixels and allows 2,408.
    void ExpectLikeGolden(const std::shared_ptr<cairo_surface_t>& picture, const char* name) {
        ASSERT_NE(picture, nullptr) << name;
        const long differing = DifferingPixels(picture.get(), name);
        const long pixels = static_cast<long>(cairo_image_surface_get_width(picture.get())) *
                            cairo_image_surface_get_height(picture.get());
        EXPECT_GE(differing, 0) << name << ": no golden picture of that size";
        EXPECT_LE(differing, pixels / 200) << name;  // at most 0.5% of the pixels
    }
    // The control's place as text: "left,top,right,bottom".
    std::string At(const wchar_t* path) { return RectText(window->GetItem(path)); }

    // A download, an upload, a failed and a finished task, as the task centre reports them.
    void FourTasks() {
        TaskItem download = MakeTask(1, 1, 1, eTaskState_Running, L"Weather Radar Pro 5.2.apk");
        // 48LL << 20 is 48 MiB. The sizes are 64-bit so larger shifts cannot overflow int.
        download.FileSize = 48LL << 20;
        TaskItem upload = MakeTask(2, 3, 4, eTaskState_Running, L"Morning playlist - track 07.mp3");
        upload.FileSize = 7LL << 20;
        upload.DeviceID = L"A";
        upload.DeviceName = L"Pixel 7";
        TaskItem failed = MakeTask(3, 4, 1, eTaskState_Failed, L"Chess Openings Trainer.apk");
        failed.FileSize = 21LL << 20;
        TaskItem done =
            MakeTask(4, 3, 8, eTaskState_Completed, L"Holiday photos from the seaside, summer of the long drive.jpg");
        done.FileSize = 3LL << 20;
        done.DeviceID = L"A";
        done.DeviceName = L"Pixel 7";
        Batch(1, {download, upload, failed, done});
        Progress(1, eTaskState_Running, 40, 1, 1.5 * (1 << 20), 48LL << 20);
        Progress(2, eTaskState_Running, 65, 3);
        Pump();
    }
};

// The window grows by 140 in each direction. Right-anchored and bottom controls move by 140 and
// keep their size, for example closebtn from 828 to 968, while MC and taskList stretch.
TEST_F(ScreenTest, ControlsLandWhereTheWindowSaysAtAnySize) {
    FourTasks();
    struct Place {
        const wchar_t* path;
        std::string at860x560, at1000x700;
    };
    const Place rows[] = {
        {L"closebtn", "828,0,860,32", "968,0,1000,32"},
        {L"minbtn", "796,0,828,32", "936,0,968,32"},
        {L"MC", "0,33,860,520", "0,33,1000,660"},
        {L"BottomContainer", "0,520,860,560", "0,660,1000,700"},
        {L"wayToTeskBtn", "730,526,850,554", "870,666,990,694"},
        {L"IconDevice", "10,532,26,548", "10,672,26,688"},
        {L"taskList", "0,74,860,520", "0,74,1000,660"},
        {L"Top.OperateLayout", "440,33,848,73", "580,33,988,73"},
    };
    for (const Place& r : rows) EXPECT_EQ(r.at860x560, At(r.path)) << sys::WideToUtf8(r.path);
    // Row 4: its name is longer than its cell and ends inside it.
    CControlUI* name = Row(4)->GetNameLabel();
    CControlUI* cell = name->GetParent();
    EXPECT_LE(name->GetPos().right, cell->GetPos().right);
    EXPECT_EQ(L"1", name->GetAttribute(L"txt.endellipsis"));
    const std::string buttonsBefore = RectText(Row(1)->GetRemoveButton());

    Resize(1000, 700);
    for (const Place& r : rows) EXPECT_EQ(r.at1000x700, At(r.path)) << sys::WideToUtf8(r.path);
    // Right-anchored row buttons follow the right edge.
    const RECT& remove = Row(1)->GetRemoveButton()->GetPos();
    EXPECT_NE(buttonsBefore, RectText(Row(1)->GetRemoveButton()));
    // The button's left edge must be past 901, near the new right edge.
    EXPECT_GT(remove.left, 1000 - 90 - 8 - 1);
}

// Where the percent label's text is drawn in the row as laid out: centred in its place.
int DrawnPercentLeft(CLabelUI* percent) {
    // The text is centred in the label's place, but never starts left of it. For example, 30-wide
    // text in a 60-wide place starts 15 in, and text wider than the place starts at its left.
    const RECT& rc = percent->GetPos();
    const int text = skarn::MeasureText(percent->GetAttribute(L"txt.font"), percent->GetText()).x;
    return std::max<int>(rc.left, rc.left + (rc.right - rc.left - text) / 2);
}

TEST_F(ScreenTest, ALongNameEndsBeforeThePercentageWhileItShowsAndTakesItsColumnOtherwise) {
    const std::wstring name =
        L"Another Song with a rather long name that goes on and on and on and on and on and on.mp3";
    Batch(1, {MakeTask(1, eTaskType_Download, eResType_Music, eTaskState_Waiting, name)});
    Pump();
    ExpectLikeGolden(Picture(), "task_long_name_waiting");
    TaskListItemData* row = Row(1);
    CNameLabel* label = row->GetNameLabel();
    CLabelUI* percent = row->GetPercentLabel();
    ASSERT_NE(label, nullptr);
    ASSERT_NE(percent, nullptr);
    // While waiting, the percent label is hidden and the name ends at the column's right edge less
    // the reserved width.
    EXPECT_FALSE(percent->IsVisible());
    const RECT column = label->GetParent()->GetPos();
    const long waitingRight = label->GetPos().right;
    EXPECT_EQ(waitingRight, column.right - label->GetReservedWidth());  // the column less the reserved width

    struct Step {
        int percent;
        double speed;
        int width, height;
    };
    // The steps include a zero speed and a resize to 1000x700, so the percentage's place moves
    // with the layout.
    const Step steps[] = {{19, 512.67 * 1024, 860, 560}, {7, 0, 860, 560}, {64, 3.5 * (1 << 20), 1000, 700}};
    for (const Step& step : steps) {
        Resize(step.width, step.height);
        Progress(1, eTaskState_Running, step.percent, eTaskType_Download, step.speed, 9LL << 20);
        Pump();
        ASSERT_TRUE(percent->IsVisible());
        const int stop = DrawnPercentLeft(percent);
        // The name's own idea of where the percentage starts must match where it is drawn.
        EXPECT_EQ(label->PercentTextLeft(), stop) << "the name's idea of the percentage is where it is drawn";
        // Up to a small gap before the text, and no further: the rest ends in "...".
        EXPECT_LE(label->GetPos().right, stop - CNameLabel::kGapBeforePercent) << step.percent;
        EXPECT_GE(label->GetPos().right, stop - CNameLabel::kGapBeforePercent - 2) << step.percent;
        // The shown text and tooltip keep the whole name; only the drawing is cut.
        EXPECT_EQ(name, label->GetText());
        EXPECT_EQ(name, label->GetToolTip());
        EXPECT_EQ(L"1", label->GetAttribute(L"txt.endellipsis"));
        if (step.percent == 19) ExpectLikeGolden(Picture(), "task_long_name_at_percent");
    }

    // Paused: the percent label hides and the name takes its column again.
    Resize(860, 560);
    // The window is first returned to 860x560, so the paused name is compared at the size where
    // waitingRight was taken.
    Status(1, eTaskState_Paused, 0, eTaskType_Download);
    Pump();
    EXPECT_FALSE(percent->IsVisible());
    EXPECT_EQ(waitingRight, label->GetPos().right);
    // The row's own places stay as they are.
    EXPECT_EQ(64, label->GetInitPos().left);
    EXPECT_EQ(140, percent->GetInitPos().left);
    EXPECT_EQ(64, label->GetReservedWidth());
}

TEST_F(ScreenTest, DeviceEventsFromAnotherThreadChangeTheBarOnTheWindowsThread) {
    const std::wstring before = window->GetItem(L"DesDevice")->GetText();
    // Both device events come from another thread and join before the check.
    std::thread([this] {
        LinkIn(L"A", 7);
        Activate(L"A", 7, L"Pixel 7", ePhoneOS_Android);
    }).join();
    // The bar's text is unchanged until the pump runs the posted work on the window thread.
    EXPECT_EQ(before, window->GetItem(L"DesDevice")->GetText());  // nothing touched off its thread
    Pump();
    EXPECT_EQ(L"Pixel 7", window->GetItem(L"DesDevice")->GetText());
    EXPECT_EQ(L"A", window->GetCurrentDeviceKey());
}

TEST_F(ScreenTest, PicturesOfTheMainWindowInItsStates) {
    struct Shot {
        const char* name;
        std::function<void()> step;
    };
    // The shots run in order and each builds on the state left by the one before, so "main_tasks"
    // is taken with the device connected.
    const Shot shots[] = {
        {"main_no_device", [] {}},
        {"main_connecting", [this] { LinkIn(L"A", 7); }},
        {"main_connect_error", [this] { Property(7, 4, 0x2008); }},
        {"main_connected",
         [this] {
             Activate(L"A", 7, L"Pixel 7", ePhoneOS_Android);
             Storage(L"A", 64LL << 30, 23LL << 30);
         }},
        {"main_tasks", [this] { FourTasks(); }},
    };
    for (const Shot& shot : shots) {
        shot.step();
        Pump();
        ExpectLikeGolden(Picture(), shot.name);
    }
}

TEST_F(ScreenTest, PicturesOfTheShortcutPopupTheGuidePagesAndTheTaskMenu) {
    // The shortcut popup, open above the assistant button.
    window->GetItem(L"wayToTeskBtn")->SendEvent(UIEVENT_MOUSEENTER);
    Pump();
    WayToTeskMenuView* popup = WayToTeskMenuView::Existing();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->IsVisible());
    ExpectLikeGolden(ScreenPicture({popup->GetHWND()}), "popup_shortcut");
    // The popup is released so it does not appear in the later pictures.
    WayToTeskMenuView::ReleaseInstance();

    // The connection guide: USB debugging, allowing the computer, and the MTP page.
    LinkIn(L"A", 7);
    Property(7, 4, 0x1004);
    Pump();
    Disconnect_usb* guide = window->Errors().GetConnectionGuide();
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(guide->IsVisible());
    ExpectLikeGolden(ScreenPicture({guide->GetHWND()}), "guide_usb_debugging");
    // A later property moves the open guide to its authorisation page.
    Property(7, 10, 0);
    Pump();
    ASSERT_EQ(guide->GetPage(), Disconnect_usb::kPageAuthorisation);
    ExpectLikeGolden(ScreenPicture({guide->GetHWND()}), "guide_authorisation");
    TNotifyUI click;
    click.nType = UINOTIFY_CLICK;
    click.pSender = guide->GetItem(L"middleLayout.adbhelper_auth.AuthLinks.mtpMode");
    ASSERT_NE(click.pSender, nullptr);
    // The click is delivered through ProcessNotify to the MTP link, which switches the guide to
    // its MTP page.
    ASSERT_TRUE(guide->ProcessNotify(&click));
    Pump();
    ExpectLikeGolden(ScreenPicture({guide->GetHWND()}), "guide_mtp_mode");
    // Hidden so the guide does not cover the menu pictured next.
    guide->ShowWindow(sys::SW_HIDE);

    // Menu 1201 over the task list, with a phone connected, one row checked and the
    // install-position submenu open (the mouse rests on its parent).
    Activate(L"A", 7, L"Pixel 7", ePhoneOS_Android);
    FourTasks();
    Check(2);
    // Opens the table's context menu with row 2 checked.
    panel->GetTable()->ContextMenu();
    Pump();
    const sys::HWND menu = CMenuUI::GetShownMenuWindow();
    ASSERT_NE(menu, nullptr);
    RECT parent{};
    ASSERT_TRUE(CMenuUI::GetShownItemRect(120190, &parent));
    POINT over{(parent.left + parent.right) / 2, (parent.top + parent.bottom) / 2};
    // The item's rect is treated as screen coordinates and turned into the menu's client
    // coordinates that WM_MOUSEMOVE expects.
    sys::ScreenToClient(menu, &over);
    // y goes in the high 16 bits and x, masked, in the low 16, as a mouse message's lParam holds
    // them.
    sys::SendMessageW(menu, sys::WM_MOUSEMOVE, 0, static_cast<sys::LPARAM>((over.y << 16) | (over.x & 0xFFFF)));
    Pump();
    const sys::HWND submenu = CMenuUI::GetShownSubmenuWindow();
    ASSERT_NE(submenu, nullptr);
    // The golden picture is taken of the menu and its submenu together.
    ExpectLikeGolden(ScreenPicture({menu, submenu}), "menu_1201");
    CMenuUI::CloseShownMenu();
}

}  // namespace
}  // namespace shell_test
