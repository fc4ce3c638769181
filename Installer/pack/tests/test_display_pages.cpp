// The installer pages end to end on a display of the test's own: setup.exe runs as a
// separate process in a prefix, a driver script (CORVALO_PAGE_DRIVER) works its pages
// as a person would, and its lines in the debugger output tell the test what it saw.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <thread>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "testing/mount_namespace.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"
#include "testing/x_desktop.h"

// Last: Xlib's macros would rename the declarations above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
    // No script error, rejected promise, console error or failed driver step in the run.
    std::string Errors() const {
        std::string errors;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            for (const char* mark : {"=>page error", "=>page unhandledrejection", "=>page console.error",
                                     "=>page bridge refused", "=>page failed to load", "failed: "}) {
                if (line.find(mark) != std::string::npos) errors += line + "\n";
            }
        }
        return errors;
    }
    bool Said(const std::string& part) const {
        for (const auto& l : said)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Runs a program with the environment given (on top of the test's own) and the
// driver scenario (JavaScript defining `scenario`), collecting its output; `heard`, when
// given, gets the output as it comes.
RunResult RunWithDriver(const fs::path& program, const std::string& arguments, const std::string& scenario,
                        const fs::path& prefix, const std::string& extraEnv = "",
                        const std::function<void(const std::string&)>& heard = nullptr) {
    // Without a scenario the pages run as they ship: only a person's clicks work them.
    std::string driverEnv;
    if (!scenario.empty()) {
        const fs::path driverFile = prefix / "driver.js";
        std::ifstream lib(DRIVER_LIB_PATH);
        std::ofstream out(driverFile);
        out << lib.rdbuf() << "\n" << scenario << "\n";
        driverEnv = " CORVALO_PAGE_DRIVER=" + Quote(driverFile.string());
    }
    std::string command = "CORVALO_PREFIX=" + Quote(prefix.string()) + " CORVALO_DEBUG_OUTPUT=1" + driverEnv +
                          " CORVALO_PAGE_SNAPSHOT_DIR=" + Quote(prefix.string()) + " " + extraEnv + " timeout 600 " +
                          Quote(program.string()) + " " + arguments + " 2>&1";
    RunResult run;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(::fileno(pipe), buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            run.output.append(buffer, static_cast<std::size_t>(n));
            if (heard) heard(std::string(buffer, static_cast<std::size_t>(n)));
        }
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

fs::path SetupImage() { return fs::path(SETUP_IMAGE_DIR) / "setup.exe"; }

// A run on a thread of its own whose output the test reads while it goes on: a person at
// the display waits for what the page's driver says before the next click.
class LiveRun {
public:
    LiveRun(const fs::path& program, const std::string& arguments, const std::string& scenario, const fs::path& prefix,
            const std::string& extraEnv)
        : thread_([=, this] {
              RunResult run =
                  RunWithDriver(program, arguments, scenario, prefix, extraEnv, [this](const std::string& part) {
                      std::lock_guard<std::mutex> guard(lock_);
                      output_ += part;
                      changed_.notify_all();
                  });
              std::lock_guard<std::mutex> guard(lock_);
              result_ = std::move(run);
              ended_ = true;
              changed_.notify_all();
          }) {}
    ~LiveRun() {
        if (thread_.joinable()) thread_.join();
    }
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // Whether `part` came in the output before the run ended or the limit passed.
    bool Heard(const std::string& part, std::chrono::seconds limit = std::chrono::seconds(300)) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, limit, [&] { return ended_ || output_.find(part) != std::string::npos; });
        return output_.find(part) != std::string::npos;
    }
    // A move of the person, made once the earlier moves were answered; then what the page
    // says to it is waited for, and its silence is the failure.
    void Step(const std::string& waitedFor, const std::function<void()>& move) {
        if (!failure.empty()) return;
        move();
        if (!Heard(waitedFor)) failure = "the page never said \"" + waitedFor + "\"";
    }
    RunResult Finish() {
        thread_.join();
        return result_;
    }

    std::string failure;  // the first move that went unanswered

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    RunResult result_;
    std::thread thread_;
};

// The files of one drive as InstalledState lists them.
void AddFiles(const fs::path& drive, const std::string& tag, std::set<std::string>& out) {
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        const std::string rel = tag + entry.path().lexically_relative(drive).string();
        std::error_code ec;  // a link that loops has no type to tell
        if (!entry.is_regular_file(ec) || rel.find("Temp/") != std::string::npos ||
            rel.find(".log") != std::string::npos)
            continue;
        // A link holds the host path of its prefix's drive, so only its name is compared.
        if (entry.path().extension() == ".lnk")
            out.insert("link: " + rel);
        else
            out.insert("file: " + rel + " " + std::to_string(entry.file_size()));
    }
}

