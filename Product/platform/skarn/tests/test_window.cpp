// Windows on the message loop: OnWindowInit from the loop, closing, Escape, dropped files.
#include <gtest/gtest.h>

#include <thread>

#include "pack_builder.h"
#include "skarn/skarn.h"
#include "testing/prefix_fixture.h"

namespace {

using skarn_test::Pump;

// wndMain nests Deep two levels inside MC and groups the system buttons, which are later reached
// by the dotted path "sysbutton.minbtn". wndDrop gives every container a position, so the
// display-drop points land on known controls: (20, 20) on Deep inside MC, and (20, 250) on Other.
const char* kPack = R"(<Resources>
  <Window name="wndMain" size="400,300" title="Main">
    <Container id="MC"><Layout id="Inner"><Label id="Deep"/></Layout></Container>
    <Container id="Other"/>
    <Layout id="sysbutton"><Button id="closebtn"/><Button id="minbtn"/></Layout>
  </Window>
  <Window name="wndDrop" size="400,300">
    <Container id="MC" pos="0,0,400,200,0"><Label id="Deep" pos="10,10,100,40,0"/></Container>
    <Container id="Other" pos="0,200,400,300,0"/>
  </Window>
</Resources>)";

class MainWindow : public CWindowUI {
public:
    // Records how often it ran, the handle at that moment, and whether the layout's items already
    // existed.
    void OnWindowInit() override {
        ++inits;
        handleAtInit = GetHWND();
        itemAtInit = GetItem(L"MC") != nullptr;
    }
    void OnClosing(UINT message, WPARAM) override { closingMessage = message; }
    // Any other notice, or any drop while handleDrops is off, returns false and is left unhandled.
    bool ProcessNotify(TNotifyUI* n) override {
        if (n->nType != UINOTIFY_DROPFILES || !handleDrops) return false;
        dropSender = n->pSender->GetId();
        auto drop = reinterpret_cast<HDROP>(n->wParam);
        // An index of 0xFFFFFFFF makes DragQueryFileW return the number of files.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            wchar_t buffer[8];
            // With no buffer, DragQueryFileW returns the full length in characters without the
            // NUL, for example 21 for "Z:\long\path\song.apk".
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            // Copies at most 7 characters plus the NUL into the 8-character buffer and returns the
            // number copied, so the recorded entries are "C:\a.mp|8" and "Z:\long|21".
            const UINT copied = DragQueryFileW(drop, i, buffer, 8);
            dropped.push_back(std::wstring(buffer, copied) + L"|" + std::to_wstring(length));
        }
        // Releases the drop handle. It must not be queried after this.
        DragFinish(drop);
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Returning here keeps the key from the base WindowProc, which is what closes the window
        // on Escape in the test below.
        if (swallowEscape && message == sys::WM_KEYDOWN && wParam == sys::VK_ESCAPE) return 1;
        return CWindowUI::WindowProc(message, wParam, lParam);
    }

    int inits = 0;
    HWND handleAtInit = nullptr;
    bool itemAtInit = false;
    UINT closingMessage = 0;
    bool handleDrops = true;
    bool swallowEscape = false;
    std::wstring dropSender;
    std::vector<std::wstring> dropped;
};

class WindowTest : public skarn_test::EngineTest {
protected:
    WindowTest() : EngineTest({{"p.xml", kPack}}) {}
};

