/*
 * A thread that measures a folder's total size and posts it, with the task id, to the UI.
 */
#include "taskcenter/GetDirSizeThread.h"

#include "hesper/CFileOperation.h"
#include "messages/Messages.h"

GetDirSizeThread::GetDirSizeThread(const std::string& name, int32_t taskId, const std::wstring& folder)
    : BaseThread(name), m_taskId(taskId), m_folder(folder) {}

sys::DWORD GetDirSizeThread::ThreadProc() {
    int files = 0;
    int64_t size = 0;
    CFileOperation::GetDirSizeW(m_folder, &files, &size, nullptr);
    // A zero size posts nothing, so the UI keeps whatever size it had before.
    if (size != 0) {
        ResponseFileSizeMsg msg;
        msg.taskId = m_taskId;
        msg.size = size;
        msg.PostToUI();
    }
    return 0;
}
