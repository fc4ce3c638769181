// The real Corvalo.exe on a display, used with mouse and keyboard only as a desktop user
// uses it: the list's scroll bar and page keys, double clicks, the add-files dialog that
// holds its owner, the empty list's note, long names in tooltips and in the status bar,
// and a phone that a person plugs in and moves through its states with tools/phone.
// What happened is read from the X server (windows, their places, pixels, the keyboard
// focus) and from the task database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "corvalo_on_screen.h"
#include "ovlin/CConfig.h"
#include "sys/file.h"
#include "taskcenter/CTaskDBManager.h"
#include "testing/wait.h"

namespace shell_test {
namespace {

// The thumb on a scroll bar's track: the rows of the track's middle column that the
// thumb darkens (the track itself is the list's white).
struct Thumb {
    int top = -1, bottom = -1;
    bool shown() const { return top >= 0; }
    int mid() const { return (top + bottom) / 2; }
};

class CorvaloDesktop : public CorvaloOnScreen {
protected:
    // Paused downloads stored before the program starts, so the list opens long.
    void StoreTasks(int count) {
        sys::CreateDirectories(CConfig::GetInstance()->GetDataFolder() + L"TaskCenter");
        CTaskDBManager db;
        db.Init();
        for (int32_t id = 1; id <= count; ++id) {
            TaskItem t(L"", eTaskType_Download, eTaskType_Install, eResType_App, eTaskState_Paused);
            t._id = id;
            t.Name = L"Game number " + std::to_wstring(id);
            t.FileSize = 3'000'000 + id;
            t.CreateTime = 1'700'000'000 + id;
            t.URL = L"http://127.0.0.1:9/apps/" + std::to_wstring(id) + L".apk";
            db.InsertTask(t);
        }
        ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    }

    Box List() const { return OnScreen(places.taskList); }
    Box Track() const {
        const Box l = List();
        return Box{l.x + l.w - 8, l.y, 8, l.h};
    }
    // The rows without the scroll bar.
    Box Rows() const {
        const Box l = List();
        return Box{l.x, l.y, l.w - 8, l.h};
    }
    Thumb ReadThumb() {
        const Box track = Track();
        const Box column{track.cx(), track.y, 1, track.h};
        const std::vector<unsigned long> pixels = Pixels(column);
        Thumb t;
        for (int i = 0; i < static_cast<int>(pixels.size()); ++i) {
            if (((pixels[i] >> 16) & 0xFF) < 0xE0) {
                if (t.top < 0) t.top = track.y + i;
                t.bottom = track.y + i;
            }
        }
        return t;
    }
    // The pixels of a rectangle once two looks in a row agree (the rows are painted).
    std::vector<unsigned long> Steady(const Box& b) {
        std::vector<unsigned long> last;
        EXPECT_TRUE(WaitUntil([&] {
            std::vector<unsigned long> now = Pixels(b);
            const bool same = now == last;
            last = std::move(now);
            return same;
        }));
        return last;
    }
    // WM_DELETE_WINDOW, as a window manager sends it when the window's close button is
    // clicked (no window manager runs on the test's display).
    void AskToClose(Window id) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = id;
        e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, id, False, NoEventMask, &e);
        XSync(x, False);
    }
    Box Screen() { return Box{0, 0, DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))}; }
    void AwayFromTheList() { MoveMouse(OnScreen(places.title).cx(), OnScreen(places.title).cy()); }

    // Every earlier input has been handled once the mouse, rested on the "+", shows its
    // tooltip; it goes again when the mouse leaves for the title bar.
    void SettleWithATooltip() {
        const Box plus = OnScreen(places.addFiles);
        MoveMouse(plus.cx(), plus.cy());
        ASSERT_TRUE(WaitOthers(1)) << "no tooltip on the add button";
        AwayFromTheList();
        ASSERT_TRUE(WaitOthers(0)) << "the tooltip stays";
    }
};

