// The setup pages as a desktop user meets them, on an Xvfb of the test's own without a
// window manager or compositor unless a test starts them (openbox, xcompmgr): setup.exe
// runs as a separate process, a driver script in its pages tells where things are, and
// the test works them with XTest keys and clicks and reads the screen back (xprop for
// what the window manager is told).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "sys/kernel_object.h"
#include "testing/prefix_fixture.h"
#include "testing/x_desktop.h"
#include "testing/x_input.h"

// Last: Xlib's macros would rename the declarations above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvalo_testing::FakeClick;
using corvalo_testing::FakeKey;
using corvalo_testing::FakeMotion;

extern "C" char** environ;

// setup.exe running with a driver, its output read line by line as it comes.
class LiveSetup {
public:
    LiveSetup(const fs::path& program, const fs::path& prefix, const std::string& arguments,
              const std::string& scenario, const std::vector<std::string>& env) {
        const fs::path driver = prefix / "driver.js";
        {
            std::ifstream lib(DRIVER_LIB_PATH);
            std::ofstream out(driver);
            out << lib.rdbuf() << "\n" << kHelpers << "\n" << scenario << "\n";
        }
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        environment.push_back("CORVALO_PREFIX=" + prefix.string());
        environment.push_back("CORVALO_DEBUG_OUTPUT=1");
        environment.push_back("CORVALO_PAGE_DRIVER=" + driver.string());
        environment.push_back("CORVALO_PAGE_SNAPSHOT_DIR=" + prefix.string());
        for (const auto& e : env) environment.push_back(e);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.string();
        std::string argument = arguments;
        std::vector<char*> argv{path.data(), argument.data(), nullptr};
        if (argument.empty()) argv.erase(argv.begin() + 1);
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            FILE* in = ::fdopen(fd, "r");
            char buffer[8192];
            while (in && std::fgets(buffer, sizeof buffer, in)) {
                std::lock_guard<std::mutex> guard(lock_);
                output_ += buffer;
                lines_.emplace_back(buffer);
                changed_.notify_all();
            }
            if (in) std::fclose(in);
            std::lock_guard<std::mutex> guard(lock_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    ~LiveSetup() {
        if (pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
        Finish();
    }
    // The first driver line holding `part` (waiting up to 60 s); empty when none came.
    std::string Said(const std::string& part) {
        std::unique_lock<std::mutex> guard(lock_);
        std::string found;
        changed_.wait_for(guard, 300s, [&] {
            for (const auto& l : lines_) {
                const auto at = l.find("SciterView::log:driver");
                if (at != std::string::npos && l.find(part, at) != std::string::npos) {
                    found = l.substr(at);
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }
    // The next driver line holding `part` after the one Next gave last (waiting as Said).
    std::string Next(const std::string& part, std::chrono::milliseconds limit = 300s) {
        std::unique_lock<std::mutex> guard(lock_);
        std::string found;
        changed_.wait_for(guard, limit, [&] {
            for (std::size_t i = next_; i < lines_.size(); ++i) {
                const auto at = lines_[i].find("SciterView::log:driver");
                if (at != std::string::npos && lines_[i].find(part, at) != std::string::npos) {
                    found = lines_[i].substr(at);
                    next_ = i + 1;
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }
    // Whether the run printed a line holding `part` by now.
    bool Printed(const std::string& part) { return Output().find(part) != std::string::npos; }
    // The numbers after `mark` in the next driver line holding it.
    std::vector<int> Numbers(const std::string& mark) { return NumbersIn(Next(mark), mark); }
    static std::vector<int> NumbersIn(const std::string& line, const std::string& mark) {
        std::vector<int> numbers;
        const auto at = line.find(mark);
        if (at == std::string::npos) return numbers;
        // Every number after the mark, words between them aside.
        std::istringstream in(line.substr(at + mark.size()));
        for (std::string word; in >> word;) {
            char* end = nullptr;
            const long n = std::strtol(word.c_str(), &end, 10);
            if (end != word.c_str() && *end == '\0') numbers.push_back(static_cast<int>(n));
        }
        return numbers;
    }
    // Ends the run (when it has not ended by itself within `wait`) and gives its exit code.
    int Finish(std::chrono::milliseconds wait = 0ms) {
        if (waited_ || pid_ <= 0) return code_;
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        waited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (reader_.joinable()) reader_.join();
        return code_;
    }
    std::string Output() {
        std::lock_guard<std::mutex> guard(lock_);
        return output_;
    }
    // Script errors, rejected promises and failed driver steps of the run.
    std::string Errors() {
        std::string errors;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            for (const char* mark : {"=>page error", "=>page unhandledrejection", "=>page console.error", "failed: "}) {
                if (line.find(mark) != std::string::npos) errors += line + "\n";
            }
        }
        return errors;
    }

private:
    // What every scenario here uses: the screen point of an element's centre.
    static constexpr const char* kHelpers = R"JS(
function centre_of(box, id) {
  var r = (typeof id === "string" ? driver.el(id) : id).getBoundingClientRect();
  return Math.round(box[0] + r.left + r.width / 2) + " " + Math.round(box[1] + r.top + r.height / 2);
}
// The window's rectangle once it has its size and has stayed in place for 100 ms.
async function settled_box(width, place) {
  var box = await sized_box(width, place);
  for (var last = ""; last !== box.join(" "); ) {
    last = box.join(" ");
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
    box = await view.box("window");
  }
  return box;
}
// The centres of the elements once the page has settled (nothing moved for 100 ms).
async function settled_places(box, ids) {
  var places = function () { return ids.map(function (id) { return centre_of(box, id); }).join(" "); };
  for (var last = ""; last !== places(); ) {
    last = places();
    await new Promise(function (resolve) { setTimeout(resolve, 100); });
  }
  return places();
}
)JS";

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    std::string output_;
    bool ended_ = false;
    bool waited_ = false;
    int code_ = -1;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Meets(const Rect& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The mapped children of the root, each with its rectangle and whether it is a popup
// (override-redirect: menus and tooltips).
struct TopWindow {
    ::Window id;
    Rect rect;
    bool popup;
};
std::vector<TopWindow> MappedTopWindows(Display* x) {
    std::vector<TopWindow> found;
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
        found.push_back(
            TopWindow{children[i], Rect{a.x, a.y, a.x + a.width, a.y + a.height}, a.override_redirect != 0});
    }
    if (children) XFree(children);
    return found;
}

// The child of the root holding the keyboard focus, 0 when none.
::Window FocusedTopWindow(Display* x) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    for (;;) {
        ::Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, focus, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root || parent == 0) return focus;
        focus = parent;
    }
}

Rect RectOf(Display* x, ::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, w, &a)) return Rect{};
    return Rect{a.x, a.y, a.x + a.width, a.y + a.height};
}

// Waits up to `limit` for `test` to hold, looking every 20 ms.
bool WaitFor(const std::function<bool()>& test, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!test()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

unsigned long PixelAt(Display* x, int px, int py) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// The screen's rectangle as a PNG (for the README and for a look at a run).
void WriteScreenPng(Display* x, const Rect& r, const fs::path& file) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), r.left, r.top, r.Width(), r.Height(), AllPlanes, ZPixmap);
    if (!image) return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.Width(), r.Height());
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int yy = 0; yy < r.Height(); ++yy) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + yy * stride);
        for (int xx = 0; xx < r.Width(); ++xx) row[xx] = static_cast<std::uint32_t>(XGetPixel(image, xx, yy));
    }
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    XDestroyImage(image);
}