// The registry keys of the product and the files of the drives (C: and a mapped D: in
// the prefix's "ddrive"), InstallTime aside, as the reg tool and the file system show
// them in one prefix.
std::set<std::string> InstalledState(const fs::path& prefix) {
    std::set<std::string> out;
    for (const char* key :
         {"HKLM\\SOFTWARE\\Quenzel", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvalo",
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
    for (const char* folder : {"drive_c", "ddrive"}) {
        const fs::path drive = prefix / folder;
        if (fs::is_directory(drive)) AddFiles(drive, folder == std::string("drive_c") ? "" : "D: ", out);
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

// For a scenario of the install page: says "toggle ready" once the toggle takes clicks,
// then "custom mode" once the person has switched to the custom page.
const char* kToTheCustomPage = R"JS(
async function toTheCustomPage() {
  await driver.untilShown();
  await driver.until(function () { return !driver.el("toggle").classList.contains("disabled"); });
  driver.say("toggle ready");
  await driver.until(function () { return !install_page.quick; });
  driver.say("custom mode");
}
)JS";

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

TEST_F(DisplayPagesTest, InteractiveInstallInVietnameseEqualsTheSilentOneInItsFolder) {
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
    EXPECT_TRUE(run.Said(
        R"(native SendSignal {"type":"installparameter","action":"ok","path":"C:\\Apps\\Quenzel","desktop":true,"quick":true,"anoshortcut":false,"inoshortcut":true})"))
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
    EXPECT_EQ(run.Errors(), "");

    // The same install without pages, in a prefix of its own.
    const fs::path silentPrefix = prefix() / "silent-prefix";
    fs::create_directories(silentPrefix);
    const std::string command = "CORVALO_PREFIX=" + Quote(silentPrefix.string()) + " " + Quote(SetupImage().string()) +
                                " -install -silent -dir=C:\\\\Apps >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_EQ(WEXITSTATUS(status), 1);
    const auto interactive = InstalledState(prefix());
    const auto silent = InstalledState(silentPrefix);
    EXPECT_TRUE(std::any_of(interactive.begin(), interactive.end(), [](const std::string& s) {
        return s.find("Apps/Quenzel/Corvalo/Corvalo.exe") != std::string::npos;
    }));
    EXPECT_EQ(interactive, silent) << Difference(interactive, silent);
}

// The product installed silently in a prefix of its own, with the user's data seeded.
void InstallSilentlyWithUserData(const fs::path& prefix) {
    const std::string command = "CORVALO_PREFIX=" + Quote(prefix.string()) + " " + Quote(SetupImage().string()) +
                                " -install -silent >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_EQ(WEXITSTATUS(status), 1);
    for (const char* file :
         {"users/root/AppData/Roaming/Corvalo/settings.ini", "users/root/Documents/Quenzel/library.db"}) {
        const fs::path path = prefix / "drive_c" / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "the user's own";
    }
}

const char* kUserData[] = {"file: users/root/AppData/Roaming/Corvalo/settings.ini 14",
                           "file: users/root/Documents/Quenzel/library.db 14"};

fs::path ProductSetup(const fs::path& prefix) {
    return prefix / "drive_c/Program Files (x86)/Quenzel/Corvalo/setup.exe";
}

// The product's folder goes a moment after setup.exe ends (its helper removes it); a
// folder still there when the wait ends fails the test.
::testing::AssertionResult ProductFolderGone(const fs::path& prefix) {
    const fs::path folder = ProductSetup(prefix).parent_path();
    if (corvalo_testing::WaitUntil([&] { return !fs::exists(folder); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << folder << " is still there after the uninstall";
}

TEST_F(DisplayPagesTest, InteractiveUninstallKeepsTheUsersDataAndRefusesToCloseWhileRemoving) {
    InstallSilentlyWithUserData(prefix());
    ASSERT_TRUE(fs::exists(ProductSetup(prefix())));
    const std::string scenario = std::string(kRecorder) + R"JS(
// The final status waits until the close request made during the removal is answered.
var answered;
var close_answered = new Promise(function (resolve) { answered = resolve; });
if (typeof uninstall_handlers === "object") {
  var final_status = uninstall_handlers.changestatus;
  uninstall_handlers.changestatus = function (body) {
    close_answered.then(function () { final_status(body); });
  };
  var requested = close_requested;
  close_requested = function () {
    requested();
    driver.say("after close request: removing " + uninstall_page.removing);
    answered();
  };
}
var scenario = {
  "notify.htm": async function () {
    await driver.until(function () { return notify_page.params.id; });
    driver.say("dialog " + notify_page.params.id + " | " + driver.text("text"));
    driver.click("btn_left");
  },
  "uninstall.htm": async function () {
    await driver.until(function () { return uninstall_page.removing; });
    driver.say("removing, shown " + (await view.state()));
    // A close request as the window manager makes it: the page is asked and says no.
    await view.close_frame(null);
  },
};
)JS";
    const RunResult run = RunWithDriver(ProductSetup(prefix()), "", scenario, prefix(), "CORVALO_LANGID=0x0409");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Said("native SendSignal {\"type\":\"uninstallparameter\",\"action\":\"ok\"}")) << run.output;
    EXPECT_TRUE(run.Said("dialog start_uninstall | Are you sure you want to completely remove Corvalo")) << run.output;
    EXPECT_TRUE(run.Said("removing, shown shown")) << run.output;
    EXPECT_TRUE(run.Said("after close request: removing true")) << run.output;
    EXPECT_NE(run.output.find("uninstall: close refused while the product is being removed"), std::string::npos);
    EXPECT_TRUE(run.Said("native OnDetail [\"true\"]")) << run.output;
    EXPECT_FALSE(run.Said("deleteall")) << "the page asks nothing about the user's data";
    EXPECT_EQ(run.Errors(), "");
    ASSERT_TRUE(ProductFolderGone(prefix()));

    // The silent road, in a prefix of its own.
    const fs::path silentPrefix = prefix() / "silent-prefix";
    fs::create_directories(silentPrefix);
    InstallSilentlyWithUserData(silentPrefix);
    const std::string command = "CORVALO_PREFIX=" + Quote(silentPrefix.string()) + " " +
                                Quote(ProductSetup(silentPrefix).string()) + " -silent >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    ASSERT_TRUE(ProductFolderGone(silentPrefix));

    std::set<std::string> interactive = InstalledState(prefix());
    const std::set<std::string> silent = InstalledState(silentPrefix);
    EXPECT_FALSE(fs::exists(ProductSetup(prefix()).parent_path()));
    // The interactive road keeps all of the user's data; the silent one removes the
    // documents folder (its answer to the uninstall question is deleteall).
    EXPECT_EQ(silent.count(kUserData[1]), 0u);
    for (const char* data : kUserData) {
        EXPECT_EQ(interactive.count(data), 1u) << data << " stays";
        if (!silent.count(data)) interactive.erase(data);
    }
    EXPECT_EQ(interactive, silent) << Difference(interactive, silent);
}

// setup.exe of an install image started without -install, with nothing installed: the
// uninstall page says so in its window and stays until the person closes it (stderr
// says so too), and the image keeps its setup.exe.
TEST_F(DisplayPagesTest, APageUninstallWithNothingInstalledSaysSoInItsWindow) {
    const fs::path image = prefix() / "drive_c" / "Image";
    fs::create_directories(image);
    for (const char* file : {"setup.exe", "setup.ini", "uninst_plain.ini", "finish.bin"})
        fs::copy_file(fs::path(SETUP_IMAGE_DIR) / file, image / file);
    const std::string scenario = std::string(kRecorder) + R"JS(
var scenario = {
  "uninstall.htm": async function () {
    await driver.untilShown();
    await driver.until(function () { return driver.text("waiting_text") !== "Uninstall"; });
    driver.say("shown " + (await view.state()) + " | text " + driver.text("waiting_text"));
    driver.click("btn_close");
  },
};
)JS";
    const RunResult run = RunWithDriver(image / "setup.exe", "", scenario, prefix(), "CORVALO_LANGID=0x0409");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(
        run.Said("uninstall.htm: shown shown | text Corvalo is not installed, so there is nothing to uninstall."))
        << run.output;
    EXPECT_NE(run.output.find("setup.exe: nothing to uninstall: Corvalo is not installed"), std::string::npos);
    EXPECT_FALSE(run.Said("native OnDetail")) << run.output;
    EXPECT_EQ(run.Errors(), "");
    EXPECT_EQ(fs::file_size(image / "setup.exe"), fs::file_size(SetupImage()));
}

// One entry line of a language table: "key": "text", the comma after it optional, blanks
// around; false for any other line. The text runs to the line's last quote.
bool ParseTableEntry(std::string line, std::string& key, std::string& text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!line.empty() && blank(line.back())) line.pop_back();
    if (!line.empty() && line.back() == ',') line.pop_back();
    std::size_t at = 0;
    while (at < line.size() && blank(line[at])) ++at;
    if (at >= line.size() || line[at] != '"') return false;
    const std::size_t keyEnd = line.find('"', at + 1);
    if (keyEnd == std::string::npos || keyEnd == at + 1 || keyEnd + 1 >= line.size() || line[keyEnd + 1] != ':')
        return false;
    std::size_t open = keyEnd + 2;
    while (open < line.size() && blank(line[open])) ++open;
    if (open >= line.size() || line[open] != '"' || line.size() < open + 2 || line.back() != '"') return false;
    key = line.substr(at + 1, keyEnd - at - 1);
    text = line.substr(open + 1, line.size() - open - 2);
    return true;
}

// The texts of the language tables, read from the pack's sources: language -> key -> text.
std::map<std::string, std::string> LanguageTable(const std::string& language) {
    std::map<std::string, std::string> table;
    std::ifstream in(std::string(PACK_SOURCE_DIR) + "/common/language/language_" + language + ".tis");
    std::string key, text;
    for (std::string line; std::getline(in, line);) {
        if (ParseTableEntry(line, key, text)) table[key] = text;
    }
    return table;
}

TEST_F(DisplayPagesTest, SetLanguageSwitchesEveryTextAndDrawsThaiAndChineseWithRealGlyphs) {
    // Each language arrives as the controller would send it; after each, the driver lists
    // every translated element (key and text) and draws the page's texts to see whether
    // the font has their glyphs: text without glyphs draws the same boxes as characters
    // that no font has.
    const std::string scenario = R"JS(
function glyphs_drawn(text) {
  var draw = function (t) {
    var c = document.createElement("canvas");
    c.width = 400; c.height = 40;
    var g = c.getContext("2d");
    g.font = "20px " + getComputedStyle(document.querySelector(".trans")).fontFamily;
    g.fillText(t, 2, 28);
    return c.toDataURL();
  };
  var missing = Array.from(text).map(function () { return "๿"; }).join("");
  return draw(text) !== draw(missing);
}
var scenario = {
  "install.htm": async function () {
    await native_buss.SendSignal({ type: "pagetest", inject: { type: "waitforpath", action: "ask" } });
    await driver.untilShown();
    for (const lan of ["en_US", "id_ID", "vi_VN", "th_TH", "zh_TW", "zh_CN", "de_DE"]) {
      await native_buss.SendSignal({ type: "pagetest", inject: { type: "setlanguage", lan: lan } });
      await driver.until(function () { return install_page.language === lan; });
      var texts = [];
      document.querySelectorAll(".trans").forEach(function (el) {
        var b = Veltlanguage.of(el);
        if (b) texts.push([b.key, el.textContent, el.getAttribute("font-familiy")]);
      });
      driver.say("texts " + lan + " " + JSON.stringify(texts));
      driver.say("glyphs " + lan + " " + glyphs_drawn(driver.text("install_label")));
    }
    await native_buss.DestroyWindow([]);
  },
};
)JS";
    const RunResult run = RunWithDriver(PAGEVIEW_PATH, "install en_US", scenario, prefix(), "");
    EXPECT_EQ(run.code, 1) << "no OnDetail: the run's result stays false\n" << run.output;
    EXPECT_EQ(run.Errors(), "");
    const auto english = LanguageTable("en_US");
    for (const std::string lan : {"en_US", "id_ID", "vi_VN", "th_TH", "zh_TW", "zh_CN", "de_DE"}) {
        const bool own = lan != "zh_CN" && lan != "de_DE";
        const auto table = LanguageTable(own ? lan : "en_US");
        ASSERT_EQ(table.size(), 54u) << lan;
        std::string said;
        for (const auto& l : run.said) {
            const std::string mark = ": texts " + lan + " ";
            const auto at = l.find(mark);
            if (at != std::string::npos) said = l.substr(at + mark.size());
        }
        Json::Value texts;
        ASSERT_TRUE(Json::Reader().parse(said, texts)) << lan << "\n" << run.output;
        ASSERT_GE(texts.size(), 10u) << lan;
        for (const Json::Value& t : texts) {
            const std::string key = t[0].asString();
            if (!english.count(key)) continue;  // an element that is no key keeps its text
            EXPECT_EQ(t[1].asString(), table.at(key)) << lan << " " << key;
            EXPECT_EQ(t[2].asString(), "Arial") << lan << " " << key;
        }
        EXPECT_TRUE(run.Said("glyphs " + lan + " true")) << lan;
    }
}

TEST_F(DisplayPagesTest, ASecondSetupShowsTheExistMutexPageAndASetupWithoutItsScriptTheNoIniPage) {
    const std::string scenario = R"JS(
var scenario = {};
["existmutex.htm", "noini.htm"].forEach(function (page) {
  scenario[page] = async function () {
    await driver.until(function () { return window.innerWidth >= 400 && driver.text("text").indexOf("_") < 0; });
    driver.say("text " + driver.text("text") + " | " + driver.text("btn_single"));
    driver.click("btn_single");
  };
});
)JS";
    // The single-instance lock held as a running setup holds it.
    {
        sys::HANDLE mutex =
            sys::CreateMutex(nullptr, 1, L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}");
        ASSERT_NE(mutex, nullptr);
        const RunResult run = RunWithDriver(SetupImage(), "-install", scenario, prefix(), "CORVALO_LANGID=0x0409");
        sys::CloseHandle(mutex);
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_TRUE(
            run.Said("existmutex.htm: text Corvalo setup wizard is still running. Please quit and retry. | Close"))
            << run.output;
        EXPECT_EQ(run.Errors(), "");
    }
    // setup.exe alone in a folder: no setup.ini beside it.
    const fs::path alone = prefix() / "drive_c" / "Alone";
    fs::create_directories(alone);
    std::error_code error;
    fs::create_hard_link(SetupImage(), alone / "setup.exe", error);
    if (error) fs::copy_file(SetupImage(), alone / "setup.exe");
    const RunResult run = RunWithDriver(alone / "setup.exe", "-install", scenario, prefix(), "CORVALO_LANGID=0x0409");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Said("noini.htm: text The required ini file is not found. | Close")) << run.output;
    EXPECT_EQ(run.Errors(), "");
}

