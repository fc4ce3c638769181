// What the real Corvalo.exe leaves on disk when its window is closed: the task database
// as one file that holds every row (nothing beside it that a copy would miss).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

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
    // Starts Corvalo.exe with an install task for a new package, waits until the task
    // centre took it, runs during(), then closes the window and waits for the end.
    void RunWithWaitingTask(int run, const std::function<void()>& during = {}) {
        const fs::path output = prefix() / ("debug-output" + std::to_string(run) + ".txt");
        const fs::path apk = prefix() / ("app" + std::to_string(run) + ".apk");
        std::ofstream(apk) << "package";
        sys::HANDLE first = shell_test::StartWithDebugOutput(shell_test::ExePath(),
                                                             L"-appbind=\"" + sys::ToWindowsPath(apk) + L"\"", output);
        ASSERT_NE(first, nullptr);
        shell_test::Running guard(first);
        sys::HWND window = nullptr;
        ASSERT_TRUE(corvalo_testing::WaitUntil(
            [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 120s));
        ASSERT_TRUE(corvalo_testing::WaitUntil(
            [&] {
                return shell_test::ReadAll(output).find("ResponseLaunchAppInstallMsg path = ") != std::string::npos;
            },
            120s));
        if (during) during();
        ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
        EXPECT_EQ(shell_test::WaitExit(guard.Release(), 120s), 0);
    }
    static fs::path Db() {
        return *sys::ToHostPath(CConfig::GetInstance()->GetDataFolder() + L"TaskCenter\\TaskCenter.db");
    }
    static int Exec(const fs::path& db, const char* sql) {
        sqlite3* handle = nullptr;
        int rc = sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(handle, 5000);
        if (rc == SQLITE_OK) rc = sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        return rc;
    }
    static int CountRows(const fs::path& db) {
        sqlite3* handle = nullptr;
        int count = -1;
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM taskList", -1, &query, nullptr) == SQLITE_OK &&
                sqlite3_step(query) == SQLITE_ROW) {
                count = sqlite3_column_int(query, 0);
            }
            sqlite3_finalize(query);
        }
        sqlite3_close(handle);
        return count;
    }
    corvalo_testing::HttpServer server;
};

TEST_F(CorvaloCloseTest, ClosingLeavesTheTaskDatabaseAsOneFileWithItsRows) {
    const fs::path db = Db();
    // Two starts, each with a waiting install task, each ended by closing the window.
    for (int run = 0; run < 2; ++run) {
        RunWithWaitingTask(run);
        EXPECT_FALSE(fs::exists(db.string() + "-wal")) << "run " << run;
        EXPECT_FALSE(fs::exists(db.string() + "-shm")) << "run " << run;
    }
    // A copy of the file alone (what a backup takes) holds both tasks.
    const fs::path copy = prefix() / "copy.db";
    fs::copy_file(db, copy);
    EXPECT_EQ(CountRows(copy), 2);
}

TEST_F(CorvaloCloseTest, TaskTheDiskRefusedIsToldAndStoredAtTheClose) {
    RunWithWaitingTask(0);
    const fs::path db = Db();
    // From now on the database takes no row, as on a full disk.
    ASSERT_EQ(Exec(db,
                   "create trigger full_i before insert on taskList "
                   "begin select raise(abort,'database or disk is full'); end;"),
              SQLITE_OK);
    RunWithWaitingTask(1, [&] {
        // The user is told (the window's toast) ...
        EXPECT_TRUE(
            corvalo_testing::WaitUntil([] { return sys::FindWindowW(L"MarrixNote", nullptr) != nullptr; }, 120s));
        EXPECT_EQ(CountRows(db), 1);
        // ... and the disk has room again before the window closes.
        ASSERT_EQ(Exec(db, "drop trigger full_i;"), SQLITE_OK);
    });
    EXPECT_EQ(CountRows(db), 2);
}

}  // namespace