fs::path SetupProgram() { return fs::path(SETUP_IMAGE_DIR) / "setup.exe"; }

// Where the pictures of a run go: CORVALO_DESKTOP_PICTURES when set, else the prefix.
fs::path PictureDir(const fs::path& prefix) {
    const char* dir = std::getenv("CORVALO_DESKTOP_PICTURES");
    return dir != nullptr && *dir != '\0' ? fs::path(dir) : prefix;
}

class DisplayDesktopTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
        previousErrorHandler_ = XSetErrorHandler(corvalo_testing::DropXError);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        XSetErrorHandler(previousErrorHandler_);
        PrefixTest::TearDown();
    }
    void Key(unsigned long keysym) {
        FakeKey(x_, keysym, true);
        FakeKey(x_, keysym, false);
    }
    void Chord(unsigned long modifier, unsigned long keysym) {
        FakeKey(x_, modifier, true);
        Key(keysym);
        FakeKey(x_, modifier, false);
    }
    // Presses Tab until the element `id` has the focus (as the page says), at most 8 times.
    bool TabTo(LiveSetup& run, const std::string& page, const std::string& id, int* tabs) {
        for (int i = 0; i < 8; ++i) {
            Key(XK_Tab);
            const std::string said = run.Next(page + ": key Tab on " + std::to_string(++*tabs) + " ");
            if (said.find(" on " + std::to_string(*tabs) + " " + id) != std::string::npos) return true;
            if (said.empty()) return false;
        }
        return false;
    }

    Display* x_ = nullptr;
    XErrorHandler previousErrorHandler_ = nullptr;
};

// Keys are counted so that each Tab's answer is told apart from the one before.
const char* kCountedKeys = R"JS(
var keys_seen = 0;
function tell_counted_keys() {
  document.addEventListener("keyup", function (e) {
    driver.say("key " + e.key + " on " + ++keys_seen + " " + (document.activeElement ? document.activeElement.id : ""));
  });
}
)JS";