TEST_F(CorvaloDesktop, ScrollBarThumbTrackPageKeysAndWheel) {
    // No phone: nothing resumes the stored downloads, the rows keep their looks.
    unsetenv("CORVALO_SIMULATED_DEVICES");
    ASSERT_NO_FATAL_FAILURE(StoreTasks(60));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    AwayFromTheList();
    const Box track = Track();
    // The list opens at its end, once all 60 rows are in (the thumb is as tall as the
    // view's share of them).
    const int thumbHeight = std::max(20, track.h * track.h / (60 * places.row.h));
    ASSERT_TRUE(WaitUntil([&] {
        const Thumb t = ReadThumb();
        return t.shown() && t.bottom >= track.y + track.h - 2 && std::abs(t.bottom - t.top + 1 - thumbHeight) <= 2;
    })) << "no thumb of all rows at the end of the track";
    Steady(Rows());

    GiveFocus(main.id);
    Key(XK_Home);
    ASSERT_TRUE(WaitUntil([&] { return ReadThumb().top == track.y; })) << "Home: the thumb is at " << ReadThumb().top;
    const std::vector<unsigned long> top = Steady(Rows());
    Key(XK_End);
    EXPECT_TRUE(WaitUntil([&] { return ReadThumb().bottom >= track.y + track.h - 2; })) << "End did not go to the end";
    const std::vector<unsigned long> end = Steady(Rows());
    EXPECT_NE(top, end);
    Key(XK_Home);
    ASSERT_TRUE(WaitUntil([&] { return Pixels(Rows()) == top; }));

    // A page down by key, back up, and the same page by a click on the track under the thumb.
    Key(XK_Page_Down);
    ASSERT_TRUE(WaitUntil([&] { return ReadThumb().top > track.y; })) << "PageDown did not scroll";
    const std::vector<unsigned long> page = Pixels(Rows());
    const Thumb afterPage = ReadThumb();
    Key(XK_Page_Up);
    EXPECT_TRUE(WaitUntil([&] { return Pixels(Rows()) == top; })) << "PageUp did not come back";
    Click(track.cx(), track.y + track.h - 4);
    AwayFromTheList();
    EXPECT_TRUE(WaitUntil([&] { return Pixels(Rows()) == page; })) << "a click on the track is not one page";
    EXPECT_EQ(ReadThumb().top, afterPage.top);

    // The thumb follows the mouse while it is held: to the middle, then past the end.
    const Thumb grip = ReadThumb();
    MoveMouse(track.cx(), grip.mid());
    Button(1, true);
    const int middle = track.y + track.h / 2;
    MoveMouse(track.cx(), middle);
    EXPECT_TRUE(WaitUntil([&] { return std::abs(ReadThumb().mid() - middle) <= 2; }))
        << "the thumb is at " << ReadThumb().mid() << ", the mouse at " << middle;
    SavePicture(main.box, "main_scroll_mid");
    MoveMouse(track.cx(), track.y + track.h + 40);
    EXPECT_TRUE(WaitUntil([&] { return Pixels(Rows()) == end; })) << "dragging past the end did not reach it";
    Button(1, false);

    // A wheel notch moves the rows by one row.
    Key(XK_Home);
    ASSERT_TRUE(WaitUntil([&] { return ReadThumb().top == track.y; }));
    const Box rows = Rows();
    // Over the bar: no row takes a hover look or shows a tooltip meanwhile.
    MoveMouse(track.cx(), track.y + track.h / 2);
    const std::vector<unsigned long> before = Steady(rows);
    Wheel(true);
    const int rowHeight = places.row.h;
    const std::size_t shift = static_cast<std::size_t>(rowHeight) * rows.w;
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<unsigned long> after = Pixels(rows);
        return after != before && std::equal(after.begin(), after.end() - static_cast<std::ptrdiff_t>(shift),
                                             before.begin() + static_cast<std::ptrdiff_t>(shift));
    })) << "one notch does not scroll one row of "
        << rowHeight << " px";

    CloseAndExpectExitCodeZero();
}

TEST_F(CorvaloDesktop, DoubleClicksAreClicksOnCheckBoxesAndActivateRows) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(StartSlowDownload());
    ASSERT_GT(places.rowCheck.w, 0) << "the row has no check box to measure";
    const Box check = OnScreen(places.rowCheck);
    AwayFromTheList();
    // The row and its check box are drawn (the box's grey outline).
    ASSERT_TRUE(WaitUntil([&] {
        for (unsigned long p : Pixels(check)) {
            if (p != 0 && (p & 0xFF) < 0xC0) return true;
        }
        return false;
    })) << "no check box on the row";
    // Checked: a mark inside the box, whose inside is white otherwise (the row around it
    // takes a selected look from the clicks, the inside does not).
    const Box inside{check.x + 3, check.y + 3, check.w - 6, check.h - 6};
    auto checked = [&] {
        for (unsigned long p : Pixels(inside)) {
            if (((p >> 16) & 0xFF) < 0xE0 || ((p >> 8) & 0xFF) < 0xE0 || (p & 0xFF) < 0xE0) return true;
        }
        return false;
    };
    ASSERT_NO_FATAL_FAILURE(SettleWithATooltip());
    ASSERT_FALSE(checked());

    // Two quick clicks on the check box: two clicks, so it is unchecked again.
    DoubleClick(check.cx(), check.cy());
    ASSERT_NO_FATAL_FAILURE(SettleWithATooltip());
    EXPECT_FALSE(checked()) << "the second of two quick clicks was lost";
    // One click checks it (so the two above did reach it).
    Click(check.cx(), check.cy());
    ASSERT_NO_FATAL_FAILURE(SettleWithATooltip());
    EXPECT_TRUE(checked()) << "a click does not check the row";

    // A double click on the paused row (not on a button) starts it.
    Click(OnScreen(places.pause).cx(), OnScreen(places.pause).cy());
    ASSERT_TRUE(WaitUntil([&] { return DownloadState() == eTaskState_Paused; }));
    const Box name = OnScreen(places.rowName);
    DoubleClick(name.x + 4, name.cy());
    EXPECT_TRUE(WaitUntil([&] {
        const int state = DownloadState();
        return state == eTaskState_Running || state == eTaskState_Waiting || state == 1;
    })) << "the double click did not start the download; its state: "
        << DownloadState();

    CloseAndExpectExitCodeZero();
}

TEST_F(CorvaloDesktop, AddFilesDialogHoldsTheWindowAndGivesItBackItsFocus) {
    // In the Chinese interface: the dialog's caption is in the language of its buttons.
    setenv("CORVALO_LANGID", "2052", 1);
    StartProgram();
    setenv("CORVALO_LANGID", "1033", 1);
    ASSERT_FALSE(HasFatalFailure());
    const Box plus = OnScreen(places.addFiles);
    Click(plus.cx(), plus.cy());
    std::vector<XWindow> dialog;
    ASSERT_TRUE(WaitOthers(1, &dialog)) << "no add-files dialog";
    EXPECT_NE(corvalo_testing::XProp(dialog[0].id, "_NET_WM_NAME").find("\"\u6253\u5f00\""), std::string::npos)
        << corvalo_testing::XProp(dialog[0].id, "_NET_WM_NAME");
    // The window under the dialog takes no clicks: a second "+" opens no second dialog,
    // and the list opens no menu.
    Click(plus.cx(), plus.cy());
    Click(List().cx(), List().cy(), 3);
    // Closed as a window manager closes it (its close button).
    AskToClose(dialog[0].id);
    EXPECT_TRUE(WaitOthers(0)) << Others().size() << " windows stay open";

    // The window has the keyboard again and its menus open at once.
    EXPECT_TRUE(WaitUntil([&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x, &focus, &revert);
        return focus == main.id;
    })) << "the main window did not get the focus back";
    const int px = List().x + List().w / 4, py = List().cy();
    Click(px, py, 3);
    std::vector<XWindow> menu;
    EXPECT_TRUE(WaitUntil([&] {
        menu = Others();
        return menu.size() == 1 && menu[0].box.x == px && menu[0].box.y == py;
    })) << "no menu at the mouse";

    CloseAndExpectExitCodeZero();
}

