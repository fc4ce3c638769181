/*
 * Fills a task's device fields from the cached device info for a key, then sets the platform to
 * Android whenever a merged id is present.
 */
#include "taskcenter/DeviceTexts.h"

#include "messages/Messages.h"
#include "ovlin/LogHelper.h"

void FillDeviceInfo(TaskItem& task, const std::wstring& deviceKey) {
    // An empty key leaves the task untouched and sends no query.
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
    RestoreAndroidPlatform(task);
}

bool RestoreAndroidPlatform(TaskItem& task) {
    // Returns true only when it changed the platform, so a caller can tell a correction happened.
    if (task.mergedid.empty() || task.Platform == ePhoneOS_Android) {
        return false;
    }
    LogHelper::GetInstance()->WriteDebug(L"DeviceOS Error!Restored!");
    task.Platform = ePhoneOS_Android;
    return true;
}