// The body was never unpacked (no finish.bin beside setup.exe): the page run gives up
// after the unpack wait's limit and closes as a failed install, with the trace, instead
// of showing "Installing... 0%" for ever behind a close button that is refused.
TEST_F(DisplayPagesTest, APageRunWhoseBodyNeverArrivesEndsAsAFailedInstall) {
    const fs::path folder = prefix() / "drive_c" / "Unpacking";
    fs::create_directories(folder);
    std::error_code error;
    fs::create_hard_link(SetupImage(), folder / "setup.exe", error);
    if (error) fs::copy_file(SetupImage(), folder / "setup.exe");
    fs::copy_file(fs::path(SETUP_IMAGE_DIR) / "setup.ini", folder / "setup.ini");
    const std::string scenario = std::string(kRecorder) + R"JS(
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    driver.click("btn_install");
    await driver.until(function () { return !driver.el("progress").hidden; });
    driver.say("progress shown " + driver.text("percent"));
  },
};
)JS";
    const RunResult run = RunWithDriver(folder / "setup.exe", "-install", scenario, prefix(),
                                        "CORVALO_LANGID=0x0409 CORVALO_SETUP_UNPACK_WAIT_SECONDS=1");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Said("progress shown 0%")) << run.output;
    EXPECT_NE(run.output.find("Body unzip not completed after 1000 ms, install failed"), std::string::npos);
    EXPECT_TRUE(
        run.Said(R"(message changestatus {"new":"install_error","old":"install_setupmutex","type":"changestatus"})"))
        << run.output;
    EXPECT_FALSE(fs::exists(ProductSetup(prefix())));
    EXPECT_EQ(run.Errors(), "");
}

