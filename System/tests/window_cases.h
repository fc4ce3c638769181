// Window behaviour of one thread that must hold both without a display and on one (the
// GLib loop then runs under GetMessageW/PeekMessageW): one table of cases, run by the
// headless tests and by the display tests alike. Included by one test file of each
// test program, so everything here is file-local.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cairo.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "sys/drop.h"
#include "sys/input.h"
#include "sys/paint.h"
#include "sys/display.h"
#include "sys/window.h"
#include "wait_watch.h"

namespace {
namespace window_cases {

using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::UINT;
using sys::WPARAM;

// One message as the window procedure received it, appended to Env::seen in arrival order. Cases
// filter these by message and then read wParam, for example WM_CHAR carrying L'a' or WM_SIZE
// carrying its size kind.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What a case works with: a window class of its own whose procedure records every message
// and asks `handler` first.
class Env {
public:
    // Proc is static and has no pointer to its Env, so the constructor publishes itself through
    // current_; only the newest live Env records. The counter and process id give every Env a
    // class name of its own. CS_DBLCLKS lets the second of two quick presses arrive as
    // WM_LBUTTONDBLCLK, which ClicksDoubleClicksAndKeys expects.
    Env() {
        current_ = this;
        static std::atomic<int> n{0};
        cls_ = L"WindowCase_" + std::to_wstring(::getpid()) + L"_" + std::to_wstring(++n);
        sys::WNDCLASSEXW wc{};
        wc.style = sys::CS_DBLCLKS;
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = cls_.c_str();
        EXPECT_NE(sys::RegisterClassExW(&wc), 0);
    }
    // Destroys each window made through Make that is still alive, since a case may already have
    // destroyed its own. Windows go before the class they were made from. current_ is cleared
    // last, so messages sent while the windows are destroyed are still recorded.
    ~Env() {
        for (HWND h : made_) {
            if (sys::IsWindow(h)) sys::DestroyWindow(h);
        }
        sys::UnregisterClassW(cls_.c_str(), nullptr);
        current_ = nullptr;
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // Every window is a WS_POPUP of this Env's class, listed in made_ for the destructor. `owner`
    // makes it an owned window, as the dialog cases need. `exStyle` carries flags such as
    // WS_EX_ACCEPTFILES or WS_EX_LAYERED.
    HWND Make(int x, int y, int w, int h, HWND owner = nullptr, sys::DWORD exStyle = 0) {
        HWND hwnd = sys::CreateWindowExW(exStyle, cls_.c_str(), L"", sys::WS_POPUP, x, y, w, h, owner, nullptr, nullptr,
                                         nullptr);
        made_.push_back(hwnd);
        return hwnd;
    }
    // Takes what is queued now, in order, dispatching it.
    std::vector<UINT> Drain() {
        // Only queued messages are returned here; messages sent straight to the procedure show up
        // in `seen` alone.
        std::vector<UINT> got;
        sys::MSG msg;
        // PM_REMOVE without a filter returns false once the queue is empty, so the loop never
        // blocks. Messages posted while dispatching are taken in the same call.
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
            got.push_back(msg.message);
            // TranslateMessage posts a WM_CHAR after a character key's WM_KEYDOWN, so the same
            // loop takes it right after that key.
            sys::TranslateMessage(&msg);
            sys::DispatchMessageW(&msg);
        }
        return got;
    }
    // Keeps the messages of `all` that appear in `wanted`, in the order of `all`. For example, all
    // {WM_APP, WM_NCHITTEST, WM_MOUSEMOVE} with wanted {WM_MOUSEMOVE, WM_APP} gives {WM_APP,
    // WM_MOUSEMOVE}. A value listed twice in `wanted` is pushed twice.
    static std::vector<UINT> Only(const std::vector<UINT>& all, std::initializer_list<UINT> wanted) {
        std::vector<UINT> out;
        for (UINT m : all) {
            for (UINT w : wanted) {
                if (m == w) out.push_back(m);
            }
        }
        return out;
    }

    // Every message the procedure got for any window of this class, whether sent or dispatched.
    // Cases clear it just before the step they check.
    std::vector<Seen> seen;
    // Asked first for every message. Setting *handled to true makes its return value the answer;
    // otherwise DefWindowProcW answers.
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*)> handler;

private:
    // While no Env is live, current_ is null and messages go to DefWindowProcW unrecorded.
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        Env* env = current_;
        if (env) {
            env->seen.push_back(Seen{m, w, l});
            if (env->handler) {
                bool handled = false;
                LRESULT r = env->handler(h, m, w, l, &handled);
                if (handled) return r;
            }
        }
        return sys::DefWindowProcW(h, m, w, l);
    }
    // One pointer shared by all Envs of the program, and the only way Proc reaches one.
    static inline Env* current_ = nullptr;
    std::wstring cls_;
    std::vector<HWND> made_;
};

