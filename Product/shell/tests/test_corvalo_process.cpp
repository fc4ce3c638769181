// The real Corvalo.exe in a prefix of its own: a second start hands its deep link to the
// first, which downloads the file from a local server and uploads it to a simulated
// Android device; the ends of a start that cannot hand over; crash dumps.
#include <fcntl.h>
#include <signal.h>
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
    // Each round: one second for an ending instance, then four looks for the window 0.5 s
    // apart; a holder without a window may be one that is closing, so it gets every round.
    EXPECT_GE(std::chrono::steady_clock::now() - started, shell::kHandOverRounds * 2400ms);
    sys::CloseHandle(mutex);
}

// A second start meets a copy that is closing: the copy holds the single-instance mutex
// at the start's first look, and goes at a moment the test sets through the start's
// pause gate (the start's pause N makes "paused-N" and lasts until the test makes
// "go-N"; only the test build's Corvalo.exe, the one ExePath names, reads the gate).
// Wherever the copy goes, the start becomes the running copy and its link lands there
// once; a copy that is stopped keeps the start waiting until it is killed.
enum class Closing { BeforeTheSecondLook, DuringTheSend, WindowFirstThenTheProgram, StoppedThenKilled };

struct ClosingCase {
    const char* name;
    Closing closing;
};

class EndingCopyTest : public CorvaloProcessTest, public ::testing::WithParamInterface<ClosingCase> {
protected:
    void SetUp() override {
        CorvaloProcessTest::SetUp();
        unsetenv("CORVALO_SIMULATED_DEVICES");  // no device: the install task waits
        gate = prefix() / "pause-gate";
        told = prefix() / "told";
        fs::create_directories(gate);
        fs::create_directories(told);
        setenv("CORVALO_HANDOVER_PAUSE_GATE", sys::WideToUtf8(sys::ToWindowsPath(gate)).c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CORVALO_HANDOVER_PAUSE_GATE");
        CorvaloProcessTest::TearDown();
    }

    bool WaitForPause(int round) {
        return corvalo_testing::WaitUntil([&] { return fs::exists(gate / ("paused-" + std::to_string(round))); }, 120s);
    }
    void EndPauses(int from, int to) {
        for (int round = from; round <= to; ++round) std::ofstream(gate / ("go-" + std::to_string(round))) << "";
    }
    void Tell(const char* word) { std::ofstream(told / word) << ""; }

    fs::path gate;  // the start's pause gate
    fs::path told;  // where the holder takes the test's words
};

TEST_P(EndingCopyTest, TheStartBecomesTheRunningCopyAndItsLinkLandsOnce) {
    const ClosingCase& c = GetParam();
    const bool ending = c.closing == Closing::DuringTheSend;
    sys::DWORD holderId = 0;
    const std::wstring helperArgs = ending ? L"ending" : L"told \"" + sys::Utf8ToWide(told.string()) + L"\"";
    sys::HANDLE holderProcess =
        Start(sys::ToWindowsPath(corvalo_testing::HelperPath("helper_running_copy")), helperArgs, &holderId);
    ASSERT_NE(holderProcess, nullptr);
    Running holder(holderProcess);
    ASSERT_TRUE(
        corvalo_testing::WaitUntil([] { return sys::FindWindowW(shell::kMainWindowClass, nullptr) != nullptr; }, 120s))
        << "the holder's window never appeared";

    const std::wstring package = sys::ToWindowsPath(prefix() / "app.apk");
    std::ofstream(prefix() / "app.apk") << "package";
    const fs::path output = prefix() / "debug-output.txt";
    sys::DWORD secondId = 0;
    Running second(StartWithDebugOutput(ExePath(), L"-appbind=\"" + package + L"\"", output));
    ASSERT_TRUE(second.Alive());
    ASSERT_TRUE(WaitForPause(1)) << ReadAll(output);

    auto holderEnds = [&] { return WaitExit(holder.Release(), 120s) != -1; };
    switch (c.closing) {
        case Closing::BeforeTheSecondLook:
            Tell("end");
            ASSERT_TRUE(holderEnds());
            EndPauses(1, shell::kHandOverRounds);
            break;
        case Closing::DuringTheSend:
            // The holder ends when the link reaches its window, without an answer.
            EndPauses(1, shell::kHandOverRounds);
            ASSERT_TRUE(holderEnds());
            break;
        case Closing::WindowFirstThenTheProgram:
            Tell("destroy-window");
            ASSERT_TRUE(corvalo_testing::WaitUntil([&] { return fs::exists(told / "window-destroyed"); }, 120s));
            EndPauses(1, 1);
            // No window to hand over to while the mutex is still held: the start looks again.
            ASSERT_TRUE(WaitForPause(2)) << ReadAll(output);
            ASSERT_TRUE(holder.Alive());
            Tell("end");
            ASSERT_TRUE(holderEnds());
            EndPauses(2, shell::kHandOverRounds);
            break;
        case Closing::StoppedThenKilled: {
            ASSERT_EQ(::kill(static_cast<pid_t>(holderId), SIGSTOP), 0);
            EndPauses(1, 1);
            ASSERT_TRUE(corvalo_testing::WaitUntil(
                [&] { return ReadAll(output).find("handing the command line") != std::string::npos; }, 120s))
                << ReadAll(output);
            // A copy that does not answer keeps the start waiting for it.
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(second.Alive());
            EXPECT_FALSE(fs::exists(gate / "paused-2"));
            ASSERT_EQ(::kill(static_cast<pid_t>(holderId), SIGKILL), 0);
            ASSERT_TRUE(holderEnds());
            EndPauses(2, shell::kHandOverRounds);
            break;
        }
    }

    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] {
            window = sys::FindWindowW(shell::kMainWindowClass, nullptr);
            return (window != nullptr && sys::GetWindowThreadProcessId(window, &secondId) != 0 &&
                    secondId != holderId) ||
                   !second.Alive();
        },
        120s));
    ASSERT_TRUE(second.Alive()) << "the start ended instead of becoming the running copy\n" << ReadAll(output);
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return ReadAll(output).find("ResponseLaunchAppInstallMsg path = ") != std::string::npos; }, 120s))
        << ReadAll(output);
    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(second.Release(), 120s), 0);
    EXPECT_EQ(TaskRowsFor(package), 1);
    EXPECT_EQ(ReadAll(told / "record.txt").find("app.apk"), std::string::npos) << "the holder took the link too";
}

const ClosingCase kClosingCases[] = {
    {"EndsBeforeTheSecondLook", Closing::BeforeTheSecondLook},
    {"EndsDuringTheSend", Closing::DuringTheSend},
    {"WindowGoesWhileTheMutexIsHeldThenTheProgramEnds", Closing::WindowFirstThenTheProgram},
    {"StoppedThenKilledDuringTheSend", Closing::StoppedThenKilled},
};

INSTANTIATE_TEST_SUITE_P(Closing, EndingCopyTest, ::testing::ValuesIn(kClosingCases),
                         [](const ::testing::TestParamInfo<ClosingCase>& info) {
                             return std::string(info.param.name);
                         });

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