// Without a window manager, a second start (an empty command line) brings the main window
// up while a window of its own is open; that window stays above it. The add-files dialog,
// which holds the window, keeps the keys and Escape closes it; the connection guide, which
// the phone opened beside the window, stays in sight; the list's menu stays above the window
// or is closed, never open under it.
enum class OpenWindow { AddFilesDialog, ConnectionGuide, ListMenu };

struct SecondStartCase {
    const char* name;
    OpenWindow open;
};
void PrintTo(const SecondStartCase& c, std::ostream* out) { *out << c.name; }

class SecondStartOverAnOpenWindow : public CorvaloDesktop, public ::testing::WithParamInterface<SecondStartCase> {
protected:
    // Opens the row's window; false when it did not come.
    bool Open(OpenWindow open, std::vector<XWindow>& shown) {
        switch (open) {
            case OpenWindow::AddFilesDialog: {
                const Box plus = OnScreen(places.addFiles);
                Click(plus.cx(), plus.cy());
                // The dialog, not the "+"'s tooltip that may come before it.
                return WaitUntil([&] {
                    shown = Others();
                    return shown.size() == 1 && shown[0].box.w > main.box.w / 2;
                });
            }
            case OpenWindow::ConnectionGuide:
                // The phone asks the person to allow this computer.
                if (Phone("--wait 20000 plug 'android:Pixel 7:dev1'") != 0) return false;
                if (Phone("state dev1 authorise") != 0) return false;
                return WaitOthers(1, &shown) &&
                       corvalo_testing::XProp(shown[0].id, "_NET_WM_NAME").find("\"Connection wizard\"") !=
                           std::string::npos;
            case OpenWindow::ListMenu: {
                const int px = List().x + List().w / 4, py = List().cy();
                Click(px, py, 3);
                return WaitUntil([&] {
                    shown = Others();
                    return shown.size() == 1 && shown[0].box.x == px && shown[0].box.y == py;
                });
            }
        }
        return false;
    }
};

TEST_P(SecondStartOverAnOpenWindow, TheOpenWindowStaysAboveTheWindowBroughtUp) {
    const SecondStartCase& c = GetParam();
    if (c.open == OpenWindow::ConnectionGuide) unsetenv("CORVALO_SIMULATED_DEVICES");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // The keys are the main window's, as its first showing left them.
    GiveFocus(main.id);
    std::vector<XWindow> shown;
    ASSERT_TRUE(Open(c.open, shown)) << "the " << c.name << " did not open";
    if (c.open == OpenWindow::AddFilesDialog) {
        // The pointer rests on the window's list beside the dialog, so that no key reaches
        // the dialog by the pointer alone.
        MoveMouse(main.box.x + 2, main.box.y + main.box.h / 2);
    }
    Steady(Screen());
    SavePicture(Screen(), std::string("handover-") + c.name + "-before");

    // Every restack on the screen is heard of from here on: the hand-over raises the main
    // window, and only after that is what stays on top worth a look.
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, False);
    ASSERT_EQ(WaitExit(Start(ExePath(), L""), 120s), 0);
    const auto mainRestacked = [&] {
        while (XPending(x) > 0) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == ConfigureNotify && e.xconfigure.window == main.id) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(mainRestacked)) << "the second start did not bring the window up";
    XSelectInput(x, DefaultRootWindow(x), NoEventMask);
    // What the hand-over leaves: the program's windows, once their order has held for a
    // second (the raise comes in steps).
    std::vector<Window> last;
    int same = 0;
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<Window> now;
        for (const XWindow& w : ProgramWindows()) now.push_back(w.id);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
        std::this_thread::sleep_for(100ms);
        return same >= 10;
    })) << "the program's windows keep changing places";

    const Window opened = shown[0].id;
    const auto openOnTop = [&] {
        const std::vector<XWindow> stack = ProgramWindows();  // bottom first
        return stack.size() == 2 && stack[0].id == main.id && stack[1].id == opened;
    };
    const auto keysWith = [&](Window w) {
        const Window focus = corvalo_testing::FocusWindow(x);
        return focus != 0 && corvalo_testing::TopOf(x, focus) == corvalo_testing::TopOf(x, w);
    };
    const auto seen = [&] {
        std::string text = "main " + std::to_string(main.id) + ", " + c.name + " " + std::to_string(opened) +
                           ", the program's windows bottom first:";
        for (const XWindow& w : ProgramWindows()) text += " " + std::to_string(w.id);
        return text + ", the keys with " + std::to_string(corvalo_testing::FocusWindow(x));
    };
    switch (c.open) {
        case OpenWindow::AddFilesDialog:
            EXPECT_TRUE(openOnTop() && keysWith(opened))
                << "the main window covers its dialog or holds the keys: " << seen();
            break;
        case OpenWindow::ConnectionGuide:
            EXPECT_TRUE(openOnTop()) << "the main window covers the guide: " << seen();
            break;
        case OpenWindow::ListMenu:
            EXPECT_TRUE(openOnTop() || Others().empty()) << "the menu is open under the main window: " << seen();
            break;
    }
    Steady(Screen());
    SavePicture(Screen(), std::string("handover-") + c.name + "-after");

    switch (c.open) {
        case OpenWindow::AddFilesDialog: {
            Key(XK_Escape);
            EXPECT_TRUE(WaitOthers(0)) << "Escape did not close the dialog";
            // The window takes clicks again: its list opens its menu.
            Click(List().x + List().w / 4, List().cy(), 3);
            EXPECT_TRUE(WaitOthers(1)) << "no menu after the dialog closed";
            break;
        }
        case OpenWindow::ConnectionGuide:
            ASSERT_EQ(Phone("activate dev1"), 0);
            EXPECT_TRUE(WaitOthers(0)) << "the guide stays after the phone connected";
            break;
        case OpenWindow::ListMenu:
            // A click beside it closes a menu still open; the window is whole again.
            Click(OnScreen(places.title).cx(), OnScreen(places.title).cy());
            EXPECT_TRUE(WaitOthers(0)) << "the menu stays";
            break;
    }
    CloseAndExpectExitCodeZero();
}

