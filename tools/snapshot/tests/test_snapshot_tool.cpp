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
    r = Snapshot(corvalo_testing::SingleQuoted(file.string()), err);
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
    r = Snapshot(corvalo_testing::SingleQuoted((prefix() / "after.png").string()), err);
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("is the program running?")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(prefix() / "after.png"));
}

// A tool that gives up at once says so, and then no picture ever appears; when the
// program was quicker than the cancel, the tool says the picture was written. Either
// way the answer and the file agree.
TEST_F(SnapshotToolTest, TheAnswerOfAToolThatGivesUpAgreesWithTheFile) {
    const auto err = prefix() / "err.txt";
    const std::filesystem::path folder = prefix() / "pictures";
    std::filesystem::create_directories(folder);
    const std::filesystem::path ready = folder / "ready.png";
    ASSERT_EQ(0, Snapshot("--wait 30000 '" + ready.string() + "'", err).code);
    for (int i = 0; i < 5; ++i) {
        const std::filesystem::path file = folder / ("quick" + std::to_string(i) + ".png");
        const auto r = Snapshot("--timeout 0 '" + file.string() + "'", err);
        ASSERT_TRUE(r.code == 0 || r.code == 3) << r.err;
        if (r.code == 3) {
            EXPECT_NE(std::string::npos, r.err.find("did not answer in time")) << r.err;
        }
        // A request queued after it has been served once this one is: the program's
        // window thread takes them in order.
        const std::filesystem::path after = ((folder / "after") += std::to_string(i)) += ".png";
        ASSERT_EQ(0, Snapshot(corvalo_testing::SingleQuoted(after.string()), err).code);
        EXPECT_EQ(r.code == 0, std::filesystem::exists(file)) << "tool exit " << r.code;
    }
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(".png", e.path().extension().string()) << "a half-written picture was left behind";
    }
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
