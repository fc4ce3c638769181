// The assistant button and its popup: showing on hover, the delayed fade-out, the
// popup's buttons, and how the main window opens or installs the assistant.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "hesper/CNetOperation.h"
#include "shell/popups/WayToTeskMenuView.h"
#include "shell_window_support.h"
#include "sys/cmdline.h"
#include "sys/debug.h"
#include "testing/fake_assistant.h"

namespace {

using shell_test::Pump;

// Stands in for the main window so an install request only raises installs; the tests read the
// count to tell an install from a launch.
class AssistantWindow : public shell_test::RecordingWindow {
public:
    int installs = 0;

protected:
    void InstallAssistant() override { ++installs; }
};

class ShortcutPopupTest : public shell_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The base fixture's window is replaced by an AssistantWindow; assistantWindow is a plain
        // pointer to it, valid only while window still owns it.
        window.reset();
        Pump(1);
        auto own = std::make_unique<AssistantWindow>();
        assistantWindow = own.get();
        window = std::move(own);
        window->CreateHidden();
        window->OnWindowInit();
        // The sink may append while a test reads the list, so DebugLines copies it under the same
        // lock.
        sys::SetDebugOutputSink([this](const std::wstring& line) {
            std::lock_guard<std::mutex> hold(debugLock);
            debugLines.push_back(line);
        });
        // The file's path is put in the environment for the recording helper; AssistantArguments
        // reads one line per assistant start from it.
        record = prefix() / "launches.txt";
        ::setenv("CORVALO_TEST_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        // The popup is a single instance reached through Existing, so it is released here;
        // otherwise the next test's Popup would see this test's window.
        WayToTeskMenuView::ReleaseInstance();
        sys::SetDebugOutputSink(nullptr);
        ::unsetenv("CORVALO_TEST_RECORD");
        WindowTest::TearDown();
    }

    CButtonUI* Button() { return dynamic_cast<CButtonUI*>(window->GetItem(L"wayToTeskBtn")); }
    WayToTeskMenuView* Popup() { return WayToTeskMenuView::Existing(); }
    void Hover() { Button()->SendEvent(UIEVENT_MOUSEENTER); }
    void Leave() { Button()->SendEvent(UIEVENT_MOUSELEAVE); }

    // Runs the window thread's messages (the hide timer) until the popup is hidden.
    bool PumpUntilHidden(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        // Each check runs one round of messages first. The popup counts as hidden only when it is
        // invisible and also steady, meaning its fade has ended and not merely begun.
        return shell_test::WaitUntil(
            [this] {
                Pump(1);
                return !Popup()->IsVisible() && Popup()->IsSteady();
            },
            timeout);
    }
    // Runs the window thread's messages until a timer of that thread, set for `span`,
    // has ticked: every timer of the thread due before it (the popup's hide) has ticked
    // by then.
    void PumpFor(std::chrono::milliseconds span) {
        // Static because the timer callback is a captureless lambda turned into a plain function
        // pointer, which cannot reach a local or a member.
        static std::atomic<bool> ticked;
        ticked = false;
        const sys::UINT_PTR marker =
            sys::SetTimer(nullptr, 0, static_cast<sys::UINT>(span.count()),
                          [](sys::HWND, sys::UINT, sys::UINT_PTR, sys::DWORD) { ticked = true; });
        EXPECT_TRUE(shell_test::WaitUntil([] {
            Pump(1);
            return ticked.load();
        }));
        // Without this the marker would stay set and could tick again during later pumps.
        sys::KillTimer(nullptr, marker);
    }

