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
ToolRun Winmsg(const std::string& args, const std::filesystem::path& errFile = {}) {
    return corvalo_testing::RunTool(corvalo_testing::HelperPath("../winmsg"), args, errFile);
}

class WinmsgTest : public corvalo_testing::PrefixTest {
protected:
    // `more`: further arguments of the helper, after a space.
    void StartWindow(const std::string& className, const std::string& more = "") {
        record_ = (prefix() / "record.txt").string();
        const std::wstring helper = sys::ToWindowsPath(corvalo_testing::HelperPath("helper_window"));
        const std::wstring cmd = L"\"" + helper + L"\" " + sys::Utf8ToWide(className) + L" " +
                                 sys::Utf8ToWide(record_) + sys::Utf8ToWide(more);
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

// "send" reaches a window of another program as "post" does, waits for its procedure
// and prints its result; what never crosses to another program is refused with the reason.
TEST_F(WinmsgTest, SendReachesAWindowOfAnotherProgramAndPrintsItsResult) {
    StartWindow("WinmsgTest_Send");
    const std::filesystem::path err = prefix() / "winmsg.err";
    struct Case {
        const char* args;
        int code;
        const char* out;
        const char* reason;  // in the line on standard error
    } cases[] = {
        {"--wait 5000 send WinmsgTest_Send 0x407 3 4", 0, "7\n", ""},  // declared plain by the window
        {"send WinmsgTest_Send WM_COMMAND 5", 0, "9\n", ""},
        {"send WinmsgTest_Send 0x111 6 0", 0, "9\n", ""},  // WM_COMMAND by number
        {"send WinmsgTest_Send WM_NULL", 0, "0\n", ""},
        {"send WinmsgTest_Send 0x408 1 2", 3, "", "does not take it"},     // never declared
        {"send WinmsgTest_Send 0x0C 0 4096", 3, "", "carries a pointer"},  // WM_SETTEXT
        {"post WinmsgTest_Send 0x0C 0 4096", 3, "", "carries a pointer"},
    };
    for (const auto& c : cases) {
        const ToolRun r = Winmsg(c.args, err);
        EXPECT_EQ(c.code, r.code) << c.args;
        EXPECT_EQ(c.out, r.out) << c.args;
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << c.args << ": " << r.err;
    }
    // Sent, WM_CLOSE closes the window before winmsg ends; the window answered 0.
    const ToolRun close = Winmsg("send WinmsgTest_Send WM_CLOSE");
    EXPECT_EQ(0, close.code);
    EXPECT_EQ("0\n", close.out);
    EXPECT_EQ("user 3 4\ncommand 5 0\ncommand 6 0\nclosing\n", Record());
    ASSERT_EQ(0u, sys::WaitForSingleObject(pi_.hProcess, 120000));
}

// A program that ends inside its handler, before it answers (as the main program does
// on 0x55F), makes the send a failure whose line says so and points to "post": nothing
// tells winmsg whether the message was taken.
TEST_F(WinmsgTest, SendToAProgramThatEndsBeforeItAnswersSaysSo) {
    StartWindow("WinmsgTest_Ends");
    const ToolRun r = Winmsg("--wait 5000 send WinmsgTest_Ends 0x409", prefix() / "winmsg.err");
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(
        "winmsg: the message could not be sent: the window's program ended before it answered (it may have taken "
        "the message; to close a window, use post)\n",
        r.err);
    ASSERT_EQ(0u, sys::WaitForSingleObject(pi_.hProcess, 120000));
    EXPECT_EQ("ending\n", Record());
}

// A copy that the window does not take from other programs ends with exit code 3 and
// the reason, not with a result as if it had arrived.
TEST_F(WinmsgTest, CopyDataTheWindowRefusesIsAFailure) {
    StartWindow("WinmsgTest_NoCopies", " no-copydata");
    const ToolRun r = Winmsg("--wait 5000 copydata WinmsgTest_NoCopies 1 2 text", prefix() / "winmsg.err");
    EXPECT_EQ(3, r.code);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("does not take it")) << r.err;
    EXPECT_EQ("", Record());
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

// A window is looked for in one prefix only, the one CORVALO_PREFIX names (as a full
// path): the line of a window not found names it, so a person whose program runs in
// another prefix sees why.
TEST_F(WinmsgTest, NamesThePrefixItLookedInWhenNoWindowIsThere) {
    StartWindow("WinmsgTest_Elsewhere");
    ASSERT_EQ(0, Winmsg("--wait 5000 send WinmsgTest_Elsewhere WM_NULL").code);
    const std::filesystem::path err = prefix() / "winmsg.err";
    const std::filesystem::path second = prefix() / "second";
    const std::string inSecond = "CORVALO_PREFIX=" + corvalo_testing::SingleQuoted((prefix() / "x/../second").string());
    struct Case {
        std::string env;  // before the program on its command line
        const char* args;
        const char* className;
        std::filesystem::path looked;
    } cases[] = {
        {"", "post NoSuchClass WM_CLOSE", "NoSuchClass", prefix()},
        {"", "--wait 100 send NoSuchClass WM_COMMAND", "NoSuchClass", prefix()},
        {"", "copydata NoSuchClass 1 2 text", "NoSuchClass", prefix()},
        // The window is there, in the test's prefix, not in the one given.
        {inSecond, "send WinmsgTest_Elsewhere WM_NULL", "WinmsgTest_Elsewhere", second},
        {inSecond, "copydata WinmsgTest_Elsewhere 1 2 text", "WinmsgTest_Elsewhere", second},
    };
    const std::string winmsg = corvalo_testing::SingleQuoted(corvalo_testing::HelperPath("../winmsg").string());
    for (const auto& c : cases) {
        const ToolRun r = corvalo_testing::RunTool("/usr/bin/env", c.env + " " + winmsg + " " + c.args, err);
        EXPECT_EQ(1, r.code) << c.args;
        EXPECT_EQ("winmsg: no window of class " + std::string(c.className) + " in prefix " + c.looked.string() + "\n",
                  r.err)
            << c.env << " " << c.args;
    }
    EXPECT_EQ("", Record());  // nothing reached the window
}

TEST_F(WinmsgTest, ReportsMissingWindowsAndBadArguments) {
    struct Case {
        const char* args;
        int code;
    } cases[] = {
        {"post NoSuchClass WM_CLOSE", 1},      {"--wait 100 post NoSuchClass 0x10", 1},
        {"post NoSuchClass WM_NOTHING", 2},    {"post NoSuchClass 0x10000", 2},
        {"post NoSuchClass 16 notanumber", 2}, {"copydata NoSuchClass 1 x text", 2},
        {"send NoSuchClass WM_COMMAND", 1},    {"send NoSuchClass WM_COMMANDS", 2},
        {"shout NoSuchClass WM_CLOSE", 2},     {"post", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, Winmsg(c.args).code) << c.args;
}

}  // namespace
