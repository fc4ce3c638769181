/*
 * Starts a program from its path and an argument list, keeps the process handle so callers can ask
 * whether it has ended, read its exit code or wait on it, and closes that handle on destruction.
 * Also adds owner execute permission to a file and checks whether a named mutex exists.
 */
#include "assistant/AssistantProcess.h"

#include <filesystem>

#include "sys/cmdline.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/scoped_handle.h"

namespace assistant {

ProgramRun::ProgramRun(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hidden) {
    // The program path is placed first as argv[0], so the built command line starts with it,
    // followed by each argument in order.
    std::vector<std::wstring> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::wstring commandLine = sys::BuildCommandLine(argv);
    sys::STARTUPINFO startup;
    startup.dwFlags = sys::STARTF_USESHOWWINDOW;
    startup.wShowWindow = hidden ? sys::SW_HIDE : sys::SW_SHOWNORMAL;
    sys::PROCESS_INFORMATION process;
    // If creation fails, m_process stays null: Started and Ended return false and Wait does
    // nothing.
    if (sys::CreateProcess(program.c_str(), commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup,
                           &process)) {
        const sys::ScopedHandle thread(process.hThread);  // not needed
        m_process = process.hProcess;
    }
}

ProgramRun::~ProgramRun() {
    if (m_process != nullptr) {
        sys::CloseHandle(m_process);
    }
}

bool ProgramRun::Ended(uint32_t& exitCode) const {
    // Asked of the process itself, not of its exit code: a program may end with the
    // code that reads as "still running".
    if (m_process == nullptr || sys::WaitForSingleObject(m_process, 0) != sys::WAIT_OBJECT_0) {
        return false;
    }
    sys::DWORD code = 0;
    // If the exit code cannot be read, the call still returns false even though the process has
    // already ended.
    if (!sys::GetExitCodeProcess(m_process, &code)) {
        return false;
    }
    exitCode = code;
    return true;
}

void ProgramRun::Wait(uint32_t milliseconds) const {
    if (m_process != nullptr) {
        sys::WaitForSingleObject(m_process, milliseconds);
    }
}

void MakeRunnable(const std::wstring& path) {
    if (auto host = sys::ToHostPath(path)) {
        std::error_code ec;
        // Errors go into ec rather than throwing, so a path that cannot be changed is left as it
        // was; a path that ToHostPath cannot map is skipped.
        std::filesystem::permissions(*host, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add, ec);
    }
}

bool MutexExists(const wchar_t* name) {
    // The handle is a temporary that lasts only for this expression, and only whether OpenMutex
    // returned one is kept.
    return static_cast<bool>(sys::ScopedHandle(sys::OpenMutex(sys::SYNCHRONIZE, 0, name)));
}

}  // namespace assistant
