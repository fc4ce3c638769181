// Commands on running tasks, notices from the task centre to the task panel,
// queries on tasks and the result of a device operation.
#pragma once

#include <cstdint>
#include <string>

#include "messages/BaseMessage.h"
#include "messages/ResultRecords.h"
#include "taskcenter/TaskItem.h"

// --- Commands on a running task -------------------------------------------------

struct RequestPauseTaskMsg : public BaseMessage<RequestPauseTaskMsg> {
    int32_t taskId = 0;
};

struct RequestRemoveRunningTaskMsg : public BaseMessage<RequestRemoveRunningTaskMsg> {
    int32_t taskId = 0;
    int32_t isForce = 0;  // 1 removes the task whatever its state
};

// Query: cancel a waiting or running install on the device.
struct RequestCancelInstallApplicationMsg : public BaseMessage<RequestCancelInstallApplicationMsg> {
    int32_t requestId = 0;    // the install's device request id
    bool isCanceled = false;  // answer
};

struct RequestCancelMsg : public BaseMessage<RequestCancelMsg> {
    int32_t requestId = 0;  // the device request to cancel
    std::wstring reservedText;
};

struct NotifyRetryTaskMsg : public BaseMessage<NotifyRetryTaskMsg> {
    int32_t taskType = 0;
    int32_t resType = 0;  // always 8 (photo)
};

// A download task was added without a device.
struct RequestAddTaskNoDeviceMsg : public BaseMessage<RequestAddTaskNoDeviceMsg> {};

// --- Notices from the task centre to the task panel -----------------------------

struct ResponseTaskStatusChangedMsg : public BaseMessage<ResponseTaskStatusChangedMsg>,
                                      public TaskCenterTaskItemResultBase {
    int32_t state = 0;       // eTaskState
    int32_t subCode = 0;     // eTaskSubCode
    int32_t taskType = 0;    // the current task type
    std::wstring stateText;  // local file of a completed task
};

struct ResponseTaskProgressChangedMsg : public BaseMessage<ResponseTaskProgressChangedMsg> {
    int32_t taskId = 0;
    int32_t resType = 0;
    int32_t state = 0;
    int32_t progress = 0;  // percent
    int32_t taskType = 0;
    double speed = 0.0;  // 0.0 for device operations
    int64_t totalSize = 0;
    int64_t doneSize = 0;  // 0 for device operations
};

struct ResponseTaskTypeChangedMsg : public BaseMessage<ResponseTaskTypeChangedMsg>,
                                    public TaskCenterTaskItemResultBase {
    int32_t taskType = 0;      // the phase that ended
    int32_t fullTaskType = 0;  // the phase that follows
};

// resultFlag 0: removed; 1: not removed (resultCode 3001, 3010 or 0).
struct ResponseRunningTaskItemRemovedMsg : public BaseMessage<ResponseRunningTaskItemRemovedMsg>,
                                           public TaskCenterResultBase {
    int32_t removeKind = 0;  // eResType of the removed task
    int32_t taskId = 0;      // never 0 when sent
    int32_t removeFlag = 0;  // the task's state before the removal
};

struct NotifyTaskDeviceInfoChangedMsg : public BaseMessage<NotifyTaskDeviceInfoChangedMsg> {
    int32_t taskId = 0;
    int32_t deviceKind = 0;
    std::wstring deviceId;
    std::wstring deviceName;
    std::wstring mergedDeviceId;
};

// The current device's record is complete.
struct ReponseGetDevicePosMsg : public BaseMessage<ReponseGetDevicePosMsg> {
    std::wstring deviceName;
    std::wstring deviceId;
    int32_t platform = ePhoneOS_None;
    std::wstring deviceKey;  // merged id for Android, the device key otherwise
};

struct ResponseDownloadTotSizeMsg : public BaseMessage<ResponseDownloadTotSizeMsg> {
    int64_t totalDownloadSize = 0;
};

struct ResponseOpenResDefaultFolderMsg : public BaseMessage<ResponseOpenResDefaultFolderMsg>,
                                         public TaskCenterResultBase {
    int32_t tag = 0;  // the request's first field, returned unchanged
};

struct ResponseOpenFolderOfTaskResItemMsg : public BaseMessage<ResponseOpenFolderOfTaskResItemMsg>,
                                            public TaskCenterTaskResItemResultBase {};

// A finished download of a non-app resource comes back as a new upload.
struct RequestUploadResource : public BaseMessage<RequestUploadResource> {
    TaskItem taskItem;
};

// --- Queries on tasks -----------------------------------------------------------

// Query: a task got a new request id; the panel stores it in the task's row.
struct RequestNotifyTaskReturnIDMsg : public BaseMessage<RequestNotifyTaskReturnIDMsg> {
    int32_t taskId = 0;
    int32_t requestId = 0;
};

// Query: the task that holds a local file. Not found (resultFlag 1) until answered.
struct RequestGetTaskResItemInfoByLocalFileMsg : public BaseMessage<RequestGetTaskResItemInfoByLocalFileMsg>,
                                                 public TaskCenterResultBase {
    RequestGetTaskResItemInfoByLocalFileMsg() { resultFlag = 1; }

    std::wstring localFilePath;
    int32_t resType = 0;
    TaskItem taskItem;  // read only when resultFlag is 0
};

// Query: a copy of the running task `taskId`. Not found (resultFlag 1) until answered.
struct RequestGetRunningTaskItemInfoMsg : public BaseMessage<RequestGetRunningTaskItemInfoMsg>,
                                          public TaskCenterTaskItemResultBase {
    RequestGetRunningTaskItemInfoMsg() { resultFlag = 1; }

    TaskItem taskItem;
};

struct RequestDownloadTotSizeMsg : public BaseMessage<RequestDownloadTotSizeMsg> {};

struct RequestLoadRunningTaskItemIconMsg : public BaseMessage<RequestLoadRunningTaskItemIconMsg> {};

// A web-page dialog of a running task asks for a download.
struct NotifyRunningDlgDownload : public BaseMessage<NotifyRunningDlgDownload> {
    std::wstring deviceId;
    int32_t requestId = 0;
    std::wstring params;      // URL-encoded "key=value&key=value"
    std::wstring extraQuery;  // appended to the companion assistant's command text
    bool isToAssistant = false;
};

// --- Result of a device operation -----------------------------------------------

struct ResponseResultMsg : public BaseMessage<ResponseResultMsg> {
    // Outcomes in `result`; any other value changes nothing.
    static constexpr int32_t kResultSucceeded = 1;
    static constexpr int32_t kResultFailed = -1000;
    static constexpr int32_t kResultNoDevice = -999;
    static constexpr int32_t kResultRemoved = -998;

    int32_t requestId = 0;  // request id of the task the operation belongs to
    int32_t isToUDisk = 0;  // non-zero: an e-book went to removable storage
    std::wstring text;
    // The device libraries build this record too, to exactly these six fields, so nothing
    // may be added after them. A report about a task that has no request (a negative
    // request id, which names no task) names the task by its id here; 0 when not given.
    int32_t reserved = 0;
    int32_t errorCode = 0;  // the device library's error code
    int32_t result = 0;
};
