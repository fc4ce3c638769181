/*
 * Starts a program with the dynamic loader's file trace (LD_DEBUG=files) sent to files under
 * folder. It waits up to timeoutMs, then returns the exit code and the trace of the started
 * process, so tests can check which shared libraries it loaded. ran stays false when the start
 * fails or the wait times out.
 */
#include "testing/loaded_libraries.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sys/kernel_object.h"
#include "sys/process.h"
#include "sys/text.h"

namespace corvalo_testing {

// Uses a substring match, so a name that begins another also matches: "libgtk-3.so" matches
// "file=libgtk-3.so.0".
bool LibrariesRun::Loaded(const std::string& name) const {
    // The loader names each file it looks at: "file=libgtk-3.so.0 [0];  needed by ...".
    return report.find("file=" + name) != std::string::npos || report.find("/" + name) != std::string::npos;
}

LibrariesRun RunReportingLibraries(const std::wstring& program, const std::wstring& commandLine,
                                   const std::filesystem::path& folder, sys::DWORD timeoutMs) {
    LibrariesRun run;
    std::filesystem::create_directories(folder);
    const std::filesystem::path base = folder / "loaded";
    std::wstring environment;
    // The environment block copies this process's environ entries, each ending in NUL, adds the
    // two loader settings and ends with a double NUL.
    for (char** e = environ; *e != nullptr; ++e) environment += sys::Utf8ToWide(*e) + L'\0';
    environment += std::wstring(L"LD_DEBUG=files") + L'\0';
    environment += L"LD_DEBUG_OUTPUT=" + sys::Utf8ToWide(base.string()) + L'\0' + L'\0';
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    if (!sys::CreateProcess(program.c_str(), commandLine.c_str(), nullptr, nullptr, 0, 0, environment.c_str(), nullptr,
                            &si, &pi)) {
        return run;
    }
    sys::CloseHandle(pi.hThread);
    // On timeout the process is killed, reaped for up to two minutes, and the run is returned with
    // ran still false.
    if (sys::WaitForSingleObject(pi.hProcess, timeoutMs) != sys::WAIT_OBJECT_0) {
        sys::TerminateProcess(pi.hProcess, 9);
        sys::WaitForSingleObject(pi.hProcess, 120000);
        sys::CloseHandle(pi.hProcess);
        return run;
    }
    sys::GetExitCodeProcess(pi.hProcess, &run.exitCode);
    sys::CloseHandle(pi.hProcess);
    // The loader writes <base>.<pid> for each process that inherits the setting.
    std::ifstream in(base.string() + "." + std::to_string(pi.dwProcessId));
    std::stringstream text;
    text << in.rdbuf();
    run.report = text.str();
    run.ran = true;
    return run;
}

}  // namespace corvalo_testing
