// Quitting the install page, in this process with the real controller behind it: the
// quit dialog is modal (the install window disabled, a click on it shakes the dialog),
// Cancel leaves the install page as it was, and Confirm cancels the run, which ends
// false with nothing installed. A person's clicks are XTest clicks on the display.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/install_engine.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupui/sciter_setup_ui.h"
#include "setupui/setup_ui_factory.h"
#include "sys/debug.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/registry.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"

// Last: Xlib's macros would rename the declarations above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The debugger output of the run, line by line, for a second thread to wait on.
class OutputLines {
public:
    // PAGES_ECHO=1 copies the lines to stderr, for a look at a run. Read here, before the
    // run: lines come from the program's threads while its display start sets variables
    // of the environment, and getenv must not race setenv.
    OutputLines() : echo_(std::getenv("PAGES_ECHO") != nullptr) {}
    void Add(const std::wstring& line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(CCodeChange::UTF16toUTF8(line));
        if (echo_) std::fputs(lines_.back().c_str(), stderr);
        changed_.notify_all();
    }
    // The first line holding `part` (waiting up to 300 s for it); empty when none came.
    std::string Wait(const std::string& part) {
        std::unique_lock<std::mutex> guard(lock_);
        std::string found;
        changed_.wait_for(guard, 300s, [&] {
            for (const auto& l : lines_) {
                if (l.find(part) != std::string::npos) {
                    found = l;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    std::string All() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const auto& l : lines_) all += l;
        return all;
    }

private:
    const bool echo_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The numbers after `mark` in a line.
std::vector<int> NumbersAfter(const std::string& line, const std::string& mark) {
    std::vector<int> numbers;
    const auto at = line.find(mark);
    if (at == std::string::npos) return numbers;
    std::istringstream in(line.substr(at + mark.size()));
    for (int n; in >> n;) numbers.push_back(n);
    return numbers;
}

void Click(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

// The driver: the install page opens the quit dialog twice with its close button and
// tells where its window is; the dialog tells where its buttons are on the screen.
const char* kScenario = R"JS(
var round = 0;
var opened = open_dialog;
open_dialog = function (id, postmsg, extra, parent) {
  var r = ++round;
  return opened(id, postmsg, Object.assign({}, extra, { driver_round: r }), parent).then(function (v) {
    driver.say("open_frame resolved round " + r);
    return v;
  });
};
var invoke = view.invoke;
view.invoke = function (n, a) {
  driver.say("native " + n + " " + a);
  return invoke.apply(this, arguments);
};
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    driver.say("install window " + (await sized_box(599, function () { return centre_window(599, 399); })).join(" "));
    driver.click("btn_close");
    await driver.until(function () { return round === 1 && !install_page.quit_open; });
    driver.say("after cancel: prepare panel shown " + !driver.el("prepare").hidden);
    driver.click("btn_close");
  },
  "notify.htm": async function () {
    await driver.until(function () { return notify_page.params.id; });
    var box = await sized_box(460, function () { return apply_params(notify_page.params); });
    var at = function (id) {
      var r = driver.el(id).getBoundingClientRect();
      return Math.round(box[0] + r.left + r.width / 2) + " " + Math.round(box[1] + r.top + r.height / 2);
    };
    driver.say("dialog " + notify_page.params.id + " " + driver.text("text") + " round " +
               notify_page.params.driver_round + " window " + box.join(" ") + " cancel " + at("btn_right") +
               " confirm " + at("btn_left"));
  },
};
)JS";

class DisplayQuitTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        SetupSettings::ResetForTest();
        setup::SetModulePathForTest(sys::ToWindowsPath(fs::path(SETUP_IMAGE_DIR) / "setup.exe"));
        driver_ = fs::path(prefixEnvPath()) / "driver.js";
        std::ifstream lib(DRIVER_LIB_PATH);
        std::ofstream out(driver_);
        out << lib.rdbuf() << "\n" << kScenario << "\n";
        out.close();
        setenv("CORVALO_PAGE_DRIVER", driver_.c_str(), 1);
        sys::SetDebugOutputSink([this](const std::wstring& line) { lines_.Add(line); });
    }
    void TearDown() override {
        sys::SetDebugOutputSink(nullptr);
        unsetenv("CORVALO_PAGE_DRIVER");
        SciterView::SetExitFunction(nullptr);
        setup::SetModulePathForTest(L"");
        SetupSettings::ResetForTest();
        PrefixTest::TearDown();
    }
    static std::string prefixEnvPath() {
        const char* prefix = std::getenv("CORVALO_PREFIX");
        return prefix ? prefix : "/tmp";
    }

    fs::path driver_;
    OutputLines lines_;
};