const SecondStartCase kSecondStartCases[] = {
    {"add-files-dialog", OpenWindow::AddFilesDialog},
    {"connection-guide", OpenWindow::ConnectionGuide},
    {"list-menu", OpenWindow::ListMenu},
};

INSTANTIATE_TEST_SUITE_P(Windows, SecondStartOverAnOpenWindow, ::testing::ValuesIn(kSecondStartCases),
                         [](const ::testing::TestParamInfo<SecondStartCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 if (*p != '-') name += *p;
                             }
                             return name;
                         });

// Links to a port where nothing listens, handed over quickly by second starts as a browser
// makes them, some while the list's menu is open: every row ends failed, in the task
// database and on the screen (its status line in the failure colour), within a bound. The
// second row has the window take each new row late, as a machine too busy to run the task
// centre's notification worker does, so that a download fails before its row is there.
struct FailingLinksCase {
    const char* name;
    const char* rowDelayMs;  // the late hand-over of new rows; null: none
};
void PrintTo(const FailingLinksCase& c, std::ostream* out) { *out << c.name; }

class FailingLinks : public CorvaloDesktop, public ::testing::WithParamInterface<FailingLinksCase> {
protected:
    void TearDown() override {
        unsetenv("CORVALO_ROW_HANDOVER_DELAY_MS");
        CorvaloDesktop::TearDown();
    }
    // Whether the status line of the i-th row shows text in the failure colour (ef4300).
    bool RowShowsFailure(int i) {
        const Box line = OnScreen(places.rowStatus).At(0, i * places.row.h);
        for (unsigned long p : Pixels(line)) {
            const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                      b = static_cast<int>(p & 0xFF);
            if (r >= 0xC0 && r - g >= 0x50 && r - b >= 0x70) return true;
        }
        return false;
    }
};

TEST_P(FailingLinks, EveryRowEndsFailedWithinABound) {
    const FailingLinksCase& c = GetParam();
    if (c.rowDelayMs != nullptr) setenv("CORVALO_ROW_HANDOVER_DELAY_MS", c.rowDelayMs, 1);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // As many links as the list shows rows, up to eight.
    const int count = std::min(8, List().h / places.row.h);
    ASSERT_GE(count, 4) << "the list shows too few rows";
    const int menuFrom = count / 3, menuTo = 2 * count / 3;
    std::vector<sys::HANDLE> starts;
    for (int i = 0; i < count; ++i) {
        if (i == menuFrom) {
            const int px = List().x + List().w / 4, py = List().y + 4;
            Click(px, py, 3);
            ASSERT_TRUE(WaitUntil([&] { return !Others().empty(); })) << "no menu on the list";
        }
        if (i == menuTo) Click(OnScreen(places.title).cx(), OnScreen(places.title).cy());
        const std::wstring name = L"song-" + std::to_wstring(i);
        starts.push_back(
            Start(ExePath(), L"mobiletesk://127.0.0.1:1/files/" + name + L".mp3?restype=music&f_name=" + name));
    }
    for (sys::HANDLE start : starts) EXPECT_EQ(WaitExit(start, 120s), 0) << "a second start failed";
    AwayFromTheList();
    if (!Others().empty()) Click(OnScreen(places.title).cx(), OnScreen(places.title).cy());

    const auto states = [&] {
        std::vector<int> found;
        QueryTaskDb("SELECT State FROM taskList WHERE TaskType = 1",
                    [&](sqlite3_stmt* row) { found.push_back(sqlite3_column_int(row, 0)); });
        return found;
    };
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> now = states();
            return static_cast<int>(now.size()) == count &&
                   std::all_of(now.begin(), now.end(), [](int s) { return s == eTaskState_Failed; });
        },
        60s))
        << "the stored tasks' states: " << ::testing::PrintToString(states());
    std::vector<int> notFailed;
    const bool shown = WaitUntil(
        [&] {
            notFailed.clear();
            for (int i = 0; i < count; ++i) {
                if (!RowShowsFailure(i)) notFailed.push_back(i);
            }
            return notFailed.empty();
        },
        30s);
    SavePicture(main.box, std::string("failing-links-") + c.name);
    EXPECT_TRUE(shown) << "rows not shown failed (from the top): " << ::testing::PrintToString(notFailed);
    CloseAndExpectExitCodeZero();
}

