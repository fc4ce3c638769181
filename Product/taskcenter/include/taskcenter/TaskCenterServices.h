// Small services of the task centre that several of its parts call.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ovlin/BaseThread.h"
#include "taskcenter/PackedTaskItem.h"
#include "taskcenter/TaskItem.h"

class CTaskDBManager;
class TaskCenterDataListPartial;

// The task centre's services that live beside the controller: the download recorder,
// the download manager with the engine (its log switched on by "Halvik.dll" in the
// program folder; working folder "DownloadTemp\" of the data folder) and the preview
// manager.
void StartDownloadServices();

// What the task centre keeps on disk, written within timeoutMs in all: the download
// total reaches "TaskCenter.ini", then the task database is written, folded into its
// one file and closed. True when everything was saved; either part may be absent.
bool SaveTaskCentreFiles(TaskCenterDataListPartial* dataList, CTaskDBManager* taskDB, uint32_t timeoutMs);

// Posts RequestAddTaskNoDeviceMsg to the user-interface thread.
void PostAddTaskNoDevice();

// The toast of a finished upload: the task's name (its first 6 characters and "..."
// when longer) and where it went, the phone or its storage.
void ShowUploadDoneToast(const TaskItem& task, int32_t isToUDisk);

// Posts ResponseDownloadOtherCompleteMsg for the companion-assistant installer.
void PostAssistantNotice(const TaskItem& task, int32_t requestId, int32_t result, const std::wstring& text);

// When the record has an icon address and no preview file on disk yet, asks the
// preview manager (posted to the user-interface thread) to fetch it.
void RequestTaskPreview(const TaskItem& task);

// Fills the record's device texts (name, the two device texts, sn, mergedid) from the
// device library's cache of the device; a record with a merged id is an Android one.
void FillDeviceInfo(TaskItem& task, const std::wstring& deviceKey);

// Only Android devices have a merged id: a record that has one and another platform is
// made an Android record (with the log line "DeviceOS Error!Restored!"), so that the
// task list files it under its device. True when the platform was changed.
bool RestoreAndroidPlatform(TaskItem& task);

// The folder that downloads of a resource type go to; apps and themes get a platform
// sub-folder ("Android", "iPad" for device type 258, else "iPhone").
std::wstring GetDefaultResourceFolder(int32_t resType, int32_t platform, int32_t deviceType);

// "%Y-%m-%d %H:%M:%S" in UTC; empty when the time cannot be converted.
std::wstring FormatUtcTime(int64_t secondsSince1970);

// Sends one batch of task rows to the task panel as a message group: begin, one row
// per record (each handled before the next is sent), end. Batches never interleave.
// notReady 1 sends an empty group marked not ready; notReady 0 without records sends
// nothing.
void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<TaskItem>* records,
                          const std::wstring& resultText);
// The same with the records packed: each is unpacked into the message as its row is
// sent, so the batch never holds the whole list as full records.
void SendRunningTaskBatch(int fullRefresh, int notReady, const std::vector<PackedTaskItem>* records,
                          const std::wstring& resultText);

// The global task-centre lock that keeps the rows of one batch together. The
// controller creates it at construction and deletes it at release.
void CreateTaskCenterLock();
void DeleteTaskCenterLock();

// Waits until done() holds or the time-out passed; while waiting, runs what other
// threads send to this thread's windows, so a thread that owns the user-interface
// window can wait for a worker that is sending to it. True when done() held.
bool WaitServingSentMessages(const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// A worker whose body has just returned is still listed by the thread manager for a
// moment; a new worker of the same name would not start in that moment. Waits (at most
// the time-out) until no worker of that name is listed.
void WaitForEndingWorker(const std::string& name, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// Size of a folder upload, for the task panel: posts ResponseFileSizeMsg unless the
// folder is empty. Named "GetDirSizeThread" + the task id.
class GetDirSizeThread : public BaseThread {
public:
    GetDirSizeThread(const std::string& name, int32_t taskId, const std::wstring& folder);
    sys::DWORD ThreadProc() override;

private:
    int32_t m_taskId;
    std::wstring m_folder;
};
