// The page interface on a real display (an Xvfb of the test's own) with WebKitGTK:
// a hidden install root's page loads and runs before "showwin", its bridge answers
// and refuses, its console errors reach the log, and a missing first page ends Run.
// Each test works the install page with a driver script (CORVALO_PAGE_DRIVER) of its own.
#include <cairo.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "installer/setup_settings.h"
#include "plovis/bridge.h"
#include "setupbase/code_change.h"
#include "setupui/sciter_setup_ui.h"
#include "setupui/webkit_page_engine.h"
#include "sys/debug.h"
#include "sys/resource.h"
#include "testing/environment_changes.h"
#include "testing/prefix_fixture.h"
#include "uipack/uipack_writer.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef RootWindow

namespace {

const char* kInstallPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="background:#00ff00">
<p id="text">install</p>
</body></html>)HTML";

// The pack of this test program (BIN 173), registered before any loader reads it.
const char* kDialogPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="background:#0000ff">
<p>dialog</p>
</body></html>)HTML";

const bool g_packRegistered = [] {
    static std::string pack =
        *uipack::BuildPack({{"/app/installer/install.htm", kInstallPage}, {"/app/installer/dialog.htm", kDialogPage}});
    sys::RegisterResource(L"BIN", 173, pack.data(), pack.size());
    return true;
}();

// A run that has not ended by then has hung: the watchdog ends it and the test fails.
constexpr auto kHangLimit = std::chrono::seconds(60);

class DisplayPageUiTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(g_packRegistered);
        sys::SetDebugOutputSink([this](const std::wstring& line) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line);
            changed_.notify_all();
        });
    }
    void TearDown() override {
        sys::SetDebugOutputSink(nullptr);
        ::unsetenv("CORVALO_PAGE_DRIVER");
        PrefixTest::TearDown();
    }
    bool Logged(const std::wstring& part) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& l : lines_) {
            if (l.find(part) != std::wstring::npos) return true;
        }
        return false;
    }
    // Shows `mode`'s first page with `driver` added to it and runs the loop until the
    // page ends it; false when the watchdog had to end a hung run.
    bool RunPage(const std::wstring& mode, const std::string& driver, bool* result) {
        const auto path = prefix() / "driver.js";
        std::ofstream(path, std::ios::binary) << driver;
        ::setenv("CORVALO_PAGE_DRIVER", path.c_str(), 1);
        auto engine = CreateWebKitPageEngine("en_US");
        if (!engine) return false;
        auto ui =
            std::make_shared<CSciterSetUpUi>(nullptr, mode, mode == L"install" ? L"setupui" : L"uninstui", engine);
        ui->m_result = true;
        ui->Show(mode, L"");
        root_ = ui->RootWindow();
        const sys::DWORD thread = sys::GetCurrentThreadId();
        std::mutex m;
        std::condition_variable cv;
        bool ended = false, hung = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, kHangLimit, [&] { return ended; })) {
                hung = true;
                sys::PostThreadMessageW(thread, sys::WM_QUIT, 0, 0);
            }
        });
        ui->Run();
        {
            std::lock_guard<std::mutex> lock(m);
            ended = true;
        }
        cv.notify_all();
        watchdog.join();
        *result = ui->m_result;
        return !hung;
    }
    // Waits (off the display thread) until a line holding `part` was logged.
    bool WaitLogged(const std::wstring& part, int times = 1) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, kHangLimit, [&] {
            int n = 0;
            for (const auto& l : lines_) {
                if (l.find(part) != std::wstring::npos) ++n;
            }
            return n >= times;
        });
    }
    std::string AllLines() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const auto& l : lines_) all += CCodeChange::UTF16toUTF8(l) + "\n";
        return all;
    }
    int CountLogged(const std::wstring& part) {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const auto& l : lines_) {
            if (l.find(part) != std::wstring::npos) ++n;
        }
        return n;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::wstring> lines_;
    sys::HWND root_ = nullptr;
};

