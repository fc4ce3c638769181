/*
 * Holds the task centre's stateless routing rules, which work only on their arguments or a
 * TaskItem and never change state except in TurnIntoDialogDownload. They cover which phases a
 * resource type may run, which module serves it, and which phase runs. They also decide what
 * follows a finished or refused phase, which tasks may start, and when an install must go as a
 * plain file. Each rule is a pure decision over numbers, strings and flags; callers apply the
 * result.
 */
#include "taskcenter/core/RoutingRules.h"

#include <map>

#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/UrlQuery.h"
#include "sys/text.h"

namespace routing {

// A resource type without a case allows no phase at all, including type 0.
bool IsTaskTypeAllowed(int32_t resType, int32_t taskType) {
    switch (resType) {
        case eResType_App:
            return taskType == eTaskType_Install;
        case eResType_Ringtone:
            return taskType == eTaskType_Upload || taskType == eTaskType_RingtoneUpload ||
                   taskType == eTaskType_UploadReserved;
        case eResType_Theme:
            return taskType == eTaskType_Upload || taskType == eTaskType_ThemeReserved || taskType == eTaskType_Hidden;
        case eResType_AssistantInstaller:
            return taskType == eTaskType_Install;
        case eResType_File:
            return taskType == eTaskType_Upload || taskType == eTaskType_Install;
        case eResType_Wallpaper:
        case eResType_Music:
        case eResType_EBook:
        case eResType_Video:
        case eResType_Photo:
        case eResType_Folder:
            return taskType == eTaskType_Upload;
        default:
            return false;
    }
}

// Ringtones run in the music module and folders in the file module; every other type serves
// itself.
int32_t ModuleTypeOf(int32_t resType) {
    if (resType == eResType_Ringtone) {
        return eResType_Music;
    }
    if (resType == eResType_Folder) {
        return eResType_File;
    }
    return resType;
}

// Only a ringtone's upload becomes its own phase; every other pair runs unchanged.
int32_t PhaseToRun(int32_t resType, int32_t taskType) {
    return resType == eResType_Ringtone && taskType == eTaskType_Upload ? eTaskType_RingtoneUpload : taskType;
}

// Wallpapers, ringtones and the assistant installer have no device module here.
bool HasDeviceModule(int32_t resType) {
    switch (resType) {
        case eResType_App:
        case eResType_Music:
        case eResType_EBook:
        case eResType_Video:
        case eResType_Theme:
        case eResType_Photo:
        case eResType_Folder:
        case eResType_File:
            return true;
        default:
            return false;
    }
}

void TurnIntoDialogDownload(TaskItem& task, const std::wstring& params, const std::wstring& deviceId) {
    // Decoded as a whole, then each value again; a later key replaces an earlier one.
    std::map<std::wstring, std::wstring> values = ParseQueryPairs(CNetOperation::UnicodeURLDecode(params));
    // operator[] yields "" for a missing key, so an absent value clears the old field.
    task.Name = values[L"name"];
    task.IconUrl = values[L"icon"];
    task.URL = values[L"url"];
    task.DeviceID = deviceId;
    task.MatchOver = true;
}

bool NeedsPlatform(int32_t resType) { return resType == eResType_App || resType == eResType_Theme; }

bool IsAndroidPackage(const std::wstring& path) {
    // The extension is upper-cased first, so "a.apk" and "a.APK" both match.
    const std::wstring ext = CStrOperation::toUpperW(CFileOperation::GetFileExt(path));
    return ext == L"NPK" || ext == L"APK";
}

// A finished phase equal to the whole task removes it. A downloaded file other than an app or the
// installer, with a local path, is handed to the upload window. Everything else goes on to its
// next phase.
AfterPhase AfterFinishedPhase(const TaskItem& task) {
    if (task.FullTaskType == task.TaskType) {
        return AfterPhase::Remove;
    }
    if (task.TaskType == eTaskType_Download && task.ResType != eResType_App &&
        task.ResType != eResType_AssistantInstaller && !task.LocalFilePath.empty()) {
        return AfterPhase::UploadByWindow;
    }
    return AfterPhase::NextPhase;
}

// A paused download keeps its state on NoModule. An assistant installer whose file is gone fails
// whatever the code, unless NoModule or NoDevice already decided.
std::optional<StateChange> StateAfterRefusedRun(const TaskItem& record, int32_t taskType, int32_t code) {
    if (code == eTaskResult_NoModule) {
        if (taskType == eTaskType_Download && record.State == eTaskState_Paused) {
            return std::nullopt;
        }
        return StateChange{eTaskState_Waiting, eTaskSubCode_NoModule};
    }
    if (code == eTaskResult_NoDevice) {
        return StateChange{eTaskState_Waiting, eTaskSubCode_NoDevice};
    }
    if (record.ResType == eResType_AssistantInstaller && !CFileOperation::IsFileExist(record.LocalFilePath)) {
        return StateChange{eTaskState_Failed, 0};
    }
    return std::nullopt;
}

// A waiting task starts only with one of these three sub-codes; paused and failed tasks always
// may.
bool IsStartable(const TaskItem& task) {
    return (task.State == eTaskState_Waiting &&
            (task.SubCode == eTaskSubCode_Queued || task.SubCode == eTaskSubCode_NoDevice ||
             task.SubCode == eTaskSubCode_NoModule)) ||
           task.State == eTaskState_Paused || task.State == eTaskState_Failed;
}

bool InstallGoesAsFile(const TaskItem& task, int32_t deviceOS) {
    // ExtraFlag2 keeps the install as given; only install phases are considered.
    if (task.TaskType != eTaskType_Install || task.ExtraFlag2) {
        return false;
    }
    const bool android = IsAndroidPackage(task.LocalFilePath);
    // The file goes as a plain file when the package and the device disagree: an Android package
    // on a non-Android device, or any other file on Android.
    return (android && deviceOS != ePhoneOS_Android) || (!android && deviceOS == ePhoneOS_Android);
}

bool PausesForShownDevice(int32_t state, int32_t taskType, int32_t resType, const std::wstring& taskKey,
                          const std::wstring& shownKey) {
    // The key comparison ignores case, and a task bound to no device never pauses.
    return !taskKey.empty() && !sys::EqualsNoCase(taskKey, shownKey) && state == eTaskState_Running &&
           taskType == eTaskType_Download && resType != eResType_AssistantInstaller;
}

bool AppMismatchesDevice(const std::wstring& platformText, int32_t appPlatform, bool deviceIsIPhone) {
    // platformText is compared exactly, so only lowercase "android" and "ipad" count. An Android
    // app with "" still mismatches.
    const bool android = platformText == L"android";
    return (android && appPlatform != ePhoneOS_Android) || (!android && appPlatform == ePhoneOS_Android) ||
           (platformText == L"ipad" && deviceIsIPhone);
}

}  // namespace routing
