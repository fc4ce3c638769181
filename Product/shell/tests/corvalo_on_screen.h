// The real Corvalo.exe on the test's display, and where its controls land: the fixture
// of the display tests that drive the program as a person does (XTest moves, clicks and
// keys) and read back what the X server shows. Where to click comes from the window's
// place on the X server plus the controls' rectangles that the same layout gives in the
// test's own process.
#pragma once
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvalo_process_support.h"
#include "drovik/sim/SimulatedDevices.h"
#include "screen_support.h"
#include "shell/ShellStartup.h"
#include "skarn/CMenuUI.h"
#include "sys/window.h"
#include "task_panel_support.h"
#include "testing/http_server.h"
#include "testing/run_tool.h"
#include "testing/wait.h"
#include "testing/x_desktop.h"
#include "testing/x_input.h"
#include "testing/xdnd_source.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace shell_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvalo_testing::WaitUntil;

// A rectangle on the X server (root coordinates) or in a window (client coordinates).
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    Box At(int dx, int dy) const { return Box{x + dx, y + dy, w, h}; }
};

inline Box FromRect(const RECT& r) { return Box{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// Where the controls of the main window land, from the layout of the packs: the same
// tree that Corvalo.exe builds, measured in this process.
struct Places {
    int width = 0, height = 0;
    int caption = 0;  // height of the strip that moves the window
    Box title;        // the title label inside that strip
    Box assistant;    // "wayToTeskBtn"
    Box taskList;     // the table
    Box row;          // the first row, a running download
    Box pause, remove;
    Box pauseAllItem;  // menu 1201's "pause all tasks", from the menu's top-left corner
    Box rowCheck;      // the first row's check box
    Box rowName;       // the first row's name label
    Box rowStatus;     // the first row's status line, once its download has failed
    Box addFiles;      // "ModuleIcon", the "+" that opens the add-files dialog
    Box emptyTip;      // the empty list's note and the hint line in it
    Box emptyHint;
};

// The main window of this process, built and measured, then taken down again so that
// only the program's window is on the display when the test drives it.
class Layout : public TaskPanelTest {
public:
    void Open() { SetUp(); }
    void Close() { TearDown(); }
    Places Measure() {
        Places p;
        OpenGate();
        sys::RECT client;
        sys::GetClientRect(Hwnd(), &client);
        p.width = client.right;
        p.height = client.bottom;
        p.caption = std::stoi(window->GetRoot()->GetAttribute(L"caption"));
        p.title = FromRect(window->GetItem(L"title")->GetPos());
        p.assistant = FromRect(window->GetItem(L"wayToTeskBtn")->GetPos());
        p.taskList = FromRect(window->GetItem(L"taskList")->GetPos());
        p.addFiles = FromRect(window->GetItem(L"ModuleIcon")->GetPos());
        p.emptyTip = FromRect(window->GetItem(L"EmptyTip")->GetPos());
        p.emptyHint = FromRect(window->GetItem(L"EmptyTipHint")->GetPos());
        Add(MakeTask(1, eTaskType_Download, eResType_Music, eTaskState_Running, L"song"));
        Pump();
        p.row = FromRect(Row(1)->GetTableItem()->GetPos());
        p.rowName = FromRect(Row(1)->GetNameLabel()->GetPos());
        Row(1)->GetTableItem()->EnsureContent();
        if (CCheckBoxUI* box = Row(1)->GetTableItem()->GetCheckBox()) p.rowCheck = FromRect(box->GetPos());
        p.pause = FromRect(Row(1)->GetPauseButton()->GetPos());
        p.remove = FromRect(Row(1)->GetRemoveButton()->GetPos());
        // The menu as the panel opens it on a right click in the table.
        TNotifyUI notify{};
        notify.nType = 3;
        notify.pSender = panel->GetTable();
        panel->Commands().ShowContextMenu(&notify);
        Pump();
        sys::RECT menu, item;
        if (sys::GetWindowRect(CMenuUI::GetShownMenuWindow(), &menu) &&
            CMenuUI::GetShownItemRect(kPauseAllItem, &item)) {
            p.pauseAllItem = FromRect(item).At(-menu.left, -menu.top);
        }
        CMenuUI::CloseShownMenu();
        Pump();
        // (Told as the task centre tells it: Xlib's macros take the fixture's own name.)
        ResponseTaskStatusChangedMsg failed;
        failed.taskId = 1;
        failed.state = eTaskState_Failed;
        failed.taskType = eTaskType_Download;
        failed.SendToUI();
        Pump();
        p.rowStatus = FromRect(Row(1)->GetStatusLayout()->GetPos());
        window.reset();
        Pump();
        return p;
    }
    static constexpr unsigned kPauseAllItem = 120109;

private:
    void TestBody() override {}
};

// A viewable top-level X window and where it is.
struct XWindow {
    Window id = 0;
    Box box;
};

class CorvaloOnScreen : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PinFontsAndLanguage();
        {
            // Measured off the display: the test puts no window of its own on the screen.
            setenv("CORVALO_HEADLESS", "1", 1);
            Layout layout;
            layout.Open();
            places = layout.Measure();
            layout.Close();
            unsetenv("CORVALO_HEADLESS");
        }
        ASSERT_GT(places.pauseAllItem.w, 0) << "menu 1201 has no pause-all item to measure";
        PrefixTest::SetUp();
        PointServicesAt(server, "android:Pixel:dev1");
        x = XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr) << "display tests run on a display (Testing/display/run-with-xvfb)";
        // The program's windows come and go while the test looks at them: a window gone
        // between the listing and the look is no error of the test's.
        previousErrorHandler = XSetErrorHandler(corvalo_testing::DropXError);
    }
    void TearDown() override {
        if (x) XCloseDisplay(x);
        XSetErrorHandler(previousErrorHandler);
        unsetenv("CORVALO_SIMULATED_DEVICES");
        PrefixTest::TearDown();
    }

    // Starts Corvalo.exe and waits until its main window is on the screen.
    void StartProgram() {
        process = std::make_unique<Running>(Start(ExePath(), L"", &pid));
        ASSERT_TRUE(process->Alive());
        ASSERT_TRUE(WaitUntil([&] { return FindMain(); }, 120s)) << "no main window of the program on the display";
    }

    // The viewable top-level windows of the program (inside their frames when a window
    // manager framed them), bottom first.
    std::vector<XWindow> ProgramWindows() {
        std::vector<XWindow> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
            const Window client = ClientOfProgram(children[i], 2);
            if (!client || !XGetWindowAttributes(x, client, &a) || a.map_state != IsViewable) continue;
            XWindow w;
            w.id = client;
            Window child = 0;
            XTranslateCoordinates(x, client, DefaultRootWindow(x), 0, 0, &w.box.x, &w.box.y, &child);
            w.box.w = a.width;
            w.box.h = a.height;
            found.push_back(w);
        }
        if (children) XFree(children);
        return found;
    }
    // The window of the program at or below `top` (a window manager's frame holds it a
    // level or two down), 0 when none.
    Window ClientOfProgram(Window top, int depth) {
        const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool ours = XGetWindowProperty(x, top, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                             &data) == Success &&
                          data != nullptr && items == 1 &&
                          *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
        if (data) XFree(data);
        if (ours) return top;
        if (depth == 0) return 0;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(x, top, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) found = ClientOfProgram(children[i], depth - 1);
        }
        if (children) XFree(children);
        return found;
    }

    // The main window: the program's window of the layout's size.
    bool FindMain() {
        for (const XWindow& w : ProgramWindows()) {
            if (w.box.w == places.width && w.box.h == places.height) {
                main = w;
                return true;
            }
        }
        return false;
    }
    // The program's other windows (pop-ups, menus).
    std::vector<XWindow> Others() {
        std::vector<XWindow> others;
        for (const XWindow& w : ProgramWindows()) {
            if (w.id != main.id) others.push_back(w);
        }
        return others;
    }

    // No window manager runs on the test's display, so the keyboard focus follows the
    // pointer unless someone sets it: the test gives it to a window as a window manager
    // does on a click.
    void GiveFocus(Window id) {
        XSetInputFocus(x, id, RevertToPointerRoot, CurrentTime);
        XSync(x, False);
    }

    // Whether anything but black (the unpainted window) is in the rectangle.
    bool Painted(const Box& b) {
        for (unsigned long p : Pixels(b)) {
            if (p != 0) return true;
        }
        return false;
    }

    // A rectangle of the main window on the screen.
    Box OnScreen(const Box& client) const { return client.At(main.box.x, main.box.y); }

    void MoveMouse(int px, int py) { corvalo_testing::FakeMotion(x, px, py); }
    void Button(unsigned button, bool down) { corvalo_testing::FakeButton(x, button, down); }
    void Click(int px, int py, unsigned button = 1) { corvalo_testing::FakeClick(x, px, py, button); }
    void Key(KeySym sym) {
        corvalo_testing::FakeKey(x, sym, true);
        corvalo_testing::FakeKey(x, sym, false);
    }

    // The pixels of a screen rectangle, as the server has them.
    std::vector<unsigned long> Pixels(const Box& b) {
        std::vector<unsigned long> out;
        XImage* image = XGetImage(x, DefaultRootWindow(x), b.x, b.y, b.w, b.h, AllPlanes, ZPixmap);
        if (!image) return out;
        out.reserve(static_cast<std::size_t>(b.w) * b.h);
        for (int py = 0; py < b.h; ++py) {
            for (int px = 0; px < b.w; ++px) out.push_back(XGetPixel(image, px, py) & 0xFFFFFF);
        }
        XDestroyImage(image);
        return out;
    }

    // A download from the local server that stays running: the server hands out a few
    // bytes now and then, far slower than the test runs.
    void StartSlowDownload() { ASSERT_NO_FATAL_FAILURE(StartSlowDownload("slow.mp3", L"restype=music&f_name=slow")); }
    // The same for a file of that name with the link's query; untilRunning: waits until the
    // download runs.
    void StartSlowDownload(const std::string& file, const std::wstring& query, bool untilRunning = true) {
        corvalo_testing::FileOptions slow;
        slow.dripBytes = 4096;
        slow.dripPause = 200ms;
        server.AddFile("/files/" + file, std::string(8 << 20, 's'), slow);
        const std::wstring link = L"mobiletesk://127.0.0.1:" + std::to_wstring(server.port()) + L"/files/" +
                                  std::wstring(file.begin(), file.end()) + L"?" + query;
        ASSERT_EQ(WaitExit(Start(ExePath(), link), 120s), 0);
        if (!untilRunning) return;
        ASSERT_TRUE(WaitUntil([&] { return DownloadState() == eTaskState_Running; }, 120s))
            << "the download does not run; its state: " << DownloadState();
    }
    // The state of the download task in the task database; -1 when there is none.
    int DownloadState() {
        int state = -1;
        QueryTaskDb("SELECT State FROM taskList WHERE TaskType = 1",
                    [&](sqlite3_stmt* row) { state = sqlite3_column_int(row, 0); });
        return state;
    }

    // Runs the phone tool against the running program; its exit code.
    int Phone(const std::string& args) { return corvalo_testing::RunTool(CORVALO_PHONE_TOOL, args).code; }

    // Two clicks within the double-click time.
    void DoubleClick(int px, int py) {
        MoveMouse(px, py);
        for (int i = 0; i < 2; ++i) {
            Button(1, true);
            Button(1, false);
        }
        XSync(x, False);
    }

    // One notch of the wheel (down or up) where the mouse is.
    void Wheel(bool down) {
        Button(down ? 5 : 4, true);
        Button(down ? 5 : 4, false);
        XSync(x, False);
    }

    // A screen rectangle as a PNG in the folder CORVALO_PICTURES names (pictures for the
    // README); nothing without it.
    void SavePicture(const Box& b, const std::string& name) {
        const char* dir = std::getenv("CORVALO_PICTURES");
        if (dir == nullptr || *dir == '\0') return;
        XImage* image = XGetImage(x, DefaultRootWindow(x), b.x, b.y, b.w, b.h, AllPlanes, ZPixmap);
        if (!image) return;
        cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.w, b.h);
        unsigned char* data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        for (int py = 0; py < b.h; ++py) {
            auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(py) * stride);
            for (int px = 0; px < b.w; ++px) line[px] = XGetPixel(image, px, py) & 0xFFFFFF;
        }
        cairo_surface_mark_dirty(png);
        cairo_surface_write_to_png(png, (fs::path(dir) / (name + ".png")).c_str());
        cairo_surface_destroy(png);
        XDestroyImage(image);
    }

    // The newest of the program's other windows once there are n of them.
    bool WaitOthers(std::size_t n, std::vector<XWindow>* out = nullptr) {
        std::vector<XWindow> found;
        const bool ok = WaitUntil([&] { return (found = Others()).size() == n; });
        if (out) *out = found;
        return ok;
    }

    // Closes the main window from outside, as the system does; the program ends with 0.
    void CloseAndExpectExitCodeZero() {
        const sys::HWND hwnd = sys::FindWindowW(shell::kMainWindowClass, nullptr);
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(sys::PostMessageW(hwnd, sys::WM_CLOSE, 0, 0));
        EXPECT_EQ(WaitExit(process->Release(), 120s), 0);
    }

    Places places;
    corvalo_testing::HttpServer server;
    Display* x = nullptr;
    int (*previousErrorHandler)(Display*, XErrorEvent*) = nullptr;
    sys::DWORD pid = 0;
    std::unique_ptr<Running> process;
    XWindow main;
};

}  // namespace shell_test