TEST_F(DisplayPageUiTest, AHiddenInstallPageRunsItsBridgeAndEndsTheRun) {
    const char* driver = R"JS(
console.error("console says hi");
(async function () {
  const screen = await view.get_screen();
  const bad = await view.invoke("x").then(function () { return "resolved"; },
                                         function (e) { return "rejected:" + e.message; });
  const state = await view.state();
  await view.invoke("OutputDebugStringAA", JSON.stringify({ screen: screen, bad: bad, state: state,
                                                            site: view.setup_site }));
  await view.invoke("DestroyWindow", "[]");
})();
)JS";
    ::setenv("CORVALO_SETUP_SITE", "http://127.0.0.1:9/", 1);
    bool result = false;
    ASSERT_TRUE(RunPage(L"install", driver, &result));
    // Neither the display nor the page engine (nor WebKit's threads) changed the
    // environment or the locale once threads ran: the language of the toolkit's texts was
    // decided before the display started. (This test's own settings aside.)
    std::vector<std::string> changes = corvalo_testing::LateEnvironmentChanges();
    std::erase_if(changes, [](const std::string& c) { return c.find(" CORVALO_") != std::string::npos; });
    EXPECT_EQ(changes, std::vector<std::string>());
    ::unsetenv("CORVALO_SETUP_SITE");
    EXPECT_TRUE(result);
    EXPECT_FALSE(sys::IsWindowVisible(root_));
    EXPECT_TRUE(Logged(LR"("screen":[0,0,1024,768])"));
    EXPECT_TRUE(Logged(LR"("bad":"rejected:no such method")"));
    EXPECT_TRUE(Logged(LR"("state":"hidden")"));
    EXPECT_TRUE(Logged(LR"("site":"http://127.0.0.1:9/")"));
    EXPECT_TRUE(Logged(L"console.error: plovis://pack/app/installer/install.htm: console says hi"));
}

// What a page (or anything that posts to its channel) sent that ended setup.exe or cut
// its bridge: calls nested past the reader's limit, numbers no int holds, a mini-window
// box of text, a page function whose result nests too deep, a lone surrogate on its way
// to a page function, and a site setting that is not UTF-8. Each is answered and the
// run ends as the page asks. The page's function table keeps at most 10,000 functions,
// dropping the oldest but never its message handler.
TEST_F(DisplayPageUiTest, HostileCallsAreAnsweredAndTheRunGoesOn) {
    const char* driver = R"JS(
(async function () {
  const deep = function (n) { let a = []; for (let i = 0; i < n; ++i) a = [a]; return a; };
  const answer = function (p) {
    return p.then(function (v) { return v === undefined ? "undefined" : JSON.stringify(v); },
                  function (e) { return "rejected:" + e.message; });
  };
  if (location.pathname.endsWith("dialog.htm")) {
    const p = await view.get_params();
    const echo = await p.echo("a\udc00b");
    const got = { echo: echo === "a\udc00b", deep: await answer(p.deep()) };
    await view.invoke("OutputDebugStringAA", "dialog " + JSON.stringify(got));
    await view.invoke("DestroyWindow", "[]");
    return;
  }
  const post = function (method, args) {
    return window.webkit.messageHandlers.plovis.postMessage(JSON.stringify({ method: method, args: args }));
  };
  const got = {
    site: view.setup_site,
    language: await answer(view.invoke("SetLanguage", "[".repeat(2000))),
    log: await answer(view.log("x", deep(1100))),
    far: await answer(view.move(1e20, 0, 300, 200)),
    wide: await answer(view.move(3000000000, 0, 300, 200)),
    mini: await post("__mini", ["attach", { id: "m", name: "mini", type: "popup", box: ["a", 0, 10, 10] }]),
    path: await view.invoke("DecisionPath", JSON.stringify(["C:\\Apps\\\udc00"])),
    moved: await answer(view.move(10, 20, 300, 200)),
  };
  await view.invoke("OutputDebugStringAA", "hostile " + JSON.stringify(got));
  await view.init_trigger("changestatus", function () {});
  // Ten thousand more functions in one message: the first of them is the one dropped.
  const functions = [];
  for (let i = 0; i < 10000; ++i) functions.push(function () {});
  await view.invoke_js("x", functions);
  await view.open_frame("dlg", "file://app/installer/dialog.htm",
                        { params: { echo: function (s) { return s; }, deep: function () { return deep(1100); } } });
})();
)JS";
    ::setenv("CORVALO_SETUP_SITE", "http://\xFF\xFE.example/", 1);
    bool result = false;
    const bool ended = RunPage(L"install", driver, &result);
    ::unsetenv("CORVALO_SETUP_SITE");
    ASSERT_TRUE(ended) << AllLines();
    std::wstring line;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& l : lines_) {
            if (l.find(L"hostile {") != std::wstring::npos) line = l;
        }
    }
    ASSERT_FALSE(line.empty()) << AllLines();
    Json::Value got;
    ASSERT_TRUE(Plovis::ParseJsonText(CCodeChange::UTF16toUTF8(line.substr(line.find(L"hostile ") + 8)), &got));
    EXPECT_EQ(got["site"].asString(), "https://www.quenzel.example");
    EXPECT_EQ(got["language"].asString(), R"("")");
    EXPECT_EQ(got["log"].asString(), "rejected:malformed message");
    EXPECT_EQ(got["far"].asString(), "false");
    EXPECT_EQ(got["wide"].asString(), "false");
    EXPECT_EQ(got["mini"].asString(), R"({"v":true})");
    EXPECT_EQ(got["path"].asString(), "{\n   \"error_code\" : \"write\",\n   \"statue\" : false\n}\n");
    EXPECT_EQ(got["moved"].asString(), "true");
    EXPECT_TRUE(Logged(LR"(dialog {"echo":true,"deep":"undefined"})")) << AllLines();
    EXPECT_TRUE(Logged(L"page functions: 10000 kept, the oldest (2) dropped")) << AllLines();
    EXPECT_FALSE(Logged(L"the oldest (1) dropped"));  // the message handler stays
    EXPECT_TRUE(result);
}

