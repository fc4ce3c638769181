/*
 * Task-centre helpers that reach the UI and other services through posted or sent messages:
 * previews, toasts, assistant notices, no-device notices and running-task batches. A process-wide
 * recursive mutex is created and deleted under a plain mutex that guards its pointer. SendBatch
 * reads that pointer under the guard and holds the recursive lock while a batch is sent. The
 * shutdown helpers share time budgets: SaveTaskCentreFiles gives the database whatever the ini
 * flush left over, and the wait helpers poll every millisecond until their deadline. The file also
 * formats UTC times, builds default resource folders and measures folder sizes on a worker thread.
 */
#include "taskcenter/TaskCenterServices.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "messages/Messages.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "ovlin/LogHelper.h"
#include "ovlin/ReadWriteConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "ovlin/CConfig.h"
#include "sys/window.h"
#include "taskcenter/CTaskDBManager.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/download/DownloadRecorder.h"
#include "taskcenter/preview/CPreviewManager.h"
#include "taskcenter/core/ResourceFolders.h"

namespace {

std::mutex g_taskCenterLockGuard;  // guards the pointer below
// Null before CreateTaskCenterLock and after DeleteTaskCenterLock; SendBatch then sends without
// locking.
std::recursive_mutex* g_taskCenterLock = nullptr;

}  // namespace

void PostAddTaskNoDevice() {
    RequestAddTaskNoDeviceMsg msg;
    msg.PostToUI();
}

void RequestTaskPreview(const TaskItem& task) {
    // Without an icon URL there is nothing to fetch. An existing preview file on disk also skips
    // the request.
    if (task.IconUrl.empty()) {
        return;
    }
    if (!task.PreviewImageFilePath.empty() && CFileOperation::IsFileExist(task.PreviewImageFilePath)) {
        return;
    }
    RequestLoadNetworkPreviewMsg msg;
    msg.taskId = task._id;
    msg.url = task.IconUrl;
    msg.PostToUI();
}

void FillDeviceInfo(TaskItem& task, const std::wstring& deviceKey) {
    if (deviceKey.empty()) {
        return;
    }
    RequestDeviceInfoCacheMsg query;
    query.deviceId = deviceKey;
    query.kind = 0;
    query.GetData();
    task.DeviceName = query.info.deviceName;
    task.DeviceText1 = query.info.detail.deviceText;
    task.DeviceText2 = query.info.deviceText;
    task.sn = query.info.detail.sn;
    task.mergedid = query.info.detail.mergedId;
    // The merged id was just copied from the cache, so a device that reports one gets its platform
    // corrected to Android.
    RestoreAndroidPlatform(task);
}

bool RestoreAndroidPlatform(TaskItem& task) {
    // Returns true only when it changed the platform. A task already marked Android, or with no
    // merged id, is left alone.
    if (task.mergedid.empty() || task.Platform == ePhoneOS_Android) {
        return false;
    }
    LogHelper::GetInstance()->WriteDebug(L"DeviceOS Error!Restored!");
    task.Platform = ePhoneOS_Android;
    return true;
}

bool SaveTaskCentreFiles(TaskCenterDataListPartial* dataList, CTaskDBManager* taskDB, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    // A null data list counts as saved. Only the flush result and the database result decide the
    // return value.
    bool saved = dataList == nullptr || dataList->FlushDownloadTotSize(timeoutMs);
    if (!saved) {
        LogHelper::GetInstance()->WriteError(L"TaskCenter.ini: download total not written in time");
    }
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The database gets whatever the flush left, e.g. a timeout of 500 ms with 200 ms spent leaves
    // 300 ms. A flush that takes 600 ms leaves 0.
    const uint32_t left = spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
    // A null database is skipped. A database that fails to save makes the whole call return false,
    // even if the flush succeeded.
    if (taskDB != nullptr && !taskDB->SaveAndClose(left)) {
        saved = false;
        LogHelper::GetInstance()->WriteError(L"Task database not saved in time");
    }
    return saved;
}

void StartDownloadServices() {
    const std::wstring programFolder = CConfig::GetInstance()->GetProgramFolder();
    // The download manager's log switch is on only when this file exists in the program folder.
    const bool logSwitch = CFileOperation::IsFileExist(CFileOperation::MakeFilePath(programFolder, L"Halvik.dll"));
    DownloadRecorder::GetInstance();
    DownloadManager::GetInstance()->Init(
        logSwitch, -1, CFileOperation::MakeFilePath(CConfig::GetInstance()->GetDataFolder(), L"DownloadTemp\\"));
    CPreviewManager::GetInstance();
}

void ShowUploadDoneToast(const TaskItem& task, int32_t isToUDisk) {
    std::wstring text = task.Name;
    // Names longer than six characters are cut to six plus "...", e.g. "Holiday photos" becomes
    // "Holida...".
    if (text.size() > 6) {
        text = text.substr(0, 6) + L"...";
    }
    // Files and folders always use the U-disk text, e-books only when isToUDisk is nonzero, and
    // every other type uses the phone text.
    const bool toUDisk = task.ResType == eResType_File || task.ResType == eResType_Folder ||
                         (task.ResType == eResType_EBook && isToUDisk != 0);
    text += BaseUI::LoadStringW(toUDisk ? L"OpStatus_HasUploadToUPanel" : L"OpStatus_HasUploadToPhone");
    CommonToast::Show(text, 0, nullptr, nullptr);
}

void PostAssistantNotice(const TaskItem& task, int32_t requestId, int32_t result, const std::wstring& text) {
    ResponseDownloadOtherCompleteMsg notice;
    notice.requestId = requestId;
    notice.url = task.URL;
    notice.localFilePath = task.LocalFilePath;
    notice.taskItem = task;
    notice.result = result;
    notice.resultString = text;
    notice.PostToUI();
}

