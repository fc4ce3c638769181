// Windows on a real display (an Xvfb of the test's own, no window manager): mapping,
// moving and restacking, outside changes, painting read back from the screen, input
// driven through XTest, and the loop waking for everything the queue can hold.
#include <gtest/gtest.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "display_fixture.h"
#include "sys/window_role.h"
#include "sys/input.h"
#include "sys/paint.h"
#include "sys/screen.h"

// After the fixture, which brings in Xlib after GoogleTest.
#include <gdk/gdkx.h>

namespace {

class DisplayWindow : public DisplayTest {};

// Showing and moving are checked through the real X geometry. The X window is created lazily, so
// its id is zero before the first show.
TEST_F(DisplayWindow, ShowMapsAtTheWindowRectangleAndSetWindowPosMovesIt) {
    TestWindow w(40, 50, 200, 120);
    EXPECT_EQ(sys::GetNativeXid(w.hwnd()), 0u) << "no native window before the first show";
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 40, 50, 200, 120));
    // SWP_NOZORDER changes only position and size; restacking is exercised on its own in
    // RestackBehindAnotherWindow.
    sys::SetWindowPos(w.hwnd(), nullptr, 300, 200, 150, 90, sys::SWP_NOZORDER);
    EXPECT_TRUE(Mapped(w.hwnd(), 300, 200, 150, 90));
    // Beyond what X holds: clamped, never wrapped.
    sys::SetWindowPos(w.hwnd(), nullptr, 100000, -100000, 10, 10, sys::SWP_NOZORDER);
    // X keeps window coordinates as signed 16-bit values, so 100000 stored as is would wrap to
    // -31072. The stored rectangle instead holds 32767 and -32767; the lower bound is -32767, not
    // -32768.
    sys::RECT r;
    sys::GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.left, 32767);
    EXPECT_EQ(r.top, -32767);
    sys::ShowWindow(w.hwnd(), sys::SW_HIDE);
    // A failed XGeometry is taken as the window having left the screen. The loop is pumped until
    // that happens, because the unmap reaches the server only after SW_HIDE returns.
    EXPECT_TRUE(PumpUntil([&] {
        int x, y, ww, hh;
        return !XGeometry(w.hwnd(), &x, &y, &ww, &hh);
    }));
}

TEST_F(DisplayWindow, RestackBehindAnotherWindow) {
    TestWindow a(10, 10, 100, 100);
    TestWindow b(20, 20, 100, 100);
    sys::ShowWindow(a.hwnd(), sys::SW_SHOW);
    sys::ShowWindow(b.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(a.hwnd(), 10, 10, 100, 100));
    ASSERT_TRUE(Mapped(b.hwnd(), 20, 20, 100, 100));
    // Gives the positions of a and b among the root's children, or -1 for a window not listed.
    // XQueryTree lists children bottom to top, so a larger index means higher in the stack.
    auto order = [&]() {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n);
        int ia = -1, ib = -1;
        for (unsigned i = 0; i < n; ++i) {  // bottom first
            if (children[i] == sys::GetNativeXid(a.hwnd())) ia = static_cast<int>(i);
            if (children[i] == sys::GetNativeXid(b.hwnd())) ib = static_cast<int>(i);
        }
        // XQueryTree allocates the list; it is freed only when one came back.
        if (children) XFree(children);
        return std::make_pair(ia, ib);
    };
    // With SWP_NOMOVE and SWP_NOSIZE the zero coordinates are ignored, and only the stacking
    // changes.
    sys::SetWindowPos(a.hwnd(), sys::HWND_TOP, 0, 0, 0, 0, sys::SWP_NOMOVE | sys::SWP_NOSIZE);
    EXPECT_TRUE(PumpUntil([&] {
        auto [ia, ib] = order();
        return ia > ib;
    })) << "a on top";
    sys::SetWindowPos(a.hwnd(), b.hwnd(), 0, 0, 0, 0, sys::SWP_NOMOVE | sys::SWP_NOSIZE);
    EXPECT_TRUE(PumpUntil([&] {
        auto [ia, ib] = order();
        // Placing a after b puts a directly below b, so ia < ib. The ia >= 0 check matters because
        // a missing a gives -1, which would pass the comparison alone.
        return ia >= 0 && ia < ib;
    })) << "a right behind b";
}