// Checks the order in which queued kinds come out: the posted WM_APP first, then the mouse move,
// then the paint, all ahead of a timer that is already due.
void PaintComesAfterPostedAndInputAndBeforeTimers(Env& env) {
    HWND h = env.Make(0, 0, 50, 50);
    sys::ShowWindow(h, sys::SW_SHOW);
    env.Drain();
    // The first paint done (a paint waits for the next frame after the last one): the two
    // timer periods below then leave more than a frame before the paint looked for.
    while (sys::IsPaintHeldBack()) {
        // WaitMessage blocks until something is queued, and the drain then dispatches it; the loop
        // ends once IsPaintHeldBack reports false.
        sys::WaitMessage();
        env.Drain();
    }
    env.Drain();  // a paint whose frame came between the last drain and the look
    // A 10 ms timer with id 7 on h; the filtered GetMessageW below takes its first WM_TIMER and
    // nothing else.
    sys::SetTimer(h, 7, 10, nullptr);
    sys::MSG msg;
    // Wait for the timer to be due without deciding anything on the clock: GetMessage
    // returns it when it is.
    ASSERT_GT(sys::GetMessageW(&msg, h, sys::WM_TIMER, sys::WM_TIMER), 0);
    // Makes a paint pending, then queues an input move and a posted message, all before the timer
    // is due again.
    sys::InvalidateRect(h, nullptr, sys::TRUE);
    sys::InjectMouse(sys::MouseAction::Move, 10, 10);
    sys::PostMessageW(h, sys::WM_APP, 0, 0);
    // Setting id 7 again restarts that timer. The GetMessageW after it takes the due WM_TIMER, so
    // only the first three entries of the drained order are checked.
    sys::SetTimer(h, 7, 10, nullptr);
    ASSERT_GT(sys::GetMessageW(&msg, h, sys::WM_TIMER, sys::WM_TIMER), 0);  // due again
    auto order = Env::Only(env.Drain(), {sys::WM_APP, sys::WM_MOUSEMOVE, sys::WM_PAINT, sys::WM_TIMER});
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], sys::WM_APP);
    EXPECT_EQ(order[1], sys::WM_MOUSEMOVE);
    EXPECT_EQ(order[2], sys::WM_PAINT);
    sys::KillTimer(h, 7);
}

