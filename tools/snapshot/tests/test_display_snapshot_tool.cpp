// The snapshot tool against the real Corvalo.exe on a display: the shown main window's
// picture, written by the program while it runs on the display.
#include "snapshot_support.h"

namespace {

using snapshot_test::Picture;
using snapshot_test::Snapshot;

class DisplaySnapshotToolTest : public snapshot_test::CorvaloRunning {};

TEST_F(DisplaySnapshotToolTest, WritesThePictureOfTheShownMainWindow) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY"));
    const std::filesystem::path file = prefix() / "main.png";
    const auto r = Snapshot("--wait 30000 '" + file.string() + "'", prefix() / "err.txt");
    ASSERT_EQ(0, r.code) << r.err;
    const Picture picture(file);
    ASSERT_TRUE(picture.Loaded());
    EXPECT_EQ(860, picture.Width());
    EXPECT_EQ(560, picture.Height());
    EXPECT_GT(picture.DrawnShare(), 0.05);
    const Picture golden(CORVALO_SHELL_TEST_DIR "/golden/main_no_device.png");
    const long differing = picture.Differing(golden);
    EXPECT_GE(differing, 0);
    EXPECT_LE(differing, 860 * 560 / 200);
    const sys::HWND window = sys::FindWindowW(L"Corvalo5.x_MainWindow_123456789", nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(0, Close(window));
}

}  // namespace
