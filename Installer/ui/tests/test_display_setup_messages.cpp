// The real setup.exe showing its pages, and window messages from another process (this
// test and the winmsg tool): whatever is posted or sent with hostile numbers, the program
// keeps running; WM_CLOSE still crosses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"

#include "setup_program_support.h"
#include "testing/run_tool.h"
#include "testing/wait.h"

namespace {

using namespace std::chrono_literals;

class SetupMessagesTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(setupui_test::PlaceSetupProgram(kDir));
        const std::wstring commandLine = L"\"" + kDir + L"\\setup.exe\" -install";
        sys::STARTUPINFO si;
        sys::PROCESS_INFORMATION pi;
        ASSERT_TRUE(
            sys::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, kDir.c_str(), &si, &pi));
        sys::CloseHandle(pi.hThread);
        process = pi.hProcess;
    }
    void TearDown() override {
        if (process != nullptr) {
            sys::TerminateProcess(process, 99);
            sys::WaitForSingleObject(process, sys::INFINITE);
            sys::CloseHandle(process);
        }
        PrefixTest::TearDown();
    }

    bool Alive() const { return sys::WaitForSingleObject(process, 0) != sys::WAIT_OBJECT_0; }

    corvalo_testing::ToolRun Winmsg(const std::string& args) {
        return corvalo_testing::RunTool(WINMSG_PATH, args, prefix() / "winmsg-err.txt");
    }

    const std::wstring kDir = L"C:\\Downloads\\Corvalo";
    sys::HANDLE process = nullptr;
};

TEST_F(SetupMessagesTest, HostileMessagesFromAnotherProcessLeaveSetupRunning) {
    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(L"DeskTopInstall", nullptr)) != nullptr || !Alive(); }, 60s));
    ASSERT_NE(window, nullptr) << "setup.exe ended before it showed a window";

    // The shell's change notice, whose wParam the frame read as its item list and freed.
    EXPECT_EQ(Winmsg("post DeskTopInstall 0x1400 0x41414141 1").code, 3) << "refused, so not posted";

    // Every message the frames and the page host take a record in, the application range,
    // and every number registered in the prefix so far.
    std::vector<sys::UINT> messages = {0x1400, sys::RegisterWindowMessageW(L"MESSAGE_FROM_BUSS_1"),
                                       sys::RegisterWindowMessageW(L"MESSAGE_FROM_BUSS"),
                                       sys::RegisterWindowMessageW(L"MESSAGE_FROM_BUSS_CB")};
    for (sys::UINT m = sys::WM_USER; m < sys::WM_USER + 0x300; ++m) messages.push_back(m);
    const sys::UINT lastRegistered = sys::RegisterWindowMessageW(L"SetupMessagesTest probe");
    for (sys::UINT m = 0xC000; m < lastRegistered; ++m) messages.push_back(m);
    const sys::LPARAM hostile[][2] = {{0x41414141, 1}, {-1, -1}, {1, 0x7FFFFFFFFFFF}};
    for (sys::UINT m : messages) {
        for (const auto& p : hostile) {
            sys::PostMessageW(window, m, static_cast<sys::WPARAM>(p[0]), p[1]);
            sys::DWORD_PTR result = 0;
            EXPECT_FALSE(sys::SendMessageTimeoutW(window, m, static_cast<sys::WPARAM>(p[0]), p[1], sys::SMTO_NORMAL,
                                                  1000, &result));
        }
    }
    // Copies of data: the setup program's windows take none from other processes.
    std::string bytes(64, 'A');
    sys::COPYDATASTRUCT cds;
    cds.dwData = 1;
    cds.cbData = static_cast<sys::DWORD>(bytes.size());
    cds.lpData = bytes.data();
    sys::DWORD_PTR result = 0;
    EXPECT_FALSE(sys::SendMessageTimeoutW(window, sys::WM_COPYDATA, 999, reinterpret_cast<sys::LPARAM>(&cds),
                                          sys::SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_ACCESS_DENIED);

    // Still running, its window still there, and WM_CLOSE (a plain system message) crosses.
    EXPECT_TRUE(Alive());
    EXPECT_TRUE(sys::IsWindow(window));
    EXPECT_EQ(Winmsg("post DeskTopInstall WM_CLOSE").code, 0);
}

}  // namespace