// The install page's quit dialog takes keys as soon as it is shown: Tab walks its
// buttons with a focus ring and Enter presses one, without any click. Its title bar's
// tooltips are the language's, and the tooltip under the pointer at the close click
// does not stay over the dialog. The setup windows carry the class icon.
TEST_F(DisplayDesktopTest, TheQuitDialogTakesKeysAtOnceAndNoTooltipStaysOverIt) {
    const std::string scenario = std::string(kCountedKeys) + R"JS(
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    var box = await settled_box(599, function () { return centre_window(599, 399); });
    driver.say("install close " + (await settled_places(box, ["btn_close"])) + " tips " + driver.el("btn_close").title + "|" +
               driver.el("btn_min").title + "|");
  },
  "notify.htm": async function () {
    await driver.until(function () { return notify_page.params.id; });
    var box = await settled_box(460, function () { return apply_params(notify_page.params); });
    tell_counted_keys();
    driver.say("dialog " + notify_page.params.id + " window " + box.join(" "));
    await driver.until(function () { return document.activeElement && document.activeElement.id === "btn_right"; });
    await new Promise(function (resolve) { requestAnimationFrame(function () { requestAnimationFrame(resolve); }); });
    await driver.shot("dialog-focus");
    driver.say("focus ring shot");
  },
};
)JS";
    LiveSetup run(SetupProgram(), prefix(), "-install", scenario, {"CORVALO_LANGID=0x042A"});
    const std::vector<int> close = run.Numbers("install close ");
    ASSERT_EQ(close.size(), 2u) << run.Output();
    EXPECT_NE(run.Said("tips Đóng|Thu nhỏ|"), "") << "the title bar's tooltips are Vietnamese";

    // The class icon is on the install window.
    bool icon = false;
    for (const auto& w : MappedTopWindows(x_)) {
        Atom type;
        int format;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x_, w.id, XInternAtom(x_, "_NET_WM_ICON", False), 0, 4, False, XA_CARDINAL, &type,
                               &format, &items, &left, &data) == Success &&
            items >= 2) {
            const auto* v = reinterpret_cast<const unsigned long*>(data);
            icon = icon ||
                   (v[0] >= 16 && v[1] >= 16 && w.rect.Meets(Rect{close[0], close[1], close[0] + 1, close[1] + 1}));
        }
        if (data) XFree(data);
    }
    EXPECT_TRUE(icon) << "_NET_WM_ICON on the install window";

    // The pointer rests on the close button until its tooltip shows, then clicks it.
    FakeMotion(x_, close[0] - 1, close[1]);
    FakeMotion(x_, close[0], close[1]);
    const bool tooltip = WaitFor([&] {
        for (const auto& w : MappedTopWindows(x_))
            if (w.popup) return true;
        return false;
    });
    EXPECT_TRUE(tooltip) << "the close button's tooltip shows";
    FakeClick(x_, close[0], close[1]);
    const std::vector<int> dialog = run.Numbers("dialog quitinstall window ");
    ASSERT_EQ(dialog.size(), 4u) << run.Output();
    const Rect dialogRect{dialog[0], dialog[1], dialog[2], dialog[3]};
    // The install window's tooltip goes with its keys and does not come back while the
    // dialog is up (it would within its delay): no tooltip over the dialog.
    bool tipped = false;
    WaitFor(
        [&] {
            for (const auto& w : MappedTopWindows(x_))
                if (w.popup) tipped = true;
            return tipped;
        },
        1500ms);
    EXPECT_FALSE(tipped) << "a tooltip of the install window stays up over the quit dialog";

    // Keys only: Tab to Cancel (its focus ring pictured), Enter closes the dialog; the
    // second time Tab to Confirm and Enter cancels the run.
    int tabs = 0;
    ASSERT_TRUE(TabTo(run, "notify.htm", "btn_right", &tabs)) << run.Output();
    EXPECT_NE(run.Said("focus ring shot"), "");
    Key(XK_Return);
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& w : MappedTopWindows(x_))
            if (w.rect.left == dialogRect.left && w.rect.top == dialogRect.top) return false;
        return true;
    })) << "Enter on Cancel closes the dialog";
    FakeClick(x_, close[0], close[1]);
    ASSERT_EQ(run.Numbers("dialog quitinstall window ").size(), 4u) << run.Output();
    tabs = 0;
    ASSERT_TRUE(TabTo(run, "notify.htm", "btn_left", &tabs)) << run.Output();
    Key(XK_Return);
    EXPECT_EQ(run.Finish(120s), 0) << run.Output();
    EXPECT_EQ(run.Errors(), "");
    std::error_code error;
    fs::copy_file(prefix() / "dialog-focus.png", PictureDir(prefix()) / "setup-dialog-focus.png",
                  fs::copy_options::overwrite_existing, error);
}

// The notice pages of a second setup and of a setup without its script take keys as
// soon as they show: Tab reaches their Close button and Enter ends the process.
TEST_F(DisplayDesktopTest, TheExistMutexAndNoIniPagesTakeKeysAtOnce) {
    const std::string scenario = std::string(kCountedKeys) + R"JS(
var scenario = {};
["existmutex.htm", "noini.htm"].forEach(function (page) {
  scenario[page] = async function () {
    await driver.until(function () { return window.innerWidth >= 400 && driver.text("text").indexOf("_") < 0; });
    tell_counted_keys();
    driver.say("ready");
  };
});
)JS";
    for (const std::string page : {"existmutex.htm", "noini.htm"}) {
        sys::HANDLE mutex = nullptr;
        fs::path program = SetupProgram();
        if (page == "existmutex.htm") {
            // The single-instance lock held as a running setup holds it.
            mutex = sys::CreateMutex(nullptr, 1, L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}");
            ASSERT_NE(mutex, nullptr);
        } else {
            // setup.exe alone in a folder: no setup.ini beside it.
            const fs::path alone = prefix() / "drive_c" / "Alone";
            fs::create_directories(alone);
            std::error_code error;
            fs::create_hard_link(program, alone / "setup.exe", error);
            if (error) fs::copy_file(program, alone / "setup.exe");
            program = alone / "setup.exe";
        }
        auto owned = std::make_unique<LiveSetup>(program, prefix(), "-install", scenario,
                                                 std::vector<std::string>{"CORVALO_LANGID=0x0409"});
        LiveSetup* running = owned.get();
        ASSERT_NE(running->Said(page + ": ready"), "") << running->Output();
        int tabs = 0;
        ASSERT_TRUE(TabTo(*running, page, "btn_single", &tabs)) << running->Output();
        Key(XK_Return);
        EXPECT_EQ(running->Finish(120s), 0) << page << "\n" << running->Output();
        EXPECT_EQ(running->Errors(), "");
        if (mutex) sys::CloseHandle(mutex);
    }
}