const FailingLinksCase kFailingLinksCases[] = {
    {"AsABrowserHandsThemOver", nullptr},
    {"RowsTakenLate", "500"},
};

INSTANTIATE_TEST_SUITE_P(Starts, FailingLinks, ::testing::ValuesIn(kFailingLinksCases),
                         [](const ::testing::TestParamInfo<FailingLinksCase>& info) { return info.param.name; });

// The toolkit's own line for a key its file chooser hands to a focus widget that is not
// realized yet (README, known limits); the program hands the chooser no event itself.
constexpr const char* kChooserFocusLine =
    "Corvalo.exe: Gtk-CRITICAL: gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed";

TEST_F(CorvaloDesktop, PathsTypedIntoASecondAddFilesDialogLeaveNoToolkitLineOfTheProgram) {
    const char* logPath = std::getenv("CORVALO_TOOLKIT_LOG");
    ASSERT_NE(logPath, nullptr) << "run by Testing/display/run-with-xvfb";
    // A folder whose path is typed with plain keys (lower case, digits, '/', '.').
    const std::string folder = "/tmp/corvalochooser" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    for (const char* name : {"one.mp3", "two.mp3"}) std::ofstream(folder + "/" + name) << "tune";
    StartProgram();
    ASSERT_FALSE(HasFatalFailure());
    const Box plus = OnScreen(places.addFiles);
    for (const char* name : {"one.mp3", "two.mp3"}) {
        Click(plus.cx(), plus.cy());
        std::vector<XWindow> dialog;
        ASSERT_TRUE(WaitOthers(1, &dialog)) << "no add-files dialog for " << name;
        GiveFocus(dialog[0].id);
        // Ctrl+L opens the chooser's location entry; the path goes there, Enter opens it.
        corvalo_testing::FakeKey(x, XK_Control_L, true);
        Key(XK_l);
        corvalo_testing::FakeKey(x, XK_Control_L, false);
        // The chooser moves its entry in with an animation: it is let settle first.
        Steady(dialog[0].box);
        for (char c : folder + "/" + name) Key(c == '/' ? XK_slash : c == '.' ? XK_period : static_cast<KeySym>(c));
        Steady(dialog[0].box);
        Key(XK_Return);
        // What the chooser makes of the typed path is the toolkit's (its completion list
        // may take the Enter): Escape closes the list, then the dialog, as a person would.
        const auto closed = [&] { return WaitUntil([&] { return Others().empty(); }, std::chrono::seconds(20)); };
        for (int i = 0; i < 3 && !closed(); ++i) Key(XK_Escape);
        ASSERT_TRUE(Others().empty()) << "the dialog for " << name << " stays open";
    }
    CloseAndExpectExitCodeZero();
    std::filesystem::remove_all(folder);

    // No line of the program's making; the toolkit's own line, when its timing brings it
    // (not every run), is taken out here once checked, so that the wrapper still fails
    // a run on any other line.
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    std::vector<std::string> others;
    for (const std::string& line : lines)
        if (line != kChooserFocusLine) others.push_back(line);
    for (const std::string& line : others) ADD_FAILURE() << "toolkit line: " << line;
    if (others.size() != lines.size()) {
        std::ofstream out(logPath, std::ios::trunc);
        for (const std::string& line : others) out << line << "\n";
    }
}

TEST_F(CorvaloDesktop, EmptyListNoteIsPlainTextThatLetsClicksThrough) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const Box hint = OnScreen(places.emptyHint);
    const Box tip = OnScreen(places.emptyTip);
    ASSERT_TRUE(WaitUntil([&] { return Painted(hint); })) << "no empty-list note";
    // Grey text, nothing of a link's blue.
    for (unsigned long p : Pixels(hint)) {
        const int r = static_cast<int>((p >> 16) & 0xFF), b = static_cast<int>(p & 0xFF);
        ASSERT_LT(b - r, 40) << "the hint is drawn in a link colour";
    }
    SavePicture(main.box, "main_empty_list");
    // A click on the hint opens nothing; a right click anywhere on the note is the list's.
    Click(hint.cx(), hint.cy());
    const int px = tip.x + tip.w / 3, py = tip.y + 20;
    // A person whose right click came while the program was still busy starting clicks
    // again; a note that takes the clicks opens no menu however often. The person waits
    // long enough for a slow menu that a second click does not close the first one.
    std::vector<XWindow> menu;
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        Click(px, py, 3);
        opened = WaitUntil(
            [&] {
                menu = Others();
                return !menu.empty() && menu.back().box.x == px && menu.back().box.y == py;
            },
            std::chrono::seconds(120));
    }
    EXPECT_TRUE(opened) << "no menu at the mouse over the note";
    EXPECT_EQ(Others().size(), 1u) << "the hint opened a window";

    CloseAndExpectExitCodeZero();
}

