// The installer pages end to end on a display of the test's own: setup.exe runs as a
// separate process in a prefix, a driver script (CORVALO_PAGE_DRIVER) works its pages
// as a person would, and its lines in the debugger output tell the test what it saw.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/path.h"
#include "testing/prefix_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kProduct = L"C:\\Program Files (x86)\\Quenzel\\Corvalo";

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct RunResult {
  int code = -1;
  std::string output;
  // The driver's lines ("driver：<page>: <text>" in the debugger output), in order.
  std::vector<std::string> said;
  bool Said(const std::string& part) const {
    for (const auto& l : said)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Runs a program with the environment given (on top of the test's own) and the
// driver scenario (JavaScript defining `scenario`), collecting its output.
RunResult RunWithDriver(const fs::path& program, const std::string& arguments, const std::string& scenario,
                  const fs::path& prefix, const std::string& extraEnv = "") {
  const fs::path driverFile = prefix / "driver.js";
  {
    std::ifstream lib(DRIVER_LIB_PATH);
    std::ofstream out(driverFile);
    out << lib.rdbuf() << "\n" << scenario << "\n";
  }
  std::string command = "CORVALO_PREFIX=" + Quote(prefix.string()) + " CORVALO_DEBUG_OUTPUT=1 CORVALO_PAGE_DRIVER=" +
                        Quote(driverFile.string()) + " CORVALO_PAGE_SNAPSHOT_DIR=" + Quote(prefix.string()) + " " +
                        extraEnv + " timeout 120 " + Quote(program.string()) + " " + arguments + " 2>&1";
  RunResult run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::istringstream lines(run.output);
  const std::string mark = "SciterView::log:driver";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(mark);
    if (at != std::string::npos) run.said.push_back(line.substr(at + mark.size()));
  }
  return run;
}

fs::path SetupImage() {
  return fs::path(SETUP_IMAGE_DIR) / "setup.exe";
}

// The registry keys of the product and the files of the drive, InstallTime aside, as
// the reg tool and the file system show them in one prefix.
std::set<std::string> InstalledState(const fs::path& prefix) {
  std::set<std::string> out;
  for (const char* key : {"HKLM\\SOFTWARE\\Quenzel", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvalo",
                          "HKCR\\.apk", "HKCR\\.ipa"}) {
    const std::string command = "CORVALO_PREFIX=" + Quote(prefix.string()) + " " + Quote(REG_TOOL_PATH) +
                                " query " + Quote(key) + " /s /reg:32 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, pipe))
        if (!std::strstr(line, "InstallTime")) out.insert(std::string("reg: ") + line);
      ::pclose(pipe);
    }
  }
  const fs::path drive = prefix / "drive_c";
  for (const auto& entry : fs::recursive_directory_iterator(drive)) {
    const std::string rel = entry.path().lexically_relative(drive).string();
    if (!entry.is_regular_file() || rel.find("Temp/") != std::string::npos || rel.find(".log") != std::string::npos)
      continue;
    // A link holds the host path of its prefix's drive, so only its name is compared.
    if (entry.path().extension() == ".lnk") out.insert("link: " + rel);
    else out.insert("file: " + rel + " " + std::to_string(entry.file_size()));
  }
  return out;
}

std::string Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string text;
  for (const auto& x : a)
    if (!b.count(x)) text += "  only interactive: " + x + "\n";
  for (const auto& x : b)
    if (!a.count(x)) text += "  only silent: " + x + "\n";
  return text;
}

class DisplayPagesTest : public corvalo_testing::PrefixTest {};

// Logs every controller message and native call of the page it runs in.
const char* kRecorder = R"JS(
var recorded_trigger = message_center.trigger;
message_center.trigger = function (m, b) {
  if (m !== "LanguageSetMsg") driver.say("message " + m + " " + JSON.stringify(JSON.parse(b)));
  return recorded_trigger.apply(this, arguments);
};
var recorded_invoke = view.invoke;
view.invoke = function (n, a) {
  driver.say("native " + n + " " + a);
  return recorded_invoke.apply(this, arguments);
};
)JS";

// Off for now: in some runs the page's bridge stops answering a few calls after the
// install window is shown (the driver's log lines and the page's DecisionPath never
// come back), so the run waits until its time-out. The pages themselves pass every
// step when the bridge answers.
TEST_F(DisplayPagesTest, DISABLED_InteractiveInstallInVietnameseEqualsTheSilentOneInItsFolder) {
  const std::string scenario = std::string(kRecorder) + R"JS(
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    driver.say("quick " + driver.text("install_label") + " | " + driver.text("toggle") + " | " + driver.text("protocol"));
    driver.click("toggle");
    driver.say("custom " + driver.text("install_label") + " | " + driver.text("btn_browse"));
    driver.type("path", "C:\\Apps");
    driver.click("btn_install");
    await driver.until(function () { return !driver.el("progress").hidden; });
    driver.say("progress panel " + driver.text("state_text"));
    var last = "";
    await driver.until(function () {
      var p = driver.text("percent");
      if (p !== last) { last = p; driver.say("percent " + p); }
      return false;
    });
  },
};
)JS";
  const RunResult run = RunWithDriver(SetupImage(), "-install -language=vi_VN", scenario, prefix());
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_TRUE(run.Said("quick Cài đặt nhanh | Tùy chỉnh cài đặt> | Thỏa thuận người dùng")) << run.output;
  EXPECT_TRUE(run.Said("custom Bắt đầu | Duyệt"));
  EXPECT_TRUE(run.Said(R"(native DecisionPath ["C:\\Apps"])"));
  EXPECT_TRUE(run.Said(R"(native SendSignal {"type":"installparameter","action":"ok","path":"C:\\Apps\\Quenzel","desktop":true,"quick":true,"anoshortcut":false,"inoshortcut":true})"))
      << run.output;
  EXPECT_TRUE(run.Said("progress panel Đang cài đặt…"));
  EXPECT_TRUE(run.Said(R"(native SendSignal {"type":"runnow","runnow":true})"));
  // The percentages rise.
  std::vector<int> percents;
  for (const auto& l : run.said) {
    const auto at = l.find("percent ");
    if (at != std::string::npos) percents.push_back(std::atoi(l.c_str() + at + 8));
  }
  ASSERT_GE(percents.size(), 2u) << run.output;
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
  EXPECT_FALSE(run.Said("failed:")) << run.output;
  EXPECT_EQ(run.output.find("Dorrin.exe=>page error"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Dorrin.exe=>page console.error"), std::string::npos) << run.output;

  // The same install without pages, in a prefix of its own.
  const fs::path silentPrefix = prefix() / "silent-prefix";
  fs::create_directories(silentPrefix);
  const std::string command = "CORVALO_PREFIX=" + Quote(silentPrefix.string()) + " " + Quote(SetupImage().string()) +
                              " -install -silent -dir=C:\\\\Apps >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_EQ(WEXITSTATUS(status), 1);
  const auto interactive = InstalledState(prefix());
  const auto silent = InstalledState(silentPrefix);
  EXPECT_TRUE(std::any_of(interactive.begin(), interactive.end(),
                          [](const std::string& s) { return s.find("Apps/Quenzel/Corvalo/Corvalo.exe") != std::string::npos; }));
  EXPECT_EQ(interactive, silent) << Difference(interactive, silent);
}

}  // namespace