// ---- a person at the display: XTest clicks and keys, no page driver -----------------

// Where a top-level window of the run lies on the screen.
struct Place {
    int x = 0, y = 0;
};

// The person's own connection to the display.
class Person {
public:
    // A window may go between the look at the list and the look at the window: that
    // look then finds nothing, instead of ending the test.
    Person() : x_(XOpenDisplay(nullptr)) { XSetErrorHandler(corvalo_testing::DropXError); }
    ~Person() {
        if (x_ != nullptr) XCloseDisplay(x_);
    }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;
    bool Ready() const { return x_ != nullptr; }

    // Waits until a shown window with this title and size is there and its picture has
    // settled (two looks 150 ms apart agree), as a person waits for a page to draw.
    std::optional<Place> WaitForWindow(const std::string& title, int width, int height) {
        std::string last;
        for (int i = 0; i < 2000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const std::optional<Place> place = Find(title, width, height);
            if (!place) {
                last.clear();
                continue;
            }
            const std::string now = Picture(*place, width, height);
            if (!now.empty() && now == last) return place;
            last = now;
        }
        return std::nullopt;
    }
    bool Gone(const std::string& title, int width, int height) { return !Find(title, width, height); }
    // Without a window manager the keyboard focus follows the pointer, and the display
    // layer raises a window that gets the focus, even a disabled one under its modal
    // dialog. Here the focus stays where it is, as under a window manager.
    void KeepFocus() {
        XSetInputFocus(x_, None, RevertToNone, CurrentTime);
        XFlush(x_);
    }
    // The picture of a part of a window.
    std::string Look(const Place& window, int x, int y, int width, int height) {
        return Picture(Place{window.x + x, window.y + y}, width, height);
    }

    void Click(const Place& window, int x, int y) {
        XTestFakeMotionEvent(x_, -1, window.x + x, window.y + y, CurrentTime);
        XTestFakeButtonEvent(x_, 1, True, CurrentTime);
        XTestFakeButtonEvent(x_, 1, False, CurrentTime);
        XFlush(x_);
    }
    // Presses a key (with the modifier held when one is given).
    void Key(KeySym key, KeySym modifier = NoSymbol) {
        if (modifier != NoSymbol) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, modifier), True, CurrentTime);
        XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), True, CurrentTime);
        XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), False, CurrentTime);
        if (modifier != NoSymbol) XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, modifier), False, CurrentTime);
        XFlush(x_);
    }
    // Types ASCII text key by key, with Shift where the keyboard needs it.
    void Type(const std::string& text) {
        for (char c : text) {
            const KeySym key = c == '\\' ? XK_backslash : c == ':' ? XK_colon : static_cast<KeySym>(c);
            const KeyCode code = XKeysymToKeycode(x_, key);
            const bool shifted = XkbKeycodeToKeysym(x_, code, 0, 0) != key;
            Key(key, shifted ? XK_Shift_L : NoSymbol);
        }
    }

private:
    std::optional<Place> Find(const std::string& title, int width, int height) {
        Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<Place> found;
        if (!XQueryTree(x_, root, &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(x_, children[i], &a) || a.map_state != IsViewable || a.width != width ||
                a.height != height)
                continue;
            char* name = nullptr;
            if (XFetchName(x_, children[i], &name) && name != nullptr && title == name) found = Place{a.x, a.y};
            if (name != nullptr) XFree(name);
        }
        if (children != nullptr) XFree(children);
        return found;
    }
    std::string Picture(const Place& at, int width, int height) {
        XImage* image = XGetImage(x_, DefaultRootWindow(x_), at.x, at.y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return std::string();
        std::string bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
        XDestroyImage(image);
        return bytes;
    }
    Display* x_;
};

// Points of the pages a person clicks, from the window's top left corner.
constexpr int kInstallWidth = 599, kInstallHeight = 399;
constexpr int kDialogWidth = 460, kDialogHeight = 226;
constexpr struct {
    int x, y;
} kInstallButton{300, 295}, kToggle{540, 376}, kPathField{241, 212}, kBrowse{498, 212}, kCloseButton{580, 17},
    kDialogLeft{285, 190}, kDialogRight{390, 190}, kBesideTheDialog{20, 60};

// Up to the custom page of the install window: the person waits for the window and,
// once the page says its toggle is ready, clicks it; the page answers customSaid. No
// place (and the run's failure said) when the window never came.
std::optional<Place> ToTheCustomPage(LiveRun& run, Person& person, const std::string& customSaid) {
    const std::optional<Place> page = person.WaitForWindow("Corvalo Setup", kInstallWidth, kInstallHeight);
    if (!page) {
        run.failure = "no install window";
        return page;
    }
    run.Step("toggle ready", [] {});
    run.Step(customSaid, [&] { person.Click(*page, kToggle.x, kToggle.y); });
    return page;
}

