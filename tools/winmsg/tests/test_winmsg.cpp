// winmsg reaches a window of another process of the prefix by its class name: a window
// of the window library, closed as a person would close the main program with it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/text.h"
#include "testing/loaded_libraries.h"
#include "testing/prefix_fixture.h"
#include "testing/run_tool.h"

namespace {

using corvalo_testing::ToolRun;

// Runs winmsg with the arguments (the prefix reaches it through the environment).
ToolRun Winmsg(const std::string& args) {
    return corvalo_testing::RunTool(corvalo_testing::HelperPath("../winmsg"), args);
}

class WinmsgTest : public corvalo_testing::PrefixTest {
protected:
    void StartWindow(const std::string& className) {
        record_ = (prefix() / "record.txt").string();
        const std::wstring helper = sys::ToWindowsPath(corvalo_testing::HelperPath("helper_window"));
        const std::wstring cmd = L"\"" + helper + L"\" " + sys::Utf8ToWide(className) + L" " + sys::Utf8ToWide(record_);
        sys::STARTUPINFO si;
        ASSERT_TRUE(sys::CreateProcess(nullptr, cmd.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi_));
    }
    void TearDown() override {
        if (pi_.hProcess) {
            if (sys::WaitForSingleObject(pi_.hProcess, 0) != 0) sys::TerminateProcess(pi_.hProcess, 9);
            sys::CloseHandle(pi_.hProcess);
            sys::CloseHandle(pi_.hThread);
        }
        corvalo_testing::PrefixTest::TearDown();
    }
    std::string Record() const {
        std::ifstream in(record_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    sys::PROCESS_INFORMATION pi_;
    std::string record_;
};

TEST_F(WinmsgTest, CopyDataReachesTheWindowAndWmCloseEndsItsProcess) {
    StartWindow("WinmsgTest_Main");
    // The window may not exist yet: --wait gives it time to appear.
    ToolRun r = Winmsg("--wait 5000 copydata WinmsgTest_Main 8807 1 'fromweb&x y'");
    ASSERT_EQ(0, r.code);
    EXPECT_EQ("42\n", r.out);
    EXPECT_EQ("8807 1 fromweb&x y\n", Record());

    EXPECT_EQ(0, Winmsg("post winmsgtest_main WM_CLOSE").code);  // class names ignore case
    ASSERT_EQ(0u, sys::WaitForSingleObject(pi_.hProcess, 120000));
    sys::DWORD exitCode = 99;
    ASSERT_TRUE(sys::GetExitCodeProcess(pi_.hProcess, &exitCode));
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ("8807 1 fromweb&x y\nclosing\n", Record());
}

// winmsg finds a window of another process and sends to it, and never shows one: it
// loads no display toolkit.
TEST_F(WinmsgTest, ReachingAWindowLoadsNoDisplayToolkit) {
    StartWindow("WinmsgTest_Quiet");
    const std::wstring winmsg = sys::ToWindowsPath(corvalo_testing::HelperPath("../winmsg"));
    const auto run = corvalo_testing::RunReportingLibraries(
        winmsg, L"winmsg --wait 5000 copydata WinmsgTest_Quiet 7 2 quiet", prefix() / "ld");
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ("7 2 quiet\n", Record());
    ASSERT_TRUE(run.Loaded("libc.so.6")) << "the loader reported nothing";
    for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libcairo.so", "libX11.so"}) {
        EXPECT_FALSE(run.Loaded(library)) << library;
    }
}

TEST_F(WinmsgTest, ReportsMissingWindowsAndBadArguments) {
    struct Case {
        const char* args;
        int code;
    } cases[] = {
        {"post NoSuchClass WM_CLOSE", 1},      {"--wait 100 post NoSuchClass 0x10", 1},
        {"post NoSuchClass WM_NOTHING", 2},    {"post NoSuchClass 0x10000", 2},
        {"post NoSuchClass 16 notanumber", 2}, {"copydata NoSuchClass 1 x text", 2},
        {"shout NoSuchClass WM_CLOSE", 2},     {"post", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, Winmsg(c.args).code) << c.args;
}

}  // namespace
