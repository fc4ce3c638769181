// One task of the task centre: a download, an install or an upload to the phone.
// The same record is a row of the task database, an element of the running-task
// list, the payload of task messages and the copy each task-list row holds, so it
// is a plain value type: copying and assigning copy every member deeply.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "taskcenter/TaskEnums.h"

struct TaskItem {
    // A default record: empty name, task types and resource type 0, waiting. This is
    // the record a database row is read into and the one messages start with.
    TaskItem();
    TaskItem(const std::wstring& name, int32_t taskType, int32_t fullTaskType, int32_t resType, int32_t state);

    bool operator==(const TaskItem&) const = default;

    int32_t _id = 0;                      // unique over the task database; the row key
    int32_t RequestId = -1;               // download or device request carrying the task now
    int32_t State = eTaskState_Waiting;   // eTaskState
    int32_t SubCode = eTaskSubCode_None;  // eTaskSubCode
    int32_t TaskType = 0;                 // eTaskType: the phase being carried out
    int32_t FullTaskType = 0;             // eTaskType: the last phase
    int32_t ResType = 0;                  // eResType
    int32_t Platform = ePhoneOS_None;     // ePhoneOS
    int32_t DeviceType = 0;               // 256..261 iOS kinds (258 iPad), 512 Android
    std::wstring Name;
    int64_t CreateTime = 0;     // seconds since 1970-01-01 UTC
    int64_t CompletedTime = 0;  // seconds since 1970-01-01 UTC
    int32_t resultCode = 0;
    std::wstring resultString;
    int64_t FileSize = 0;
    std::wstring ResID;
    std::wstring hashtesk;
    std::wstring URL;
    std::wstring FileUrl;
    std::wstring LocalFilePath;  // for a folder upload: the folder
    std::wstring IconUrl;
    std::wstring PreviewImageFilePath;
    std::wstring Source;
    std::wstring FileHash;  // expected MD5 of the downloaded file
    bool IsPartner = true;
    std::wstring LocalFolderPath;
    int32_t ExtraValue = 0;  // carried for the libraries that exchange the record
    std::wstring headinfo;
    std::wstring cookieinfo;
    int32_t appsrctype = 0;
    std::wstring DeviceID;
    std::wstring DeviceName;
    std::wstring DeviceText1;
    std::wstring DeviceText2;
    std::wstring sn;
    std::wstring mergedid;  // merged id of an Android device
    std::wstring Identifier;
    std::wstring Version;
    std::wstring Summay;
    bool ExtraFlag = false;  // carried for the libraries that exchange the record
    int32_t ringType = 0;
    std::wstring singer;
    std::wstring album;
    std::wstring fileType;
    std::wstring resolution;
    int32_t Progress = 0;
    int32_t ProgressExtra = 0;
    bool CreatedThisRun = true;  // false for a task restored from the database
    std::map<std::string, std::string> ExtraParams;
    bool SaveToDB = true;  // false: the task list makes no database write for the task
    int32_t startposition = 0;
    bool IsShowErrorIcon = false;
    bool ExtraFlag2 = false;  // keep-as-given: an install stays an install when restarted
    bool MatchOver = false;
};

// Seconds since 1970-01-01 UTC, as task records store their times.
int64_t TaskItemNow();

// Turns a copy of an existing record into the record of a new run of task type
// `taskType`: waiting, no result, no progress, no device and no request, with fresh
// times. Identity, addresses, paths, sn, mergedid and the other Tag members stay.
void ResetTaskItemForNewRun(TaskItem& item, int32_t taskType);