// The person clicks the custom page's folder field and, once it has the focus, selects
// what it holds and types folder over it; the page answers typedSaid.
void TypeIntoTheFolderField(LiveRun& run, Person& person, const Place& page, const std::string& folder,
                            const std::string& typedSaid) {
    run.Step("field focused", [&] { person.Click(page, kPathField.x, kPathField.y); });
    run.Step(typedSaid, [&] {
        person.Key(XK_a, XK_Control_L);
        person.Type(folder);
    });
}

// The person closes the install window and confirms in the quit dialog; the run's end.
RunResult QuitThroughTheDialog(LiveRun& run, Person& person, const std::optional<Place>& page) {
    std::optional<Place> dialog;
    if (run.failure.empty()) {
        person.Click(*page, kCloseButton.x, kCloseButton.y);
        dialog = person.WaitForWindow("Corvalo", kDialogWidth, kDialogHeight);
        if (!dialog) run.failure = "no quit dialog";
    }
    if (dialog) person.Click(*dialog, kDialogLeft.x, kDialogLeft.y);
    return run.Finish();
}

TEST_F(DisplayPagesTest, AnInstallByClicksAloneEqualsTheSilentOneAndItsUninstallDialogRemovesItAll) {
    const std::set<std::string> before = InstalledState(prefix());
    RunResult install;
    std::thread program(
        [&] { install = RunWithDriver(SetupImage(), "-install", "", prefix(), "CORVALO_LANGID=0x0409"); });
    {
        Person person;
        ASSERT_TRUE(person.Ready());
        const std::optional<Place> page = person.WaitForWindow("Corvalo Setup", kInstallWidth, kInstallHeight);
        if (page) person.Click(*page, kInstallButton.x, kInstallButton.y);
        program.join();
        ASSERT_TRUE(page) << install.output;
    }
    ASSERT_EQ(install.code, 1) << install.output;
    const fs::path silentPrefix = prefix() / "silent-prefix";
    fs::create_directories(silentPrefix);
    const std::string command = "CORVALO_PREFIX=" + Quote(silentPrefix.string()) + " " + Quote(SetupImage().string()) +
                                " -install -silent >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    const std::set<std::string> installed = InstalledState(prefix());
    EXPECT_TRUE(fs::exists(ProductSetup(prefix())));
    EXPECT_EQ(installed, InstalledState(silentPrefix)) << Difference(installed, InstalledState(silentPrefix));

    // The installed setup.exe asks first; its confirmation removes everything again.
    RunResult uninstall;
    std::thread remover(
        [&] { uninstall = RunWithDriver(ProductSetup(prefix()), "", "", prefix(), "CORVALO_LANGID=0x0409"); });
    {
        Person person;
        const std::optional<Place> dialog = person.WaitForWindow("Corvalo", kDialogWidth, kDialogHeight);
        if (dialog) person.Click(*dialog, kDialogLeft.x, kDialogLeft.y);
        remover.join();
        ASSERT_TRUE(dialog) << uninstall.output;
    }
    EXPECT_EQ(uninstall.code, 0) << uninstall.output;
    ASSERT_TRUE(ProductFolderGone(prefix()));
    const std::set<std::string> after = InstalledState(prefix());
    EXPECT_EQ(after, before) << Difference(after, before);
}

// Custom install by clicks and keys: the person switches to the custom page, types a
// folder on a mapped drive D: and starts; the product lands there exactly as a silent
// install into the same folder puts it. The driver only watches and says what the page
// took; the person makes each next move once the page has taken the last one.
TEST_F(DisplayPagesTest, ACustomInstallTypedIntoAMappedDriveEqualsTheSilentOne) {
    const std::string watcher = std::string(kRecorder) + R"JS(
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    await driver.until(function () { return !driver.el("toggle").classList.contains("disabled"); });
    driver.say("toggle ready");
    await driver.until(function () { return !install_page.quick; });
    driver.say("custom, field " + driver.el("path").value);
    await driver.until(function () { return document.activeElement === driver.el("path"); });
    driver.say("field focused");
    await driver.until(function () { return driver.el("path").value === "D:\\Apps"; });
    driver.say("field D:\\Apps");
  },
};
)JS";
    const fs::path silentPrefix = prefix() / "silent-prefix";
    for (const fs::path& p : {prefix(), silentPrefix}) corvalo_testing::MapDrive(p, 'd', "../ddrive");
    RunResult install;
    {
        LiveRun run(SetupImage(), "-install", watcher, prefix(), "CORVALO_LANGID=0x0409");
        Person person;
        ASSERT_TRUE(person.Ready());
        const std::optional<Place> page =
            ToTheCustomPage(run, person, "custom, field C:\\Program Files (x86)\\Quenzel");
        std::string& failure = run.failure;
        if (page) TypeIntoTheFolderField(run, person, *page, "D:\\Apps", "field D:\\Apps");
        if (failure.empty()) person.Click(*page, kInstallButton.x, kInstallButton.y);
        install = run.Finish();
        ASSERT_EQ(failure, "") << install.output;
    }
    ASSERT_EQ(install.code, 1) << install.output;
    EXPECT_TRUE(install.Said(R"(native DecisionPath ["D:\\Apps"])")) << install.output;
    EXPECT_TRUE(fs::exists(prefix() / "ddrive" / "Apps" / "Quenzel" / "Corvalo" / "Corvalo.exe"));
    EXPECT_FALSE(fs::exists(ProductSetup(prefix()))) << "nothing in the default folder";
    EXPECT_EQ(install.Errors(), "");
    const std::string command = "CORVALO_PREFIX=" + Quote(silentPrefix.string()) + " " + Quote(SetupImage().string()) +
                                " -install -silent -dir=D:\\\\Apps >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    const std::set<std::string> interactive = InstalledState(prefix());
    const std::set<std::string> silent = InstalledState(silentPrefix);
    EXPECT_EQ(interactive, silent) << Difference(interactive, silent);
}

