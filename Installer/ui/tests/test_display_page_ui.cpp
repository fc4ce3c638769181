// The page interface on a real display (an Xvfb of the test's own) with WebKitGTK:
// a hidden install root's page loads and runs before "showwin", its bridge answers
// and refuses, its console errors reach the log, and a missing first page ends Run.
// Each test works the install page with a driver script (CORVALO_PAGE_DRIVER) of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "installer/setup_settings.h"
#include "setupui/sciter_setup_ui.h"
#include "setupui/webkit_page_engine.h"
#include "sys/debug.h"
#include "sys/resource.h"
#include "testing/prefix_fixture.h"
#include "uipack/uipack_writer.h"

namespace {

const char* kInstallPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="background:#00ff00">
<p id="text">install</p>
</body></html>)HTML";

// The pack of this test program (BIN 173), registered before any loader reads it.
const bool g_packRegistered = [] {
  static std::string pack = *uipack::BuildPack({{"/app/installer/install.htm", kInstallPage}});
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
    auto engine = CreateWebKitPageEngine();
    if (!engine) return false;
    auto ui = std::make_shared<CSciterSetUpUi>(nullptr, mode, mode == L"install" ? L"setupui" : L"uninstui", engine);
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
  ::unsetenv("CORVALO_SETUP_SITE");
  EXPECT_TRUE(result);
  EXPECT_FALSE(sys::IsWindowVisible(root_));
  EXPECT_TRUE(Logged(LR"("screen":[0,0,1024,768])"));
  EXPECT_TRUE(Logged(LR"("bad":"rejected:no such method")"));
  EXPECT_TRUE(Logged(LR"("state":"hidden")"));
  EXPECT_TRUE(Logged(LR"("site":"http://127.0.0.1:9/")"));
  EXPECT_TRUE(Logged(L"console.error: plovis://pack/app/installer/install.htm: console says hi"));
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

TEST_F(DisplayPageUiTest, AMissingFirstPageEndsRunFalse) {
  bool result = true;
  ASSERT_TRUE(RunPage(L"uninstall", "", &result));
  EXPECT_FALSE(result);
}

}  // namespace