// The bridge keeps answering, and the page's timers keep running, before and after
// the hidden root is shown: many calls in a row, state polls with timers between them.
// The window is centred as the install page does, so it and its shadow (a window that
// never activates) lie under the pointer, which rests at the screen's centre: the
// display then hands the focus to whichever is under it, and the host must not answer
// each focus change with another (the focus went back and forth without end, and the
// display's events starved the page's bridge).
TEST_F(DisplayPageUiTest, TheBridgeAndTimersKeepGoingAroundShowwin) {
    const char* driver = R"JS(
(async function () {
  await view.move(262, 184, 500, 400);
  const wait = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  const round = async function (name) {
    for (let i = 0; i < 40; ++i) {
      await view.invoke("DecisionPath", JSON.stringify(["C:\\Program Files"]));
      await view.state();
      await wait(5);
    }
    await view.log("driver", name + " done");
    await wait(200);
    await view.invoke("OutputDebugStringAA", name + " timers run");
  };
  await round("hidden");
  await view.invoke("showwin", '["show"]');
  await round("shown");
  await view.invoke("DestroyWindow", "[]");
})();
)JS";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.clear();
        }
        bool result = false;
        EXPECT_TRUE(RunPage(L"install", driver, &result)) << "the page stopped answering";
        EXPECT_TRUE(result);
        EXPECT_TRUE(Logged(L"hidden timers run"));
        EXPECT_TRUE(Logged(L"shown timers run"));
        if (HasFailure()) break;
    }
}

