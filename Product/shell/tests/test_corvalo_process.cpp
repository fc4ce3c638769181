// The real Corvalo.exe in a prefix of its own: a second start hands its deep link to the
// first, which downloads the file from a local server and uploads it to a simulated
// Android device; the ends of a start that cannot hand over; crash dumps.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "drovik/sim/SimulatedDevices.h"
#include "hesper/CVersion.h"
#include "ovlin/CConfig.h"
#include "shell/ShellStartup.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/process.h"
#include "sys/text.h"
#include "sys/window.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

#include "corvalo_process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using shell_test::ExePath;
using shell_test::ReadAll;
using shell_test::Running;
using shell_test::Start;
using shell_test::StartWithDebugOutput;
using shell_test::WaitExit;

class CorvaloProcessTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        shell_test::PointServicesAt(server, "android:Pixel:dev1");
    }
    void TearDown() override {
        unsetenv("CORVALO_SIMULATED_DEVICES");
        PrefixTest::TearDown();
    }

    corvalo_testing::HttpServer server;
};

TEST_F(CorvaloProcessTest, SecondStartHandsItsLinkToTheFirstWhichDownloadsAndUploads) {
    std::string body(256 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);
    server.AddFile("/files/song.mp3", body);

    sys::HANDLE first = Start(ExePath(), L"");
    ASSERT_NE(first, nullptr);
    Running guard(first);
    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 120s));

    const std::wstring link =
        L"mobiletesk://127.0.0.1:" + std::to_wstring(server.port()) + L"/files/song.mp3?restype=music&f_name=song";
    EXPECT_EQ(WaitExit(Start(ExePath(), link), 120s), 0);

    const auto folder = sys::ToHostPath(drovik::SimulatedDevices::StorageFolder(L"dev1", drovik::DeviceFolder::Music));
    ASSERT_TRUE(folder);
    const fs::path onDevice = *folder / "song.mp3";
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return fs::exists(onDevice) && ReadAll(onDevice) == body; }, 120s))
        << "the file did not reach the device";
    EXPECT_EQ(server.RequestsFor("/files/song.mp3").empty(), false);

    // Closing the main window ends the program with exit code 0.
    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(guard.Release(), 120s), 0);
    EXPECT_EQ(sys::FindWindowW(shell::kMainWindowClass, nullptr), nullptr);
}

// The task rows in the task database that name this local file.
int TaskRowsFor(const std::wstring& localPath) {
    int rows = -1;
    const bool ok = shell_test::QueryTaskDb(
        "SELECT COUNT(*) FROM taskList WHERE LocalFilePath = ?",
        [&](sqlite3_stmt* row) { rows = sqlite3_column_int(row, 0); }, sys::WideToUtf8(localPath));
    return ok ? rows : -1;
}

TEST_F(CorvaloProcessTest, ClosingKeepsTheTaskAddedJustBefore) {
    unsetenv("CORVALO_SIMULATED_DEVICES");  // no device: the install task waits
    const std::wstring package = sys::ToWindowsPath(prefix() / "app.apk");
    std::ofstream(prefix() / "app.apk") << "package";
    const fs::path output = prefix() / "debug-output.txt";
    sys::HANDLE first = StartWithDebugOutput(ExePath(), L"-appbind=\"" + package + L"\"", output);
    ASSERT_NE(first, nullptr);
    Running guard(first);
    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 120s));
    // The start command runs once the task centre is ready; its task is queued before
    // the window notes the command in its debug output.
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return ReadAll(output).find("ResponseLaunchAppInstallMsg path = ") != std::string::npos; }, 120s))
        << ReadAll(output);
    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(guard.Release(), 120s), 0);
    EXPECT_EQ(TaskRowsFor(package), 1);
}

TEST_F(CorvaloProcessTest, RunningInstanceWithoutWindowEndsTheSecondStartWithAnError) {
    sys::HANDLE mutex = sys::CreateMutex(nullptr, 1, shell::kMutexName);
    ASSERT_NE(mutex, nullptr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitExit(Start(ExePath(), L"Z:\\tmp\\a.apk"), 120s), shell::kExitHandOverFailed);
    // One second for an ending instance, then four looks for the window 0.5 s apart.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2400ms);
    sys::CloseHandle(mutex);
}

// A second start meets a copy that is just ending: the copy holds the single-instance
// mutex when the start first looks and is gone (killed) during the start's pause, so the
// start becomes the running copy: its window shows and it takes its own command line.
TEST_F(CorvaloProcessTest, ASecondStartThatMeetsAnEndingCopyBecomesTheRunningCopy) {
    unsetenv("CORVALO_SIMULATED_DEVICES");  // no device: the install task waits
    Running holder(Start(sys::ToWindowsPath(corvalo_testing::HelperPath("helper_running_copy")), L"no-window"));
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [] {
            sys::HANDLE held = sys::OpenMutex(sys::MUTEX_ALL_ACCESS, 0, shell::kMutexName);
            if (held != nullptr) sys::CloseHandle(held);
            return held != nullptr;
        },
        120s))
        << "the holder never took the mutex";
    const std::wstring package = sys::ToWindowsPath(prefix() / "app.apk");
    std::ofstream(prefix() / "app.apk") << "package";
    const fs::path output = prefix() / "debug-output.txt";
    Running second(StartWithDebugOutput(ExePath(), L"-appbind=\"" + package + L"\"", output));
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return ReadAll(output).find("single instance: the mutex is held") != std::string::npos; }, 120s))
        << ReadAll(output);
    // The holder ends while the start pauses.
    EXPECT_EQ(WaitExit(holder.Release(), 0ms), -1);
    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr || !second.Alive(); },
        120s));
    ASSERT_NE(window, nullptr) << "the start ended instead of becoming the running copy\n" << ReadAll(output);
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return ReadAll(output).find("ResponseLaunchAppInstallMsg path = ") != std::string::npos; }, 120s))
        << ReadAll(output);
    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(second.Release(), 120s), 0);
    EXPECT_EQ(TaskRowsFor(package), 1);
}

