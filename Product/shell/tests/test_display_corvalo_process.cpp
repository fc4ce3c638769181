// The real Corvalo.exe on a display with a simulated phone, driven as a person drives it:
// XTest moves and clicks, a key press, a drag of the top bar and files dropped by an
// XDND drag source. Where to click comes from the window's place on the X server plus
// the controls' rectangles that the same layout gives in this process; what happened is
// read from the X server (windows mapped, their places, pixels), the task database, the
// phone's storage and the process's exit code.
#include <gtest/gtest.h>

#include "corvalo_on_screen.h"

namespace shell_test {
namespace {

TEST_F(CorvaloOnScreen, RowButtonsPauseAndRemoveTheDownloadAndTheWindowMovesAndCloses) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_EQ(main.box.w, 860);
    EXPECT_EQ(main.box.h, 560);
    // Centred on this screen (no panels here: the work area is the whole screen).
    EXPECT_EQ(main.box.x, (DisplayWidth(x, DefaultScreen(x)) - main.box.w) / 2);
    EXPECT_EQ(main.box.y, (DisplayHeight(x, DefaultScreen(x)) - main.box.h) / 2);
    const Box row = OnScreen(places.row);
    // The empty list, once the window is painted (it is copied to the screen at once).
    ASSERT_TRUE(WaitUntil([&] { return Painted(main.box); })) << "the window is not painted";
    const std::vector<unsigned long> empty = Pixels(row);

    ASSERT_NO_FATAL_FAILURE(StartSlowDownload());
    ASSERT_TRUE(WaitUntil([&] { return Pixels(row) != empty; })) << "the row is not painted";

    Click(OnScreen(places.pause).cx(), OnScreen(places.pause).cy());
    EXPECT_TRUE(WaitUntil([&] { return DownloadState() == eTaskState_Paused; }))
        << "the pause button did not pause the download; its state: " << DownloadState();

    Click(OnScreen(places.remove).cx(), OnScreen(places.remove).cy());
    // Away from the row, so that no hover look or tool tip covers it.
    MoveMouse(OnScreen(places.title).cx(), OnScreen(places.title).cy());
    EXPECT_TRUE(WaitUntil([&] { return DownloadState() == -1; })) << "the task is still in the database";
    EXPECT_TRUE(WaitUntil([&] { return Pixels(row) == empty; })) << "the row is still on the screen";

    // Escape never closes the window. The drag that follows is taken after the key, so
    // once the window moved the key has been handled too.
    GiveFocus(main.id);
    Key(XK_Escape);

    // Dragging the top bar (outside its buttons) moves the window by as much.
    ASSERT_LT(places.title.cy(), places.caption);
    const XWindow before = main;
    const Box grip = OnScreen(places.title);
    MoveMouse(grip.cx(), grip.cy());
    Button(1, true);
    MoveMouse(grip.cx() + 40, grip.cy() + 30);
    MoveMouse(grip.cx() + 60, grip.cy() + 50);
    EXPECT_TRUE(WaitUntil([&] {
        return FindMain() && main.box.x == before.box.x + 60 && main.box.y == before.box.y + 50;
    })) << "the window is at "
        << main.box.x << "," << main.box.y;
    Button(1, false);
    EXPECT_EQ(main.id, before.id);
    EXPECT_TRUE(process->Alive());

    CloseAndExpectExitCodeZero();
}

// The window is painted with cairo alone: showing it loads no GL driver (with the
// software renderer that is a compiler library of tens of megabytes, most of the
// start's time before the window showed).
TEST_F(CorvaloOnScreen, ShownWindowLoadsNoGLDriver) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return Painted(main.box); })) << "the window is not painted";
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    ASSERT_TRUE(maps.is_open());
    std::vector<std::string> drivers;
    for (std::string line; std::getline(maps, line);) {
        for (const char* driver : {"libGLX_mesa", "libEGL_mesa", "_dri.so", "libLLVM", "libgallium"}) {
            if (line.find(driver) != std::string::npos) drivers.push_back(line);
        }
    }
    EXPECT_TRUE(drivers.empty()) << "mapped: " << drivers.front();
    CloseAndExpectExitCodeZero();
}

TEST_F(CorvaloOnScreen, ShortcutPopupOpensWhileTheMouseRestsOnTheAssistantButton) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_TRUE(Others().empty());
    const Box button = OnScreen(places.assistant);
    MoveMouse(button.cx(), button.cy());
    std::vector<XWindow> popup;
    ASSERT_TRUE(WaitUntil([&] { return (popup = Others()).size() == 1; })) << "no shortcut popup";
    // Above the button, its lower edge over the button's top edge.
    const Box at = popup[0].box;
    EXPECT_LT(at.y, button.y);
    EXPECT_GE(at.y + at.h, button.y);
    EXPECT_TRUE(at.Contains(button.x, button.y - 1));

    // The mouse leaves for the top bar: the popup fades out after its timer.
    MoveMouse(OnScreen(places.title).cx(), OnScreen(places.title).cy());
    EXPECT_TRUE(WaitUntil([&] { return Others().empty(); })) << "the popup stays";

    CloseAndExpectExitCodeZero();
}

TEST_F(CorvaloOnScreen, RightClickOpensTheMenuAtTheMouseAndItsItemRuns) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(StartSlowDownload());
    const Box row = OnScreen(places.row);
    const int px = row.x + row.w / 4, py = row.cy();
    GiveFocus(main.id);
    Click(px, py, 3);
    std::vector<XWindow> menu;
    ASSERT_TRUE(WaitUntil([&] {
        menu = Others();
        return menu.size() == 1 && menu[0].box.x == px && menu[0].box.y == py;
    })) << "no menu at the mouse";

    const Box item = places.pauseAllItem.At(menu[0].box.x, menu[0].box.y);
    MoveMouse(item.cx(), item.cy());
    Click(item.cx(), item.cy());
    EXPECT_TRUE(WaitUntil([&] { return DownloadState() == eTaskState_Paused; }))
        << "pause all did not pause the download; its state: " << DownloadState();
    EXPECT_TRUE(WaitUntil([&] { return Others().empty(); })) << "the menu stays open";

    CloseAndExpectExitCodeZero();
}

TEST_F(CorvaloOnScreen, DroppedFileBecomesAnUploadToThePhone) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const fs::path file = prefix() / "drive_c" / "users" / "Public" / "dropped song.mp3";
    fs::create_directories(file.parent_path());
    const std::string body(64 * 1024, 'm');
    std::ofstream(file, std::ios::binary) << body;

    corvalo_testing::XdndSource source(corvalo_testing::UriList({file}));
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(WaitUntil([&] { return source.TargetIsAware(main.id); })) << "the window takes no drops";
    const Box list = OnScreen(places.taskList);
    source.Enter(main.id, list.cx(), list.cy());
    ASSERT_TRUE(WaitUntil([&] { return source.Service(); })) << "the drop did not finish";
    EXPECT_TRUE(source.finishedOk());

    const auto folder = sys::ToHostPath(drovik::SimulatedDevices::StorageFolder(L"dev1", drovik::DeviceFolder::Music));
    ASSERT_TRUE(folder);
    const fs::path onDevice = *folder / file.filename();
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(onDevice) && ReadAll(onDevice) == body; }, 120s))
        << "the dropped file did not reach the phone";

    CloseAndExpectExitCodeZero();
}

}  // namespace
}  // namespace shell_test
