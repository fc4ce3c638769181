/*
 * Terminates every other process with the given image name and returns how many the system
 * actually ended.
 */
#include "marrix/BaseOperation.h"
#include "sys/process.h"

int BaseOperation::FindAndKillProcessByName(const std::wstring& fileName) {
    int ended = 0;
    const sys::DWORD self = sys::GetCurrentProcessId();
    for (const sys::ProcessEntry& entry : sys::FindProcessesByName(fileName)) {
        // The calling process is skipped, so passing its own name does not end it.
        if (entry.processId == self) continue;
        sys::HANDLE process = sys::OpenProcess(sys::PROCESS_ALL_ACCESS, 0, entry.processId);
        // Processes that cannot be opened are skipped and not counted.
        if (process == nullptr) continue;
        if (sys::TerminateProcess(process, 0)) ++ended;
        sys::CloseHandle(process);
    }
    return ended;
}