// Browse picks a folder of the host (a Z:\ path, the drive that stands for the host's
// root): the page refuses it on its error line and the install cannot start; quitting
// leaves nothing installed. The driver only watches; the person clicks.
TEST_F(DisplayPagesTest, ABrowsedHostRootFolderIsRefusedOnThePage) {
    const std::string watcher = std::string(kRecorder) + kToTheCustomPage + R"JS(
var scenario = {
  "install.htm": async function () {
    new MutationObserver(function () {
      var t = driver.text("error_line");
      if (t) driver.say("error line " + t + " | field " + driver.el("path").value +
                        " | install enabled " + !driver.el("btn_install").disabled);
    }).observe(driver.el("error_line"), { childList: true, characterData: true, subtree: true });
    await toTheCustomPage();
  },
};
)JS";
    RunResult run;
    {
        LiveRun live(SetupImage(), "-install", watcher, prefix(),
                     "CORVALO_LANGID=0x0409 CORVALO_SETUP_FOLDER_CHOICE='Z:\\tmp'");
        Person person;
        ASSERT_TRUE(person.Ready());
        const std::optional<Place> page = ToTheCustomPage(live, person, "install.htm: custom mode");
        std::string& failure = live.failure;
        live.Step("error line ", [&] { person.Click(*page, kBrowse.x, kBrowse.y); });
        // Install does nothing now; closing asks first, and Confirm quits.
        if (failure.empty()) person.Click(*page, kInstallButton.x, kInstallButton.y);
        run = QuitThroughTheDialog(live, person, page);
        ASSERT_EQ(failure, "") << run.output;
    }
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(
        run.Said("error line Invalid installation directory. Please select a different destination! | field "
                 "Z:\\tmp | install enabled false"))
        << run.output;
    EXPECT_FALSE(run.Said("\"action\":\"ok\"")) << run.output;
    EXPECT_TRUE(run.Said("native SendSignal {\"type\":\"installparameter\",\"action\":\"cancel\"}")) << run.output;
    EXPECT_FALSE(fs::exists(ProductSetup(prefix())));
    EXPECT_EQ(run.Errors(), "");
}

// The person closes the install window and keeps clicking it while the quit dialog
// opens: the dialog comes at its own size every time, however the clicks fall against
// the page that sizes it, and answers its buttons. Cancel keeps the run for another
// round; Confirm at last ends it with nothing installed.
TEST_F(DisplayPagesTest, ClicksOnTheInstallWindowWhileTheQuitDialogOpensNeverLeaveItWithoutItsSize) {
    RunResult run;
    {
        LiveRun live(SetupImage(), "-install", "", prefix(), "CORVALO_LANGID=0x0409");
        std::string& failure = live.failure;
        Person person;
        ASSERT_TRUE(person.Ready());
        person.KeepFocus();
        constexpr int kRounds = 8;
        for (int round = 1; round <= kRounds && failure.empty(); ++round) {
            const std::optional<Place> page = person.WaitForWindow("Corvalo Setup", kInstallWidth, kInstallHeight);
            if (!page) {
                failure = "round " + std::to_string(round) + ": no install window";
                break;
            }
            person.Click(*page, kCloseButton.x, kCloseButton.y);
            // Clicks beside the dialog, one after another, until it shows at its size.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
            while (person.Gone("Corvalo", kDialogWidth, kDialogHeight) && std::chrono::steady_clock::now() < limit) {
                person.Click(*page, kBesideTheDialog.x, kBesideTheDialog.y);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a person's pace
            }
            const std::optional<Place> dialog = person.WaitForWindow("Corvalo", kDialogWidth, kDialogHeight);
            if (!dialog) {
                failure = "round " + std::to_string(round) + ": the quit dialog never showed at its size";
                break;
            }
            if (round == kRounds) {
                person.Click(*dialog, kDialogLeft.x, kDialogLeft.y);
                break;
            }
            person.Click(*dialog, kDialogRight.x, kDialogRight.y);
            if (!corvalo_testing::WaitUntil([&] { return person.Gone("Corvalo", kDialogWidth, kDialogHeight); },
                                            std::chrono::seconds(300)))
                failure = "round " + std::to_string(round) + ": Cancel left the quit dialog open";
        }
        run = live.Finish();
        ASSERT_EQ(failure, "") << run.output;
    }
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_FALSE(fs::exists(ProductSetup(prefix())));
    EXPECT_EQ(run.Errors(), "");
}

// A page that sends the folder answer thousands of times, before and while the install
// runs: the controller takes the one answer given while its question is open and drops
// the rest, so the product lands in one folder only (the sanitized build would report a
// write of the answer on the window thread while the worker reads it).
TEST_F(DisplayPagesTest, AFloodOfFolderAnswersLandsTheProductInOneFolder) {
    const std::string scenario = R"JS(
function answer(folder) {
  return view.invoke("SendSignal", JSON.stringify({ type: "installparameter", action: "ok", path: folder,
                                                    desktop: true, quick: true, anoshortcut: false,
                                                    inoshortcut: true }));
}
var flooding = true;
async function flood() {
  for (var round = 0; flooding && round < 30; ++round) {
    var sent = [];
    for (var i = 0; i < 100; ++i) sent.push(answer(i % 2 ? "C:\\Flood1\\Quenzel" : "C:\\Flood2\\Quenzel"));
    // Once the run has ended the page goes, and the last answers with it.
    await Promise.all(sent).catch(function () { flooding = false; });
  }
}
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    driver.click("toggle");
    driver.type("path", "C:\\Apps");
    driver.click("btn_install");
    // The page's own answer is taken; the flood comes while the install runs.
    await driver.until(function () { return !driver.el("progress").hidden; });
    await flood();
  },
};
)JS";
    const RunResult run = RunWithDriver(SetupImage(), "-install", scenario, prefix(), "CORVALO_LANGID=0x0409");
    EXPECT_EQ(run.code, 1) << run.output;
    int landed = 0;
    for (const char* folder : {"Apps", "Flood1", "Flood2"})
        landed += fs::exists(prefix() / "drive_c" / folder / "Quenzel" / "Corvalo" / "Corvalo.exe");
    EXPECT_EQ(landed, 1);
    EXPECT_TRUE(fs::exists(prefix() / "drive_c" / "Apps" / "Quenzel" / "Corvalo" / "Corvalo.exe"))
        << "the page's own answer came first";
    EXPECT_NE(run.output.find("answers no open question"), std::string::npos);
    EXPECT_EQ(run.Errors(), "");
}

// ---- folders that cannot take the product, typed on the page -----------------------

// One folder that cannot take the product, as a person types it on the custom page.
struct RefusedFolder {
    const char* what;
    const char* typed;
    const char* mount;  // made first on the folder D: leads to, in a namespace; "" none
    const char* errorLine;
    bool askedTheController;  // the page's own check let it through to the folder question
};
void PrintTo(const RefusedFolder& row, std::ostream* out) { *out << row.what; }
constexpr const char* kInvalidPath = "Invalid installation directory. Please select a different destination!";
const RefusedFolder kRefusedFolders[] = {
    {"a drive whose link leads nowhere", "M:\\Apps", "", kInvalidPath, false},
    {"a read-only drive", "D:\\Apps", "mount --bind DRIVE DRIVE && mount -o remount,bind,ro DRIVE", kInvalidPath,
     false},
    {"a drive out of entries", "D:\\Apps", "mount -t tmpfs -o size=400m,nr_inodes=5 tmpfs DRIVE",
     "Insufficient Disk Space.", true},
    {"a device name", "C:\\CON\\x", "", kInvalidPath, false},
};

