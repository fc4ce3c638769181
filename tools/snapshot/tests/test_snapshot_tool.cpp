// The snapshot tool against the real Corvalo.exe without a display: a picture of the
// main window that looks like the golden picture of its no-device state, and clear
// errors (with their exit codes) when there is nothing to take a picture of.
#include "snapshot_support.h"

namespace {

using snapshot_test::Picture;
using snapshot_test::Snapshot;

class SnapshotToolTest : public snapshot_test::CorvaloRunning {};

TEST_F(SnapshotToolTest, WritesThePictureOfTheRunningMainWindowHeadless) {
    const std::filesystem::path file = prefix() / "main.png";
    const auto err = prefix() / "err.txt";
    auto r = Snapshot("--wait 30000 '" + file.string() + "'", err);
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(file.string() + "\n", r.out);
    const Picture picture(file);
    ASSERT_TRUE(picture.Loaded());
    EXPECT_EQ(860, picture.Width());
    EXPECT_EQ(560, picture.Height());
    EXPECT_GT(picture.DrawnShare(), 0.05);  // the bars and the artwork, not a blank page
    const Picture golden(CORVALO_SHELL_TEST_DIR "/golden/main_no_device.png");
    const long differing = picture.Differing(golden);
    EXPECT_GE(differing, 0);
    EXPECT_LE(differing, 860 * 560 / 200);  // at most 0.5% of the pixels

    // Only new files are written.
    r = Snapshot("'" + file.string() + "'", err);
    EXPECT_EQ(3, r.code);
    EXPECT_NE(std::string::npos, r.err.find("already exists")) << r.err;

    // The window of another class, by class and title.
    r = Snapshot("--class Corvalo5.x_MainWindow_123456789 --title NoSuchTitle '" + (prefix() / "t.png").string() + "'",
                 err);
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("no window of class Corvalo5.x_MainWindow_123456789 titled NoSuchTitle"))
        << r.err;

    const sys::HWND window = sys::FindWindowW(L"Corvalo5.x_MainWindow_123456789", nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(0, Close(window));
    r = Snapshot("'" + (prefix() / "after.png").string() + "'", err);
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("is the program running?")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(prefix() / "after.png"));
}

TEST(SnapshotToolArguments, BadArgumentsAreUsageErrors) {
    const auto err = std::filesystem::temp_directory_path() / ("snapshot-args-" + std::to_string(::getpid()));
    for (const char* args : {"", "--wait", "--wait x out.png", "--frobnicate out.png", "a.png b.png",
                             "--timeout -1 out.png", "--class '' out.png"}) {
        EXPECT_EQ(2, Snapshot(args, err).code) << args;
    }
    std::filesystem::remove(err);
}

}  // namespace