// The install page in custom mode, telling where its controls are.
const char* kCustomMode = R"JS(
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    var box = await settled_box(599, function () { return centre_window(599, 399); });
    driver.click("toggle");
    await driver.until(function () { return !driver.el("path_row").hidden && driver.el("path").offsetWidth > 0; });
    await settled_places(box, ["btn_browse", "path", "btn_min", "btn_close"]);
    var field = driver.el("path");
    driver.say("custom window " + box.join(" ") + " browse " + centre_of(box, "btn_browse") + " path " +
               centre_of(box, "path") + " minimise " + centre_of(box, "btn_min") + " top " +
               Math.round(field.getBoundingClientRect().top) + " close " + centre_of(box, "btn_close"));
    var shown = field.value;
    await driver.until(function () { return field.value !== shown; });
    driver.say("path now " + field.value + " | top " + Math.round(field.getBoundingClientRect().top));
  },
};
)JS";

// Ends an install page's run the way a person does: the close button, then Confirm.
// A click that comes while the window is still disabled (a dialog just closing) only
// shakes: it is given again.
void QuitInstall(LiveSetup& run, Display* x, int closeX, int closeY) {
    std::string line;
    for (int attempt = 0; attempt < 3 && line.empty(); ++attempt) {
        FakeClick(x, closeX, closeY);
        line = run.Next("confirm at ", 60s);
    }
    const std::vector<int> confirm = LiveSetup::NumbersIn(line, "confirm at ");
    if (confirm.size() >= 2) FakeClick(x, confirm[0], confirm[1]);
}

const char* kQuitConfirm = R"JS(
scenario["notify.htm"] = async function () {
  await driver.until(function () { return notify_page.params.id; });
  var box = await settled_box(460, function () { return apply_params(notify_page.params); });
  driver.say("confirm at " + centre_of(box, "btn_left"));
};
)JS";

// Browse opens the folder dialog inside the screen over the install window, in the
// pages' language (Traditional Chinese here), on the prefix's C: drive and with the keyboard focus: its OK
// key alone chooses a folder of C:.
TEST_F(DisplayDesktopTest, BrowseOpensInsideTheScreenOnTheCDriveWithTheFocusAndTheInterfacesLanguage) {
    LiveSetup run(SetupProgram(), prefix(), "-install", std::string(kCustomMode) + kQuitConfirm,
                  {"CORVALO_LANGID=0x0404"});
    const std::vector<int> at = run.Numbers("custom window ");
    ASSERT_EQ(at.size(), 13u) << run.Output();
    const Rect install{at[0], at[1], at[2], at[3]};
    FakeClick(x_, at[4], at[5]);
    ::Window chooser = 0;
    ASSERT_TRUE(WaitFor([&] {
        chooser = FocusedTopWindow(x_);
        const Rect r = RectOf(x_, chooser);
        return chooser != 0 && r.Width() > 0 && (r.left != install.left || r.top != install.top);
    })) << "the folder dialog has the keyboard focus\n"
        << run.Output();
    // The toolkit first gives a chooser its stored size, which may not fit this screen; the
    // program puts it back inside. Two equal looks in a row say nothing on a busy machine
    // (the program's thread may not have run between them), so this waits for the place
    // itself: inside the screen and over the install window, and still there a look later.
    const int width = DisplayWidth(x_, DefaultScreen(x_));
    const int height = DisplayHeight(x_, DefaultScreen(x_));
    const auto placed = [&](const Rect& at) {
        return at.left >= 0 && at.top >= 0 && at.right <= width && at.bottom <= height && at.Meets(install);
    };
    Rect r;
    EXPECT_TRUE(WaitFor(
        [&] {
            const Rect before = RectOf(x_, chooser);
            std::this_thread::sleep_for(100ms);
            r = RectOf(x_, chooser);
            return placed(before) && placed(r) && before.left == r.left && before.top == r.top &&
                   before.Width() == r.Width();
        },
        120s))
        << "the folder dialog came to rest inside the screen over the install window; last seen at " << r.left << ","
        << r.top << " to " << r.right << "," << r.bottom;
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, width);
    EXPECT_LE(r.bottom, height);
    EXPECT_TRUE(r.Meets(install)) << "over the install window";
    EXPECT_TRUE(run.Printed("folder dialog: zh_TW, buttons ")) << run.Output();
    EXPECT_FALSE(run.Printed("folder dialog: zh_TW, buttons _Cancel")) << "the toolkit's texts are the pages' language";
    // Its caption too: the toolkit's word for what it does, in its buttons' language.
    EXPECT_NE(corvalo_testing::XProp(chooser, "_NET_WM_NAME").find("\"\u9078\u53d6\""), std::string::npos)
        << corvalo_testing::XProp(chooser, "_NET_WM_NAME");
    WriteScreenPng(x_, Rect{0, 0, width, height}, PictureDir(prefix()) / "setup-browse.png");
    // OK by its key: the folder chosen is on C:.
    Chord(XK_Alt_L, XK_o);
    const std::string now = run.Next("path now ");
    EXPECT_NE(now.find("path now C:\\"), std::string::npos) << now << "\n" << run.Output();
    QuitInstall(run, x_, at[11], at[12]);
    EXPECT_EQ(run.Finish(120s), 0) << run.Output();
    EXPECT_EQ(run.Errors(), "");
}

