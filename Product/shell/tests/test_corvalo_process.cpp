// The real Corvalo.exe in a prefix of its own: a second start hands its deep link to the
// first, which downloads the file from a local server and uploads it to a simulated
// Android device; the ends of a start that cannot hand over; crash dumps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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
#include "sys/process.h"
#include "sys/text.h"
#include "sys/window.h"
#include "testing/http_server.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring ExePath() { return sys::ToWindowsPath(CORVALO_EXE_PATH); }

// Starts the program with the Windows command line "<program>" + arguments.
sys::HANDLE Start(const std::wstring& program, const std::wstring& arguments) {
    const std::wstring line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    sys::STARTUPINFO startup;
    sys::PROCESS_INFORMATION info;
    if (!sys::CreateProcess(program.c_str(), line.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup, &info)) {
        return nullptr;
    }
    sys::CloseHandle(info.hThread);
    return info.hProcess;
}

// Starts the program with its debug output on and its standard error (which carries
// that output) written to `file`.
sys::HANDLE StartWithDebugOutput(const std::wstring& program, const std::wstring& arguments, const fs::path& file) {
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return nullptr;
    setenv("CORVALO_DEBUG_OUTPUT", "1", 1);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(out, STDERR_FILENO);
    sys::HANDLE process = Start(program, arguments);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(out);
    unsetenv("CORVALO_DEBUG_OUTPUT");
    return process;
}

// The exit code, or -1 when the process did not end in time (it is then ended).
long WaitExit(sys::HANDLE process, std::chrono::milliseconds timeout) {
    if (sys::WaitForSingleObject(process, static_cast<sys::DWORD>(timeout.count())) != sys::WAIT_OBJECT_0) {
        sys::TerminateProcess(process, 99);
        sys::WaitForSingleObject(process, sys::INFINITE);
        sys::CloseHandle(process);
        return -1;
    }
    sys::DWORD code = 0;
    sys::GetExitCodeProcess(process, &code);
    sys::CloseHandle(process);
    return static_cast<long>(code);
}

// Ends the program when a test stops before it waited for the program's end.
class Running {
public:
    explicit Running(sys::HANDLE process) : m_process(process) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        if (m_process != nullptr) WaitExit(m_process, 0ms);
    }
    sys::HANDLE Release() {
        sys::HANDLE process = m_process;
        m_process = nullptr;
        return process;
    }

private:
    sys::HANDLE m_process;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CorvaloProcessTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // Every service of the program points at the local server.
        for (const char* name : {"CORVALO_FUNCTION_CONFIG_SERVICE", "CORVALO_DOWNLOAD_SERVICE",
                                 "CORVALO_STATISTICS_SERVICE", "CORVALO_REDIRECT_HOST"}) {
            setenv(name,
                   name[8] == 'R' ? ("127.0.0.1:" + std::to_string(server.port())).c_str() : server.BaseUrl().c_str(),
                   1);
        }
        setenv("CORVALO_SIMULATED_DEVICES", "android:Pixel:dev1", 1);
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
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 20s));

    const std::wstring link =
        L"mobiletesk://127.0.0.1:" + std::to_wstring(server.port()) + L"/files/song.mp3?restype=music&f_name=song";
    EXPECT_EQ(WaitExit(Start(ExePath(), link), 30s), 0);

    const auto folder = sys::ToHostPath(drovik::SimulatedDevices::StorageFolder(L"dev1", drovik::DeviceFolder::Music));
    ASSERT_TRUE(folder);
    const fs::path onDevice = *folder / "song.mp3";
    EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return fs::exists(onDevice) && ReadAll(onDevice) == body; }, 30s))
        << "the file did not reach the device";
    EXPECT_EQ(server.RequestsFor("/files/song.mp3").empty(), false);

    // Closing the main window ends the program with exit code 0.
    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(guard.Release(), 20s), 0);
    EXPECT_EQ(sys::FindWindowW(shell::kMainWindowClass, nullptr), nullptr);
}

// The task rows in the task database that name this local file.
int TaskRowsFor(const std::wstring& localPath) {
    const auto db = sys::ToHostPath(CConfig::GetInstance()->GetDataFolder() + L"TaskCenter\\TaskCenter.db");
    sqlite3* handle = nullptr;
    if (!db || sqlite3_open_v2(db->c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return -1;
    }
    sqlite3_stmt* query = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM taskList WHERE LocalFilePath = ?", -1, &query, nullptr) ==
        SQLITE_OK) {
        const std::string path = sys::WideToUtf8(localPath);
        sqlite3_bind_text(query, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(query) == SQLITE_ROW) rows = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
    sqlite3_close(handle);
    return rows;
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
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 20s));
    // The start command runs once the task centre is ready; its task is queued before
    // the window notes the command in its debug output.
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return ReadAll(output).find("ResponseLaunchAppInstallMsg path = ") != std::string::npos; }, 30s))
        << ReadAll(output);
    ASSERT_TRUE(sys::PostMessageW(window, sys::WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitExit(guard.Release(), 20s), 0);
    EXPECT_EQ(TaskRowsFor(package), 1);
}

TEST_F(CorvaloProcessTest, RunningInstanceWithoutWindowEndsTheSecondStartWithAnError) {
    sys::HANDLE mutex = sys::CreateMutex(nullptr, 1, shell::kMutexName);
    ASSERT_NE(mutex, nullptr);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitExit(Start(ExePath(), L"Z:\\tmp\\a.apk"), 30s), shell::kExitHandOverFailed);
    // One second for an ending instance, then four looks for the window 0.5 s apart.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2400ms);
    sys::CloseHandle(mutex);
}

TEST_F(CorvaloProcessTest, MutexThatCannotBeMadeEndsTheStartWithAnError) {
    // A run folder that is a plain file: no named object can be made in this prefix.
    const fs::path run = prefix() / "run";
    fs::remove_all(run);
    std::ofstream(run) << "";
    const long code = WaitExit(Start(ExePath(), L"Z:\\tmp\\a.apk"), 30s);
    fs::remove(run);
    EXPECT_EQ(code, shell::kExitMutexFailed);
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
        const long code = WaitExit(Start(helper, L"\"" + folder + L"\" " + sys::Utf8ToWide(how)), 60s);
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
