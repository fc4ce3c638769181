// The real Corvalo.exe and window messages from another process (this test, and the
// winmsg tool): whatever is posted or sent with hostile numbers and payloads, the program
// keeps running; what it declared for other processes still arrives and works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hesper/CFileOperation.h"
#include "ovlin/CConfig.h"
#include "ovlin/Handoff.h"
#include "shell/ShellStartup.h"
#include "shell/TaskCenterWindowUI.h"
#include "sys/text.h"
#include "sys/window.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"
#include "testing/run_tool.h"
#include "testing/wait.h"

#include "corvalo_process_support.h"

namespace {

using namespace std::chrono_literals;
using shell_test::ExePath;
using shell_test::ReadAll;
using shell_test::Running;

class CrossProcessMessagesTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        shell_test::PointServicesAt(server, "");
        output = prefix() / "debug-output.txt";
    }

    // Starts Corvalo.exe with its debug output in a file and waits for its main window.
    sys::HWND StartProgram(Running** running) {
        process = std::make_unique<Running>(shell_test::StartWithDebugOutput(ExePath(), L"", output));
        *running = process.get();
        sys::HWND window = nullptr;
        corvalo_testing::WaitUntil(
            [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 120s);
        return window;
    }

    corvalo_testing::ToolRun Winmsg(const std::string& args) {
        return corvalo_testing::RunTool(WINMSG_PATH, args, prefix() / "winmsg-err.txt");
    }

    // Sends WM_COPYDATA with raw bytes; false when it was not delivered.
    static bool SendCopyData(sys::HWND window, sys::WPARAM wParam, sys::ULONG_PTR dwData, const std::string& bytes) {
        sys::COPYDATASTRUCT cds;
        cds.dwData = dwData;
        cds.cbData = static_cast<sys::DWORD>(bytes.size());
        cds.lpData = bytes.empty() ? nullptr : const_cast<char*>(bytes.data());
        sys::DWORD_PTR result = 0;
        return sys::SendMessageTimeoutW(window, sys::WM_COPYDATA, wParam, reinterpret_cast<sys::LPARAM>(&cds),
                                        sys::SMTO_NORMAL, 20000, &result) != 0;
    }

    static std::string Utf16(const std::wstring& text) { return sys::WideToUtf16Le(text) + std::string(2, '\0'); }

    corvalo_testing::HttpServer server;
    std::filesystem::path output;
    std::unique_ptr<Running> process;
};

// The two single posts that ended the program: the window library's work message (whose
// lParam it ran as a function) and, from the table below, every message that carries a
// pointer in its own process.
TEST_F(CrossProcessMessagesTest, RegisteredWorkMessageFromTheWinmsgToolIsRefusedAndTheProgramRuns) {
    Running* running = nullptr;
    const sys::HWND window = StartProgram(&running);
    ASSERT_NE(window, nullptr) << ReadAll(output);
    const sys::UINT work = sys::RegisterWindowMessageW(L"Skarn_RunWork_{8c1f7a53}");
    const auto r = Winmsg("post Corvalo5.x_MainWindow_123456789 " + std::to_string(work) + " 0 1");
    EXPECT_EQ(r.code, 3) << "refused, so not posted; " << r.err;
    // The refusal leaves one line in the program's output (the tool may have stopped
    // waiting for the answer before a busy program wrote it), and the window still answers.
    EXPECT_TRUE(corvalo_testing::WaitUntil(
        [&] { return ReadAll(output).find("dropped: not declared to cross processes") != std::string::npos; }, 120s))
        << "no line for the refused message in the program's output:\n"
        << ReadAll(output);
    EXPECT_TRUE(SendCopyData(window, 7, 0, Utf16(L"")));
    EXPECT_TRUE(running->Alive());
    const auto exit = Winmsg("post Corvalo5.x_MainWindow_123456789 0x55F");
    EXPECT_EQ(exit.code, 0) << exit.err;
    EXPECT_EQ(shell_test::WaitExit(running->Release(), 120s), 0);
}