class RefusedFolderOnThePageTest : public corvalo_testing::PrefixTest,
                                   public ::testing::WithParamInterface<RefusedFolder> {
protected:
};

// A person types a folder that cannot take the product and presses Install: the page
// refuses it on its error line, either at once or when the folder question answers
// "invalid", and the person gives up through the quit dialog. Nothing is written, not
// even at the refused place. The read-only drive (a read-only bind of D:'s folder) and
// the drive out of entries (a tmpfs with five entries: the folder's probe fits, the
// product does not) are mounted in a namespace of the run's own, the display outside.
TEST_P(RefusedFolderOnThePageTest, IsRefusedWithItsErrorLineAndNothingIsWritten) {
    const RefusedFolder& row = GetParam();
    // The driver only watches and says what the page took; the person makes each next
    // move once the page has taken the last one.
    const std::string watcher = std::string(kRecorder) + kToTheCustomPage +
                                "var typed = " + Json::valueToQuotedString(row.typed) + ";\n" +
                                R"JS(
var scenario = {
  "install.htm": async function () {
    new MutationObserver(function () {
      var t = driver.text("error_line");
      if (t) driver.say("error line " + t + " | install enabled " + !driver.el("btn_install").disabled);
    }).observe(driver.el("error_line"), { childList: true, characterData: true, subtree: true });
    await toTheCustomPage();
    await driver.until(function () { return document.activeElement === driver.el("path"); });
    driver.say("field focused");
    await driver.until(function () { return driver.el("path").value === typed; });
    driver.say("field typed");
  },
};
)JS";
    const std::string unshare = corvalo_testing::MountNamespaceCommand();
    if (*row.mount != '\0' && unshare.empty()) GTEST_SKIP() << "no mount namespace can be made here to mount in";
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    fs::create_directory_symlink(prefix() / "missing", prefix() / "dosdevices" / "m:");
    const fs::path drive = prefix() / "ddrive";
    fs::path program = SetupImage();
    if (*row.mount != '\0') {
        // setup.exe in the namespace; afterwards, still inside, what the drive holds.
        std::string mount = row.mount;
        for (std::size_t p; (p = mount.find("DRIVE")) != std::string::npos;) mount.replace(p, 5, Quote(drive.string()));
        program = prefix() / "in-namespace.sh";
        std::ofstream(program) << "#!/bin/sh\nexec " << unshare << " sh -c "
                               << Quote(mount + " && \"$0\" \"$@\"; code=$?; find " + Quote(drive.string()) +
                                        " -mindepth 1 >" + Quote((prefix() / "left").string()) + "; exit $code")
                               << " " << Quote(SetupImage().string()) << " \"$@\"\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    const std::set<std::string> before = InstalledState(prefix());
    RunResult run;
    {
        LiveRun live(program, "-install", watcher, prefix(), "CORVALO_LANGID=0x0409");
        Person person;
        ASSERT_TRUE(person.Ready());
        const std::optional<Place> page = ToTheCustomPage(live, person, "install.htm: custom mode");
        std::string& failure = live.failure;
        if (page) TypeIntoTheFolderField(live, person, *page, row.typed, "field typed");
        live.Step("error line ", [&] { person.Click(*page, kInstallButton.x, kInstallButton.y); });
        // Closing asks first, and Confirm quits.
        run = QuitThroughTheDialog(live, person, page);
        ASSERT_EQ(failure, "") << run.output;
    }
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_TRUE(run.Said("error line " + std::string(row.errorLine) + " | install enabled false")) << run.output;
    EXPECT_EQ(run.Said("\"action\":\"ok\""), row.askedTheController) << run.output;
    if (row.askedTheController) {
        EXPECT_TRUE(run.Said(R"(message waitforpath {"action":"invalid","error":"nospace","type":"waitforpath"})"))
            << run.output;
    }
    EXPECT_TRUE(run.Said("native SendSignal {\"type\":\"installparameter\",\"action\":\"cancel\"}")) << run.output;
    const std::set<std::string> after = InstalledState(prefix());
    EXPECT_EQ(after, before) << Difference(after, before);
    if (*row.mount != '\0') {
        std::ifstream left(prefix() / "left");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>()), "")
            << "nothing made on the refused drive";
    }
    EXPECT_FALSE(fs::exists(prefix() / "missing"));
    EXPECT_EQ(run.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Typed, RefusedFolderOnThePageTest, ::testing::ValuesIn(kRefusedFolders),
                         [](const ::testing::TestParamInfo<RefusedFolder>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// ---- the custom page's folder as typed: where the product lands, or the refusal ----

// One folder typed on the custom page: where the product lands (host path below the
// prefix, "" when the page refuses it).
struct TypedFolder {
    const char* what;
    const char* typed;
    const char* landed;
    const char* errorLine = kInvalidPath;  // when refused
    // Refused by the controller's check of everything the install makes there, after
    // the page's own check of the typed folder passed.
    bool askedTheController = false;
    const char* prepare = "";  // shell commands run in D:'s folder first
};
void PrintTo(const TypedFolder& row, std::ostream* out) { *out << row.what; }
// D:\ and a name of 100 x U+4E2D: 300 bytes, more than the file system takes.
const std::string kNameTooLong = [] {
    std::string typed = "D:\\";
    for (int i = 0; i < 100; ++i) typed += "\u4E2D";
    return typed;
}();
const TypedFolder kTypedFolders[] = {
    {"second", "D:\\Apps\\second", "ddrive/Apps/second/Quenzel"},
    {"icons", "D:\\Icons", "ddrive/Icons/Quenzel"},
    {"dotted", "D:\\v1.2", "ddrive/v1.2/Quenzel"},
    {"makersFolderWithSeparator", "C:\\Apps\\Quenzel\\", "drive_c/Apps/Quenzel"},
    {"umlaut", "D:\\Programme\\\u00C4pfel", "ddrive/Programme/\u00C4pfel/Quenzel"},
    {"chinese", "D:\\\u7A0B\u5E8F\\\u5E94\u7528", "ddrive/\u7A0B\u5E8F/\u5E94\u7528/Quenzel"},
    {"leadingBlank", "D:\\ lead space", "ddrive/ lead space/Quenzel"},
    {"blankBeforeTheLastSeparator", "D:\\Apps \\", "ddrive/Apps /Quenzel"},
    {"deviceNameWithExtension", "C:\\Apps\\con.txt", ""},
    {"deviceName", "C:\\con", ""},
    {"deviceNameOnALowerCaseDrive", "d:\\nul", ""},
    {"stepThatClimbsInside", "D:\\a\\..\\b", ""},
    {"stepThatClimbsAtTheEnd", "D:\\Apps\\..", ""},
    {"nameLongerThanTheFileSystemTakes", kNameTooLong.c_str(), "",
     "The specified path is too long. Please select a different destination!"},
    {"tab", "D:\\Ap\tps", ""},
    {"controlCharacter", "D:\\Ap\x01ps", ""},
    // What the file actions would fail on, as they meet it.
    {"fileWhereTheProductsFolderGoes", "D:\\adir2", "", kInvalidPath, true,
     "mkdir -p adir2/Quenzel && echo x >adir2/Quenzel/Corvalo"},
    {"folderWhereTheMainProgramGoes", "D:\\adir3", "", kInvalidPath, true,
     "mkdir -p adir3/Quenzel/Corvalo/Corvalo.exe"},
    {"linkToANameThatDoesNotExist", "D:\\dangling", "", kInvalidPath, false, "ln -s nothere dangling"},
    {"linkToItself", "D:\\loop", "", kInvalidPath, false, "ln -s loop loop"},
    // Relative to a drive's current folder: no one place.
    {"relativeToTheCurrentFolderOfC", "C:relative", ""},
    {"relativeToTheCurrentFolderOfD", "D:relative", ""},
};

class TypedFolderOnThePageTest : public corvalo_testing::PrefixTest,
                                 public ::testing::WithParamInterface<TypedFolder> {};

// A person types a folder on the custom page and presses Install: the product lands in
// that very folder with the maker's folder added, exactly where a silent install with
// -dir puts it and recorded in the same form; or the page refuses it on its error line
// (a name Windows keeps for a device, whole or before its first dot, a step that climbs,
// a control character, a name longer than the file system takes), the person quits, and
// nothing is written.
TEST_P(TypedFolderOnThePageTest, LandsAsTypedOrIsRefused) {
    const TypedFolder& row = GetParam();
    const std::string scenario =
        std::string(kRecorder) + "var typed = " + Json::valueToQuotedString(row.typed) + ";\n" + R"JS(
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    driver.click("toggle");
    driver.type("path", typed);
    driver.click("btn_install");
    await driver.until(function () { return !driver.el("progress").hidden || driver.text("error_line"); });
    if (!driver.el("progress").hidden) {
      driver.say("installing");
      return;
    }
    driver.say("error line " + driver.text("error_line") + " | field " + driver.el("path").value +
               " | install enabled " + !driver.el("btn_install").disabled);
    driver.click("btn_close");
  },
  "notify.htm": async function () {
    await driver.until(function () { return notify_page.params.id; });
    driver.click("btn_left");
  },
};
)JS";
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    if (*row.prepare != '\0')
        ASSERT_EQ(std::system(("cd " + Quote((prefix() / "ddrive").string()) + " && " + row.prepare).c_str()), 0);
    const std::set<std::string> before = InstalledState(prefix());
    const RunResult run = RunWithDriver(SetupImage(), "-install", scenario, prefix(), "CORVALO_LANGID=0x0409");
    EXPECT_EQ(run.Errors(), "");
    if (*row.landed == '\0') {
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_TRUE(
            run.Said("error line " + std::string(row.errorLine) + " | field " + row.typed + " | install enabled false"))
            << run.output;
        EXPECT_EQ(run.Said("\"action\":\"ok\""), row.askedTheController) << run.output;
        if (row.askedTheController) {
            EXPECT_TRUE(run.Said(R"(message waitforpath {"action":"invalid","error":"write","type":"waitforpath"})"))
                << run.output;
        }
        EXPECT_EQ(InstalledState(prefix()), before) << Difference(InstalledState(prefix()), before);
        return;
    }
    ASSERT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(run.Said("installing")) << run.output;
    EXPECT_TRUE(fs::exists(prefix() / row.landed / "Corvalo" / "Corvalo.exe")) << run.output;
    EXPECT_FALSE(fs::exists(ProductSetup(prefix()))) << "nothing in the default folder";
    // The same folder given to a silent install: the same product in the same place.
    const fs::path silentPrefix = prefix() / "silent-prefix";
    corvalo_testing::MapDrive(silentPrefix, 'd', "../ddrive");
    const std::string command = "CORVALO_PREFIX=" + Quote(silentPrefix.string()) + " " + Quote(SetupImage().string()) +
                                " -install -silent " + Quote(std::string("-dir=") + row.typed) + " >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    const std::set<std::string> interactive = InstalledState(prefix());
    const std::set<std::string> silent = InstalledState(silentPrefix);
    EXPECT_EQ(interactive, silent) << Difference(interactive, silent);
}

