// Size of a folder upload, for the task panel.
#pragma once
#include <cstdint>
#include <string>

#include "ovlin/BaseThread.h"

// Posts ResponseFileSizeMsg unless the folder is empty. Named "GetDirSizeThread" + the
// task id.
class GetDirSizeThread : public BaseThread {
public:
    GetDirSizeThread(const std::string& name, int32_t taskId, const std::wstring& folder);
    sys::DWORD ThreadProc() override;

private:
    int32_t m_taskId;
    std::wstring m_folder;
};