// Walks the page's focus with Tab (Shift+Tab when `back`) until it comes round to where
// it met first; where each key left it: a control's id, or "" for the page itself (a
// browser's stop between the last control and the first). A key the page never hears
// ends the walk and says so in `stuck`.
std::vector<std::string> FocusRound(Display* x, LiveSetup& run, const std::string& page, int* keys, bool back,
                                    std::string* stuck) {
    std::vector<std::string> ids;
    for (int i = 1; i <= 16; ++i) {
        if (back) FakeKey(x, XK_Shift_L, true);
        FakeKey(x, XK_Tab, true);
        FakeKey(x, XK_Tab, false);
        if (back) FakeKey(x, XK_Shift_L, false);
        // The Tab's key-up (named Unidentified with Shift held), then Shift's own.
        const std::string mark = " on " + std::to_string(++*keys) + " ";
        const std::string said = run.Next(page + ": key ", 20s);
        if (back && !said.empty()) run.Next(page + ": key Shift on " + std::to_string(++*keys) + " ", 20s);
        if (said.find(mark) == std::string::npos) {
            *stuck = (back ? "Shift+Tab " : "Tab ") + std::to_string(i) + " reached no control of the page after " +
                     std::to_string(ids.size()) + " (" + said + ")";
            return ids;
        }
        std::string id = said.substr(said.find(mark) + mark.size());
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
        const bool round = !ids.empty() && id == ids.front();
        ids.push_back(id);
        if (round) return ids;
    }
    *stuck = "the focus never came round";
    return ids;
}

// Round both ways: Tab meets each control once and comes back to where it began;
// Shift+Tab then meets the same stops in the reverse order and comes round too.
void ExpectRoundBothWays(Display* x, LiveSetup& run, const std::string& page) {
    int keys = 0;
    std::string stuck;
    const std::vector<std::string> forward = FocusRound(x, run, page, &keys, false, &stuck);
    ASSERT_EQ(stuck, "") << run.Output();
    const std::vector<std::string> cycle(forward.begin(), forward.end() - 1);
    EXPECT_GE(cycle.size() - std::count(cycle.begin(), cycle.end(), ""), 2u) << "at least two controls";
    EXPECT_LE(std::count(cycle.begin(), cycle.end(), ""), 1) << "the page keeps the focus for one key at most";
    std::vector<std::string> expected(cycle.rbegin(), cycle.rend());
    expected.push_back(expected.front());
    const std::vector<std::string> backward = FocusRound(x, run, page, &keys, true, &stuck);
    ASSERT_EQ(stuck, "") << run.Output();
    EXPECT_EQ(backward, expected);
}

void InstallSilently(const fs::path& prefix) {
    const std::string command =
        "CORVALO_PREFIX='" + prefix.string() + "' '" + SetupProgram().string() + "' -install -silent >/dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 1) << "the silent install failed";
}

// The setup pages never trap the keyboard: Tab and Shift+Tab go round the install page's
// controls and the uninstall question's buttons, as in a browser, and come back to the
// first. The question is a dialog to the window manager, of no owner and not modal.
TEST_F(DisplayDesktopTest, TabAndShiftTabGoRoundTheInstallPageAndTheUninstallQuestion) {
    {
        const std::string scenario = std::string(kCountedKeys) + R"JS(
var scenario = {
  "install.htm": async function () {
    await driver.untilShown();
    var box = await settled_box(599, function () { return centre_window(599, 399); });
    tell_counted_keys();
    driver.say("install ready close " + (await settled_places(box, ["btn_close"])));
  },
};
)JS" + kQuitConfirm;
        LiveSetup run(SetupProgram(), prefix(), "-install", scenario, {"CORVALO_LANGID=0x0409"});
        const std::vector<int> close = run.Numbers("install ready close ");
        ASSERT_EQ(close.size(), 2u) << run.Output();
        const ::Window install = FocusedTopWindow(x_);
        ASSERT_NE(install, 0u) << "the install window has no keyboard focus";
        const std::string props = corvalo_testing::XProp(install, "_NET_WM_WINDOW_TYPE _NET_WM_NAME");
        EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_NORMAL"), std::string::npos) << props;
        EXPECT_NE(props.find("\"Corvalo Setup\""), std::string::npos) << props;
        ASSERT_NO_FATAL_FAILURE(ExpectRoundBothWays(x_, run, "install.htm"));
        QuitInstall(run, x_, close[0], close[1]);
        EXPECT_EQ(run.Finish(30s), 0) << run.Output();
        EXPECT_EQ(run.Errors(), "");
    }
    ASSERT_NO_FATAL_FAILURE(InstallSilently(prefix()));
    const std::string scenario = std::string(kCountedKeys) + R"JS(
var scenario = {
  "notify.htm": async function () {
    await driver.until(function () { return notify_page.params.id; });
    await settled_box(460, function () { return apply_params(notify_page.params); });
    tell_counted_keys();
    driver.say("question " + notify_page.params.id);
  },
};
)JS";
    const fs::path installed = prefix() / "drive_c/Program Files (x86)/Quenzel/Corvalo/setup.exe";
    LiveSetup run(installed, prefix(), "", scenario, {"CORVALO_LANGID=0x0409"});
    ASSERT_NE(run.Said("notify.htm: question start_uninstall"), "") << run.Output();
    const ::Window question = FocusedTopWindow(x_);
    ASSERT_NE(question, 0u) << "the question has no keyboard focus";
    const std::string props = corvalo_testing::XProp(question, "_NET_WM_WINDOW_TYPE _NET_WM_STATE WM_TRANSIENT_FOR");
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
    EXPECT_EQ(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
    EXPECT_NE(props.find("WM_TRANSIENT_FOR:  not found"), std::string::npos) << props;
    ASSERT_NO_FATAL_FAILURE(ExpectRoundBothWays(x_, run, "notify.htm"));
    // Cancel by keys ends the run; the product stays.
    for (int i = 0; i < 8; ++i) {
        Key(XK_Tab);
        if (run.Next("notify.htm: key Tab on ").find(" btn_right") != std::string::npos) break;
    }
    Key(XK_Return);
    EXPECT_EQ(run.Finish(30s), 0) << run.Output();
    EXPECT_TRUE(fs::exists(installed));
    EXPECT_EQ(run.Errors(), "");
}

