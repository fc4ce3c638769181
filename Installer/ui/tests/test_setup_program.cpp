// setup.exe as a program: exit codes of silent runs and the single-instance lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/process.h"
#include "testing/prefix_fixture.h"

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

    const std::wstring kDir = L"C:\\Downloads\\Corvalo";
};

TEST_F(SetupProgramTest, SilentInstallSucceedsWithExitCodeOne) { EXPECT_EQ(RunSetup(L"-install -silent"), 1u); }

TEST_F(SetupProgramTest, SecondSetupWhileOneRunsEndsWithFailure) {
    sys::HANDLE held = sys::CreateMutex(nullptr, 0, L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(RunSetup(L"-install -silent"), 0u);
    sys::CloseHandle(held);
    EXPECT_EQ(RunSetup(L"-install -silent"), 1u);
}

TEST_F(SetupProgramTest, ALineCutInsideQuotesStillInstalls) {
    // The open quote runs to the end: the folder is the rest of the line.
    EXPECT_EQ(RunSetup(L"-install -silent -dir \"C:\\cut here"), 1u);
}

TEST_F(SetupProgramTest, FailedRunsEndWithZero) {
    sys::DeleteFile(kDir + L"\\setup.ini");
    EXPECT_EQ(RunSetup(L"-install -silent"), 0u);  // no script: install_error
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