TEST_F(CrossProcessMessagesTest, HostileMessagesLeaveTheProgramRunningAndDeclaredOnesStillWork) {
    Running* running = nullptr;
    const sys::HWND window = StartProgram(&running);
    ASSERT_NE(window, nullptr) << ReadAll(output);

    // Every application message the program and its libraries handle, the whole range
    // around them, and every message number registered in the prefix so far.
    std::vector<sys::UINT> messages = {WM_MESSAGE_DELIVER,
                                       WM_MESSAGE_GROUP_BEGIN,
                                       WM_MESSAGE_GROUP_END,
                                       WM_MESSAGE_GROUP_WHOLE,
                                       WM_SHELL_GATE_COMPLETE,
                                       sys::RegisterWindowMessageW(L"Skarn_RunWork_{8c1f7a53}"),
                                       sys::RegisterWindowMessageW(L"Skarn_WindowInit_{8c1f7a52}")};
    for (sys::UINT m = sys::WM_USER; m < sys::WM_USER + 0x300; ++m) {
        if (m != WM_SHELL_STATISTICS_EXIT) messages.push_back(m);
    }
    const sys::UINT lastRegistered = sys::RegisterWindowMessageW(L"CrossProcessMessagesTest probe");
    for (sys::UINT m = 0xC000; m < lastRegistered; ++m) messages.push_back(m);
    const sys::LPARAM hostile[][2] = {{0, 1}, {0x41414141, 0x41414141}, {-1, -1}, {1, 0x7FFFFFFFFFFF}};
    for (sys::UINT m : messages) {
        for (const auto& p : hostile) {
            sys::PostMessageW(window, m, static_cast<sys::WPARAM>(p[0]), p[1]);
            sys::DWORD_PTR result = 0;
            EXPECT_FALSE(sys::SendMessageTimeoutW(window, m, static_cast<sys::WPARAM>(p[0]), p[1], sys::SMTO_NORMAL,
                                                  1000, &result))
                << "only WM_COPYDATA is sent across, message " << m;
        }
    }
    // Hostile copies of data for every meaning the window gives WM_COPYDATA.
    const std::string odd("\x41\x00\x42", 3), noEnd(4096, 'A'), big(256 << 10, '\xFF');
    for (sys::WPARAM wParam : {sys::WPARAM{1}, sys::WPARAM{8807}, sys::WPARAM{6}, sys::WPARAM{7}, ~sys::WPARAM{0}}) {
        for (sys::ULONG_PTR dwData : {sys::ULONG_PTR{0}, sys::ULONG_PTR{1}, ~sys::ULONG_PTR{0}}) {
            for (const std::string* bytes : {&odd, &noEnd, &big}) {
                EXPECT_TRUE(SendCopyData(window, wParam, dwData, *bytes)) << wParam;
            }
            EXPECT_TRUE(SendCopyData(window, wParam, dwData, ""));
        }
    }
    ASSERT_TRUE(running->Alive()) << ReadAll(output);

    // The declared messages still work from another process: a second start's launch
    // text, the elevated worker's result, the download-path exchange ...
    EXPECT_TRUE(SendCopyData(window, 1, 0, Utf16(L"Z:\\nowhere\\cross.apk")));
    EXPECT_TRUE(SendCopyData(window, 6, 0, ""));
    EXPECT_TRUE(SendCopyData(window, 7, 1, Utf16(L"D:\\Downloads\\Cross")));
    EXPECT_TRUE(corvalo_testing::WaitUntil(
        [&] {
            return ReadAll(output).find("RequestLaunchAppInstallMsg path = Z:\\nowhere\\cross.apk") !=
                   std::string::npos;
        },
        120s))
        << ReadAll(output);
    EXPECT_NE(ReadAll(output).find("Result of an elevated file operation ignored"), std::string::npos);
    EXPECT_EQ(CFileOperation::GetIniFileValue(CConfig::GetInstance()->GetConfigIniPath(), L"Assisant", L"DownloadPath"),
              L"D:\\Downloads\\Cross");
    // ... and the request to stop statistics and exit ends the program with exit code 0. The
    // flood above may still fill the window's share of queued requests from other processes;
    // a post is refused as over quota until the window has worked through them, never lost.
    sys::DWORD refusal = 0;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] {
            refusal = sys::PostMessageW(window, WM_SHELL_STATISTICS_EXIT, 0, 0) ? 0 : sys::GetLastError();
            return refusal != sys::ERROR_NOT_ENOUGH_QUOTA;
        },
        120s))
        << "the window never took the exit request back from its full queue";
    ASSERT_EQ(refusal, 0u) << "the exit request was refused with error " << refusal;
    EXPECT_EQ(shell_test::WaitExit(running->Release(), 120s), 0);
}

}  // namespace
