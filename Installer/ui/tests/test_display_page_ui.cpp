// The page interface on a real display (an Xvfb of the test's own) with WebKitGTK:
// a hidden install root's page loads and runs before "showwin", its bridge answers
// and refuses, its console errors reach the log, and a missing first page ends Run.
#include <gtest/gtest.h>

#include <mutex>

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
<script>
console.error("console says hi");
(async function () {
  const screen = await view.get_screen();
  const bad = await view.invoke("x").then(function () { return "resolved"; },
                                         function (e) { return "rejected:" + e.message; });
  const state = await view.state();
  await view.invoke("OutputDebugStringAA", JSON.stringify({ screen: screen, bad: bad, state: state }));
  await view.invoke("DestroyWindow", "[]");
})();
</script></body></html>)HTML";

// The pack of this test program (BIN 173), registered before any loader reads it.
const bool g_packRegistered = [] {
  static std::string pack = *uipack::BuildPack({{"/app/installer/install.htm", kInstallPage}});
  sys::RegisterResource(L"BIN", 173, pack.data(), pack.size());
  return true;
}();

class DisplayPageUiTest : public corvalo_testing::PrefixTest {
 protected:
  void SetUp() override {
    PrefixTest::SetUp();
    ASSERT_TRUE(g_packRegistered);
    sys::SetDebugOutputSink([this](const std::wstring& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    sys::SetDebugOutputSink(nullptr);
    PrefixTest::TearDown();
  }
  bool Logged(const std::wstring& part) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& l : lines_) {
      if (l.find(part) != std::wstring::npos) return true;
    }
    return false;
  }
  std::mutex lock_;
  std::vector<std::wstring> lines_;
};

TEST_F(DisplayPageUiTest, AHiddenInstallPageRunsItsBridgeAndEndsTheRun) {
  auto engine = CreateWebKitPageEngine();
  ASSERT_TRUE(engine);
  auto ui = std::make_shared<CSciterSetUpUi>(nullptr, L"install", L"setupui", engine);
  ui->m_result = true;
  ui->Show(L"install", L"");
  const sys::HWND root = ui->RootWindow();
  ui->Run();  // ends when the page calls "DestroyWindow"
  EXPECT_TRUE(ui->m_result);
  EXPECT_FALSE(sys::IsWindowVisible(root));
  EXPECT_TRUE(Logged(LR"("screen":[0,0,1024,768])"));
  EXPECT_TRUE(Logged(LR"("bad":"rejected:no such method")"));
  EXPECT_TRUE(Logged(LR"("state":"hidden")"));
  EXPECT_TRUE(Logged(L"console.error: plovis://pack/app/installer/install.htm: console says hi"));
}

TEST_F(DisplayPageUiTest, AMissingFirstPageEndsRunFalse) {
  auto engine = CreateWebKitPageEngine();
  ASSERT_TRUE(engine);
  auto ui = std::make_shared<CSciterSetUpUi>(nullptr, L"uninstall", L"uninstui", engine);
  ui->m_result = true;
  ui->Show(L"uninstall", L"");
  ui->Run();
  EXPECT_FALSE(ui->m_result);
}

}  // namespace