// The handler fills the client area blue, then fills a 5 by 5 red square from (10,10) to (15,15).
// The window is never shown, yet RenderWindowPixels still yields its 40 by 30 pixels.
void PaintDrawsIntoThePictureAndThePngRender(Env& env) {
    HWND h = env.Make(0, 0, 40, 30);
    env.handler = [](HWND hwnd, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
        if (m != sys::WM_PAINT) return 0;
        sys::PAINTSTRUCT ps;
        // BeginPaint's device context is turned into a cairo context; EndPaint afterwards
        // validates the window, as the GetUpdateRect check below shows.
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
    // Pixels are row-major and w wide, so (x, y) sits at y * w + x. Pixel (12,12) is 12 * 40 + 12
    // = 492, inside the red square, and px[0] is blue; both are opaque ARGB.
    std::vector<std::uint32_t> px;
    int w = 0, hh = 0;
    ASSERT_TRUE(sys::RenderWindowPixels(h, &px, &w, &hh));
    ASSERT_EQ(w, 40);
    ASSERT_EQ(hh, 30);
    EXPECT_EQ(px[12 * 40 + 12], 0xFFFF0000u);
    EXPECT_EQ(px[0], 0xFF0000FFu);
    // The process id keeps parallel test processes from sharing a file. Reading the file back with
    // cairo checks that it is a PNG of the window's width.
    auto file = std::filesystem::temp_directory_path() / ("corvalo_render_" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(sys::RenderWindowToPng(h, file));
    cairo_surface_t* back = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_image_surface_get_width(back), 40);
    cairo_surface_destroy(back);
    std::filesystem::remove(file);
    sys::RECT r;
    EXPECT_FALSE(sys::GetUpdateRect(h, &r, sys::FALSE)) << "painting validated the window";
    // Invalidates only the 5 by 5 area starting at (5,5), which GetUpdateRect then reports;
    // ValidateRect with null clears all of it again.
    sys::RECT part{5, 5, 10, 10};
    sys::InvalidateRect(h, &part, sys::FALSE);
    ASSERT_TRUE(sys::GetUpdateRect(h, &r, sys::FALSE));
    EXPECT_EQ(r.left, 5);
    sys::ValidateRect(h, nullptr);
    EXPECT_FALSE(sys::GetUpdateRect(h, &r, sys::FALSE));
}

// The window sits at (100,100), so the screen point (110,120) is client point (10,20). lParam
// packs x in its low 16 bits and y in its high 16, while msg.pt keeps the screen point.
void ClicksDoubleClicksAndKeys(Env& env) {
    HWND h = env.Make(100, 100, 50, 50);
    sys::ShowWindow(h, sys::SW_SHOW);
    env.Drain();
    sys::InjectMouse(sys::MouseAction::LeftDown, 110, 120);
    sys::InjectMouse(sys::MouseAction::LeftUp, 110, 120);
    // A second press at the same spot right after the first comes as WM_LBUTTONDBLCLK, because the
    // class has CS_DBLCLKS.
    sys::InjectMouse(sys::MouseAction::LeftDown, 110, 120);
    sys::InjectMouse(sys::MouseAction::LeftUp, 110, 120);
    sys::MSG msg;
    // PM_NOREMOVE looks at the first press without taking it, so the drain below still sees all
    // four mouse messages.
    ASSERT_TRUE(sys::PeekMessageW(&msg, h, sys::WM_LBUTTONDOWN, sys::WM_LBUTTONDOWN, sys::PM_NOREMOVE));
    EXPECT_EQ(msg.lParam & 0xFFFF, 10);
    EXPECT_EQ((msg.lParam >> 16) & 0xFFFF, 20);
    EXPECT_EQ(msg.pt.x, 110);
    EXPECT_NE(msg.wParam & sys::MK_LBUTTON, 0u);
    auto clicks = Env::Only(env.Drain(), {sys::WM_LBUTTONDOWN, sys::WM_LBUTTONUP, sys::WM_LBUTTONDBLCLK});
    EXPECT_EQ(clicks,
              (std::vector<UINT>{sys::WM_LBUTTONDOWN, sys::WM_LBUTTONUP, sys::WM_LBUTTONDBLCLK, sys::WM_LBUTTONUP}));
    // Activating h sends the injected keys to it. Each WM_KEYDOWN is followed by the WM_CHAR its
    // translation posts, so the order is KEYDOWN CHAR KEYUP KEYDOWN CHAR. 'A' without shift gives
    // the character L'a'.
    sys::SetActiveWindow(h);
    sys::InjectKey(sys::VK_ESCAPE, true);
    sys::InjectKey(sys::VK_ESCAPE, false);
    sys::InjectKey('A', true);
    auto keys = Env::Only(env.Drain(), {sys::WM_KEYDOWN, sys::WM_KEYUP, sys::WM_CHAR});
    EXPECT_EQ(keys, (std::vector<UINT>{sys::WM_KEYDOWN, sys::WM_CHAR, sys::WM_KEYUP, sys::WM_KEYDOWN, sys::WM_CHAR}));
    bool sawLetter = false;
    for (const auto& s : env.seen) sawLetter |= s.message == sys::WM_CHAR && s.wParam == L'a';
    EXPECT_TRUE(sawLetter);
    // The high bit 0x8000 of GetKeyState is set while 'A' is down; after its key-up has been
    // drained it is clear.
    EXPECT_TRUE(sys::GetKeyState('A') & 0x8000);
    sys::InjectKey('A', false);
    env.Drain();
    EXPECT_FALSE(sys::GetKeyState('A') & 0x8000);
}

// The owner is disabled while its dialog is shown. The press at (10,10) lands on the owner only,
// since the dialog sits at (300,300). Message 0x118 must come to the dialog, and no mouse message
// may reach the owner.
void PressOnDisabledOwnerTellsItsDialog(Env& env) {
    HWND owner = env.Make(0, 0, 200, 200);
    HWND dialog = env.Make(300, 300, 50, 50, owner);
    sys::ShowWindow(owner, sys::SW_SHOW);
    sys::ShowWindow(dialog, sys::SW_SHOW);
    sys::EnableWindow(owner, sys::FALSE);
    env.Drain();
    sys::InjectMouse(sys::MouseAction::LeftDown, 10, 10);
    sys::InjectMouse(sys::MouseAction::LeftUp, 10, 10);
    sys::MSG msg;
    ASSERT_TRUE(sys::PeekMessageW(&msg, nullptr, 0x118, 0x118, sys::PM_REMOVE));
    EXPECT_EQ(msg.hwnd, dialog);
    EXPECT_FALSE(sys::PeekMessageW(&msg, owner, sys::WM_MOUSEMOVE, sys::WM_MOUSEWHEEL, sys::PM_REMOVE))
        << "the disabled window takes no input";
}

// A window brought up keeps the windows it owns above it; while its dialog holds it
// (disabled), the activation meant for it goes to that dialog.
void RaisedOwnerKeepsItsDialogAboveAndAHeldOneActivatesIt(Env& env) {
    // `other` (300 by 300 at the origin) starts on top of both windows. Point (60,60) lies inside
    // the dialog and the owner; point (10,10) lies inside the owner only.
    HWND owner = env.Make(0, 0, 200, 200);
    HWND dialog = env.Make(50, 50, 50, 50, owner);
    HWND other = env.Make(0, 0, 300, 300);
    sys::ShowWindow(owner, sys::SW_SHOW);
    sys::ShowWindow(dialog, sys::SW_SHOW);
    sys::EnableWindow(owner, sys::FALSE);
    sys::ShowWindow(other, sys::SW_SHOW);
    env.Drain();
    ASSERT_EQ(sys::WindowFromPoint(sys::POINT{60, 60}), other);

    // Both ways of raising are run. Each pass first gives the foreground back to `other`, so every
    // raise starts from the covered state.
    struct Raise {
        const char* how;
        bool (*raise)(HWND);
    } const raises[] = {
        {"SetForegroundWindow", [](HWND h) { return sys::SetForegroundWindow(h) != sys::FALSE; }},
        {"SetActiveWindow", [](HWND h) { return sys::SetActiveWindow(h) != nullptr; }},
    };
    for (const Raise& r : raises) {
        sys::SetForegroundWindow(other);
        ASSERT_EQ(sys::GetActiveWindow(), other);
        EXPECT_TRUE(r.raise(owner)) << r.how;
        env.Drain();
        EXPECT_EQ(sys::WindowFromPoint(sys::POINT{60, 60}), dialog) << r.how << ": the dialog went under its owner";
        EXPECT_EQ(sys::WindowFromPoint(sys::POINT{10, 10}), owner) << r.how;
        EXPECT_EQ(sys::GetActiveWindow(), dialog) << r.how << ": the held window took the activation";
        EXPECT_EQ(sys::GetForegroundWindow(), dialog) << r.how;
    }

    // Enabled again, the owner takes the activation itself; its dialog stays above it.
    sys::EnableWindow(owner, sys::TRUE);
    // Raising from `other` again, so the activation is taken fresh by the now enabled owner.
    sys::SetForegroundWindow(other);
    EXPECT_TRUE(sys::SetForegroundWindow(owner));
    env.Drain();
    EXPECT_EQ(sys::GetActiveWindow(), owner);
    EXPECT_EQ(sys::WindowFromPoint(sys::POINT{60, 60}), dialog);
}

// The handler answers WM_NCHITTEST with HTCAPTION for every point, so the whole window drags like
// a caption. Every other message goes to DefWindowProcW, because handled is false for it.
void CaptionDragMovesTheWindowBetweenEnterAndExitSizeMove(Env& env) {
    HWND h = env.Make(100, 100, 80, 60);
    env.handler = [](HWND, UINT m, WPARAM, LPARAM, bool* handled) -> LRESULT {
        *handled = m == sys::WM_NCHITTEST;
        return sys::HTCAPTION;
    };
    sys::ShowWindow(h, sys::SW_SHOW);
    env.Drain();
    // Cleared after showing, so only the drag's messages are counted.
    env.seen.clear();
    sys::InjectMouse(sys::MouseAction::LeftDown, 110, 110);
    sys::InjectMouse(sys::MouseAction::Move, 150, 130);
    sys::InjectMouse(sys::MouseAction::LeftUp, 150, 130);
    sys::RECT r;
    // Read without draining: the move must be done once the injected button release has returned.
    // Dragging from (110,110) to (150,130) shifts the window by (40,20), so its left is 100 + 40 =
    // 140, its top 100 + 20 = 120, and its width stays 80.
    sys::GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 80);
    std::vector<UINT> order;
    for (const auto& s : env.seen) {
        if (s.message == sys::WM_ENTERSIZEMOVE || s.message == sys::WM_EXITSIZEMOVE || s.message == sys::WM_MOVE) {
            order.push_back(s.message);
        }
    }
    // At least one WM_MOVE between the WM_ENTERSIZEMOVE and the WM_EXITSIZEMOVE.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), sys::WM_ENTERSIZEMOVE);
    EXPECT_EQ(order.back(), sys::WM_EXITSIZEMOVE);
}