TEST_F(DisplayWindow, OutsideResizeArrivesAsWmSize) {
    TestWindow w(30, 30, 120, 80);
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 30, 30, 120, 80));
    // The resize goes to the X server directly, not through SetWindowPos. The window layer can
    // learn of it only from the events the server sends back.
    XResizeWindow(x_, sys::GetNativeXid(w.hwnd()), 160, 100);
    XFlush(x_);
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& s : w.seen) {
            // Lo and Hi split lParam into width and height. Matching 160 by 100 skips the WM_SIZE
            // from the first showing at 120 by 80.
            if (s.message == sys::WM_SIZE && Lo(s.lParam) == 160 && Hi(s.lParam) == 100) return true;
        }
        return false;
    }));
    // The outside change is expected to pass through WM_WINDOWPOSCHANGING as well, like a change
    // the program makes itself.
    EXPECT_TRUE(w.Got(sys::WM_WINDOWPOSCHANGING));
    sys::RECT r;
    sys::GetWindowRect(w.hwnd(), &r);
    EXPECT_EQ(r.right - r.left, 160);
}

TEST_F(DisplayWindow, DeleteRequestBecomesWmClose) {
    TestWindow w(30, 30, 120, 80);
    w.handler = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
        *handled = m == sys::WM_CLOSE;  // keep the window
        return 0;
    };
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 30, 30, 120, 80));
    // Builds the WM_PROTOCOLS / WM_DELETE_WINDOW client message that a window manager sends when
    // the user closes a window. With no window manager running, the test sends it itself.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = sys::GetNativeXid(w.hwnd());
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask and no propagation, XSendEvent delivers the event to the client
    // that created the destination window, here the window layer under test.
    XSendEvent(x_, e.xclient.window, False, NoEventMask, &e);
    XFlush(x_);
    EXPECT_TRUE(PumpUntil([&] { return w.Got(sys::WM_CLOSE); }));
    // The handler claimed WM_CLOSE, so the default processing never ran and the window still
    // exists.
    EXPECT_TRUE(sys::IsWindow(w.hwnd()));
}

TEST_F(DisplayWindow, PaintedSquareShowsOnScreenAndInThePngRender) {
    TestWindow w(100, 100, 80, 60);
    // Paints the whole client area white, then a red 30 by 30 square from (20,10) to (50,40) in
    // client coordinates.
    w.handler = [](HWND h, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
        if (m != sys::WM_PAINT) return 0;
        sys::PAINTSTRUCT ps;
        sys::HDC dc = sys::BeginPaint(h, &ps);
        cairo_t* cr = sys::GetCairo(dc);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 20, 10, 30, 30);
        cairo_fill(cr);
        sys::EndPaint(h, &ps);
        *handled = true;
        return 0;
    };
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 100, 100, 80, 60));
    // Screen point (135,125) is client point (35,25), inside the red square. Painting follows the
    // map asynchronously, so the loop is pumped until it shows. With no window manager adding
    // frames, client and screen origins coincide at (100,100).
    ASSERT_TRUE(PumpUntil([&] { return RootPixel(100 + 35, 100 + 25) == 0xFF0000; }));
    // Client point (5,5) lies left of x = 20, so it is outside the square and white.
    EXPECT_EQ(RootPixel(100 + 5, 100 + 5), 0xFFFFFFu);
    // The PNG render equals the screen pixel for pixel (tolerance 0: same picture, no scaling).
    std::vector<std::uint32_t> pixels;
    int pw = 0, ph = 0;
    ASSERT_TRUE(sys::RenderWindowPixels(w.hwnd(), &pixels, &pw, &ph));
    // The render must match the 80 by 60 client size, since the comparison below indexes both
    // images with the same width.
    ASSERT_EQ(pw, 80);
    ASSERT_EQ(ph, 60);
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), 100, 100, 80, 60, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int differing = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            // The mask keeps only the RGB bytes, dropping the top byte, which the two images need
            // not agree on. The render is row-major, so pixel (x,y) sits at y*80+x.
            if ((XGetPixel(image, x, y) & 0xFFFFFF) != (pixels[y * 80 + x] & 0xFFFFFF)) ++differing;
        }
    }
    XDestroyImage(image);
    EXPECT_EQ(differing, 0);
}

