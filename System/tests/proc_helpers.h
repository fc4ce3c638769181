// Starting the helper programs built beside a test through sys::CreateProcess, and
// small waiting and file helpers for the multi-process tests.
#pragma once
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/process.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace proctest {

inline std::wstring HelperWindowsPath(const char* name) {
    return sys::ToWindowsPath(corvalo_testing::HelperPath(name));
}

// Starts the helper with the given argument text; returns its process handle (null on failure).
inline sys::HANDLE StartHelper(const char* name, const std::wstring& args, sys::DWORD* pid = nullptr) {
    std::wstring exe = HelperWindowsPath(name);
    std::wstring cmd = sys::QuoteArgument(exe) + L" " + args;
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    if (!sys::CreateProcess(exe.c_str(), cmd.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    sys::CloseHandle(pi.hThread);
    if (pid) *pid = pi.dwProcessId;
    return pi.hProcess;
}

// Runs the helper to its end; its exit code, or 0xFFFF when it could not start or
// did not end in time.
inline sys::DWORD RunHelper(const char* name, const std::wstring& args, sys::DWORD timeoutMs = 60000) {
    sys::HANDLE h = StartHelper(name, args);
    if (!h) return 0xFFFF;
    sys::DWORD code = 0xFFFF;
    if (sys::WaitForSingleObject(h, timeoutMs) == sys::WAIT_OBJECT_0) sys::GetExitCodeProcess(h, &code);
    sys::CloseHandle(h);
    return code;
}

using corvalo_testing::WaitUntil;

inline std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace proctest