TEST_F(WindowTest, CreatedHiddenInitialisedOnceFromTheLoopAndClosedByWmClose) {
    MainWindow window;
    // The class name is set before Create, so the window is registered and found under it.
    window.SetWindowClassName(L"SkarnTest_MainWindow_1");
    HWND hwnd = window.Create(nullptr, L"wndMain", 0, 0, 0, 0);
    ASSERT_NE(nullptr, hwnd);
    EXPECT_EQ(0, window.inits);  // not yet: it comes from the loop, after Create returned
    EXPECT_FALSE(window.IsVisible());
    EXPECT_EQ(L"Main", window.GetTitle());
    EXPECT_EQ(L"SkarnTest_MainWindow_1", sys::GetClassName(hwnd));
    EXPECT_EQ(hwnd, sys::FindWindowW(L"SkarnTest_MainWindow_1", nullptr));
    window.CenterWindow();
    sys::RECT rc{};
    sys::GetWindowRect(hwnd, &rc);
    EXPECT_EQ(400, rc.right - rc.left);
    // Assumes a 1920-pixel-wide screen: (1920 - 400) / 2 = 760.
    EXPECT_EQ((1920 - 400) / 2, rc.left);

    // Another thread closes the window; the loop ends once it is destroyed.
    std::thread closer([hwnd] { sys::PostMessageW(hwnd, sys::WM_CLOSE, 0, 0); });
    // The post from the other thread is queued for this thread. The loop runs OnWindowInit, then
    // the close, and returns 0 once the window is destroyed.
    EXPECT_EQ(0, GetUIEngine()->MessageLoop());
    closer.join();
    EXPECT_EQ(1, window.inits);
    EXPECT_EQ(hwnd, window.handleAtInit);
    EXPECT_TRUE(window.itemAtInit);
    EXPECT_EQ(sys::WM_CLOSE, window.closingMessage);
    EXPECT_FALSE(sys::IsWindow(hwnd));
    // The wrapper forgets its handle once the window is gone.
    EXPECT_EQ(nullptr, window.GetHWND());
}

TEST_F(WindowTest, OnlyTheFirstTopLevelWindowEndsTheLoop) {
    MainWindow main, owned, popup;
    HWND mainHwnd = main.Create(nullptr, L"wndMain", 0, 0, 0, 0);
    // Created with main as its owner. The popup below is top-level but made after main.
    HWND ownedHwnd = owned.Create(mainHwnd, L"wndMain", 0, 0, 0, 0);  // a guide window
    HWND popupHwnd = popup.Create(nullptr, L"wndMain", 0, 0, 0, 0);   // a popup made later
    ASSERT_TRUE(mainHwnd && ownedHwnd && popupHwnd);
    sys::PostMessageW(ownedHwnd, sys::WM_CLOSE, 0, 0);
    sys::PostMessageW(popupHwnd, sys::WM_CLOSE, 0, 0);
    // The main window is closed later, from a timer: had either close above ended the
    // loop, it would have returned before the main window heard of its close.
    static HWND s_main;
    // A plain function-pointer timer callback cannot capture, so the handle goes through a static.
    s_main = mainHwnd;
    struct Closer {
        static void Timer(HWND, UINT, sys::UINT_PTR id, sys::DWORD) {
            // KillTimer makes the callback fire only once. With no window, SetTimer's id comes
            // back as this argument.
            sys::KillTimer(nullptr, id);
            sys::PostMessageW(s_main, sys::WM_CLOSE, 0, 0);
        }
    };
    // A thread timer with no window. Its callback runs when MessageLoop dispatches the timer
    // message.
    sys::SetTimer(nullptr, 0, 200, &Closer::Timer);
    EXPECT_EQ(0, GetUIEngine()->MessageLoop());
    EXPECT_FALSE(sys::IsWindow(mainHwnd));
    // Each of the three windows was initialised exactly once by the loop.
    EXPECT_EQ(3, main.inits + owned.inits + popup.inits);
    EXPECT_EQ(sys::WM_CLOSE, owned.closingMessage);
    EXPECT_EQ(sys::WM_CLOSE, popup.closingMessage);
    EXPECT_EQ(sys::WM_CLOSE, main.closingMessage);
}

TEST_F(WindowTest, ALayeredWindowStaysLayeredWhenItsStyleIsSetAfterwards) {
    MainWindow popup;
    popup.SetLayerWindow(true, true);
    // Setting the extended style after the layering does not remove WS_EX_LAYERED, as the next
    // check shows.
    popup.SetWndStyle(sys::GWL_EXSTYLE, sys::WS_EX_TOOLWINDOW);  // the order a popup uses
    EXPECT_EQ(sys::WS_EX_TOOLWINDOW | sys::WS_EX_LAYERED, popup.GetWndExStyle());
    HWND hwnd = popup.Create(nullptr, L"wndMain", 0, 0, 0, 0);
    ASSERT_NE(nullptr, hwnd);
    popup.SetAlpha(127);
    EXPECT_EQ(127, popup.GetAlpha());
    // Turning layering off removes only WS_EX_LAYERED and keeps the tool-window flag.
    popup.SetLayerWindow(false, true);
    EXPECT_EQ(sys::WS_EX_TOOLWINDOW, popup.GetWndExStyle());
}

