// What the real Corvalo.exe leaves on disk when its window is closed: the task database
// as one file that holds every row (nothing beside it that a copy would miss).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ovlin/CConfig.h"
#include "shell/ShellStartup.h"
#include "sys/path.h"
#include "sys/text.h"
#include "sys/window.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

#include "corvalo_process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CorvaloCloseTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        shell_test::PointServicesAt(server, "android:Pixel:dev1");
        unsetenv("CORVALO_SIMULATED_DEVICES");  // no device: the install task waits
    }
    corvalo_testing::HttpServer server;
};

TEST_F(CorvaloCloseTest, ClosingLeavesTheTaskDatabaseAsOneFileWithItsRows) {
    const fs::path db = *sys::ToHostPath(CConfig::GetInstance()->GetDataFolder() + L"TaskCenter\\TaskCenter.db");
    // Runs a start with a waiting install task and ends it by closing the window, twice.
    for (int run = 0; run < 2; ++run) {
        const fs::path output = prefix() / ("debug-output" + std::to_string(run) + ".txt");
        const fs::path apk = prefix() / ("app" + std::to_string(run) + ".apk");
        std::ofstream(apk) << "package";
        sys::HANDLE first = shell_test::StartWithDebugOutput(shell_test::ExePath(),
                                                             L"-appbind=\"" + sys::ToWindowsPath(apk) + L"\"", output);
        ASSERT_NE(first, nullptr);
        shell_test::Running guard(first);
        sys::HWND window = nullptr;
        ASSERT_TRUE(corvalo_testing::WaitUntil(
            [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 20s));
        ASSERT_TRUE(corvalo_testing::WaitUntil(
            [&] {
                return shell_test::ReadAll(output).find("ResponseLaunchAppInstallMsg path = ") != std::string::npos;
            },
            30s));
        ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
        EXPECT_EQ(shell_test::WaitExit(guard.Release(), 20s), 0);
        EXPECT_FALSE(fs::exists(db.string() + "-wal")) << "run " << run;
        EXPECT_FALSE(fs::exists(db.string() + "-shm")) << "run " << run;
    }
    // A copy of the file alone (what a backup takes) holds both tasks.
    const fs::path copy = prefix() / "copy.db";
    fs::copy_file(db, copy);
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM taskList", -1, &query, nullptr), SQLITE_OK)
        << sqlite3_errmsg(handle);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(query, 0), 2);
    sqlite3_finalize(query);
    sqlite3_close(handle);
}

}  // namespace
