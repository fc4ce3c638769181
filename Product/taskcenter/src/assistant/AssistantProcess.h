// Starting and following the programs of the companion assistant. Kept apart from the
// message code: the process and window headers of the system layer are not used together.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace assistant {

// A program started with exactly the given arguments (argv, never a shell), followed
// until it ends.
class ProgramRun {
public:
    // hidden: started without showing a window.
    ProgramRun(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hidden);
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun();

    bool Started() const { return m_process != nullptr; }
    // True once the program has ended, with its exit code; false while it runs or
    // when it never started.
    bool Ended(uint32_t& exitCode) const;
    void Wait(uint32_t milliseconds) const;

private:
    void* m_process = nullptr;
};

// A downloaded program carries no execute permission on this system, while Windows
// runs any ".exe": the file is made runnable for its owner.
void MakeRunnable(const std::wstring& path);

// Whether a named mutex exists, asked without creating it.
bool MutexExists(const wchar_t* name);

}  // namespace assistant