TEST_F(CorvaloProcessTest, MutexThatCannotBeMadeEndsTheStartWithAnError) {
    // A run folder that is a plain file: no named object can be made in this prefix.
    const fs::path run = prefix() / "run";
    fs::remove_all(run);
    std::ofstream(run) << "";
    const long code = WaitExit(Start(ExePath(), L"Z:\\tmp\\a.apk"), 120s);
    fs::remove(run);
    EXPECT_EQ(code, shell::kExitMutexFailed);
}

// Takes a write lock on the prefix file the way another process of the prefix would and
// keeps it until the descriptor is closed; -1 when the lock could not be taken.
int HoldWriteLock(const fs::path& file) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Another process holds the lock of the prefix's named objects and never lets go: the
// start cannot make its single-instance mutex, so it ends with that error, not hangs.
TEST_F(CorvaloProcessTest, NamedObjectsLockHeldForEverEndsTheStartWithAnError) {
    const int holder = HoldWriteLock(sys::PrefixRunDir() / ".objects.lock");
    ASSERT_GE(holder, 0);
    const fs::path output = prefix() / "debug-output.txt";
    const long code = WaitExit(StartWithDebugOutput(ExePath(), L"", output), 120s);
    ::close(holder);
    EXPECT_EQ(code, shell::kExitMutexFailed) << "-1: the start still waits for the held lock\n" << ReadAll(output);
    EXPECT_NE(ReadAll(output).find("run/.objects.lock stayed locked by another process"), std::string::npos)
        << ReadAll(output);
}

// Another process holds the prefix's table of registered window messages and never lets
// go: the program still shows its window (it waits for the table a bounded time and goes
// on without the names) and ends in order.
TEST_F(CorvaloProcessTest, ATableOfMessageNamesHeldForEverDoesNotStopTheStart) {
    unsetenv("CORVALO_SIMULATED_DEVICES");
    const int holder = HoldWriteLock(sys::PrefixRunDir() / "window_messages");
    ASSERT_GE(holder, 0);
    const fs::path output = prefix() / "debug-output.txt";
    sys::HANDLE first = StartWithDebugOutput(ExePath(), L"", output);
    ASSERT_NE(first, nullptr);
    Running guard(first);
    sys::HWND window = nullptr;
    const bool shown = corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 120s);
    ::close(holder);
    ASSERT_TRUE(shown) << "the main window never appeared\n" << ReadAll(output);
    EXPECT_NE(ReadAll(output).find("run/window_messages stayed locked by another process"), std::string::npos)
        << ReadAll(output);
    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(guard.Release(), 60s), 0);
}

// "Y-M-D h-m-s <version>.dmp", numbers without leading zeros.
bool IsDumpName(const std::string& name, const std::string& version) {
    const std::string tail = " " + version + ".dmp";
    if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
    std::istringstream in(name.substr(0, name.size() - tail.size()));
    std::string date, time;
    in >> date >> time;
    auto numbers = [](const std::string& text) {
        std::vector<std::string> parts;
        std::stringstream s(text);
        for (std::string part; std::getline(s, part, '-');) parts.push_back(part);
        for (const std::string& p : parts) {
            if (p.empty() || (p.size() > 1 && p[0] == '0') || p.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
        }
        return parts.size() == 3;
    };
    return numbers(date) && numbers(time) && date.size() >= 8;
}

class CrashDumpTest : public corvalo_testing::PrefixTest {
protected:
    std::vector<fs::path> Dumps() {
        std::vector<fs::path> found;
        const auto folder = sys::ToHostPath(CConfig::GetInstance()->GetDumpFolder());
        if (!folder || !fs::exists(*folder)) return found;
        for (const auto& entry : fs::directory_iterator(*folder)) found.push_back(entry.path());
        return found;
    }

    void Crash(const char* how) {
        const std::wstring helper = sys::ToWindowsPath(corvalo_testing::HelperPath("helper_shell_crash"));
        const std::wstring folder = sys::ToWindowsPath(fs::path(CORVALO_EXE_PATH).parent_path());
        const long code = WaitExit(Start(helper, L"\"" + folder + L"\" " + sys::Utf8ToWide(how)), 120s);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, -1);
    }
};

TEST_F(CrashDumpTest, OneDumpNamedByTimeAndVersion) {
    for (const char* how : {"one", "threads"}) {
        SCOPED_TRACE(how);
        for (const fs::path& old : Dumps()) fs::remove(old);
        Crash(how);
        const auto dumps = Dumps();
        ASSERT_EQ(dumps.size(), 1u);
        const std::string version = sys::WideToUtf8(CVersion::GetFileVersion(ExePath()).ToStringW());
        EXPECT_TRUE(IsDumpName(dumps[0].filename().string(), version)) << dumps[0].filename();
        EXPECT_GT(fs::file_size(dumps[0]), 0u);
    }
}

}  // namespace