// Without a window manager nothing gives the keys back when the folder dialog goes: the
// install window takes them itself, so they reach the page wherever the pointer rests,
// after OK and after Cancel alike.
TEST_F(DisplayDesktopTest, KeysReachThePageAfterTheFolderDialogClosesWithoutAWindowManager) {
    const std::string scenario = std::string(kCountedKeys) + kCustomMode + kQuitConfirm + R"JS(
if (driver.page === "install.htm") tell_counted_keys();
)JS";
    LiveSetup run(SetupProgram(), prefix(), "-install", scenario, {"CORVALO_LANGID=0x0409"});
    const std::vector<int> at = run.Numbers("custom window ");
    ASSERT_EQ(at.size(), 13u) << run.Output();
    const Rect install{at[0], at[1], at[2], at[3]};
    const ::Window installWindow = FocusedTopWindow(x_);
    for (const bool ok : {true, false}) {
        FakeClick(x_, at[4], at[5]);
        ASSERT_TRUE(WaitFor([&] {
            const ::Window focus = FocusedTopWindow(x_);
            return focus != 0 && focus != installWindow;
        })) << "the folder dialog has no focus";
        if (ok) {
            Chord(XK_Alt_L, XK_o);
            EXPECT_NE(run.Next("path now "), "") << run.Output();
        } else {
            Key(XK_Escape);
        }
        ASSERT_TRUE(WaitFor([&] { return FocusedTopWindow(x_) == installWindow; }))
            << (ok ? "OK" : "Cancel") << ": the install window did not take the keys back";
        // The pointer off the window: keys still go to it.
        FakeMotion(x_, install.right + 20, install.bottom + 20);
        Key(XK_Shift_L);
        const std::string heard = run.Next("install.htm: key Shift on ");
        EXPECT_NE(heard, "") << (ok ? "OK" : "Cancel") << ": the page hears no keys\n" << run.Output();
    }
    QuitInstall(run, x_, at[11], at[12]);
    EXPECT_EQ(run.Finish(30s), 0) << run.Output();
    EXPECT_EQ(run.Errors(), "");
}

// The managed window named `name` (its client window), 0 when none is viewable.
::Window ClientNamed(Display* x, const std::string& name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window found = 0;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* clients = reinterpret_cast<const ::Window*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            XWindowAttributes a;
            if (XFetchName(x, clients[i], &title) && title && name == title &&
                XGetWindowAttributes(x, clients[i], &a) && a.map_state == IsViewable) {
                found = clients[i];
            }
            if (title) XFree(title);
        }
    }
    if (data) XFree(data);
    return found;
}

// A window's rectangle on the screen.
Rect ScreenRectOf(Display* x, ::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, w, &a)) return Rect{};
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    return Rect{rx, ry, rx + a.width, ry + a.height};
}

// Where in the stack of the screen's windows (bottom first) the window's frame is; -1 when
// it is not viewable.
int StackPlace(Display* x, ::Window client) {
    const ::Window top = corvalo_testing::TopOf(x, client);
    const std::vector<unsigned long> stack = corvalo_testing::ViewableStack(x);
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (stack[i] == top) return static_cast<int>(i);
    }
    return -1;
}

// Whether right below the window's frame sits its shadow: an unmanaged window reaching 9
// pixels beyond it on the left and right, 4 above and 14 below.
bool ShadowRightBelow(Display* x, ::Window client, std::string* seen) {
    const int place = StackPlace(x, client);
    const std::vector<unsigned long> stack = corvalo_testing::ViewableStack(x);
    if (place <= 0) {
        *seen = "the window is not on the screen";
        return false;
    }
    const Rect w = ScreenRectOf(x, client);
    const Rect below = RectOf(x, stack[place - 1]);
    XWindowAttributes a;
    const bool unmanaged = XGetWindowAttributes(x, stack[place - 1], &a) && a.override_redirect;
    *seen = "below the window " + std::to_string(w.left) + "," + std::to_string(w.top) + " " +
            std::to_string(w.Width()) + "x" + std::to_string(w.Height()) + ": " + (unmanaged ? "unmanaged " : "") +
            std::to_string(below.left) + "," + std::to_string(below.top) + " " + std::to_string(below.Width()) + "x" +
            std::to_string(below.Height());
    return unmanaged && below.left == w.left - 9 && below.top == w.top - 4 && below.Width() == w.Width() + 18 &&
           below.Height() == w.Height() + 18;
}

