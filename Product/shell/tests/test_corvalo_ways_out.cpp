// Every way out of the real Corvalo.exe, with and without a phone, while a download
// runs: the program ends with its exit code and its task database keeps the task. And
// the end in order after the companion assistant was installed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ovlin/CConfig.h"
#include "shell/ShellStartup.h"
#include "shell/TaskCenterWindowUI.h"
#include "sys/file.h"
#include "sys/text.h"
#include "sys/window.h"
#include "taskcenter/CTaskDBManager.h"
#include "testing/fake_assistant.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

#include "corvalo_process_support.h"

namespace {

using namespace std::chrono_literals;

using shell_test::ExePath;
using shell_test::Running;
using shell_test::Start;
using shell_test::WaitExit;

enum class Way { Close, Quit, StatisticsExit, SecondStart };

struct WayOutCase {
    const char* name;
    Way way;
    bool phone;
};

const WayOutCase kWaysOut[] = {
    {"CloseWithPhone", Way::Close, true},
    {"CloseWithoutPhone", Way::Close, false},
    {"QuitFromAnotherProcessWithPhone", Way::Quit, true},
    {"QuitFromAnotherProcessWithoutPhone", Way::Quit, false},
    {"StatisticsExitWithPhone", Way::StatisticsExit, true},
    {"StatisticsExitWithoutPhone", Way::StatisticsExit, false},
    {"SecondStartHandsOverWithPhone", Way::SecondStart, true},
    {"SecondStartHandsOverWithoutPhone", Way::SecondStart, false},
};

class CorvaloWaysOutTest : public corvalo_testing::PrefixTest, public ::testing::WithParamInterface<WayOutCase> {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        shell_test::PointServicesAt(server, GetParam().phone ? "android:Pixel:dev1" : "");
        // A download that runs for minutes: a few bytes at a time.
        corvalo_testing::FileOptions slow;
        slow.dripBytes = 512;
        slow.dripPause = 200ms;
        server.AddFile("/files/slow.mp3", std::string(4 << 20, 's'), slow);
        server.AddFile("/files/later.mp3", std::string(4 << 20, 'l'), slow);
    }
    void TearDown() override {
        unsetenv("CORVALO_SIMULATED_DEVICES");
        PrefixTest::TearDown();
    }
    std::wstring Link(const char* file) const {
        return L"mobiletesk://127.0.0.1:" + std::to_wstring(server.port()) + L"/files/" + sys::Utf8ToWide(file) +
               L"?restype=music&f_name=" + sys::Utf8ToWide(file);
    }
    // Rows of the task database for the file (the link names the task after it).
    static int StoredTasks(const char* file) {
        int rows = -1;
        const bool ok = shell_test::QueryTaskDb(
            "SELECT COUNT(*) FROM taskList WHERE Name = ?",
            [&](sqlite3_stmt* row) { rows = sqlite3_column_int(row, 0); }, file);
        return ok ? rows : -1;
    }

    corvalo_testing::HttpServer server;
};

