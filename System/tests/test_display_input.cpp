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

#include <X11/Xatom.h>

namespace {

class DisplayInput : public DisplayTest {
protected:
    // The window's messages of these numbers, in order.
    static std::vector<UINT> Only(const TestWindow& w, std::initializer_list<UINT> wanted) {
        std::vector<UINT> out;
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
    ASSERT_TRUE(Mapped(w.hwnd(), 270, 240, 120, 80));
    Button(1, false);
    ASSERT_TRUE(PumpUntil([&] { return w.Got(sys::WM_EXITSIZEMOVE); }));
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
    Click(600, 600);
    MoveMouse(300, 260);
    EXPECT_TRUE(PumpUntil([&] { return w.Got(sys::WM_NCHITTEST); }));
    EXPECT_FALSE(w.Got(sys::WM_ENTERSIZEMOVE));
}

TEST_F(DisplayInput, PressOnADisabledOwnerTellsItsDialog) {
    TestWindow owner(50, 50, 300, 200);
    TestWindow dialog(400, 100, 120, 80, 0, owner.hwnd());
    sys::ShowWindow(owner.hwnd(), sys::SW_SHOW);
    sys::ShowWindow(dialog.hwnd(), sys::SW_SHOW);
    ASSERT_TRUE(Mapped(owner.hwnd(), 50, 50, 300, 200));
    ASSERT_TRUE(Mapped(dialog.hwnd(), 400, 100, 120, 80));
    sys::EnableWindow(owner.hwnd(), 0);
    owner.seen.clear();
    Click(100, 100);
    ASSERT_TRUE(PumpUntil([&] { return dialog.Got(0x118); }));
    EXPECT_FALSE(owner.Got(sys::WM_LBUTTONDOWN) || owner.Got(sys::WM_LBUTTONUP))
        << "the disabled window takes no input";
    // Enabled again, the owner takes its clicks and the dialog hears nothing more.
    sys::EnableWindow(owner.hwnd(), 1);
    dialog.seen.clear();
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
    XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n);
    int iBelow = -1, iOver = -1;
    for (unsigned i = 0; i < n; ++i) {
        if (children[i] == sys::GetNativeXid(below.hwnd())) iBelow = static_cast<int>(i);
        if (children[i] == sys::GetNativeXid(over.hwnd())) iOver = static_cast<int>(i);
    }
    if (children) XFree(children);
    ASSERT_GT(iOver, iBelow);
    Click(150, 160);
    ASSERT_TRUE(PumpUntil([&] { return below.Got(sys::WM_LBUTTONUP); }));
    const Seen* down = below.Find(sys::WM_LBUTTONDOWN);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(Lo(down->lParam), 50);
    EXPECT_EQ(Hi(down->lParam), 60);
    EXPECT_FALSE(over.Got(sys::WM_LBUTTONDOWN));
    EXPECT_FALSE(over.Got(sys::WM_MOUSEMOVE));
}

// A drag source as a file manager is one: an X client on a connection of its own that
// offers a text/uri-list through XDND and hands it over when the drop asks for it.
class XdndSource {
public:
    explicit XdndSource(std::string uriList) : uris_(std::move(uriList)) {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, win_, PropertyChangeMask);
        aware_ = XInternAtom(d_, "XdndAware", False);
        enter_ = XInternAtom(d_, "XdndEnter", False);
        position_ = XInternAtom(d_, "XdndPosition", False);
        status_ = XInternAtom(d_, "XdndStatus", False);
        drop_ = XInternAtom(d_, "XdndDrop", False);
        finished_ = XInternAtom(d_, "XdndFinished", False);
        selection_ = XInternAtom(d_, "XdndSelection", False);
        copy_ = XInternAtom(d_, "XdndActionCopy", False);
        uriList_ = XInternAtom(d_, "text/uri-list", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
    }
    ~XdndSource() {
        if (!d_) return;
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    bool TargetIsAware(Window target) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, target, aware_, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) !=
            Success) {
            return false;
        }
        if (data) XFree(data);
        return type == XA_ATOM && count == 1;
    }

    // Enters the target and moves over it to a root position.
    void Enter(Window target, int rootX, int rootY) {
        target_ = target;
        time_ = ServerTime();
        XSetSelectionOwner(d_, selection_, win_, time_);
        Send(enter_, {static_cast<long>(win_), 5L << 24, static_cast<long>(uriList_), 0, 0});
        Send(position_, {static_cast<long>(win_), 0, (static_cast<long>(rootX) << 16) | rootY, static_cast<long>(time_),
                         static_cast<long>(copy_)});
    }

    // Takes what the target said: drops once it accepted, answers its request for the
    // data. True once the target said it finished.
    bool Service() {
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == ClientMessage && e.xclient.message_type == status_) {
                if ((e.xclient.data.l[1] & 1) && !dropped_) {
                    Send(drop_, {static_cast<long>(win_), 0, static_cast<long>(time_), 0, 0});
                    dropped_ = true;
                }
            } else if (e.type == ClientMessage && e.xclient.message_type == finished_) {
                finished_ok_ = (e.xclient.data.l[1] & 1) != 0;
                done_ = true;
            } else if (e.type == SelectionRequest) {
                Answer(e.xselectionrequest);
            }
        }
        return done_;
    }
    bool dropped() const { return dropped_; }
    bool finishedOk() const { return finished_ok_; }
    bool ok() const { return d_ != nullptr; }