    void InstallFakeAssistant() {
        corvalo_testing::RegisterFakeAssistant(
            L"aFerlune", sys::ToWindowsPath(corvalo_testing::HelperPath("helper_record_args").string()));
    }
    // The single argument each assistant start got, in the order the records came.
    std::vector<std::wstring> AssistantArguments(std::size_t expected) {
        std::vector<std::wstring> arguments;
        // The wait's result is not checked: after a timeout the lines that did arrive are read,
        // and the caller's comparison shows the shortfall.
        shell_test::WaitUntil([&] {
            std::ifstream in(record);
            std::size_t lines = 0;
            for (std::string line; std::getline(in, line);) ++lines;
            return lines >= expected;
        });
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            const std::vector<std::wstring> argv = sys::CommandLineToArgv(sys::Utf8ToWide(line));
            // argv holds the program name and then its arguments, so size 2 means exactly one
            // argument. A start without a command has size 1 and yields "<1 arguments>".
            arguments.push_back(argv.size() == 2 ? argv[1] : L"<" + std::to_wstring(argv.size()) + L" arguments>");
        }
        return arguments;
    }
    std::vector<std::wstring> DebugLines() {
        std::lock_guard<std::mutex> hold(debugLock);
        return debugLines;
    }
    // How often the popup was told to hide. Its fade may be over before a test looks, so
    // a hide is read from its debugger line rather than from the fade state.
    std::ptrdiff_t HideCount() {
        const std::vector<std::wstring> lines = DebugLines();
        return std::count(lines.begin(), lines.end(), L"TeskAssistMini.exe=>SetShowVisible false");
    }

    AssistantWindow* assistantWindow = nullptr;
    std::filesystem::path record;
    std::mutex debugLock;
    std::vector<std::wstring> debugLines;
};

TEST_F(ShortcutPopupTest, OpensAboveTheButtonAndFadesOutAfterTheMouseLeft) {
    Hover();
    ASSERT_NE(Popup(), nullptr);
    EXPECT_TRUE(Popup()->IsVisible());
    EXPECT_EQ(Popup()->GetAlpha(), 255);
    EXPECT_TRUE(Popup()->IsMouseInside());
    EXPECT_NE(Popup()->GetWndExStyle() & sys::WS_EX_TOOLWINDOW, 0u);

    // The popup's bottom edge lies 2 pixels below the button's top-left corner.
    sys::RECT main{}, popup{};
    sys::GetWindowRect(Hwnd(), &main);
    sys::GetWindowRect(Popup()->GetHWND(), &popup);
    const RECT& button = Button()->GetPos();
    // The top is 158 above the button's top and the height is 160, so the bottom lands at the
    // button's top + 2. The left edge sits 158 left of the button's left.
    EXPECT_EQ(popup.left, main.left + button.left - 158);
    EXPECT_EQ(popup.top, main.top + button.top - 158);
    EXPECT_EQ(popup.right - popup.left, 252);
    EXPECT_EQ(popup.bottom - popup.top, 160);

    // Taken before Leave, so the check below shows the hide waited at least 200 ms after the mouse
    // left.
    const auto left = std::chrono::steady_clock::now();
    Leave();
    EXPECT_FALSE(Popup()->IsMouseInside());
    EXPECT_TRUE(Popup()->IsSteady());  // nothing fades before the delay
    ASSERT_TRUE(PumpUntilHidden());
    EXPECT_GE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(200));
    EXPECT_EQ(Popup()->GetLevel(), 200);

    // These lines show the path the hide took: the button's enter and leave handlers, then the
    // timer's TimerProc, then the hide itself.
    const std::vector<std::wstring> lines = DebugLines();
    for (const wchar_t* expected : {L"TeskAssistMini.exe=>OnFocusWayToTeskBtnEvent.UIEVENT_MOUSEENTER",
                                    L"TeskAssistMini.exe=>OnFocusWayToTeskBtnEvent.UIEVENT_MOUSELEAVE",
                                    L"TeskAssistMini.exe=>TimerProc", L"TeskAssistMini.exe=>SetShowVisible false"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }

    // The next hover shows it again at full opacity.
    Hover();
    EXPECT_TRUE(Popup()->IsVisible());
    EXPECT_EQ(Popup()->GetAlpha(), 255);
}

TEST_F(ShortcutPopupTest, TheMouseReachingThePopupInTimeKeepsItUntilItLeavesThePopup) {
    Hover();
    Leave();
    // Moving onto the popup after leaving the button must cancel the pending hide. Pumping for 400
    // ms, past the 200 ms delay seen above, lets any hide still pending fire before the checks.
    sys::SendMessageW(Popup()->GetHWND(), sys::WM_MOUSEMOVE, 0, 0);
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(Popup()->IsVisible());
    EXPECT_TRUE(Popup()->IsSteady());
    EXPECT_EQ(Popup()->GetAlpha(), 255);

    // Back onto the button and out again through the popup: enter keeps and places it.
    Hover();
    // A leave from the popup while the mouse is back on the button starts no hide.
    sys::SendMessageW(Popup()->GetHWND(), sys::WM_MOUSELEAVE, 0, 0);
    EXPECT_TRUE(Popup()->IsSteady());  // the mouse is on the button

    // This time the mouse enters the popup and leaves it with the button not hovered, so the
    // delayed hide runs to the end.
    sys::SendMessageW(Popup()->GetHWND(), sys::WM_MOUSEMOVE, 0, 0);
    sys::SendMessageW(Popup()->GetHWND(), sys::WM_MOUSELEAVE, 0, 0);
    ASSERT_TRUE(PumpUntilHidden());
}