// Every script method with its right arity, a wrong arity (refused as "no such
// method") and, where the method reads them, arguments of the wrong types.
TEST_F(DisplayPageUiTest, ScriptMethodsCheckArityAndTypes) {
    const char* driver = R"JS(
(async function () {
  const f = function () {};
  const cases = {
    "invoke ok": ["invoke", "GetSystemPath", '["x"]'],
    "invoke arity": ["invoke", "GetSystemPath"],
    "invoke types": ["invoke", 1, 2],
    "invoke_js ok": ["invoke_js", "a", "b"],
    "invoke_js arity": ["invoke_js", "a"],
    "invoke_cb ok": ["invoke_cb", "a", "[]", f],
    "invoke_cb arity": ["invoke_cb", "a", "[]"],
    "invoke_cb types": ["invoke_cb", 1, "[]", f],
    "init_trigger ok": ["init_trigger", "x", f],
    "init_trigger arity": ["init_trigger", "x"],
    "init_trigger types": ["init_trigger", "x", 5],
    "log ok": ["log", "a", "b"],
    "log arity": ["log", "a"],
    "open_frame arity": ["open_frame", "a", "b"],
    "open_frame types": ["open_frame", 1, 2, {}],
    "close_frame ok": ["close_frame", { id: "nobody" }],
    "close_frame arity": ["close_frame"],
    "get_screen ok": ["get_screen"],
    "get_screen arity": ["get_screen", 1],
    "get_screenex ok": ["get_screenex"],
    "get_screenex arity": ["get_screenex", 1],
    "min_frame arity": ["min_frame", 1],
    "get_params ok": ["get_params"],
    "get_params arity": ["get_params", 1],
    "setRetCode ok": ["setRetCode", 5],
    "setRetCode arity": ["setRetCode"],
    "switch_glass ok": ["switch_glass", true],
    "switch_glass arity": ["switch_glass"],
    "hide_shadow ok": ["hide_shadow", true],
    "hide_shadow arity": ["hide_shadow"],
    "dodrag arity": ["dodrag", "x"],
    "updatedropdesp arity": ["updatedropdesp"],
    "force_img_refresh arity": ["force_img_refresh", "a"],
    "force_img_refresh types": ["force_img_refresh", 5, "load"],
    "move ok": ["move", 10, 20, 300, 200],
    "move arity": ["move", 1, 2, 3],
    "move types": ["move", "a", 2, 3, 4],
    "close arity": ["close", 1],
    "state ok": ["state"],
    "state arity": ["state", 1],
    "box ok": ["box", "window"],
    "box arity": ["box"],
  };
  const got = {};
  for (const name of Object.keys(cases)) {
    const c = cases[name];
    got[name] = await view[c[0]].apply(view, c.slice(1)).then(
        function (v) { return v === undefined ? "undefined" : JSON.stringify(v); },
        function (e) { return "rejected:" + e.message; });
  }
  await view.invoke("OutputDebugStringAA", "methods " + JSON.stringify(got));
  await view.invoke("DestroyWindow", "[]");
})();
)JS";
    bool result = false;
    ASSERT_TRUE(RunPage(L"install", driver, &result));
    std::wstring line;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& l : lines_) {
            if (l.find(L"methods {") != std::wstring::npos) line = l;
        }
    }
    ASSERT_FALSE(line.empty());
    Json::Value got;
    ASSERT_TRUE(Plovis::ParseJsonText(CCodeChange::UTF16toUTF8(line.substr(line.find(L"methods ") + 8)), &got));
    const std::string noMethod = "rejected:no such method";
    const std::map<std::string, std::string> expected = {
        {"invoke ok", R"("true")"},
        {"invoke arity", noMethod},
        {"invoke types", "false"},
        {"invoke_js ok", "undefined"},
        {"invoke_js arity", noMethod},
        {"invoke_cb ok", R"("")"},
        {"invoke_cb arity", noMethod},
        {"invoke_cb types", "false"},
        {"init_trigger ok", "true"},
        {"init_trigger arity", noMethod},
        {"init_trigger types", "false"},
        {"log ok", "true"},
        {"log arity", noMethod},
        {"open_frame arity", noMethod},
        {"open_frame types", "false"},
        {"close_frame ok", "true"},
        {"close_frame arity", noMethod},
        {"get_screen ok", "[0,0,1024,768]"},
        {"get_screen arity", noMethod},
        {"get_screenex ok", "[0,0,1024,768]"},
        {"get_screenex arity", noMethod},
        {"min_frame arity", noMethod},
        {"get_params ok", "undefined"},
        {"get_params arity", noMethod},
        {"setRetCode ok", R"("success")"},
        {"setRetCode arity", noMethod},
        {"switch_glass ok", "undefined"},
        {"switch_glass arity", noMethod},
        {"hide_shadow ok", "undefined"},
        {"hide_shadow arity", noMethod},
        {"dodrag arity", noMethod},
        {"updatedropdesp arity", noMethod},
        {"force_img_refresh arity", noMethod},
        {"force_img_refresh types", "false"},
        {"move ok", "true"},
        {"move arity", noMethod},
        {"move types", "false"},
        {"close arity", noMethod},
        {"state ok", R"("hidden")"},
        {"state arity", noMethod},
        {"box ok", "[10,20,310,220]"},
        {"box arity", noMethod},
    };
    for (const auto& [name, want] : expected) {
        EXPECT_EQ(got[name].asString(), want) << name;
    }
    EXPECT_EQ(got.size(), expected.size());
}

