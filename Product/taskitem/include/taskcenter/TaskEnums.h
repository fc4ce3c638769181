// Numbers that describe a task. The same numbers are stored in the task database,
// carried in messages and shown by the user interface, so they never change.
#pragma once

// Platform of a task and of the current device.
enum ePhoneOS {
    ePhoneOS_None = -1,
    ePhoneOS_Android = 0,
    ePhoneOS_IOS = 1,
};

// State of a task (TaskItem::State).
enum eTaskState {
    eTaskState_Started = 1,  // running, as an install status of the device library reports it
    eTaskState_Running = 2,  // a download started, progressed or is being combined
    eTaskState_Waiting = 3,  // waiting to run; the sub-code says why
    eTaskState_Paused = 4,
    eTaskState_Done = 5,       // shown like Completed; the task centre never assigns it
    eTaskState_Completed = 8,  // finished when TaskType has reached FullTaskType
    eTaskState_Failed = 9,     // can be started again
};

// Why a waiting task waits (TaskItem::SubCode).
enum eTaskSubCode {
    eTaskSubCode_None = 0,
    eTaskSubCode_NoDevice = 1,   // no device connected
    eTaskSubCode_Combining = 2,  // downloaded parts are being combined
    eTaskSubCode_NoModule = 3,   // a device is connected but no module serves the resource type
    eTaskSubCode_Queued = 5,     // added for later, or restored from the database
};

// Phase of a task (TaskItem::TaskType is the current one, FullTaskType the last one).
// 2, 6 and 9 have no phase of their own; they are named for the checks that meet them.
enum eTaskType {
    eTaskType_Download = 1,
    eTaskType_Reserved2 = 2,  // refused as a full task type; its progress shows like a download's
    eTaskType_Upload = 3,
    eTaskType_Install = 4,
    eTaskType_ThemeReserved = 6,  // accepted for themes and as a full task type; no handling of its own
    eTaskType_Hidden = 7,         // internal task of a module: no record, no row (themes run one too)
    eTaskType_RingtoneUpload = 8,
    eTaskType_UploadReserved = 9,  // accepted for ringtones and as a full task type; counted as an upload
    eTaskType_ThemeImport = 10,
};

// Resource type of a task; it also selects the task module and names the download queue.
enum eResType {
    eResType_App = 1,
    eResType_Wallpaper = 2,
    eResType_Ringtone = 3,
    eResType_Music = 4,
    eResType_EBook = 5,
    eResType_Video = 6,
    eResType_Theme = 7,
    eResType_Photo = 8,
    eResType_Folder = 9,
    eResType_AssistantInstaller = 10,
    eResType_File = 11,
};

// Result codes of the task centre (TaskItem::resultCode and the result part of task
// messages). Download and device-library codes share the same member.
enum eTaskResultCode {
    eTaskResult_ListNotLoaded = 3000,      // the running-task list is not loaded yet
    eTaskResult_NoSuchTask = 3001,         // no task with that id
    eTaskResult_ListReleasing = 3002,      // the running-task list is being released
    eTaskResult_NoDevice = 3003,           // no connected device matches the task
    eTaskResult_Invalid = 3006,            // no task, an unaccepted full task type or an empty URL
    eTaskResult_Exists = 3007,             // the task exists already
    eTaskResult_Downloaded = 3009,         // the file is downloaded already
    eTaskResult_InstallUnderWay = 3010,    // cannot be removed while its install runs
    eTaskResult_NoModule = 3012,           // no module serves the resource type or phase
    eTaskResult_UploadFileMissing = 3013,  // the file or folder to upload is missing
};