TEST_F(WindowTest, EscapeClosesUnlessTheWindowSwallowsIt) {
    for (bool swallow : {true, false}) {
        MainWindow window;
        window.swallowEscape = swallow;
        HWND hwnd = window.Create(nullptr, L"wndMain", 0, 0, 0, 0);
        ASSERT_NE(nullptr, hwnd);
        // Sent synchronously. The pump then lets any close that Escape queued run before the
        // check.
        sys::SendMessageW(hwnd, sys::WM_KEYDOWN, sys::VK_ESCAPE, 0);
        Pump();
        EXPECT_EQ(swallow, sys::IsWindow(hwnd) != 0) << swallow;
    }
}

TEST_F(WindowTest, SystemButtonsCloseAndMinimise) {
    MainWindow window;
    HWND hwnd = window.Create(nullptr, L"wndMain", 0, 0, 0, 0);
    window.ShowWindow(sys::SW_SHOW);
    // Minimising takes effect at once, while the close button below needs a pump before the window
    // is gone.
    window.GetItem(L"sysbutton.minbtn")->Activate();
    EXPECT_TRUE(sys::IsIconic(hwnd));
    window.ShowAndActiveWindow();
    EXPECT_FALSE(sys::IsIconic(hwnd));
    EXPECT_TRUE(window.IsVisible());
    window.GetItem(L"sysbutton.closebtn")->Activate();
    Pump();
    EXPECT_FALSE(sys::IsWindow(hwnd));
}

TEST_F(WindowTest, DroppedFilesReachTheAcceptingContainerAsKindNine) {
    MainWindow window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndMain", 0, 0, 0, 0));
    const std::vector<std::wstring> files = {L"C:\\a.mp3", L"Z:\\long\\path\\song.apk"};
    // DropFiles simulates a drop onto the named control. Each refusal here returns false and calls
    // no handler.
    EXPECT_FALSE(window.DropFiles(L"Deep", files));  // drag and drop is off
    window.SetEnableDragDrop(true);
    EXPECT_FALSE(window.DropFiles(L"Deep", files));  // no container accepts files
    // After this call MC accepts drops, as the checks that follow show.
    window.GetItem(L"MC")->ModifyControlFlags(0x60, 0);
    EXPECT_FALSE(window.DropFiles(L"Other", files));  // outside the accepting container
    EXPECT_TRUE(window.dropped.empty());

    EXPECT_TRUE(window.DropFiles(L"Deep", files));
    // The notice comes from the accepting ancestor, MC, not from Deep, the control that was hit.
    EXPECT_EQ(L"MC", window.dropSender);
    // A buffer of 8 characters holds 7 of the path and the NUL.
    const std::vector<std::wstring> expected = {L"C:\\a.mp|8", L"Z:\\long|21"};
    EXPECT_EQ(expected, window.dropped);

    // A drop nobody handles is finished by the library (the leak check would catch it).
    window.handleDrops = false;
    // The drop still counts as accepted and returns true even though ProcessNotify returns false
    // without DragFinish. The recorded list stays at two.
    EXPECT_TRUE(window.DropFiles(L"MC", files));
    EXPECT_EQ(2u, window.dropped.size());
}

