// Starting the real Corvalo.exe from a test: the process, its end, the services it talks
// to pointed at a local server, and the task database it leaves in the prefix.
#pragma once
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ovlin/CConfig.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/text.h"
#include "testing/http_server.h"

namespace shell_test {

inline std::wstring ExePath() { return sys::ToWindowsPath(CORVALO_EXE_PATH); }

// Starts the program with the Windows command line "<program>" + arguments.
inline sys::HANDLE Start(const std::wstring& program, const std::wstring& arguments, sys::DWORD* processId = nullptr) {
    const std::wstring line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    sys::STARTUPINFO startup;
    sys::PROCESS_INFORMATION info;
    if (!sys::CreateProcess(program.c_str(), line.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup, &info)) {
        return nullptr;
    }
    sys::CloseHandle(info.hThread);
    if (processId != nullptr) *processId = info.dwProcessId;
    return info.hProcess;
}

// Starts the program with its standard error written to `file`, and with its debug
// output (which goes to standard error) on when debugOutput.
inline sys::HANDLE StartWithStderr(const std::wstring& program, const std::wstring& arguments,
                                   const std::filesystem::path& file, bool debugOutput) {
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return nullptr;
    const char* before = std::getenv("CORVALO_DEBUG_OUTPUT");
    const std::string kept = before != nullptr ? before : "";
    if (debugOutput) {
        setenv("CORVALO_DEBUG_OUTPUT", "1", 1);
    } else {
        unsetenv("CORVALO_DEBUG_OUTPUT");
    }
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(out, STDERR_FILENO);
    sys::HANDLE process = Start(program, arguments);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(out);
    if (before != nullptr && !debugOutput) {
        setenv("CORVALO_DEBUG_OUTPUT", kept.c_str(), 1);
    } else {
        unsetenv("CORVALO_DEBUG_OUTPUT");
    }
    return process;
}

// Starts the program with its debug output on and its standard error (which carries
// that output) written to `file`.
inline sys::HANDLE StartWithDebugOutput(const std::wstring& program, const std::wstring& arguments,
                                        const std::filesystem::path& file) {
    return StartWithStderr(program, arguments, file, true);
}

// The exit code, or -1 when the process did not end in time (it is then ended).
inline long WaitExit(sys::HANDLE process, std::chrono::milliseconds timeout) {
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
        if (m_process != nullptr) WaitExit(m_process, std::chrono::milliseconds(0));
    }
    sys::HANDLE Release() {
        sys::HANDLE process = m_process;
        m_process = nullptr;
        return process;
    }
    bool Alive() const { return m_process != nullptr && sys::WaitForSingleObject(m_process, 0) != sys::WAIT_OBJECT_0; }

private:
    sys::HANDLE m_process;
};

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every service of the program points at the local server; the simulated phones (an
// empty list: none).
inline void PointServicesAt(const corvalo_testing::HttpServer& server, const char* simulatedDevices) {
    for (const char* name :
         {"CORVALO_FUNCTION_CONFIG_SERVICE", "CORVALO_DOWNLOAD_SERVICE", "CORVALO_STATISTICS_SERVICE"}) {
        setenv(name, server.BaseUrl().c_str(), 1);
    }
    setenv("CORVALO_REDIRECT_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    if (simulatedDevices != nullptr && *simulatedDevices != '\0') {
        setenv("CORVALO_SIMULATED_DEVICES", simulatedDevices, 1);
    } else {
        unsetenv("CORVALO_SIMULATED_DEVICES");
    }
}

// Runs a query on the program's task database (read only) and hands each result row to
// `row`; false when the database cannot be opened or the query fails.
inline bool QueryTaskDb(const std::string& sql, const std::function<void(sqlite3_stmt*)>& row,
                        const std::string& text = std::string()) {
    const auto db = sys::ToHostPath(CConfig::GetInstance()->GetDataFolder() + L"TaskCenter\\TaskCenter.db");
    sqlite3* handle = nullptr;
    if (!db || sqlite3_open_v2(db->c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return false;
    }
    sqlite3_busy_timeout(handle, 2000);
    sqlite3_stmt* query = nullptr;
    bool ok = sqlite3_prepare_v2(handle, sql.c_str(), -1, &query, nullptr) == SQLITE_OK;
    if (ok && !text.empty()) sqlite3_bind_text(query, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    int step = SQLITE_DONE;
    while (ok && (step = sqlite3_step(query)) == SQLITE_ROW) row(query);
    ok = ok && step == SQLITE_DONE;
    sqlite3_finalize(query);
    sqlite3_close(handle);
    return ok;
}

}  // namespace shell_test