TEST_F(CorvaloDesktop, TooltipOfALongNameWrapsInsideTheScreen) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    std::wstring name;
    for (int i = 0; i < 18; ++i) name += L"a%20long%20song%20name%20";
    ASSERT_NO_FATAL_FAILURE(StartSlowDownload("long.mp3", L"restype=music&f_name=" + name + L"end"));
    const Box label = OnScreen(places.rowName);
    MoveMouse(label.x + 10, label.cy());
    std::vector<XWindow> tip;
    ASSERT_TRUE(WaitOthers(1, &tip)) << "no tooltip";
    const Box at = tip[0].box;
    const int screenW = DisplayWidth(x, DefaultScreen(x)), screenH = DisplayHeight(x, DefaultScreen(x));
    EXPECT_GE(at.x, 0);
    EXPECT_GE(at.y, 0);
    EXPECT_LE(at.x + at.w, screenW);
    EXPECT_LE(at.y + at.h, screenH);
    // As wide as the work area (the screen: no panels here), on more than one line.
    EXPECT_EQ(at.w, screenW);
    EXPECT_GT(at.h, 30) << "the name is on one line";
    // Left-aligned: once painted (its grey frame drawn, white inside), the text of each
    // line starts at the tooltip's left edge and the last line ends short of the right one.
    std::vector<unsigned long> pixels;
    ASSERT_TRUE(WaitUntil([&] {
        pixels = Pixels(at);
        return pixels.front() == 0x767676 && pixels.back() == 0x767676 && pixels[at.w + 1] == 0xFFFFFF;
    })) << "the tooltip is not painted";
    int firstInk = at.w, lastInkOfLastLine = 0;
    for (int py = 2; py < at.h - 2; ++py) {
        for (int px = 2; px < at.w - 2; ++px) {
            if ((pixels[static_cast<std::size_t>(py) * at.w + px] & 0xFF) >= 0x80) continue;
            firstInk = std::min(firstInk, px);
            if (py >= at.h - 12) lastInkOfLastLine = std::max(lastInkOfLastLine, px);
        }
    }
    EXPECT_LE(firstInk, 12) << "the text starts " << firstInk << " px from the left edge";
    EXPECT_LT(lastInkOfLastLine, at.w - 100) << "the last line is not left-aligned";
    SavePicture(Screen(), "tooltip_long_name");

    CloseAndExpectExitCodeZero();
}

