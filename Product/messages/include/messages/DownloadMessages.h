// Messages between the task centre's download side, the download manager, the
// download recorder and the companion-assistant installer. A download is named by
// its download id, which a download task keeps as its request id.
#pragma once

#include <cstdint>
#include <string>

#include "messages/BaseMessage.h"
#include "messages/ResultRecords.h"
#include "taskcenter/TaskItem.h"

// --- Requests to the download manager -------------------------------------------

// Query: start a new download.
struct RequestDownloadMsg : public BaseMessage<RequestDownloadMsg>, public DownloadMessageResultBase {
    std::wstring url;
    std::wstring queue;       // the task's resource type in decimal
    std::wstring saveFolder;  // where the finished file is moved
    std::wstring fileName;    // empty keeps the engine's name
    std::wstring fileExt;     // empty keeps the engine's extension
    std::wstring headInfo;
    std::wstring cookieInfo;
    std::wstring fileMd5;  // hexadecimal, any case; empty skips the check
    int32_t reserved = 0;
    int32_t downloadId = -1;  // answer: the new download, -1 when none
    int32_t existingId = -1;  // answer: the download with the same address and queue
};

struct RequestStopDownloadMsg : public BaseMessage<RequestStopDownloadMsg> {
    int32_t downloadId = 0;
};

struct RequestRemoveDownloadMsg : public BaseMessage<RequestRemoveDownloadMsg> {
    int32_t downloadId = 0;
};

// --- Notices from the download manager ------------------------------------------

struct ResponseDownloadCreatedMsg : public BaseMessage<ResponseDownloadCreatedMsg>, public DownloadMessageResultBase {
    int32_t downloadId = 0;
    std::wstring url;
    std::wstring queue;
    int32_t engineTaskId = 0;  // negative on failure
    std::wstring tempFolder;   // the engine's working folder
    std::wstring localFileName;
    std::wstring failInfo1;
    std::wstring failInfo2;
    std::wstring failInfo3;
};

struct ResponseDownloadStartMsg : public BaseMessage<ResponseDownloadStartMsg> {
    int32_t downloadId = 0;
};

struct ResponseDownloadProgressChangedMsg : public BaseMessage<ResponseDownloadProgressChangedMsg> {
    int32_t downloadId = 0;
    int32_t progress = 0;  // percent, 0 to 100
    double speed = 0.0;    // never negative
    int64_t totalSize = 0;
    int64_t doneSize = 0;
};

// The engine combines the downloaded parts.
struct ResponseCombineFileMsg : public BaseMessage<ResponseCombineFileMsg> {
    int32_t downloadId = 0;
};

struct ResponseDownloadStopMsg : public BaseMessage<ResponseDownloadStopMsg> {
    int32_t downloadId = 0;
    bool isStopped = false;  // sent true
    int32_t reserved = 0;
    std::wstring reservedText;
};

struct ResponseDownloadRemovedMsg : public BaseMessage<ResponseDownloadRemovedMsg> {
    int32_t downloadId = 0;
    bool isRemoved = false;  // sent true
};

// Downloaded, moved to its folder and, when asked, MD5-checked.
struct ResponseDownloadCompleteMsg : public BaseMessage<ResponseDownloadCompleteMsg> {
    int32_t downloadId = 0;
    std::wstring url;
    std::wstring localFilePath;
    bool reservedFlag = false;
};

// --- Query of the download records ----------------------------------------------

// Not found (resultFlag 1) until the recorder finds a record.
struct RequestDownloadRecordInfoMsg : public BaseMessage<RequestDownloadRecordInfoMsg> {
    std::wstring localFilePath;
    int32_t resultFlag = 1;  // answer: 0 when a record matches
    std::wstring url;
    std::wstring recordPath;
    int64_t completeTime = 0;  // seconds since 1970-01-01 UTC
};

// --- Companion-assistant task notices -------------------------------------------

struct ResponseDownloadOtherCompleteMsg : public BaseMessage<ResponseDownloadOtherCompleteMsg> {
    // Values of `result` besides a download result code.
    static constexpr int32_t kResultReady = 0;
    static constexpr int32_t kResultFileMissing = 1;
    static constexpr int32_t kResultRemoved = 2;

    int32_t requestId = -1;  // the task's request id; -1 when the sender names none
    std::wstring url;
    std::wstring localFilePath;  // the downloaded installer
    TaskItem taskItem;
    int32_t result = 0;
    std::wstring resultString;
};

// A usage-statistics event.
struct StateLogInMsg : public BaseMessage<StateLogInMsg> {
    int32_t stateId = 0;
    std::string stateName;  // GBK bytes
    std::string extraText;
};

// --- Built by libraries outside the program -------------------------------------

// Query: the running task downloading `url` for resource type `resType`.
struct RequestGetDownloadTaskIDMsg : public BaseMessage<RequestGetDownloadTaskIDMsg> {
    std::wstring url;
    int32_t resType = 0;
    int32_t taskId = 0;  // answer, 0 when none
};

// The device library started an app download it recommended.
struct ResponseAppRecommendedDownloadingMsg : public BaseMessage<ResponseAppRecommendedDownloadingMsg> {
    std::wstring deviceId;
    int32_t reserved = 0;
    std::wstring url;
    std::wstring text;
    int32_t appType = 0;  // 0 to 3
    int32_t requestId = 0;
};