TEST_F(DisplayWindow, XTestClicksKeysAndLeaveArriveAsMessages) {
    // CS_DBLCLKS lets two quick clicks produce WM_LBUTTONDBLCLK instead of a second
    // WM_LBUTTONDOWN.
    TestWindow w(200, 150, 100, 80, 0, nullptr, sys::CS_DBLCLKS);
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 200, 150, 100, 80));
    // Screen point (230,170) lies inside the window, which spans 200..300 by 150..230.
    MoveMouse(230, 170);
    ASSERT_TRUE(PumpUntil([&] { return w.Got(sys::WM_MOUSEMOVE); }));
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return w.Got(sys::WM_LBUTTONUP); }));
    const Seen* down = w.Find(sys::WM_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    // Mouse positions arrive in client coordinates: 230-200 = 30 and 170-150 = 20.
    EXPECT_EQ(Lo(down->lParam), 30);
    EXPECT_EQ(Hi(down->lParam), 20);
    // The second click comes right after the first, at the same spot, so it is expected to count
    // as a double click.
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(PumpUntil([&] { return w.Got(sys::WM_LBUTTONDBLCLK); }));
    Key(XK_Escape, true);
    Key(XK_Escape, false);
    Key(XK_a, true);
    Key(XK_a, false);
    // The first WM_CHAR seen need not be the letter's, so a separate wait below looks for 'a'
    // itself.
    ASSERT_TRUE(PumpUntil([&] { return w.Got(sys::WM_CHAR); }));
    const Seen* key = w.Find(sys::WM_KEYDOWN);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->wParam, sys::VK_ESCAPE);
    bool letter = false;
    PumpUntil([&] {
        for (const auto& s : w.seen) letter |= s.message == sys::WM_CHAR && s.wParam == L'a';
        return letter;
    });
    EXPECT_TRUE(letter);
    // The pointer is still at (230,170), inside the window. Arming TME_LEAVE and then moving to
    // (600,600), outside it, must produce WM_MOUSELEAVE.
    sys::TRACKMOUSEEVENT tme;
    tme.dwFlags = sys::TME_LEAVE;
    tme.hwndTrack = w.hwnd();
    ASSERT_TRUE(sys::TrackMouseEvent(&tme));
    MoveMouse(600, 600);
    EXPECT_TRUE(PumpUntil([&] { return w.Got(sys::WM_MOUSELEAVE); }));
}