void MouseLeaveAfterTracking(Env& env) {
    HWND h = env.Make(0, 0, 50, 50);
    sys::ShowWindow(h, sys::SW_SHOW);
    // The pointer is put inside the window before tracking starts. The two moves outside must then
    // give exactly one WM_MOUSELEAVE, because the tracking ends with its leave.
    sys::InjectMouse(sys::MouseAction::Move, 10, 10);
    sys::TRACKMOUSEEVENT tme;
    tme.dwFlags = sys::TME_LEAVE;
    tme.hwndTrack = h;
    ASSERT_TRUE(sys::TrackMouseEvent(&tme));
    sys::InjectMouse(sys::MouseAction::Move, 500, 500);
    sys::InjectMouse(sys::MouseAction::Move, 600, 500);
    auto leaves = Env::Only(env.Drain(), {sys::WM_MOUSELEAVE});
    EXPECT_EQ(leaves.size(), 1u) << "one leave per tracking";
}

void DropOfAUriListGivesWindowsPathsAndThePoint(Env& env) {
    // A drop needs WS_EX_ACCEPTFILES: `refusing` below lacks it, and DeliverDrop to it returns
    // false.
    HWND h = env.Make(0, 0, 100, 100, nullptr, sys::WS_EX_ACCEPTFILES);
    // The comment line and the http address give no path. %20 is decoded to a space, and local
    // paths are mapped under Z: with backslashes.
    auto paths = sys::PathsFromUriList(
        "# comment\r\nfile:///tmp/one%20file.txt\r\nhttp://example.org/x\r\nfile:///etc/hosts\r\n");
    ASSERT_EQ(paths.size(), 2u) << "the web address is no local file";
    EXPECT_EQ(paths[0], L"Z:\\tmp\\one file.txt");
    ASSERT_TRUE(sys::DeliverDrop(h, paths, sys::POINT{12, 34}));
    sys::MSG msg;
    ASSERT_TRUE(sys::PeekMessageW(&msg, h, sys::WM_DROPFILES, sys::WM_DROPFILES, sys::PM_REMOVE));
    EXPECT_EQ(msg.lParam, 0);
    // wParam carries the drop handle and lParam is 0. DragQueryFileW with index 0xFFFFFFFF returns
    // the number of files, and index 1 the second path. DragFinish releases the handle.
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
    HWND refusing = env.Make(0, 0, 10, 10);
    EXPECT_FALSE(sys::DeliverDrop(refusing, paths, sys::POINT{}));
}