TEST_F(DisplayQuitTest, TheQuitDialogIsModalCancelKeepsThePageAndConfirmCancelsTheRun) {
    std::shared_ptr<iSetupUI> ui;
    CInstallEngine engine([&ui](bool silent, const std::wstring& folder, const std::wstring& mode) {
        ui = CreateSetupUI(silent, folder, mode);
        return ui;
    });
    std::vector<int> exits;
    engine.SetExitFunction([&exits](int code) { exits.push_back(code); });
    SciterView::SetExitFunction([&exits](int code) { exits.push_back(100 + code); });

    // What the person does, on a thread of its own while the run has the main thread. A
    // person who gives up (what they waited for never came) ends the run, so that the
    // test fails with what was missing instead of waiting for the runner's kill.
    bool disabledWhileOpen = false, enabledAfterCancel = false;
    std::string failure;
    const sys::DWORD runThread = sys::GetCurrentThreadId();
    // The person's connection is opened before the run starts: opening it reads the
    // environment, which the program's display start changes on the run's thread.
    Display* display = XOpenDisplay(nullptr);
    std::thread person([&] {
        const auto need = [&](const std::string& part) {
            std::string line = failure.empty() ? lines_.Wait(part) : std::string();
            if (line.empty() && failure.empty()) failure = "never came: " + part;
            return line;
        };
        if (display == nullptr) failure = "no display";
        const std::vector<int> install = NumbersAfter(need("install.htm: install window "), "install window ");
        const std::string first = need(" round 1 window ");
        const std::vector<int> dialog = NumbersAfter(first, " window ");
        if (failure.empty() && (install.size() != 4 || dialog.size() != 4)) failure = "no window rectangles";
        if (failure.empty()) {
            disabledWhileOpen = !sys::IsWindowEnabled(GetRootHwnd());
            // Without a window manager the keyboard focus follows the pointer, and the
            // display layer raises a window that gets the focus, even a disabled one under
            // its modal dialog: the pointer's way to the install window would bury the
            // dialog. Here the focus stays where it is, as under a window manager.
            XSetInputFocus(display, None, RevertToNone, CurrentTime);
            // A click on the install window beside the dialog shakes the dialog.
            const int x = install[0] + 20, y = install[1] + 60;
            if (x >= dialog[0] && x < dialog[2] && y >= dialog[1] && y < dialog[3])
                failure = "the click would hit the dialog";
            else
                Click(display, x, y);
        }
        need("flash end");
        const std::vector<int> cancel = NumbersAfter(first, " cancel ");
        if (failure.empty() && cancel.size() == 2) Click(display, cancel[0], cancel[1]);
        need("after cancel: prepare panel shown");
        if (failure.empty()) enabledAfterCancel = sys::IsWindowEnabled(GetRootHwnd());
        const std::vector<int> confirm = NumbersAfter(need(" round 2 window "), " confirm ");
        if (failure.empty() && confirm.size() == 2) Click(display, confirm[0], confirm[1]);
        if (display != nullptr) XCloseDisplay(display);
        if (!failure.empty()) sys::PostThreadMessageW(runThread, sys::WM_QUIT, 0, 0);
    });
    const int code = SetupMain(L"-install", engine);
    person.join();
    ASSERT_EQ(failure, "");

    const std::string all = lines_.All();
    EXPECT_NE(lines_.Wait("dialog quitinstall Are you sure to quit setup wizard? round 1"), "") << all;
    EXPECT_TRUE(disabledWhileOpen) << "the install window is disabled while the quit dialog is open";
    EXPECT_EQ(lines_.Count("flash start"), 1) << all;
    EXPECT_NE(lines_.Wait("open_frame resolved round 1"), "") << all;
    EXPECT_NE(lines_.Wait("after cancel: prepare panel shown true"), "") << all;
    EXPECT_TRUE(enabledAfterCancel) << "the install window is enabled again after Cancel";
    EXPECT_EQ(lines_.Count("native SendSignal {\"type\":\"installparameter\",\"action\":\"cancel\"}"), 1) << all;
    EXPECT_EQ(lines_.Count("\"action\":\"ok\""), 0) << all;
    EXPECT_EQ(lines_.Count("native OnDetail"), 0) << all;
    EXPECT_EQ(lines_.Count("native DestroyWindow"), 1) << all;
    ASSERT_TRUE(ui);
    EXPECT_FALSE(ui->m_result) << "Run ends false";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exits, std::vector<int>{}) << "the run ends by returning, not by ending the process";
    // Nothing installed.
    EXPECT_FALSE(sys::PathExists(L"C:\\Program Files (x86)\\Quenzel\\Corvalo"));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", L"Version"));
    for (const char* mark : {"=>page error", "=>page unhandledrejection", "=>page console.error", "failed: "}) {
        EXPECT_EQ(lines_.Count(mark), 0) << mark << "\n" << all;
    }
}

}  // namespace