// A modal dialog: its parent is disabled while it is open, a click on the parent's page
// shakes it once (a second click within the pause does not), and the opener's Promise
// gets the dialog's return code once it is gone.
TEST_F(DisplayPageUiTest, AModalDialogDisablesItsParentShakesOnceAndAnswersTheOpener) {
    const char* driver = R"JS(
(async function () {
  if (location.pathname.endsWith("dialog.htm")) {
    await view.move(400, 300, 200, 150);
    await view.setRetCode(7);
    await view.invoke("OutputDebugStringAA", "dialog up");
    return;
  }
  await view.move(100, 100, 600, 400);
  await view.invoke("showwin", '["show"]');
  const code = await view.open_frame("dlg", "file://app/installer/dialog.htm",
                                     { parent: "install", id: "dlg", allowshake: true });
  await view.invoke("OutputDebugStringAA", "dialog returned " + JSON.stringify(code));
  await view.invoke("DestroyWindow", "[]");
})();
)JS";
    std::atomic<bool> disabledWhileOpen{false}, enabledAfter{false};
    std::thread tester([&] {
        if (!WaitLogged(L"dialog up")) return;
        const sys::HWND dialog = sys::FindWindowW(Plovis::kFrameClassName, L"dlg");
        disabledWhileOpen = root_ != nullptr && !sys::IsWindowEnabled(root_) && dialog != nullptr;
        Display* x = XOpenDisplay(nullptr);
        if (x == nullptr) return;
        auto click = [x] {
            XTestFakeMotionEvent(x, -1, 150, 150, CurrentTime);  // on the parent's page, beside the dialog
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            XFlush(x);
        };
        click();
        WaitLogged(L"flash start");
        click();
        WaitLogged(L"flash 280", 2);
        WaitLogged(L"flash end");
        XCloseDisplay(x);
        sys::PostMessageW(dialog, sys::WM_CLOSE, 0, 0);
    });
    bool result = false;
    const bool ended = RunPage(L"install", driver, &result);
    tester.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(disabledWhileOpen);
    EXPECT_EQ(CountLogged(L"flash start"), 1);
    EXPECT_EQ(CountLogged(L"flash 280"), 2);
    EXPECT_TRUE(Logged(L"dialog returned 7"));
}

TEST_F(DisplayPageUiTest, DestroyWindowFromAModalDialogEndsRun) {
    const char* driver = R"JS(
(async function () {
  if (location.pathname.endsWith("dialog.htm")) {
    await view.invoke("DestroyWindow", "[]");
    return;
  }
  await view.invoke("showwin", '["show"]');
  await view.open_frame("dlg", "file://app/installer/dialog.htm", { parent: "install", id: "dlg" });
  await view.invoke("OutputDebugStringAA", "the opener went on");
})();
)JS";
    bool result = false;
    ASSERT_TRUE(RunPage(L"install", driver, &result));
    EXPECT_TRUE(result);
    EXPECT_FALSE(Logged(L"the opener went on"));
}

// The web process of the first page ends (killed): the run ends false.
TEST_F(DisplayPageUiTest, AKilledWebProcessEndsRunFalse) {
    const char* driver = R"JS(
view.invoke("OutputDebugStringAA", "page up");
)JS";
    std::thread killer([&] {
        if (!WaitLogged(L"page up")) return;
        // The web processes are this program's children.
        DIR* proc = ::opendir("/proc");
        while (dirent* e = proc ? ::readdir(proc) : nullptr) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos) continue;
            int parent = 0;
            char state;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) {
                ::kill(pid, SIGKILL);
            }
        }
        if (proc) ::closedir(proc);
    });
    bool result = true;
    const bool ended = RunPage(L"install", driver, &result);
    killer.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(result);
}

// A page asks for a picture of its window: the PNG shows the page's colour.
TEST_F(DisplayPageUiTest, ASnapshotShowsThePagesColour) {
    ::setenv("CORVALO_PAGE_SNAPSHOT_DIR", prefix().c_str(), 1);
    const char* driver = R"JS(
(async function () {
  await view.move(100, 100, 300, 200);
  await view.invoke("showwin", '["show"]');
  // Drawn at the window's size first: animation frames come once the window is shown.
  while (window.innerWidth !== 300) await new Promise(function (r) { window.addEventListener("resize", r, { once: true }); });
  await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });
  const ok = await window.__plovis.snapshot("shot");
  await view.invoke("OutputDebugStringAA", "snapshot " + ok);
  await view.invoke("DestroyWindow", "[]");
})();
)JS";
    bool result = false;
    const bool ended = RunPage(L"install", driver, &result);
    ::unsetenv("CORVALO_PAGE_SNAPSHOT_DIR");
    ASSERT_TRUE(ended);
    EXPECT_TRUE(Logged(L"snapshot true")) << AllLines();
    cairo_surface_t* image = cairo_image_surface_create_from_png((prefix() / "shot.png").c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    cairo_surface_flush(image);
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    const auto* row = cairo_image_surface_get_data(image) + cairo_image_surface_get_stride(image) * (h * 3 / 4);
    std::uint32_t pixel;
    std::memcpy(&pixel, row + 4 * (w / 2), 4);
    EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u);
    cairo_surface_destroy(image);
}

TEST_F(DisplayPageUiTest, AMissingFirstPageEndsRunFalse) {
    bool result = true;
    ASSERT_TRUE(RunPage(L"uninstall", "", &result));
    EXPECT_FALSE(result);
}

}  // namespace