// A file address of another host is no file of this machine, whatever its path.
void FileAddressesOfOtherHostsAreLeftOut(Env&) {
    // The buffer is zeroed and gethostname may write at most 255 bytes, so the name stays
    // terminated even when cut short.
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    std::string own(name);
    std::string upper = own;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string host;
        bool local;
    } cases[] = {{"", true},           {"localhost", true},    {"LocalHost", true},
                 {own, true},          {upper, true},          {"fileserver", false},
                 {"127.0.0.2", false}, {own + ".evil", false}, {"x" + own, false}};
    for (const Case& c : cases) {
        const auto paths = sys::PathsFromUriList("file://" + c.host + "/etc/hosts\r\n");
        EXPECT_EQ(paths.size(), c.local ? 1u : 0u) << c.host;
        if (c.local && !paths.empty()) {
            EXPECT_EQ(paths[0], L"Z:\\etc\\hosts") << c.host;
        }
    }
}

void ThreadTimerWithProcedureRunsThroughDispatch(Env&) {
    // The procedure is a lambda with no captures, so it can decay to a timer procedure pointer; it
    // therefore counts through a static.
    static std::atomic<int> calls{0};
    calls = 0;
    auto count = [](HWND, UINT m, sys::UINT_PTR, sys::DWORD) {
        if (m == sys::WM_TIMER) ++calls;
    };
    // With no window and id 0, SetTimer makes a thread timer and returns the id it chose, which
    // each WM_TIMER carries in wParam.
    sys::UINT_PTR id = sys::SetTimer(nullptr, 0, 10, count);
    ASSERT_NE(id, 0u);
    sys::MSG msg;
    while (calls < 2 && sys::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == sys::WM_TIMER) {
            EXPECT_EQ(msg.wParam, id);
        }
        sys::DispatchMessageW(&msg);
    }
    // The second KillTimer fails because the timer is already gone.
    EXPECT_TRUE(sys::KillTimer(nullptr, id));
    EXPECT_FALSE(sys::KillTimer(nullptr, id));
    // A forged WM_TIMER naming a procedure of no live timer is not called.
    sys::PostMessageW(nullptr, sys::WM_TIMER, id, reinterpret_cast<LPARAM>(+count));
    ASSERT_TRUE(sys::PeekMessageW(&msg, nullptr, sys::WM_TIMER, sys::WM_TIMER, sys::PM_REMOVE));
    sys::DispatchMessageW(&msg);
    EXPECT_EQ(calls, 2);
}