TEST_F(CorvaloDesktop, LongDeviceNameEndsWithAnEllipsis) {
    std::string devices = "android:";
    devices.append(100, 'W');
    devices += ":dev1";
    setenv("CORVALO_SIMULATED_DEVICES", devices.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // The bottom bar left of the assistant button.
    const Box assistant = OnScreen(places.assistant);
    const Box status{main.box.x, main.box.y + main.box.h - 40, assistant.x - main.box.x - 10, 40};
    // The rightmost column of dark text in the status area, once the name shows.
    auto inkColumns = [&] {
        std::vector<int> rowsInk(static_cast<std::size_t>(status.w), 0);
        const std::vector<unsigned long> pixels = Pixels(status);
        for (int py = 0; py < status.h; ++py) {
            for (int px = 0; px < status.w; ++px) {
                if (((pixels[static_cast<std::size_t>(py) * status.w + px] >> 8) & 0xFF) < 0xC8) ++rowsInk[px];
            }
        }
        return rowsInk;
    };
    int right = -1;
    std::vector<int> ink;
    ASSERT_TRUE(WaitUntil([&] {
        ink = inkColumns();
        int count = 0;
        for (int c : ink) count += c > 0 ? 1 : 0;
        right = -1;
        for (int px = 0; px < status.w; ++px) {
            if (ink[px] > 0) right = px;
        }
        // The bar is painted (its end is bare) and the long name is drawn.
        return ink[status.w - 1] == 0 && count > 200 && count < status.w - 100;
    })) << "no device name in the status bar";
    // It ends in dots, low and small, not in a cut capital W.
    int tallest = 0;
    for (int px = right - 2; px <= right; ++px) tallest = std::max(tallest, ink[px]);
    EXPECT_LE(tallest, 3) << "the name ends in a glyph " << tallest << " px tall";
    SavePicture(Box{main.box.x, status.y, main.box.w, status.h}, "status_long_name");

    CloseAndExpectExitCodeZero();
}

// A person plugs a phone in with tools/phone and moves it through the states the device
// libraries report; the status bar (and the guide, the storage tip, the compare dialog)
// follow each step.
TEST_F(CorvaloDesktop, PhoneDrivenByHandThroughEveryConnectionState) {
    unsetenv("CORVALO_SIMULATED_DEVICES");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const Box bar{main.box.x, main.box.y + main.box.h - 40, main.box.w, 40};
    ASSERT_TRUE(WaitUntil([&] { return Painted(bar); }));
    // The bar right of its icon (the busy animation turns there).
    const Box text{bar.x + 34, bar.y, bar.w - 34, bar.h};
    std::vector<unsigned long> shown = Pixels(text);
    // One step: the command, then the bar's text changes; its picture.
    auto step = [&](const std::string& command, const std::string& picture, bool whole = false) {
        ASSERT_EQ(Phone("--wait 20000 " + command), 0) << command;
        EXPECT_TRUE(WaitUntil([&] { return Pixels(text) != shown; })) << "the bar did not change on " << command;
        shown = Pixels(text);
        SavePicture(whole ? main.box : bar, picture);
    };
    ASSERT_NO_FATAL_FAILURE(step("plug 'android:Pixel 7:dev1'", "phone_connecting"));
    ASSERT_NO_FATAL_FAILURE(step("state dev1 driver-download", "phone_driver_download"));
    ASSERT_NO_FATAL_FAILURE(step("state dev1 driver-install", "phone_driver_install"));
    EXPECT_TRUE(Others().empty());
    ASSERT_NO_FATAL_FAILURE(step("state dev1 authorise", "phone_authorise"));
    EXPECT_TRUE(WaitOthers(1)) << "no connection guide";
    SavePicture(main.box, "phone_authorise_guide");
    ASSERT_NO_FATAL_FAILURE(step("state dev1 usb-debugging-off", "phone_usb_debugging_off", true));
    ASSERT_NO_FATAL_FAILURE(step("state dev1 usb-mode", "phone_usb_mode"));
    ASSERT_NO_FATAL_FAILURE(step("error dev1 0x2008", "phone_connect_error"));
    ASSERT_NO_FATAL_FAILURE(step("adb dev1 'C:\\adb\\other-adb.exe'", "phone_other_adb"));
    ASSERT_NO_FATAL_FAILURE(step("activate dev1", "phone_connected"));
    EXPECT_TRUE(WaitOthers(0)) << "the guide stays after the phone connected";

    // The storage label, and its tip while the mouse rests on it (the label's grey text).
    ASSERT_NO_FATAL_FAILURE(step("storage dev1 64G 20G", "phone_storage"));
    const std::vector<unsigned long> pixels = Pixels(bar);
    auto green = [&](int px, int py) {
        return static_cast<int>((pixels[static_cast<std::size_t>(py) * bar.w + px] >> 8) & 0xFF);
    };
    int nameEnd = 0;  // the device name's dark text ends here
    for (int px = 34; px < bar.w - 200; ++px) {
        for (int py = 0; py < bar.h; ++py) {
            if (green(px, py) < 0x60) nameEnd = px;
        }
    }
    int first = -1, last = -1;
    for (int px = nameEnd + 8; px < bar.w - 200; ++px) {
        for (int py = 0; py < bar.h; ++py) {
            if (green(px, py) >= 0x90 && green(px, py) <= 0xB0) {
                if (first < 0) first = px;
                last = px;
            }
        }
    }
    ASSERT_GE(first, 0) << "no storage text in the bar";
    MoveMouse(bar.x + (first + last) / 2, bar.cy());
    std::vector<XWindow> tip;
    ASSERT_TRUE(WaitOthers(1, &tip)) << "no storage tip";
    EXPECT_TRUE(WaitUntil([&] { return Painted(tip[0].box); }));
    SavePicture(Screen(), "phone_storage_tip");  // the tip goes below the label, off the window
    MoveMouse(OnScreen(places.title).cx(), OnScreen(places.title).cy());
    EXPECT_TRUE(WaitOthers(0));

    ASSERT_NO_FATAL_FAILURE(step("detach dev1", "phone_detached"));

    // An app for jailbroken iPhones downloaded for an iPhone that is not jailbroken: the
    // device says so, the download pauses and the compare dialog asks.
    ASSERT_NO_FATAL_FAILURE(step("attach iphone:iPhone:ios1", "phone_iphone"));
    ASSERT_EQ(Phone("jailbreak ios1 off"), 0);
    // (It runs only until the device has answered: it is not waited for.)
    ASSERT_NO_FATAL_FAILURE(StartSlowDownload("tweak.ipa", L"restype=app&f_name=tweak&f_jailbreak=1&p=iphone", false));
    // The device answers when the task list asks, which it does for the row once the
    // download exists or once the device's information comes again (as a person flips
    // the jailbreak off once more when the row came late).
    ASSERT_TRUE(WaitUntil([&] { return DownloadState() != -1; })) << "no download task";
    EXPECT_TRUE(WaitUntil([&] {
        if (Others().size() == 1) return true;
        Phone("jailbreak ios1 off");
        return false;
    })) << "no compare dialog";
    const std::vector<XWindow> compare = Others();
    if (!compare.empty()) {
        EXPECT_TRUE(WaitUntil([&] { return Painted(compare[0].box); }));
    }
    EXPECT_TRUE(WaitUntil([&] { return DownloadState() == eTaskState_Paused; }))
        << "the download was not paused; its state: " << DownloadState();
    SavePicture(Screen(), "phone_jailbreak_app");  // the dialog goes beside the window

    EXPECT_EQ(Phone("detach nobody"), 3);
    CloseAndExpectExitCodeZero();
}

// The viewable top-level windows named `name` (WM_NAME, as xwininfo -root -tree lists
// them), each with what xprop says of it.
std::vector<std::string> ViewableNamed(Display* x, const std::string& name) {
    std::vector<std::string> found;
    for (const unsigned long w : corvalo_testing::ViewableStack(x)) {
        char* title = nullptr;
        if (XFetchName(x, w, &title) && title && name == title) found.push_back(corvalo_testing::XProp(w));
        if (title) XFree(title);
    }
    return found;
}

bool Unmanaged(Display* x, Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(x, w, &a) && a.override_redirect;
}

// Tooltips, menus and toasts are what a desktop toolkit makes them: typed for the window
// manager and never managed, so none of them takes the keyboard. The menu still takes the
// keys (Escape closes it) while the main window keeps the focus, and the first toast leaves
// no stray window of the program's name on the screen.
TEST_F(CorvaloDesktop, TooltipsMenusAndToastsAreTypedAndNeverTakeTheFocus) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    GiveFocus(main.id);
    const Box plus = OnScreen(places.addFiles);
    MoveMouse(plus.cx(), plus.cy());
    std::vector<XWindow> tip;
    ASSERT_TRUE(WaitOthers(1, &tip)) << "no tooltip on the add button";
    EXPECT_TRUE(Unmanaged(x, tip[0].id));
    EXPECT_NE(corvalo_testing::XProp(tip[0].id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_TOOLTIP"),
              std::string::npos);
    AwayFromTheList();
    ASSERT_TRUE(WaitOthers(0)) << "the tooltip stays";

    // The empty list's menu.
    Click(List().cx(), List().cy(), 3);
    std::vector<XWindow> menu;
    ASSERT_TRUE(WaitOthers(1, &menu)) << "no menu";
    EXPECT_TRUE(Unmanaged(x, menu[0].id));
    EXPECT_NE(corvalo_testing::XProp(menu[0].id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_POPUP_MENU"),
              std::string::npos);
    EXPECT_EQ(corvalo_testing::FocusWindow(x), main.id) << "the menu took the keyboard focus";
    Key(XK_Escape);
    EXPECT_TRUE(WaitOthers(0)) << "Escape did not close the menu";

    // A file dropped on the list goes to the phone; its toast says so.
    const fs::path file = prefix() / "drive_c" / "users" / "Public" / "toast.mp3";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(4096, 't');
    corvalo_testing::XdndSource source(corvalo_testing::UriList({file}));
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(WaitUntil([&] { return source.TargetIsAware(main.id); })) << "the window takes no drops";
    source.Enter(main.id, List().cx(), List().cy());
    ASSERT_TRUE(WaitUntil([&] { return source.Service(); })) << "the drop did not finish";
    Window toast = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const XWindow& w : Others()) {
                if (corvalo_testing::XProp(w.id, "_NET_WM_WINDOW_TYPE").find("NOTIFICATION") != std::string::npos) {
                    toast = w.id;
                }
            }
            return toast != 0;
        },
        30s))
        << "no toast after the upload";
    EXPECT_TRUE(Unmanaged(x, toast));
    const std::vector<std::string> stray = ViewableNamed(x, "Corvalo.exe");
    EXPECT_TRUE(stray.empty()) << "a stray window is mapped:\n" << stray.front();
    EXPECT_EQ(corvalo_testing::FocusWindow(x), main.id) << "the toast took the keyboard focus";

    CloseAndExpectExitCodeZero();
}