std::wstring GetDefaultResourceFolder(int32_t resType, int32_t platform, int32_t deviceType) {
    // If either the configured folder or the platform subfolder is empty, the configured folder is
    // returned as is, possibly empty.
    const std::wstring folder = ReadWriteConfig::GetInstance()->ReadIni(1, static_cast<int>(ResourceFolderOf(resType)));
    const std::wstring sub = PlatformSubFolder(resType, platform, deviceType);
    if (folder.empty() || sub.empty()) {
        return folder;
    }
    return CFileOperation::MakeFilePath(folder, sub);
}

std::wstring FormatUtcTime(int64_t seconds) {
    // The same range the Windows conversion accepts: 1970 up to the end of year 3000.
    constexpr int64_t kLast = 32535215999LL;
    // Negative times and times beyond that range give an empty string instead of a date.
    if (seconds < 0 || seconds > kLast) {
        return std::wstring();
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr) {
        return std::wstring();
    }
    char buffer[128] = {};
    // strftime returns 0 when the text does not fit or cannot be produced, so that also yields an
    // empty string.
    if (std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &parts) == 0) {
        return std::wstring();
    }
    return CCodeOperation::UTF_8ToUnicode(buffer);
}

void CreateTaskCenterLock() {
    std::lock_guard<std::mutex> hold(g_taskCenterLockGuard);
    // Repeated calls keep the existing lock, so only the first creates one.
    if (g_taskCenterLock == nullptr) {
        g_taskCenterLock = new std::recursive_mutex;
    }
}

void DeleteTaskCenterLock() {
    std::lock_guard<std::mutex> hold(g_taskCenterLockGuard);
    // Deleting a null pointer does nothing, so calling this twice, or before creation, has no
    // effect.
    delete g_taskCenterLock;
    g_taskCenterLock = nullptr;
}

namespace {

// One batch of the records (fill writes a record into the message's row); nothing when they are
// not there and the batch is not a not-ready one.
template <typename Record>
void SendBatch(int fullRefresh, int notReady, const std::vector<Record>* records,
               const std::function<void(const Record&, TaskItem&)>& fill, const std::wstring& resultText) {
    // A not-ready batch is still sent with null records; it then carries zero rows.
    if (notReady == 0 && records == nullptr) {
        return;
    }
    const std::size_t count = records != nullptr ? records->size() : 0;
    std::recursive_mutex* lock = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_taskCenterLockGuard);
        lock = g_taskCenterLock;
    }
    // Without the lock (the task centre is gone or not built) batches are still whole:
    // only the notification worker sends them, and it is stopped before the lock goes.
    std::unique_lock<std::recursive_mutex> batch;
    if (lock != nullptr) {
        batch = std::unique_lock<std::recursive_mutex>(*lock);
    }
    ResponseRunningTaskItemInfoMsg group;
    group.resultFlag = notReady;
    group.resultCode = 0;
    group.resultString = resultText;
    // A not-ready batch reports no rows, whatever the record count.
    group.itemCount = notReady == 0 ? static_cast<int32_t>(count) : 0;
    group.batchKind = fullRefresh;
    group.taskItem = TaskItem(L"", 0, 0, 0, 3);
    // One hand-off for the whole batch: the window takes every row before it paints.
    std::size_t next = 0;
    group.SendWholeGroup([&](ResponseRunningTaskItemInfoMsg& item) {
        // Returning false ends the group. Each true return adds one record, advancing next until
        // all count records are sent.
        if (notReady != 0 || next >= count) return false;
        fill((*records)[next++], item.taskItem);
        return true;
    });
}

}  // namespace

void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<TaskItem>* records,
                          const std::wstring& resultText) {
    // Each record is copied into its row unchanged.
    SendBatch<TaskItem>(
        fullRefresh, notReady, records, [](const TaskItem& record, TaskItem& out) { out = record; }, resultText);
}

void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<PackedTaskItem>* records,
                          const std::wstring& resultText) {
    // Packed records are expanded into a full TaskItem row.
    SendBatch<PackedTaskItem>(
        fullRefresh, notReady, records, [](const PackedTaskItem& record, TaskItem& out) { record.UnpackInto(out); },
        resultText);
}

bool WaitServingSentMessages(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        // A timeout of milliseconds::max() disables the deadline, so the loop waits until done
        // returns true.
        if (timeout != std::chrono::milliseconds::max() && std::chrono::steady_clock::now() - start >= timeout) {
            return false;
        }
        sys::MSG msg;
        // Peeking without removing lets Windows deliver messages sent to this thread while it
        // waits, so a sender waiting on this thread can finish.
        sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_NOREMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void WaitForEndingWorker(const std::string& name, std::chrono::milliseconds timeout) {
    ThreadManager* threads = Singleton::GetThreadManager();
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Stops when the worker is gone or the deadline passes. The caller is not told which happened.
    while (threads->IsExistThread(name) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

GetDirSizeThread::GetDirSizeThread(const std::string& name, int32_t taskId, const std::wstring& folder)
    : BaseThread(name), m_taskId(taskId), m_folder(folder) {}

sys::DWORD GetDirSizeThread::ThreadProc() {
    int files = 0;
    int64_t size = 0;
    CFileOperation::GetDirSizeW(m_folder, &files, &size, nullptr);
    // A zero size, from an empty folder or a failed scan, posts nothing.
    if (size != 0) {
        ResponseFileSizeMsg msg;
        msg.taskId = m_taskId;
        msg.size = size;
        msg.PostToUI();
    }
    return 0;
}