void QuitComesAfterThePostedMessagesAndCarriesTheCode(Env&) {
    sys::PostMessageW(nullptr, sys::WM_USER, 1, 0);
    // The quit sits between two posts, yet both WM_USER messages come out first. GetMessageW
    // returns 0 for WM_QUIT, which ends the loop and leaves msg holding the quit and its code 42.
    sys::PostQuitMessage(42);
    sys::PostMessageW(nullptr, sys::WM_USER, 2, 0);
    sys::MSG msg;
    std::vector<WPARAM> got;
    while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == sys::WM_USER) got.push_back(msg.wParam);
    }
    EXPECT_EQ(got, (std::vector<WPARAM>{1, 2}));
    EXPECT_EQ(msg.message, sys::WM_QUIT);
    EXPECT_EQ(msg.wParam, 42u);
}

void PeekFiltersAndPostThreadMessage(Env& env) {
    HWND h = env.Make(0, 0, 10, 10);
    // The queue now holds WM_USER+1 and WM_USER+2 for h, then WM_USER+3 for the thread with no
    // window.
    sys::PostMessageW(h, sys::WM_USER + 1, 1, 0);
    sys::PostMessageW(h, sys::WM_USER + 2, 2, 0);
    ASSERT_TRUE(sys::PostThreadMessageW(sys::GetCurrentThreadId(), sys::WM_USER + 3, 3, 0));
    sys::MSG msg;
    // By range, leaving the rest; NOREMOVE leaves it in place.
    ASSERT_TRUE(sys::PeekMessageW(&msg, nullptr, sys::WM_USER + 2, sys::WM_USER + 2, sys::PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(sys::PeekMessageW(&msg, nullptr, sys::WM_USER + 2, sys::WM_USER + 2, sys::PM_REMOVE));
    // Thread messages only.
    ASSERT_TRUE(sys::PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, sys::PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_TRUE(sys::PeekMessageW(&msg, h, 0, 0, sys::PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    // All three messages are taken by now, so the queue has nothing left in that range.
    EXPECT_FALSE(sys::PeekMessageW(&msg, nullptr, sys::WM_USER, sys::WM_USER + 3, sys::PM_REMOVE));

    EXPECT_FALSE(sys::PostThreadMessageW(0x7FFFFFF0, sys::WM_USER, 0, 0));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_THREAD_ID);
    // WM_COPYDATA points at the sender's memory: it can only be sent.
    EXPECT_FALSE(sys::PostMessageW(h, sys::WM_COPYDATA, 0, 0));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MESSAGE_SYNC_ONLY);
}

void ShowStatesAndTheirNotifications(Env& env) {
    HWND h = env.Make(10, 10, 100, 80);
    // Each step gives a ShowWindow command; whether the window was visible before it (the call's
    // return value); the state afterwards; and the WM_SHOWWINDOW and WM_SIZE messages, with their
    // wParam, that the procedure must get during the call.
    struct Step {
        int cmd;
        bool wasVisible, visible, iconic, zoomed;
        std::vector<std::pair<UINT, WPARAM>> notes;
    };
    // The display tests run without a window manager, where nothing could bring a
    // minimised window back: there is no minimised state, the window stays as it is.
    const bool minimises = !sys::DisplayActive();
    const std::vector<Step> steps = {
        {sys::SW_SHOW, false, true, false, false, {{sys::WM_SHOWWINDOW, sys::TRUE}}},
        {sys::SW_MINIMIZE, true, true, minimises, false,
         minimises ? std::vector<std::pair<UINT, WPARAM>>{{sys::WM_SIZE, sys::SIZE_MINIMIZED}}
                   : std::vector<std::pair<UINT, WPARAM>>{}},
        {sys::SW_RESTORE, true, true, false, false,
         minimises ? std::vector<std::pair<UINT, WPARAM>>{{sys::WM_SIZE, sys::SIZE_RESTORED}}
                   : std::vector<std::pair<UINT, WPARAM>>{}},
        {sys::SW_SHOWMAXIMIZED, true, true, false, true, {{sys::WM_SIZE, sys::SIZE_MAXIMIZED}}},
        {sys::SW_HIDE, true, false, false, true, {{sys::WM_SHOWWINDOW, sys::FALSE}}},
        {sys::SW_HIDE, false, false, false, true, {}},
        {sys::SW_SHOWNORMAL,
         false,
         true,
         false,
         false,
         {{sys::WM_SHOWWINDOW, sys::TRUE}, {sys::WM_SIZE, sys::SIZE_RESTORED}}},
    };
    for (const auto& s : steps) {
        // Cleared before each command, and read before the drain, so the notes are only those the
        // call itself delivered.
        env.seen.clear();
        EXPECT_EQ(sys::ShowWindow(h, s.cmd) != sys::FALSE, s.wasVisible) << "cmd " << s.cmd;
        EXPECT_EQ(sys::IsWindowVisible(h) != sys::FALSE, s.visible) << "cmd " << s.cmd;
        EXPECT_EQ(sys::IsIconic(h) != sys::FALSE, s.iconic) << "cmd " << s.cmd;
        EXPECT_EQ(sys::IsZoomed(h) != sys::FALSE, s.zoomed) << "cmd " << s.cmd;
        std::vector<std::pair<UINT, WPARAM>> notes;
        for (const auto& seen : env.seen) {
            if (seen.message == sys::WM_SHOWWINDOW || seen.message == sys::WM_SIZE)
                notes.emplace_back(seen.message, seen.wParam);
        }
        EXPECT_EQ(notes, s.notes) << "cmd " << s.cmd;
        env.Drain();  // on a display: what the toolkit answers must not undo the state
        EXPECT_EQ(sys::IsIconic(h) != sys::FALSE, s.iconic) << "cmd " << s.cmd;
        EXPECT_EQ(sys::IsZoomed(h) != sys::FALSE, s.zoomed) << "cmd " << s.cmd;
    }
}

void ActivationForegroundAndPosition(Env& env) {
    HWND a = env.Make(0, 0, 100, 100);
    HWND b = env.Make(0, 0, 100, 100, nullptr, sys::WS_EX_LAYERED);
    sys::ShowWindow(a, sys::SW_SHOW);
    // Showing a window activates it and brings it to the foreground; SW_SHOWNOACTIVATE leaves the
    // activation with a.
    EXPECT_EQ(sys::GetActiveWindow(), a);
    EXPECT_EQ(sys::GetForegroundWindow(), a);
    sys::ShowWindow(b, sys::SW_SHOWNOACTIVATE);
    EXPECT_EQ(sys::GetActiveWindow(), a);
    EXPECT_TRUE(sys::SetForegroundWindow(b));
    EXPECT_EQ(sys::GetForegroundWindow(), b);
    EXPECT_EQ(sys::GetActiveWindow(), b);
    sys::ShowWindow(b, sys::SW_HIDE);
    // Hiding the active b leaves no active window, rather than passing the activation to a.
    EXPECT_EQ(sys::GetActiveWindow(), nullptr);
    EXPECT_TRUE(sys::BringWindowToTop(a));
    EXPECT_EQ(sys::GetActiveWindow(), a);
    // Another thread asks after the active window of its own thread: none.
    std::thread([] { EXPECT_EQ(sys::GetActiveWindow(), nullptr); }).join();

    sys::RECT r;
    // The window rect is 10, 20, 10 + 300, 20 + 200. The move to (50,60) with SWP_NOSIZE keeps the
    // size, giving 50, 60, 350, 260. The client rect is the whole 300 by 200.
    ASSERT_TRUE(sys::SetWindowPos(a, nullptr, 10, 20, 300, 200, sys::SWP_NOZORDER));
    env.Drain();
    ASSERT_TRUE(sys::GetWindowRect(a, &r));
    EXPECT_EQ((std::vector<sys::LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<sys::LONG>{10, 20, 310, 220}));
    sys::SetWindowPos(a, nullptr, 50, 60, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER);
    env.Drain();
    sys::GetWindowRect(a, &r);
    EXPECT_EQ((std::vector<sys::LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<sys::LONG>{50, 60, 350, 260}));
    sys::GetClientRect(a, &r);
    EXPECT_EQ((std::vector<sys::LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<sys::LONG>{0, 0, 300, 200}));

    // Only b has WS_EX_LAYERED, so only its alpha 128 is stored and read back.
    EXPECT_FALSE(sys::SetLayeredWindowAttributes(a, 0, 128, sys::LWA_ALPHA)) << "a is not layered";
    EXPECT_TRUE(sys::SetLayeredWindowAttributes(b, 0, 128, sys::LWA_ALPHA));
    sys::BYTE alpha = 0;
    EXPECT_TRUE(sys::GetLayeredWindowAttributes(b, nullptr, &alpha, nullptr));
    EXPECT_EQ(alpha, 128);

    // SetWindowLongPtrW returns the previous value, 0 at first. Index 0 asks for extra window
    // bytes, which the zeroed class registration left at none.
    EXPECT_EQ(sys::SetWindowLongPtrW(a, sys::GWLP_USERDATA, 0x1234), 0);
    EXPECT_EQ(sys::GetWindowLongPtrW(a, sys::GWLP_USERDATA), 0x1234);
    EXPECT_EQ(sys::GetWindowLongPtrW(a, 0), 0);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_INDEX) << "no extra bytes in this class";
    sys::DestroyWindow(a);
    sys::DestroyWindow(b);
    // With both windows destroyed, no foreground window remains.
    EXPECT_EQ(sys::GetForegroundWindow(), nullptr);
}

void FilteredWaitSleepsWhileATimerItLeavesOutIsDue(Env& env) {
    HWND timed = env.Make(0, 0, 20, 20);
    HWND waited = env.Make(30, 0, 20, 20);
    sys::ShowWindow(timed, sys::SW_SHOW);
    sys::ShowWindow(waited, sys::SW_SHOW);
    env.Drain();
    // A 1 ms timer on `timed`: after its first WM_TIMER has been taken it is due all along, while
    // each filter below leaves it out.
    sys::SetTimer(timed, 3, 1, nullptr);
    sys::MSG msg;
    ASSERT_GT(sys::GetMessageW(&msg, timed, sys::WM_TIMER, sys::WM_TIMER), 0);  // due from now on
    struct Filter {
        HWND hwnd;
        UINT min, max;
    } filters[] = {{waited, 0, 0}, {nullptr, sys::WM_APP + 4, sys::WM_APP + 4}};
    for (const auto& f : filters) {
        double used = -1;
        {
            WaitWatch watch(waited, sys::WM_APP + 4, std::chrono::milliseconds(300));
            ASSERT_GT(sys::GetMessageW(&msg, f.hwnd, f.min, f.max), 0);
            EXPECT_EQ(msg.message, sys::WM_APP + 4);
            used = watch.UsedMs();
        }
        EXPECT_GE(used, 0);
        // A wait that blocks uses little CPU. A loop that kept waking for the due timer would use
        // most of the 300 ms, far above the 60 ms bound.
        EXPECT_LT(used, 60.0) << "ms of CPU used in 300 ms of waiting, filter "
                              << (f.hwnd ? "by window" : "by message");
    }
    sys::KillTimer(timed, 3);
}

// One entry of the table: its name and the function run with a fresh Env.
struct Case {
    const char* name;
    void (*run)(Env&);
};

// The table both modes run.
const Case kCases[] = {
    {"PaintComesAfterPostedAndInputAndBeforeTimers", PaintComesAfterPostedAndInputAndBeforeTimers},
    {"PaintDrawsIntoThePictureAndThePngRender", PaintDrawsIntoThePictureAndThePngRender},
    {"ClicksDoubleClicksAndKeys", ClicksDoubleClicksAndKeys},
    {"PressOnDisabledOwnerTellsItsDialog", PressOnDisabledOwnerTellsItsDialog},
    {"RaisedOwnerKeepsItsDialogAboveAndAHeldOneActivatesIt", RaisedOwnerKeepsItsDialogAboveAndAHeldOneActivatesIt},
    {"CaptionDragMovesTheWindowBetweenEnterAndExitSizeMove", CaptionDragMovesTheWindowBetweenEnterAndExitSizeMove},
    {"MouseLeaveAfterTracking", MouseLeaveAfterTracking},
    {"DropOfAUriListGivesWindowsPathsAndThePoint", DropOfAUriListGivesWindowsPathsAndThePoint},
    {"FileAddressesOfOtherHostsAreLeftOut", FileAddressesOfOtherHostsAreLeftOut},
    {"ThreadTimerWithProcedureRunsThroughDispatch", ThreadTimerWithProcedureRunsThroughDispatch},
    {"QuitComesAfterThePostedMessagesAndCarriesTheCode", QuitComesAfterThePostedMessagesAndCarriesTheCode},
    {"PeekFiltersAndPostThreadMessage", PeekFiltersAndPostThreadMessage},
    {"ShowStatesAndTheirNotifications", ShowStatesAndTheirNotifications},
    {"ActivationForegroundAndPosition", ActivationForegroundAndPosition},
    {"FilteredWaitSleepsWhileATimerItLeavesOutIsDue", FilteredWaitSleepsWhileATimerItLeavesOutIsDue},
};

// Hands the case's name to googletest as the parameter name, so each test instance is named after
// its case.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

}  // namespace window_cases
}  // namespace
