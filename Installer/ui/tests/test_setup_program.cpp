// setup.exe as a program: exit codes of silent runs and the single-instance lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "testing/run_file_holder.h"
#include "testing/run_tool.h"

#include "setup_program_support.h"

namespace {

class SetupProgramTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(setupui_test::PlaceSetupProgram(kDir));
    }

    // Runs setup.exe with the arguments and returns its exit code (12345 when it has not
    // ended within the time given).
    sys::DWORD RunSetup(const std::wstring& arguments, sys::DWORD waitMs = 30000) {
        std::wstring commandLine = L"\"" + kDir + L"\\setup.exe\" " + arguments;
        sys::STARTUPINFO si;
        sys::PROCESS_INFORMATION pi;
        EXPECT_TRUE(
            sys::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, kDir.c_str(), &si, &pi));
        EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, waitMs), sys::WAIT_OBJECT_0);
        sys::DWORD code = 12345;
        sys::GetExitCodeProcess(pi.hProcess, &code);
        sys::CloseHandle(pi.hProcess);
        sys::CloseHandle(pi.hThread);
        return code;
    }

    // Runs setup.exe as a person at a terminal does; its exit code and the lines it
    // wrote on stderr.
    std::pair<int, std::vector<std::string>> RunAtTerminal(const std::string& arguments) {
        const corvalo_testing::ToolRun run =
            corvalo_testing::RunTool(*sys::ToHostPath(kDir + L"\\setup.exe"), arguments, prefix() / "stderr.txt");
        std::vector<std::string> lines;
        std::istringstream in(run.err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return {run.code, lines};
    }

    const std::wstring kDir = L"C:\\Downloads\\Corvalo";
};

TEST_F(SetupProgramTest, SilentInstallSucceedsWithExitCodeOne) { EXPECT_EQ(RunSetup(L"-install -silent"), 1u); }

// Another setup holds the lock: a silent install ends as a failed run, installs nothing
// and says why in one line, as every other refusal does.
TEST_F(SetupProgramTest, SecondSetupWhileOneRunsEndsWithFailure) {
    sys::HANDLE held = sys::CreateMutex(nullptr, 0, L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}");
    ASSERT_NE(held, nullptr);
    const auto [code, lines] = RunAtTerminal("-install -silent");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"setup.exe: another setup is running (it holds the lock that keeps two "
                                              "setups from running at once); nothing was installed"});
    EXPECT_FALSE(sys::PathExists(L"C:\\Program Files (x86)\\Quenzel"));
    sys::CloseHandle(held);
    EXPECT_EQ(RunSetup(L"-install -silent"), 1u);
}

// Another process of the prefix holds its table of named objects, so the lock that
// keeps two setups apart cannot be made: setup.exe says so in one line and ends as a
// failed run, installing and removing nothing, with no page for a running setup.
TEST_F(SetupProgramTest, ASetupLockThatCannotBeMadeEndsTheRunWithOneLine) {
    corvalo_testing::RunFileHolder holder(".objects.lock");
    ASSERT_TRUE(holder.Holding());
    for (const char* arguments : {"-install", "-install -silent", ""}) {
        SCOPED_TRACE(arguments);
        const auto [code, lines] = RunAtTerminal(arguments);
        EXPECT_EQ(code, 0);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], std::string("setup.exe: the lock that keeps two setups from running at once cannot be "
                                        "made (This operation returned because the timeout period expired.); ") +
                                (*arguments == '\0' ? "nothing was removed" : "nothing was installed"));
    }
    EXPECT_FALSE(sys::PathExists(L"C:\\Program Files (x86)\\Quenzel"));
    EXPECT_TRUE(sys::PathExists(kDir + L"\\setup.exe"));
}

// A switch setup.exe does not take, or a language it does not know, is named in one
// warning line and the run goes on as the command line says; the legal forms of the
// switches it takes (-dir without a value, -language followed by another switch) say
// nothing.
TEST_F(SetupProgramTest, UnknownSwitchesAreNamedAndTheRunGoesOn) {
    struct Case {
        const char* arguments;
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"-install -silent -bogus=1", 1, {"setup.exe: warning: unknown switch -bogus is ignored"}},
        {"-install -silent -language=xx_YY", 1, {"setup.exe: warning: unknown language xx_YY in -language"}},
        {"-install -silent /Nosc -dir", 1, {}},
        {"-install -language -silent", 1, {}},
        {"-install -silent -language=vi_VN --channelid=x", 1, {}},
        {"-instal -silent",
         0,
         {"setup.exe: warning: unknown switch -instal is ignored",
          "setup.exe: nothing to uninstall: Corvalo is not installed (to install it, start setup.exe with -install); "
          "setup.exe stays where it is"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto [code, lines] = RunAtTerminal(c.arguments);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(sys::PathExists(kDir + L"\\setup.exe"));
    }
}

TEST_F(SetupProgramTest, ALineCutInsideQuotesStillInstalls) {
    // The open quote runs to the end: the folder is the rest of the line.
    EXPECT_EQ(RunSetup(L"-install -silent -dir \"C:\\cut here"), 1u);
}

TEST_F(SetupProgramTest, FailedRunsEndWithZero) {
    sys::DeleteFile(kDir + L"\\setup.ini");
    EXPECT_EQ(RunSetup(L"-install -silent"), 0u);  // no script: install_error
}

// A module path left in the environment (by a program started from its file that ran
// setup.exe in turn, or set by hand) is not setup.exe's: it installs from its own image
// and the script beside it, whatever other image or folder the variable names.
TEST_F(SetupProgramTest, AModulePathThatIsNotItsOwnImageIsIgnored) {
    const std::wstring otherDir = L"C:\\Other\\Corvalo";
    ASSERT_TRUE(setupui_test::PlaceSetupProgram(otherDir));
    // The other copy's script cannot install: following the variable fails the run.
    ASSERT_TRUE(sys::WriteFile(otherDir + L"\\setup.ini", "not a script"));
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Empty"));
    for (const std::wstring& named : {otherDir + L"\\setup.exe", std::wstring(L"C:\\Empty")}) {
        SCOPED_TRACE(sys::WideToUtf8(named));
        ::setenv("CORVALO_MODULE_PATH", sys::ToHostPath(named)->c_str(), 1);
        const auto [code, lines] = RunAtTerminal("-install -silent");
        ::unsetenv("CORVALO_MODULE_PATH");
        EXPECT_EQ(code, 1) << ::testing::PrintToString(lines);
    }
}

// Without a display: the pages cannot be shown, so an interactive run ends at once as a
// failed one, and a silent run never needs a display at all.
TEST_F(SetupProgramTest, WithoutADisplayPagesFailAndSilentRunsInstall) {
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("CORVALO_HEADLESS");
    EXPECT_EQ(RunSetup(L"-install", 10000), 0u);
    EXPECT_EQ(RunSetup(L"-install -silent"), 1u);
    if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    ::setenv("CORVALO_HEADLESS", "1", 1);
}

}  // namespace