TEST_P(CorvaloWaysOutTest, EndsWithItsCodeAndKeepsTheRunningDownload) {
    sys::HANDLE first = Start(ExePath(), L"");
    ASSERT_NE(first, nullptr);
    Running guard(first);
    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 60s))
        << "the main window never appeared";
    ASSERT_EQ(WaitExit(Start(ExePath(), Link("slow.mp3")), 60s), 0) << "the hand-over of the link";
    ASSERT_TRUE(server.WaitForRequests("/files/slow.mp3", 1, 60s)) << "the download never started";

    switch (GetParam().way) {
        case Way::Close:
            ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
            break;
        case Way::Quit:
            ASSERT_TRUE(sys::PostMessageW(window, sys::WM_QUIT, 0, 0));
            break;
        case Way::StatisticsExit:
            ASSERT_TRUE(sys::PostMessageW(window, WM_SHELL_STATISTICS_EXIT, 0, 0));
            break;
        case Way::SecondStart:
            // The second start ends by itself once it handed its link over; the first
            // goes on with both tasks until it is closed.
            ASSERT_EQ(WaitExit(Start(ExePath(), Link("later.mp3")), 60s), 0);
            ASSERT_TRUE(server.WaitForRequests("/files/later.mp3", 1, 60s)) << "the second link never arrived";
            ASSERT_TRUE(guard.Alive());
            ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
            break;
    }
    EXPECT_EQ(WaitExit(guard.Release(), 60s), 0) << "the program did not end (-1) or ended with another code";
    EXPECT_EQ(StoredTasks("slow.mp3"), 1);
    if (GetParam().way == Way::SecondStart) {
        EXPECT_EQ(StoredTasks("later.mp3"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, CorvaloWaysOutTest, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOutCase>& info) { return std::string(info.param.name); });

// The companion assistant's installer task, stored by an earlier run, is run at start;
// the installer ends as the setup program does after an install. The install counts
// (its row leaves the database, the assistant is opened), and an end in order
// afterwards still ends with 0.
class CorvaloAssistantInstallTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        shell_test::PointServicesAt(server, "");
    }
    void TearDown() override {
        unsetenv("CORVALO_SIMULATED_DEVICES");
        PrefixTest::TearDown();
    }
    // The states of the installer rows in the task database (none once it was removed).
    static std::vector<int> InstallerRows() {
        std::vector<int> states;
        shell_test::QueryTaskDb("SELECT State FROM taskList WHERE ResType = 10",
                                [&](sqlite3_stmt* row) { states.push_back(sqlite3_column_int(row, 0)); });
        return states;
    }

    corvalo_testing::HttpServer server;
};

TEST_F(CorvaloAssistantInstallTest, InstallRunAtStartThenQuitEndsInOrder) {
    const auto bytes = sys::ReadFile(sys::ToWindowsPath(corvalo_testing::HelperPath("helper_fake_assistant")));
    ASSERT_TRUE(bytes && !bytes->empty());
    const std::wstring setup = L"C:\\Downloads\\AssistantSetup.exe";
    sys::CreateDirectories(L"C:\\Downloads");
    ASSERT_TRUE(sys::WriteFile(setup, *bytes));
    corvalo_testing::FakeInstallerScript script;
    script.stayMs = 500;  // it lets go of the setup mutex a moment before it ends
    corvalo_testing::WriteFakeInstallerScript(script);
    {
        sys::CreateDirectories(CConfig::GetInstance()->GetDataFolder() + L"TaskCenter");
        CTaskDBManager db;
        db.Init();
        TaskItem row(L"assistant", eTaskType_Install, eTaskType_Install, eResType_AssistantInstaller,
                     eTaskState_Paused);
        row._id = 1;
        row.LocalFilePath = setup;
        row.CreateTime = 1'700'000'000;
        db.InsertTask(row);
        ASSERT_TRUE(db.Flush(corvalo_testing::kDeadlineMs));
    }
    ASSERT_EQ(InstallerRows().size(), 1u);

    sys::HANDLE program = Start(ExePath(), L"");
    ASSERT_NE(program, nullptr);
    Running guard(program);
    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 60s))
        << "the main window never appeared";
    // The install worker's end: the installer ended and its row was judged (removed, or
    // failed).
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] {
            const std::vector<int> rows = InstallerRows();
            return !corvalo_testing::FakeInstallerEnds().empty() && (rows.empty() || rows.front() == eTaskState_Failed);
        },
        120s))
        << "the installer never ran, or its task was never judged";
    EXPECT_EQ(corvalo_testing::FakeInstallerRuns().size(), 1u);
    EXPECT_TRUE(InstallerRows().empty()) << "the install was judged a failure";
    EXPECT_TRUE(corvalo_testing::WaitUntil([] { return corvalo_testing::FakeAssistantLaunches().size() == 1; }, 60s))
        << "the installed assistant was not opened";

    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_QUIT, 0, 0));
    EXPECT_EQ(WaitExit(guard.Release(), 60s), 0) << "the program did not end (-1) or ended with another code";
}

}  // namespace
