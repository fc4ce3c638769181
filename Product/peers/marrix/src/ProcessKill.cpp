/*
 * Terminates every other process with the given file name and returns how many terminations
 * succeeded. The calling process is skipped, and any process that cannot be opened is passed over.
 */
#include "marrix/BaseOperation.h"
#include "sys/process.h"
#include "sys/scoped_handle.h"

int BaseOperation::FindAndKillProcessByName(const std::wstring& fileName) {
    int ended = 0;
    const sys::DWORD self = sys::GetCurrentProcessId();
    for (const sys::ProcessEntry& entry : sys::FindProcessesByName(fileName)) {
        if (entry.processId == self) continue;
        const sys::ScopedHandle process(sys::OpenProcess(sys::PROCESS_ALL_ACCESS, 0, entry.processId));
        if (!process) continue;
        if (sys::TerminateProcess(process.get(), 0)) ++ended;
    }
    return ended;
}