TEST_F(ShortcutPopupTest, AShowDuringTheFadeStopsItAtFullOpacity) {
    Hover();
    // Each round hides and then shows again, with the show landing 0, 10, 20, 30 or 40 ms into the
    // fade (round 7: 7 % 5 * 10 = 20 ms). 40 ms later the fade must be stopped at full opacity.
    for (int round = 0; round < 20; ++round) {
        Popup()->SetShowVisible(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 10));
        Popup()->ShowAt(300, 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_TRUE(Popup()->IsVisible()) << round;
        ASSERT_TRUE(Popup()->IsSteady()) << round;
        ASSERT_EQ(Popup()->GetAlpha(), 255) << round;
        ASSERT_EQ(Popup()->GetLevel(), 200) << round;
    }
}

TEST_F(ShortcutPopupTest, ClosingAndOtherTimersLeaveThePopupAlone) {
    Hover();
    // Called directly with a timer id that is not the hide's: it is logged once but must not hide,
    // as the counts at the end show.
    WayToTeskMenuView::TimerProc(Hwnd(), sys::WM_TIMER, 1002, 0);
    // Closing the popup window, by message or by system command, must neither destroy it nor hide
    // it.
    sys::SendMessageW(Popup()->GetHWND(), sys::WM_CLOSE, 0, 0);
    sys::SendMessageW(Popup()->GetHWND(), sys::WM_SYSCOMMAND, 0xF060, 0);
    PumpFor(std::chrono::milliseconds(100));
    EXPECT_NE(Popup()->GetHWND(), nullptr);
    EXPECT_TRUE(Popup()->IsVisible());
    EXPECT_TRUE(Popup()->IsSteady());
    const std::vector<std::wstring> lines = DebugLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"TeskAssistMini.exe=>TimerProc"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"TeskAssistMini.exe=>SetShowVisible false"), 0);
}

TEST_F(ShortcutPopupTest, ClicksAndMinimisingTheMainWindowHideThePopup) {
    for (sys::UINT message : {sys::WM_LBUTTONDOWN, sys::WM_RBUTTONDOWN, sys::WM_SIZE}) {
        Hover();
        const auto hidesBefore = HideCount();
        // SendMessageW runs the handler before it returns, so the hide count rises by exactly one
        // at once. WM_SIZE carries SIZE_MINIMIZED and the clicks carry 0.
        sys::SendMessageW(Hwnd(), message, message == sys::WM_SIZE ? sys::SIZE_MINIMIZED : 0, 0);
        EXPECT_EQ(HideCount(), hidesBefore + 1) << message;
        ASSERT_TRUE(PumpUntilHidden()) << message;
    }
}