// Under a window manager and a compositor (openbox, xcompmgr): the quit dialog is a modal
// dialog of the install window, and opening or cancelling it never lowers the install
// window under another program's window; every shadow sits right below its own window,
// and comes back at its window's size when the compositor starts again.
TEST_F(DisplayDesktopTest, UnderAWindowManagerTheQuitDialogIsModalAndShadowsStayBelowTheirWindows) {
    const auto manager = corvalo_testing::StartWindowManager(x_);
    ASSERT_NE(manager, nullptr) << "openbox did not start";
    auto compositor = corvalo_testing::StartCompositor(x_);
    ASSERT_NE(compositor, nullptr) << "xcompmgr did not start";
    // Another program's window, there first.
    const ::Window other = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 100, 100, 700, 500, 0, 0, 0x808080);
    XStoreName(x_, other, "another program");
    XMapWindow(x_, other);
    XSync(x_, False);
    ASSERT_TRUE(WaitFor([&] { return ClientNamed(x_, "another program") == other; }))
        << "the other window is not managed";

    const std::string scenario = std::string(kCustomMode) + R"JS(
scenario["notify.htm"] = async function () {
  await driver.until(function () { return notify_page.params.id; });
  var box = await settled_box(460, function () { return apply_params(notify_page.params); });
  driver.say("confirm at " + centre_of(box, "btn_left") + " cancel at " + centre_of(box, "btn_right"));
};
)JS";
    LiveSetup run(SetupProgram(), prefix(), "-install", scenario, {"CORVALO_LANGID=0x0409"});
    const std::vector<int> at = run.Numbers("custom window ");
    ASSERT_EQ(at.size(), 13u) << run.Output();
    ::Window install = 0;
    ASSERT_TRUE(WaitFor([&] { return (install = ClientNamed(x_, "Corvalo Setup")) != 0; })) << "no install window";
    std::string seen;
    EXPECT_TRUE(WaitFor([&] { return ShadowRightBelow(x_, install, &seen); })) << seen;
    EXPECT_GT(StackPlace(x_, install), StackPlace(x_, other));

    FakeClick(x_, at[11], at[12]);
    const std::vector<int> buttons = run.Numbers("confirm at ");
    ASSERT_EQ(buttons.size(), 4u) << run.Output();
    ::Window dialog = 0;
    ASSERT_TRUE(WaitFor([&] { return (dialog = ClientNamed(x_, "Corvalo")) != 0; })) << "no quit dialog";
    char installId[32];
    std::snprintf(installId, sizeof installId, "0x%lx", install);
    const std::string props = corvalo_testing::XProp(dialog, "_NET_WM_WINDOW_TYPE _NET_WM_STATE WM_TRANSIENT_FOR");
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;
    EXPECT_NE(props.find("window id # " + std::string(installId)), std::string::npos) << props;
    EXPECT_TRUE(WaitFor([&] { return ShadowRightBelow(x_, dialog, &seen); })) << "the dialog's: " << seen;
    EXPECT_TRUE(ShadowRightBelow(x_, install, &seen)) << seen;
    EXPECT_GT(StackPlace(x_, dialog), StackPlace(x_, install));
    EXPECT_GT(StackPlace(x_, install), StackPlace(x_, other)) << "the dialog lowered the install window";

    FakeClick(x_, buttons[2], buttons[3]);  // Cancel
    EXPECT_TRUE(WaitFor([&] { return ClientNamed(x_, "Corvalo") == 0; })) << "Cancel did not close the dialog";
    EXPECT_TRUE(WaitFor([&] { return corvalo_testing::ActiveWindow(x_) == install; }))
        << "the install window is not active again";
    EXPECT_GT(StackPlace(x_, install), StackPlace(x_, other)) << "the install window went under another program's";
    EXPECT_TRUE(ShadowRightBelow(x_, install, &seen)) << seen;

    // The compositor goes and comes back: the shadow is there again, at its window's size.
    ASSERT_TRUE(corvalo_testing::StopCompositor(x_, compositor)) << "xcompmgr did not stop";
    compositor = corvalo_testing::StartCompositor(x_);
    ASSERT_NE(compositor, nullptr) << "xcompmgr did not start again";
    EXPECT_TRUE(WaitFor([&] { return ShadowRightBelow(x_, install, &seen); })) << "after the restart: " << seen;

    WriteScreenPng(x_, Rect{0, 0, DisplayWidth(x_, DefaultScreen(x_)), DisplayHeight(x_, DefaultScreen(x_))},
                   PictureDir(prefix()) / "setup-window-manager.png");
    QuitInstall(run, x_, at[11], at[12]);
    EXPECT_EQ(run.Finish(30s), 0) << run.Output();
    EXPECT_EQ(run.Errors(), "");
    XDestroyWindow(x_, other);
    XSync(x_, False);
}