private:
    Time ServerTime() {
        Atom stamp = XInternAtom(d_, "CORVALO_TIME_STAMP", False);
        XChangeProperty(d_, win_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent e;
        XWindowEvent(d_, win_, PropertyChangeMask, &e);
        return e.xproperty.time;
    }
    void Send(Atom type, std::initializer_list<long> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = d_;
        e.xclient.window = target_;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        int i = 0;
        for (long v : data) e.xclient.data.l[i++] = v;
        XSendEvent(d_, target_, False, NoEventMask, &e);
        XFlush(d_);
    }
    void Answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d_;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = 0;
        Atom property = r.property ? r.property : r.target;
        if (r.target == uriList_) {
            XChangeProperty(d_, r.requestor, property, uriList_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uris_.data()), static_cast<int>(uris_.size()));
            reply.xselection.property = property;
        } else if (r.target == targets_) {
            Atom offered[] = {targets_, uriList_};
            XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            reply.xselection.property = property;
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    std::string uris_;
    Display* d_ = nullptr;
    Window win_ = 0;
    Window target_ = 0;
    Time time_ = 0;
    Atom aware_ = 0, enter_ = 0, position_ = 0, status_ = 0, drop_ = 0, finished_ = 0, selection_ = 0, copy_ = 0,
         uriList_ = 0, targets_ = 0;
    bool dropped_ = false;
    bool done_ = false;
    bool finished_ok_ = false;
};

TEST_F(DisplayInput, FilesDroppedThroughXdndArriveAsWmDropFiles) {
    // One file on drive C: of the prefix, one outside every drive.
    auto inside = prefix() / "drive_c" / "dropped one.txt";
    auto outside = prefix().parent_path() / ("corvalo-drop-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::create_directories(inside.parent_path());
    std::ofstream(inside) << "1";
    std::ofstream(outside) << "2";
    auto uri = [](const std::filesystem::path& p) {
        gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        std::string s = u;
        g_free(u);
        return s;
    };
    std::vector<std::wstring> dropped;
    sys::POINT point{-1, -1};
    TestWindow w(200, 150, 240, 160, sys::WS_EX_ACCEPTFILES);
    w.handler = [&](HWND, UINT m, WPARAM wp, LPARAM lp, bool* handled) -> LRESULT {
        if (m != sys::WM_DROPFILES) return 0;
        EXPECT_EQ(lp, 0);
        auto drop = reinterpret_cast<sys::HDROP>(wp);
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
    XdndSource source(uri(inside) + "\r\n" + uri(outside) + "\r\n");
    ASSERT_TRUE(source.ok());
    Window target = sys::GetNativeXid(w.hwnd());
    ASSERT_TRUE(PumpUntil([&] { return source.TargetIsAware(target); })) << "the window takes drops";
    source.Enter(target, 260, 190);
    ASSERT_TRUE(PumpUntil([&] { return source.Service() && !dropped.empty(); }));
    EXPECT_TRUE(source.finishedOk());
    std::filesystem::remove(outside);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0], sys::ToWindowsPath(inside));
    EXPECT_EQ(dropped[0].substr(0, 3), L"C:\\");
    std::wstring outsideWindows = L"Z:" + sys::Utf8ToWide(outside.string());
    std::replace(outsideWindows.begin(), outsideWindows.end(), L'/', L'\\');
    EXPECT_EQ(dropped[1], outsideWindows);
    EXPECT_EQ(point.x, 60);
    EXPECT_EQ(point.y, 40);
}

}  // namespace