TEST_F(WindowTest, FilesDroppedFromTheDisplayGoToTheAcceptingContainerUnderThePoint) {
    MainWindow window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndDrop", 0, 0, 0, 0));
    const std::vector<std::wstring> files = {L"C:\\a.mp3", L"C:\\b.apk"};
    EXPECT_FALSE(sys::GetWindowLongPtrW(window.GetHWND(), sys::GWL_EXSTYLE) & sys::WS_EX_ACCEPTFILES);
    // Without WS_EX_ACCEPTFILES the display refuses the drop.
    EXPECT_FALSE(sys::DeliverDrop(window.GetHWND(), files, POINT{20, 20}));  // not taking files yet
    window.SetEnableDragDrop(true);
    EXPECT_TRUE(sys::GetWindowLongPtrW(window.GetHWND(), sys::GWL_EXSTYLE) & sys::WS_EX_ACCEPTFILES);
    window.GetItem(L"MC")->ModifyControlFlags(0x60, 0);

    ASSERT_TRUE(sys::DeliverDrop(window.GetHWND(), files, POINT{20, 20}));  // on "Deep", inside "MC"
    // A drop from the display is handled through the message loop, so only a pump delivers the
    // notice.
    Pump();
    EXPECT_EQ(L"MC", window.dropSender);
    EXPECT_EQ(2u, window.dropped.size());
    // The display accepts this drop, but (20, 250) is outside MC, so no notice is recorded.
    ASSERT_TRUE(sys::DeliverDrop(window.GetHWND(), files, POINT{20, 250}));  // on "Other"
    Pump();
    EXPECT_EQ(2u, window.dropped.size());

    // Disabling clears WS_EX_ACCEPTFILES again, and the display refuses from then on.
    window.SetEnableDragDrop(false);
    EXPECT_FALSE(sys::DeliverDrop(window.GetHWND(), files, POINT{20, 20}));
}

TEST_F(WindowTest, PreMessageHandlerSeesPostedMessagesFirstAndMayKeepThem) {
    struct Filter : MainWindow {
        bool PreMessageHandler(const sys::MSG* msg) override {
            if (msg->message != sys::WM_USER + 1) return false;
            ++filtered;
            // Returning true keeps the message, so only the message with wParam 2 reaches
            // WindowProc.
            return msg->wParam == 1;  // kept: never reaches WindowProc
        }
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == sys::WM_USER + 1) ++dispatched;
            return MainWindow::WindowProc(message, wParam, lParam);
        }
        int filtered = 0;
        int dispatched = 0;
    } window;
    HWND hwnd = window.Create(nullptr, L"wndMain", 0, 0, 0, 0);
    ASSERT_NE(nullptr, hwnd);
    sys::PostMessageW(hwnd, sys::WM_USER + 1, 1, 0);
    sys::PostMessageW(hwnd, sys::WM_USER + 1, 2, 0);
    // Posted messages are handled in order, so both user messages are filtered before the close
    // ends the loop.
    sys::PostMessageW(hwnd, sys::WM_CLOSE, 0, 0);
    GetUIEngine()->MessageLoop();
    EXPECT_EQ(2, window.filtered);
    EXPECT_EQ(1, window.dispatched);
}

TEST_F(WindowTest, SendMessageFromAnotherThreadRunsOnTheOwnerThread) {
    struct Echo : MainWindow {
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == sys::WM_USER + 100) {
                thread = std::this_thread::get_id();
                return static_cast<LRESULT>(wParam) * 2;
            }
            return MainWindow::WindowProc(message, wParam, lParam);
        }
        std::thread::id thread;
    } window;
    HWND hwnd = window.Create(nullptr, L"wndMain", 0, 0, 0, 0);
    ASSERT_NE(nullptr, hwnd);
    LRESULT result = 0;
    std::thread sender([&] {
        // Blocks until this window's own thread, running MessageLoop, handles the message. The
        // result is 21 * 2.
        result = sys::SendMessageW(hwnd, sys::WM_USER + 100, 21, 0);
        // The close is posted only after the send has been answered, so the loop cannot end while
        // the send is still waiting.
        sys::PostMessageW(hwnd, sys::WM_CLOSE, 0, 0);
    });
    GetUIEngine()->MessageLoop();
    sender.join();
    EXPECT_EQ(42, result);
    EXPECT_EQ(std::this_thread::get_id(), window.thread);
}

}  // namespace