INSTANTIATE_TEST_SUITE_P(Typed, TypedFolderOnThePageTest, ::testing::ValuesIn(kTypedFolders),
                         [](const ::testing::TestParamInfo<TypedFolder>& info) {
                             return std::string(info.param.what);
                         });

// The installed product's folder cannot take the product (its drive now stands for the
// host's root): a page run asks no folder and opens no window, and stderr says why.
TEST_F(DisplayPagesTest, APageRunWhoseInstalledFolderIsRefusedSaysWhyOnStderr) {
    corvalo_testing::MapDrive(prefix(), 'e', "/");
    ASSERT_EQ(WEXITSTATUS(std::system(("CORVALO_PREFIX=" + Quote(prefix().string()) + " " +
                                       Quote(SetupImage().string()) + " -install -silent >/dev/null 2>&1")
                                          .c_str())),
              1);
    const std::string refused = "E:" + (prefix() / "gone").string();
    std::string windows = refused;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    const std::string command = "CORVALO_PREFIX=" + Quote(prefix().string()) + " " + Quote(REG_TOOL_PATH) + " add " +
                                Quote("HKLM\\SOFTWARE\\Quenzel\\Corvalo") + " /v InstallDir /d " + Quote(windows) +
                                " /f /reg:32 >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    const std::set<std::string> before = InstalledState(prefix());
    const RunResult run = RunWithDriver(SetupImage(), "-install", kRecorder, prefix(), "CORVALO_LANGID=0x0409");
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(
        run.output.find("setup.exe: the folder of the installed Corvalo, " + windows +
                        ", cannot take the product (its drive stands for the host's root); nothing was installed"),
        std::string::npos)
        << run.output;
    EXPECT_FALSE(run.Said("message waitforpath")) << run.output;
    EXPECT_EQ(InstalledState(prefix()), before);
    EXPECT_FALSE(fs::exists(prefix() / "gone"));
}

}  // namespace