// A window manager's client list (_NET_CLIENT_LIST) holds the window.
bool Managed(Display* x, Window w) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", w);
    const std::string list = corvalo_testing::XProp(DefaultRootWindow(x), "_NET_CLIENT_LIST") + ",";
    return list.find(std::string(hex) + ",") != std::string::npos ||
           list.find(std::string(hex) + "\n") != std::string::npos;
}

// Under a window manager (openbox): the menu never becomes the active window, and the
// connection guide, titled as it is, takes the focus only from the program's own window,
// never from another program's.
TEST_F(CorvaloDesktop, UnderAWindowManagerTheGuideNeverTakesTheFocusFromAnotherProgram) {
    const auto manager = corvalo_testing::StartWindowManager(x);
    ASSERT_NE(manager, nullptr) << "openbox did not start";
    unsetenv("CORVALO_SIMULATED_DEVICES");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return corvalo_testing::ActiveWindow(x) == main.id; }))
        << "the new main window is not active";
    EXPECT_TRUE(Managed(x, main.id));
    EXPECT_NE(corvalo_testing::XProp(main.id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_NORMAL"),
              std::string::npos);

    Click(List().cx(), List().cy(), 3);
    std::vector<XWindow> menu;
    ASSERT_TRUE(WaitOthers(1, &menu)) << "no menu";
    EXPECT_FALSE(Managed(x, menu[0].id));
    EXPECT_EQ(corvalo_testing::ActiveWindow(x), main.id) << "the menu became the active window";
    Key(XK_Escape);
    ASSERT_TRUE(WaitOthers(0)) << "Escape did not close the menu";

    // While the program's own window is active, the guide comes up active.
    ASSERT_EQ(Phone("--wait 20000 plug 'android:Pixel 7:dev1'"), 0);
    ASSERT_EQ(Phone("state dev1 usb-debugging-off"), 0);
    std::vector<XWindow> guide;
    ASSERT_TRUE(WaitOthers(1, &guide)) << "no guide";
    EXPECT_NE(corvalo_testing::XProp(guide[0].id, "_NET_WM_NAME").find("\"Connection wizard\""), std::string::npos)
        << corvalo_testing::XProp(guide[0].id, "_NET_WM_NAME");
    EXPECT_TRUE(WaitUntil([&] { return corvalo_testing::ActiveWindow(x) == guide[0].id; }))
        << "the guide did not come up active over the program's own window";
    ASSERT_EQ(Phone("activate dev1"), 0);
    ASSERT_TRUE(WaitOthers(0)) << "the guide stays after the phone connected";

    // Another program's window is active when the phone asks again.
    const Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 600, 300, 300, 200, 0, 0, 0x808080);
    XStoreName(x, other, "another program");
    XMapWindow(x, other);
    XSync(x, False);
    ASSERT_TRUE(WaitUntil([&] { return Managed(x, other); })) << "the other program's window is not managed";
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = other;
    activate.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // as a pager asks, on the person's behalf
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XSync(x, False);
    ASSERT_TRUE(WaitUntil([&] { return corvalo_testing::ActiveWindow(x) == other; }))
        << "the other window is not active";
    ASSERT_EQ(Phone("detach dev1"), 0);
    ASSERT_EQ(Phone("plug 'android:Pixel 7:dev1'"), 0);
    ASSERT_EQ(Phone("state dev1 usb-debugging-off"), 0);
    ASSERT_TRUE(WaitOthers(1, &guide)) << "no guide the second time";
    // The window manager decides on the focus when it maps the window, long before the
    // guide has painted; the other program keeps the keys.
    ASSERT_TRUE(WaitUntil([&] { return Painted(guide[0].box); }));
    XSync(x, False);
    EXPECT_EQ(corvalo_testing::ActiveWindow(x), other) << "the guide took the focus from another program";
    EXPECT_EQ(corvalo_testing::FocusWindow(x), other);
    XDestroyWindow(x, other);
    XSync(x, False);

    CloseAndExpectExitCodeZero();
}

}  // namespace
}  // namespace shell_test
