/*
 * Starts, waits for, finds and ends processes by program path through the sys layer's
 * Windows-style calls. StartHidden is the single place where a process starts: hidden, without the
 * updater's standard handles, and either from an open file, at medium integrity, or plainly. The
 * public starters differ only in which handles they keep and whether they wait. OpenProcessesOf
 * and KillProcessByPath match running processes by full image path after ASCII upper-casing.
 * WaitForProcessesToEnd shares one deadline across the handles OpenProcessesOf returns, and
 * CloseHandles releases them.
 */
#include "update/ProcessTools.h"

#include <chrono>
#include <string>

#include "hesper/CFileOperation.h"
#include "sys/process.h"
#include "sys/shell.h"
#include "update/UpdateLog.h"
#include "update/UpdateSettings.h"

namespace {

// Starts the program hidden (from its open file programFd when that is not -1); false
// (and the error logged) when it did not start.
bool StartHidden(const std::wstring& program, const std::wstring& parameters, bool unelevated,
                 sys::PROCESS_INFORMATION* pi, int programFd = -1) {
    const std::wstring commandLine = L" " + parameters;
    LogDebug(L"ShellEx: exepath = " + program + L"  para = " + commandLine);
    sys::STARTUPINFO si;
    // None of the updater's standard handles: a started program (the restarted main
    // program above all) that kept them would hold the caller's pipe open long after the
    // updater has ended.
    si.dwFlags = sys::STARTF_USESHOWWINDOW | sys::STARTF_USESTDHANDLES;
    si.wShowWindow = sys::SW_HIDE;
    bool started = false;
    // An open file takes precedence over unelevated: with programFd set, unelevated is ignored.
    if (programFd >= 0) {
        started = sys::CreateProcessFromOpenFile(programFd, program.c_str(), commandLine.c_str(), nullptr, &si, pi);
    } else if (unelevated) {
        started = sys::CreateProcessAtMediumIntegrity(program.c_str(), commandLine.c_str(), nullptr, &si, pi);
    } else {
        started =
            sys::CreateProcess(program.c_str(), commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, pi);
    }
    // The error code is read right after the failed call, before any other call can change it.
    if (!started) LogDebug(L"ShellEx: error, code = " + std::to_wstring(sys::GetLastError()));
    return started;
}

void CloseProcessHandles(sys::PROCESS_INFORMATION* pi) {
    sys::CloseHandle(pi->hThread);
    sys::CloseHandle(pi->hProcess);
}

// ASCII letters made capitals; other characters stay.
std::wstring AsciiUpper(std::wstring text) {
    for (wchar_t& c : text) {
        // Only a–z change, so matching ignores case for ASCII alone: "c:\app\a.exe" becomes
        // "C:\APP\A.EXE", while non-ASCII letters must match exactly.
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

}  // namespace

// -1 when the program did not start; otherwise the exit code read once, right after the start.
long ShellEx(const std::wstring& program, const std::wstring& parameters) {
    sys::HANDLE process = ShellExKeepingHandle(program, parameters);
    if (process == nullptr) return -1;
    sys::DWORD code = 0;
    sys::GetExitCodeProcess(process, &code);
    sys::CloseHandle(process);
    return static_cast<long>(code);
}

// The thread handle is closed here. The caller owns the returned process handle and must close it;
// nullptr means the program did not start.
sys::HANDLE ShellExKeepingHandle(const std::wstring& program, const std::wstring& parameters) {
    sys::PROCESS_INFORMATION pi;
    if (!StartHidden(program, parameters, false, &pi)) return nullptr;
    sys::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Empty paths are skipped, the own process is never included, and processes that cannot be opened
// are left out. The handles carry SYNCHRONIZE only, which is enough for waiting, and the caller
// releases them with CloseHandles.
std::vector<sys::HANDLE> OpenProcessesOf(const std::vector<std::wstring>& paths) {
    std::vector<std::wstring> targets;
    for (const std::wstring& path : paths) {
        if (!path.empty()) targets.push_back(AsciiUpper(path));
    }
    std::vector<sys::HANDLE> processes;
    if (targets.empty()) return processes;
    const sys::DWORD self = sys::GetCurrentProcessId();
    for (const sys::ProcessEntry& entry : sys::EnumerateProcesses()) {
        if (entry.processId == self || entry.imagePath.empty()) continue;
        const std::wstring image = AsciiUpper(entry.imagePath);
        bool wanted = false;
        for (const std::wstring& target : targets) wanted = wanted || image == target;
        if (!wanted) continue;
        if (sys::HANDLE process = sys::OpenProcess(sys::SYNCHRONIZE, 0, entry.processId)) processes.push_back(process);
    }
    return processes;
}

// One deadline covers all handles, so boundMs bounds the whole wait, not each process. For
// example, with a scaled bound of 3000 ms and a first wait of 2000 ms, the second gets about 1000
// ms and later ones 0. Any wait that does not end with the process ended gives false.
bool WaitForProcessesToEnd(const std::vector<sys::HANDLE>& processes, int boundMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(update_settings::ScaledMs(boundMs));
    bool allEnded = true;
    for (sys::HANDLE process : processes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A passed deadline becomes 0, a mere poll, rather than a negative count cast to a huge
        // DWORD.
        const sys::DWORD ms = left.count() > 0 ? static_cast<sys::DWORD>(left.count()) : 0;
        if (sys::WaitForSingleObject(process, ms) != sys::WAIT_OBJECT_0) allEnded = false;
    }
    return allEnded;
}

void CloseHandles(const std::vector<sys::HANDLE>& handles) {
    for (sys::HANDLE handle : handles) sys::CloseHandle(handle);
}

long ShellExAndWait(const std::wstring& program, const std::wstring& parameters) {
    // Waits without limit; -1 when the program did not start.
    return ShellExOpened(-1, program, parameters, true);
}

long ShellExOpened(int programFd, const std::wstring& program, const std::wstring& parameters, bool wait) {
    sys::PROCESS_INFORMATION pi;
    if (!StartHidden(program, parameters, false, &pi, programFd)) return -1;
    // Without waiting, the exit code is read at once and both handles are closed.
    if (!wait) {
        sys::DWORD code = 0;
        sys::GetExitCodeProcess(pi.hProcess, &code);
        CloseProcessHandles(&pi);
        return static_cast<long>(code);
    }
    sys::WaitForSingleObject(pi.hProcess, sys::INFINITE);
    sys::DWORD code = 0;
    sys::GetExitCodeProcess(pi.hProcess, &code);
    CloseProcessHandles(&pi);
    // The code passes through int32 so an exit code of 0xFFFFFFFF comes back as -1 even where long
    // is 64 bits.
    return static_cast<long>(static_cast<std::int32_t>(code));
}

// Started at medium integrity; the caller owns and closes the returned handle.
sys::HANDLE StartUnelevated(const std::wstring& program, const std::wstring& parameters) {
    sys::PROCESS_INFORMATION pi;
    if (!StartHidden(program, parameters, true, &pi)) return nullptr;
    sys::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// False only for an empty path; true otherwise, even when nothing matched or ended.
bool KillProcessByPath(const std::wstring& path) {
    if (path.empty()) return false;
    const std::wstring target = AsciiUpper(path);
    // Every running process is looked at: a fixed-size list could miss the very
    // process that holds the product's files.
    for (const sys::ProcessEntry& entry : sys::EnumerateProcesses()) {
        if (entry.imagePath.empty()) continue;
        // Built before the filter below, because the filter reads it. The taskkill fallback ends
        // every process with this file name, forced by /f, not only the matched one.
        const std::wstring parameters = L"/im \"" + CFileOperation::GetFileName(entry.imagePath) + L"\" /f";
        // A case-sensitive search in the built text, so any file name containing "update.exe" is
        // spared.
        if (parameters.find(L"update.exe") != std::wstring::npos) continue;  // the updater and the package's hooks
        if (AsciiUpper(entry.imagePath) != target) continue;
        sys::HANDLE process =
            sys::OpenProcess(sys::PROCESS_TERMINATE | sys::PROCESS_QUERY_INFORMATION, 0, entry.processId);
        if (process == nullptr) continue;
        // The taskkill fallback is started and not waited for.
        if (!sys::TerminateProcess(process, 0)) {
            sys::ShellExecute(nullptr, nullptr, L"taskkill.exe", parameters.c_str(), nullptr, sys::SW_MINIMIZE);
        } else {
            sys::WaitForSingleObject(process, 5000);  // its files are free once it has ended
        }
        sys::CloseHandle(process);
    }
    return true;
}
