// The task list's work between the running-task panel, the main window, the media
// modules, the deep-link parser and the task centre.
#pragma once

#include <cstdint>
#include <string>

#include "messages/BaseMessage.h"
#include "messages/PayloadRecords.h"
#include "messages/ResultRecords.h"

// Query: add a download task. Refused (resultFlag 1) until the controller answers,
// so a request nobody answers never reads as accepted.
struct RequestAddDownloadTaskMsg : public BaseMessage<RequestAddDownloadTaskMsg>, public TaskCenterResultBase {
    RequestAddDownloadTaskMsg() { resultFlag = 1; }

    std::wstring deviceId;
    int32_t taskType = 0;  // eTaskType: the last phase (1, 3 or 4)
    DownloadResourceData resource;
    int32_t platform = ePhoneOS_None;  // ePhoneOS, or 0x101/0x102 for a deep-linked iOS device
    int32_t deviceType = 0;
    bool isPartner = false;
    std::wstring localFolderPath;
    int32_t appsrctype = 0;
    std::wstring headinfo;
    std::wstring cookieinfo;
    std::wstring identifier;
    int32_t taskId = 0;  // answer: the new task, 0 when none
};

// Query: the state of a task. Not found (resultFlag 1) until someone answers.
struct RequestTaskStatusMsg : public BaseMessage<RequestTaskStatusMsg>, public TaskCenterTaskItemResultBase {
    RequestTaskStatusMsg() { resultFlag = 1; }

    int32_t state = 0;  // eTaskState, answer
};

struct RequestStartTaskMsg : public BaseMessage<RequestStartTaskMsg> {
    int32_t taskId = 0;
};

// The task centre then sends its running list as ResponseRunningTaskItemInfoMsg.
struct RequestLoadRunningTaskListMsg : public BaseMessage<RequestLoadRunningTaskListMsg> {};

struct RequestOpenFolderOfTaskResItemMsg : public BaseMessage<RequestOpenFolderOfTaskResItemMsg> {
    int32_t taskId = 0;
};

struct RequestOpenResDefaultFolderMsg : public BaseMessage<RequestOpenResDefaultFolderMsg> {
    int32_t tag = 0;  // echoed in the answer
    int32_t value2 = 0;
    int32_t value3 = 0;
};

// Shows the app-matching compare prompt.
struct RequestMatchAppToUIMsg : public BaseMessage<RequestMatchAppToUIMsg> {
    std::wstring taskName;
    int32_t requestId = 0;  // the task's device request id
    std::string matchText1;
    int32_t matchValue = 0;
    std::string matchText2;
    std::string matchText3;
    bool option = false;
};

// The device request that the matching prompt concerned.
struct ResponseMatchAppToUIMsg : public BaseMessage<ResponseMatchAppToUIMsg> {
    int32_t requestId = 0;
};

struct NotifyMapOverMsg : public BaseMessage<NotifyMapOverMsg> {
    int32_t taskId = 0;  // negative: none
    int32_t value = 0;
    bool flag = false;
};

// A download failed or could not be created.
struct ResponseDownloadErrorMsg : public BaseMessage<ResponseDownloadErrorMsg> {
    int32_t downloadId = 0;
    int32_t errorCode = 0;   // download result code
    int32_t detailCode = 0;  // the engine's own code after a refused create
    std::wstring text2;
    std::wstring text3;
    std::wstring errorText;  // user-interface text of errorCode
    std::wstring failInfo1;
    std::wstring failInfo2;
    std::wstring failInfo3;
    std::wstring extraText;
};

// The running-task batch: sent as a group (begin, one copy per item, end).
struct ResponseRunningTaskItemInfoMsg : public GroupMessage<ResponseRunningTaskItemInfoMsg>,
                                        public GroupMessageTaskItemInfoBase {};
