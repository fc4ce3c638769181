// Pictures of windows on request: the owning thread paints and writes the file, asked
// from another thread or another process, without the window's procedure seeing the
// request; only a new regular file at an absolute path is ever written.
#include "sys/snapshot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "run_child.h"
#include "sys/paint.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace {

namespace fs = std::filesystem;
using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::UINT;
using sys::WPARAM;

// A 120x80 window of its own thread that paints itself red and counts the registered
// messages that reach its procedure.
class RedWindow {
public:
    explicit RedWindow(const std::wstring& cls) {
        std::promise<HWND> made;
        thread_ = std::thread([&] {
            sys::RegisterWindowClass(cls, [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m >= 0xC000) ++registeredSeen;
                if (m == kBlock) {
                    entered_.set_value();
                    released_.get_future().wait();
                    return 0;
                }
                if (m == sys::WM_PAINT) {
                    sys::PAINTSTRUCT ps;
                    sys::HDC dc = sys::BeginPaint(h, &ps);
                    cairo_t* cr = sys::GetCairo(dc);
                    cairo_set_source_rgb(cr, 1, 0, 0);
                    cairo_paint(cr);
                    sys::EndPaint(h, &ps);
                    return 0;
                }
                if (m == sys::WM_DESTROY) sys::PostQuitMessage(0);
                return sys::DefWindowProcW(h, m, w, l);
            });
            HWND h = sys::CreateWindowExW(0, cls.c_str(), L"Red", 0, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
            made.set_value(h);
            sys::MSG msg;
            while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
        });
        hwnd_ = made.get_future().get();
    }
    ~RedWindow() {
        sys::PostMessageW(hwnd_, sys::WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    std::atomic<int> registeredSeen{0};
    // Keeps the owner thread busy until Release: what is queued for it waits meanwhile.
    void Block() {
        released_ = std::promise<void>();
        entered_ = std::promise<void>();
        sys::PostMessageW(hwnd_, kBlock, 0, 0);
        entered_.get_future().wait();
    }
    // Lets the owner thread go on, and returns once it ran everything queued before.
    void Release() {
        released_.set_value();
        sys::SendMessageW(hwnd_, sys::WM_NULL, 0, 0);
    }

private:
    static constexpr UINT kBlock = sys::WM_USER + 50;
    std::promise<void> released_;
    std::promise<void> entered_;
    HWND hwnd_ = nullptr;
    std::thread thread_;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The size of a PNG file and the colour of its middle pixel (0 when it does not load).
struct Png {
    int width = 0, height = 0;
    std::uint32_t middle = 0;
};
Png Load(const fs::path& path) {
    Png png;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        png.width = cairo_image_surface_get_width(s);
        png.height = cairo_image_surface_get_height(s);
        cairo_surface_flush(s);
        png.middle = reinterpret_cast<const std::uint32_t*>(
            cairo_image_surface_get_data(s) + png.height / 2 * cairo_image_surface_get_stride(s))[png.width / 2];
    }
    cairo_surface_destroy(s);
    return png;
}

class SnapshotTest : public corvalo_testing::PrefixTest {};

TEST_F(SnapshotTest, AnotherThreadGetsThePictureOnlyInANewFile) {
    RedWindow window(L"SnapshotTest_Red");
    const fs::path file = prefix() / "red.png";
    ASSERT_EQ(sys::SNAPSHOT_OK, sys::SnapshotWindow(window.hwnd(), file, 5000));
    const Png png = Load(file);
    EXPECT_EQ(120, png.width);
    EXPECT_EQ(80, png.height);
    EXPECT_EQ(0xFFFF0000u, png.middle);
    EXPECT_EQ(0, window.registeredSeen.load());

    // Nothing that is already there is written: a file, a link to a file, a dangling link.
    const std::string before = ReadAll(file);
    std::ofstream(prefix() / "victim.txt") << "keep me";
    fs::create_symlink(prefix() / "victim.txt", prefix() / "link.png");
    fs::create_symlink(prefix() / "nowhere.txt", prefix() / "dangling.png");
    struct Case {
        fs::path file;
        sys::SnapshotResult result;
    } cases[] = {
        {file, sys::SNAPSHOT_EXISTS},
        {prefix() / "link.png", sys::SNAPSHOT_EXISTS},
        {prefix() / "dangling.png", sys::SNAPSHOT_EXISTS},
        {"relative.png", sys::SNAPSHOT_BAD_PATH},
        {prefix() / "no-such-folder" / "x.png", sys::SNAPSHOT_WRITE_FAILED},
        {prefix(), sys::SNAPSHOT_EXISTS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, sys::SnapshotWindow(window.hwnd(), c.file, 5000)) << c.file;
    EXPECT_EQ(before, ReadAll(file));
    EXPECT_EQ("keep me", ReadAll(prefix() / "victim.txt"));
    EXPECT_FALSE(fs::exists(prefix() / "nowhere.txt"));
    EXPECT_FALSE(fs::exists("relative.png"));
    EXPECT_EQ(sys::SNAPSHOT_NO_WINDOW, sys::SnapshotWindow(nullptr, prefix() / "none.png", 5000));
    EXPECT_STREQ("no such window", sys::SnapshotResultText(sys::SNAPSHOT_NO_WINDOW));
}

TEST_F(SnapshotTest, AnotherProcessGetsThePictureWithoutTheProcedureSeeingTheRequest) {
    const std::wstring cls = L"SnapshotTest_Remote_" + std::to_wstring(::getpid());
    RedWindow window(cls);
    const std::string helper = corvalo_testing::HelperPath("helper_win_peer").string();
    const fs::path file = prefix() / "remote.png";
    auto r = systest::RunChild(helper, {"snapshot", sys::WideToUtf8(cls), file.string()});
    EXPECT_EQ("snapshot 0\n", r.out);
    const Png png = Load(file);
    EXPECT_EQ(120, png.width);
    EXPECT_EQ(0xFFFF0000u, png.middle);
    EXPECT_EQ(0, window.registeredSeen.load());
    r = systest::RunChild(helper, {"snapshot", sys::WideToUtf8(cls), file.string()});
    EXPECT_EQ("snapshot 4\n", r.out);  // already there
    r = systest::RunChild(helper, {"snapshot", "SnapshotTest_NoSuchClass", file.string()});
    EXPECT_EQ("notfound\n", r.out);
}

// A caller that gave up (here and in another process) finds no file later, nor any
// half-written one: the owner writes under a name of its own and renames only while the
// picture is still wanted.
TEST_F(SnapshotTest, APictureGivenUpIsNeverWrittenLater) {
    const std::wstring cls = L"SnapshotTest_Busy_" + std::to_wstring(::getpid());
    RedWindow window(cls);
    const std::string helper = corvalo_testing::HelperPath("helper_win_peer").string();
    const fs::path folder = prefix() / "pictures";
    fs::create_directories(folder);
    window.Block();
    EXPECT_EQ(sys::SNAPSHOT_TIMEOUT, sys::SnapshotWindow(window.hwnd(), folder / "local.png", 50));
    auto r = systest::RunChild(helper, {"snapshot", sys::WideToUtf8(cls), (folder / "remote.png").string(), "50"});
    EXPECT_EQ("snapshot 2\n", r.out);
    window.Release();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();

    // Callers that wait get their pictures at the same paths.
    EXPECT_EQ(sys::SNAPSHOT_OK, sys::SnapshotWindow(window.hwnd(), folder / "local.png", 5000));
    r = systest::RunChild(helper, {"snapshot", sys::WideToUtf8(cls), (folder / "remote.png").string()});
    EXPECT_EQ("snapshot 0\n", r.out);
    EXPECT_EQ(0xFFFF0000u, Load(folder / "local.png").middle);
    EXPECT_EQ(0xFFFF0000u, Load(folder / "remote.png").middle);
}

}  // namespace