TEST_F(ShortcutPopupTest, EachPopupButtonOpensTheAssistantAtItsPage) {
    InstallFakeAssistant();
    struct Case {
        const wchar_t* path;
        const wchar_t* payload;
        const char* statistic;
    };
    const Case cases[] = {
        {L"Contain.BtnGridLayout.BtnGuidLine1.FindAppLayout.btnFindApp", L"{\"restype\":\"resources\"}", "app"},
        {L"Contain.BtnGridLayout.BtnGuidLine1.FindGameLayout.btnFindGame", L"{\"restype\":\"res_games\"}", "game"},
        {L"Contain.BtnGridLayout.BtnGuidLine1.DownMoveLayout.btnDownMovie",
         L"{\"restype\":\"phone_manage\",\"subtab\":\"video\"}", "video"},
        {L"Contain.BtnGridLayout.BtnGuidLine2.ExpPhotoLayout.btnExpPhoto",
         L"{\"restype\":\"phone_manage\",\"subtab\":\"camera_pic\"}", "pic"},
        {L"Contain.BtnGridLayout.BtnGuidLine2.SendMsgLayout.btnSendMsg",
         L"{\"restype\":\"phone_manage\",\"subtab\":\"sms\"}", "sms"},
        {L"Contain.BtnGridLayout.BtnGuidLine2.PhoneUsbLayout.btnPhoneUsb",
         L"{\"restype\":\"toolbox_run\",\"subtab\":\"storage\"}", "storage"},
    };
    std::vector<std::wstring> expected;
    for (const Case& c : cases) {
        Hover();
        CControlUI* button = Popup()->GetItem(c.path);
        ASSERT_NE(dynamic_cast<CButtonUI*>(button), nullptr) << c.statistic;
        const auto hidesBefore = HideCount();
        // Activate alone does not hide the popup. It stays steady with the hide count unchanged
        // until Pump lets the main window handle the click and hide it.
        ASSERT_TRUE(button->Activate());
        EXPECT_TRUE(Popup()->IsSteady());  // the popup waits for the main window
        EXPECT_EQ(HideCount(), hidesBefore);
        Pump();
        // The main window hid it.
        EXPECT_EQ(HideCount(), hidesBefore + 1) << c.statistic;
        expected.push_back(std::wstring(L"{\"type\":\"webview\",\"info\":{\"taskinfo\":[") + c.payload + L"]}}");
        ASSERT_TRUE(PumpUntilHidden());
    }
    std::vector<std::wstring> got;
    for (const std::wstring& argument : AssistantArguments(std::size(cases))) {
        // rfind at position 0 tests for a prefix; substr(11) skips the 11 characters of
        // "-proxytask=" before decoding the rest.
        ASSERT_EQ(argument.rfind(L"-proxytask=", 0), 0u) << argument;
        got.push_back(CNetOperation::UnicodeURLDecode(argument.substr(11)));
        // The first case's argument is also compared in full, so the whole command is seen
        // percent-encoded, with nothing left raw.
        if (got.back() == expected[0]) {
            // Encoded whole: nothing in it can be read as a further argument or switch.
            EXPECT_EQ(argument,
                      L"-proxytask=%7B%22type%22%3A%22webview%22%2C%22info%22%3A%7B%22taskinfo%22%3A%5B%7B%22"
                      L"restype%22%3A%22resources%22%7D%5D%7D%7D");
        }
    }
    // Each launch is a separate helper process, so the records need not come in click order; both
    // lists are sorted before comparing.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // One statistic text per button is expected under this id, sorted so order does not matter. No
    // install ran because the assistant was registered.
    std::vector<std::string> keys = StatisticTexts(220002);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "game", "pic", "sms", "storage", "video"}));
    EXPECT_EQ(assistantWindow->installs, 0);
}

TEST_F(ShortcutPopupTest, WithoutTheAssistantItsInstallationStartsInstead) {
    // The button itself, and a popup button.
    TNotifyUI click;
    click.nType = UINOTIFY_CLICK;
    click.pSender = Button();
    // With no assistant registered, a button click is handled, logs one statistic under 210003 and
    // asks for an install instead of a launch.
    EXPECT_TRUE(window->ProcessNotify(&click));
    EXPECT_EQ(StatisticTexts(210003).size(), 1u);
    EXPECT_EQ(assistantWindow->installs, 1);

    ResponseWayToTeskClick popupClick;
    popupClick.taskInfo = L"{\"restype\":\"resources\"}";
    popupClick.buttonName = L"app";
    // Handle does not consume a popup button's request, but a missing assistant still leads to an
    // install.
    EXPECT_FALSE(window->Handle(&popupClick));
    EXPECT_EQ(assistantWindow->installs, 2);

    // An empty payload changes nothing.
    popupClick.taskInfo.clear();
    EXPECT_FALSE(window->Handle(&popupClick));
    EXPECT_EQ(assistantWindow->installs, 2);
    EXPECT_TRUE(StatisticTexts(220002).empty());

    // Installed: the button opens it without a command.
    InstallFakeAssistant();
    // Once registered, the same click launches the assistant with only its program name, logs one
    // empty statistic text and installs nothing.
    EXPECT_TRUE(window->ProcessNotify(&click));
    EXPECT_EQ(AssistantArguments(1), std::vector<std::wstring>{L"<1 arguments>"});
    EXPECT_EQ(assistantWindow->installs, 2);
    EXPECT_EQ(StatisticTexts(220002), std::vector<std::string>{""});
}

}  // namespace