TEST_F(DisplayWindow, OtherThreadsWakeTheDisplayThreadAndCarryTheirCallsThere) {
    // WS_EX_LAYERED is needed for the SetLayeredWindowAttributes calls from the fade thread below.
    TestWindow w(10, 10, 60, 60, sys::WS_EX_LAYERED);
    sys::ShowWindow(w.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(w.hwnd(), 10, 10, 60, 60));
    std::thread poster([h = w.hwnd()] { sys::PostMessageW(h, sys::WM_APP + 1, 0, 0); });
    // The poster is joined before any pumping. The message must therefore sit queued, and the loop
    // must still be woken by it.
    poster.join();
    EXPECT_TRUE(PumpUntil([&] { return w.Got(sys::WM_APP + 1); }));
    LRESULT answer = 0;
    // The handler answers 42 to every message but claims only WM_APP + 2. It is replaced before
    // the sender starts, so the answer can only come from it.
    w.handler = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
        *handled = m == sys::WM_APP + 2;
        return 42;
    };
    std::atomic<bool> sent{false};
    // SendMessageW from another thread blocks until the display thread handles the message. The
    // sender is therefore joined only after PumpUntil has run the loop; joining first would leave
    // both threads waiting.
    std::thread sender([&, h = w.hwnd()] {
        answer = sys::SendMessageW(h, sys::WM_APP + 2, 0, 0);
        sent = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return sent.load(); }));
    sender.join();
    EXPECT_EQ(answer, 42);
    // A fade thread and a shake thread change the window; the native window follows on
    // this thread.
    std::thread fade([h = w.hwnd()] {
        // Alpha goes 0, 51, 102, 153, 204, 255. The last call sets full opacity, which the check
        // after the join reads as 1.0.
        for (int a = 0; a <= 255; a += 51)
            sys::SetLayeredWindowAttributes(h, 0, static_cast<sys::BYTE>(a), sys::LWA_ALPHA);
        sys::ShowWindow(h, sys::SW_SHOWNA);
        // The x position steps from 20 to 24 with the size kept, so the window ends at (24,20)
        // with size 60 by 60.
        for (int i = 0; i < 5; ++i)
            sys::SetWindowPos(h, nullptr, 20 + i, 20, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER);
    });
    fade.join();
    EXPECT_TRUE(Mapped(w.hwnd(), 24, 20, 60, 60));
    EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(sys::GetNativeWindow(w.hwnd())), 1.0);
    // WM_QUIT ends the loop.
    sys::PostQuitMessage(3);
    sys::MSG msg;
    EXPECT_EQ(sys::GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace

namespace {

// Without a window manager: a window brought up from under another program's window
// keeps the windows it owns above it. A dialog that holds it (disabled), of the program's
// own or the toolkit's, takes the keys; over an enabled owner (a guide beside it, its
// open menu) the owner takes them.
TEST_F(DisplayTest, RaisedOwnerKeepsItsOwnedWindowsAboveAndTheRightOneTakesTheKeys) {
    // In the two modal kinds the owner is disabled and the owned window must take the keys. In the
    // other two the owner keeps them.
    enum class Kind { OwnModal, ToolkitModal, OwnBeside, OwnMenu };
    struct Case {
        const char* name;
        Kind kind;
    } const cases[] = {
        {"own modal dialog", Kind::OwnModal},
        {"toolkit modal dialog", Kind::ToolkitModal},
        {"own window beside an enabled owner", Kind::OwnBeside},
        {"open menu of an enabled owner", Kind::OwnMenu},
    };
    for (const Case& c : cases) {
        const char* name = c.name;
        const bool modal = c.kind == Kind::OwnModal || c.kind == Kind::ToolkitModal;
        TestWindow owner(40, 40, 400, 300);
        sys::ShowWindow(owner.hwnd(), sys::SW_SHOW);
        ASSERT_TRUE(Mapped(owner.hwnd(), 40, 40, 400, 300)) << name;
        // Exactly one of these is set per case: own for the program's own window, toolkit for the
        // GTK dialog.
        std::unique_ptr<TestWindow> own;
        GtkWidget* toolkit = nullptr;
        if (c.kind == Kind::ToolkitModal) {
            toolkit = gtk_dialog_new();
            // Sinking the floating reference keeps the dialog alive until the g_object_unref at
            // the end of the case, after gtk_widget_destroy.
            g_object_ref_sink(toolkit);
            gtk_window_set_transient_for(GTK_WINDOW(toolkit), GTK_WINDOW(sys::GetNativeWindow(owner.hwnd())));
            gtk_window_set_modal(GTK_WINDOW(toolkit), TRUE);
            sys::ShowToolkitDialog(toolkit, owner.hwnd());
            ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(toolkit); })) << name;
        } else {
            own = std::make_unique<TestWindow>(100, 100, 200, 120, 0, owner.hwnd());
            if (c.kind == Kind::OwnModal) sys::SetWindowRole(own->hwnd(), sys::WindowRole::ModalDialog);
            if (c.kind == Kind::OwnMenu) sys::SetWindowRole(own->hwnd(), sys::WindowRole::PopupMenu);
            // The menu is shown without activation, so the keys stay with its owner.
            sys::ShowWindow(own->hwnd(), c.kind == Kind::OwnMenu ? sys::SW_SHOWNOACTIVATE : sys::SW_SHOW);
            ASSERT_TRUE(Mapped(own->hwnd(), 100, 100, 200, 120)) << name;
        }
        // The X id of whichever owned window this case created; it is the top entry of the
        // expected stack.
        const Window owned = own ? sys::GetNativeXid(own->hwnd()) : GDK_WINDOW_XID(gtk_widget_get_window(toolkit));
        // The owner had the keys (its first showing gave them to it), so bringing it up
        // gives it no new focus of its own.
        XSetInputFocus(x_, sys::GetNativeXid(owner.hwnd()), RevertToPointerRoot, CurrentTime);
        XSync(x_, False);
        // A condition that is never true pumps for the full 500 ms. This takes in the owner's
        // focus event now, so it cannot arrive during the checks below.
        PumpUntil([] { return false; }, 500ms);  // its focus event is taken
        if (modal) sys::EnableWindow(owner.hwnd(), 0);
        // Another program's window comes over both.
        const Window cover = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 20, 20, 500, 400, 0, 0, 0x808080);
        XMapRaised(x_, cover);
        XSync(x_, False);

        sys::SetForegroundWindow(owner.hwnd());
        // Bottom first: where the three stand.
        const std::vector<Window> expected = {cover, sys::GetNativeXid(owner.hwnd()), owned};
        const Window keys = modal ? owned : sys::GetNativeXid(owner.hwnd());
        // Keeps only the three windows of interest from the root's children, in their
        // bottom-to-top order, so other windows on the display do not matter.
        auto stack = [&] {
            Window root, parent, *children = nullptr;
            unsigned n = 0;
            XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n);
            std::vector<Window> ids;
            for (unsigned i = 0; i < n; ++i) {
                if (std::find(expected.begin(), expected.end(), children[i]) != expected.end())
                    ids.push_back(children[i]);
            }
            if (children) XFree(children);
            return ids;
        };
        auto focus = [&] {
            Window f = 0;
            int revert = 0;
            XGetInputFocus(x_, &f, &revert);
            return f;
        };
        // On failure, both the expected and the actual stack are printed, together with who holds
        // the keys.
        EXPECT_TRUE(PumpUntil([&] { return stack() == expected && focus() == keys; }))
            << name << ": the owner covers its window or the keys are elsewhere; cover, owner, owned: "
            << ::testing::PrintToString(expected) << "; bottom first: " << ::testing::PrintToString(stack())
            << "; the keys with " << focus() << ", expected with " << keys;
        // Cleans up each case before the next. Only the modal cases disabled the owner, but it is
        // re-enabled in every case.
        XDestroyWindow(x_, cover);
        XSync(x_, False);
        sys::EnableWindow(owner.hwnd(), 1);
        if (toolkit != nullptr) {
            gtk_widget_destroy(toolkit);
            g_object_unref(toolkit);
        }
    }
}