// A selection owner of the test's own offering its text only as UTF8_STRING.
class Utf8OnlyClipboard {
public:
    explicit Utf8OnlyClipboard(std::string text) : text_(std::move(text)) {
        x_ = XOpenDisplay(nullptr);
        if (!x_) return;
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(x_, XInternAtom(x_, "CLIPBOARD", False), window_, CurrentTime);
        XFlush(x_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Utf8OnlyClipboard() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (x_) XCloseDisplay(x_);
    }
    bool owned() const { return x_ != nullptr; }

private:
    void Serve() {
        const Atom targets = XInternAtom(x_, "TARGETS", False);
        const Atom utf8 = XInternAtom(x_, "UTF8_STRING", False);
        while (!stop_) {
            if (!XPending(x_)) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            XEvent e;
            XNextEvent(x_, &e);
            if (e.type != SelectionRequest) continue;
            const XSelectionRequestEvent& q = e.xselectionrequest;
            XSelectionEvent answer{};
            answer.type = SelectionNotify;
            answer.requestor = q.requestor;
            answer.selection = q.selection;
            answer.target = q.target;
            answer.time = q.time;
            answer.property = q.property == None ? q.target : q.property;
            if (q.target == targets) {
                Atom offered[] = {targets, utf8};
                XChangeProperty(x_, q.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
            } else if (q.target == utf8) {
                XChangeProperty(x_, q.requestor, answer.property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
            } else {
                answer.property = None;
            }
            XSendEvent(x_, q.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
            XFlush(x_);
        }
    }

    std::string text_;
    Display* x_ = nullptr;
    ::Window window_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// The edit menu's Paste takes a clipboard that offers its text only as UTF8_STRING, as
// Ctrl+V does, and leaves the field where it was.
TEST_F(DisplayDesktopTest, TheEditMenusPasteTakesUtf8OnlyClipboardText) {
    Utf8OnlyClipboard clipboard("D:\\Apps");
    ASSERT_TRUE(clipboard.owned());
    const std::string menu = R"JS(
document.addEventListener("contextmenu", function () {
  setTimeout(async function () {
    var item = document.querySelector('#edit_menu [data-command="paste"]');
    if (!item || driver.el("edit_menu").hidden) return;
    driver.say("paste item " + centre_of(await view.box("window"), item));
  }, 0);
});
)JS";
    LiveSetup run(SetupProgram(), prefix(), "-install", std::string(kCustomMode) + kQuitConfirm + menu,
                  {"CORVALO_LANGID=0x0409"});
    const std::vector<int> at = run.Numbers("custom window ");
    ASSERT_EQ(at.size(), 13u) << run.Output();
    FakeClick(x_, at[6], at[7], 3);
    const std::vector<int> item = run.Numbers("paste item ");
    ASSERT_EQ(item.size(), 2u) << run.Output();
    FakeClick(x_, item[0], item[1]);
    const std::string now = run.Next("path now ");
    EXPECT_NE(now.find("D:\\Apps | top " + std::to_string(at[10])), std::string::npos) << now << "\n" << run.Output();
    QuitInstall(run, x_, at[11], at[12]);
    EXPECT_EQ(run.Finish(120s), 0) << run.Output();
    EXPECT_EQ(run.Errors(), "");
}

// Without a window manager nothing could bring a minimised window back: the minimise
// button leaves the install window on screen and the window layer's state normal.
TEST_F(DisplayDesktopTest, MinimiseWithoutAWindowManagerLeavesTheWindowShown) {
    const std::string scenario = std::string(kCustomMode) + kQuitConfirm + R"JS(
if (driver.page === "install.htm") {
  driver.el("btn_min").addEventListener("click", function () {
    setTimeout(async function () { driver.say("after minimise " + (await view.state())); }, 300);
  });
}
)JS";
    LiveSetup run(SetupProgram(), prefix(), "-install", scenario, {"CORVALO_LANGID=0x0409"});
    const std::vector<int> at = run.Numbers("custom window ");
    ASSERT_EQ(at.size(), 13u) << run.Output();
    FakeClick(x_, at[8], at[9]);
    EXPECT_NE(run.Next("after minimise shown"), "") << run.Output();
    bool shown = false;
    for (const auto& w : MappedTopWindows(x_)) shown = shown || (w.rect.left == at[0] && w.rect.top == at[1]);
    EXPECT_TRUE(shown) << "the install window is still mapped where it was";
    QuitInstall(run, x_, at[11], at[12]);
    EXPECT_EQ(run.Finish(120s), 0) << run.Output();
    EXPECT_EQ(run.Errors(), "");
}

// Without a compositor the pages' drop shadows are not drawn (they would be solid black
// frames); once a compositor claims the screen they are, and they go again with it.
TEST_F(DisplayDesktopTest, ShadowsShowOnlyWhileTheScreenIsComposited) {
    // A root of a colour of its own, so that a black frame would show.
    const ::Window root = DefaultRootWindow(x_);
    XSetWindowBackground(x_, root, 0x3366CC);
    XClearWindow(x_, root);
    XFlush(x_);
    LiveSetup run(SetupProgram(), prefix(), "-install", std::string(kCustomMode) + kQuitConfirm,
                  {"CORVALO_LANGID=0x0409"});
    const std::vector<int> at = run.Numbers("custom window ");
    ASSERT_EQ(at.size(), 13u) << run.Output();
    // Below the window, inside the shadow's 14 pixels.
    const int px = (at[0] + at[2]) / 2, py = at[3] + 6;
    bool drawn = false;
    WaitFor(
        [&] {
            drawn = PixelAt(x_, px, py) != 0x3366CC;
            return drawn;
        },
        1s);
    EXPECT_FALSE(drawn) << "no shadow on a screen without a compositor";
    // A compositor comes: it owns the screen's compositing selection.
    const ::Window manager = XCreateSimpleWindow(x_, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(x_, "_NET_WM_CM_S0", False);
    XSetSelectionOwner(x_, selection, manager, CurrentTime);
    XFlush(x_);
    EXPECT_TRUE(WaitFor([&] { return PixelAt(x_, px, py) != 0x3366CC; })) << "the shadow shows with a compositor";
    XDestroyWindow(x_, manager);  // the compositor goes
    XFlush(x_);
    EXPECT_TRUE(WaitFor([&] { return PixelAt(x_, px, py) == 0x3366CC; })) << "and goes with it";
    QuitInstall(run, x_, at[11], at[12]);
    EXPECT_EQ(run.Finish(120s), 0) << run.Output();
    EXPECT_EQ(run.Errors(), "");
}

}  // namespace