// The display focuses windows on its own (without a window manager, whatever lies under
// the pointer): a window that never activates and a disabled window (a modal dialog's
// owner) stay inactive, and a focused window becomes the active one from its focus event
// alone.
TEST_F(DisplayTest, NativeFocusActivatesOnlyWindowsThatActivate) {
    TestWindow plain(40, 50, 200, 120);
    TestWindow quiet(300, 50, 200, 120, sys::WS_EX_NOACTIVATE);
    TestWindow disabled(560, 50, 200, 120);
    // All three are shown without activation, so no window is active through showing. Only the X
    // focus changes below can activate one.
    sys::ShowWindow(quiet.hwnd(), sys::SW_SHOWNA);
    sys::ShowWindow(disabled.hwnd(), sys::SW_SHOWNOACTIVATE);
    sys::ShowWindow(plain.hwnd(), sys::SW_SHOWNOACTIVATE);
    sys::EnableWindow(disabled.hwnd(), 0);
    ASSERT_TRUE(Mapped(quiet.hwnd(), 300, 50, 200, 120));
    ASSERT_TRUE(Mapped(disabled.hwnd(), 560, 50, 200, 120));
    ASSERT_TRUE(Mapped(plain.hwnd(), 40, 50, 200, 120));
    // Messages from showing are dropped, so the checks below see only what the focus changes
    // caused.
    quiet.seen.clear();
    disabled.seen.clear();
    XSetInputFocus(x_, sys::GetNativeXid(quiet.hwnd()), RevertToParent, CurrentTime);
    XSetInputFocus(x_, sys::GetNativeXid(disabled.hwnd()), RevertToParent, CurrentTime);
    // Three focus changes in a row; the last one, to the plain window, is what leaves it focused.
    XSetInputFocus(x_, sys::GetNativeXid(plain.hwnd()), RevertToParent, CurrentTime);
    XFlush(x_);
    // The focus events come in order: once the plain window is active, the other two
    // windows' focus has been seen.
    ASSERT_TRUE(PumpUntil([&] { return sys::GetActiveWindow() == plain.hwnd(); }));
    for (const TestWindow* inactive : {&quiet, &disabled}) {
        EXPECT_FALSE(inactive->Got(sys::WM_ACTIVATE));
        EXPECT_FALSE(inactive->Got(sys::WM_SETFOCUS));
    }
    EXPECT_TRUE(plain.Got(sys::WM_SETFOCUS));
}

}  // namespace
