/*
 * Answers device-identity questions about task records by filling request messages, calling
 * GetData, and reading the fields the device library wrote back. Android devices are matched
 * through merged ids, checked against each key in the current device list. Other platforms are
 * matched by device id, ignoring case. ResolveDeviceOfTask combines the cache, same-device and
 * connection queries to choose a task's device key and name. The two task comparisons use
 * IsSameDevice to decide whether a candidate repeats an existing task.
 */
#include "TaskCenterQueries.h"

#include "hesper/CStrOperation.h"
#include "messages/Messages.h"

bool IsSameAndroidDevice(const std::wstring& deviceKey, const std::wstring& mergedId) {
    RequestAndroidMergedDeviceIDMsg same;
    same.deviceId = deviceKey;
    same.mergedDeviceId = mergedId;
    same.GetData();
    return same.isSame;
}

bool IsDeviceConnectedNow(const std::wstring& deviceKey) {
    RequestDeviceConnectInfoMsg query;
    query.deviceId = deviceKey;
    query.GetData();
    return query.isConnected;
}

bool FindDeviceByMergedId(const std::wstring& mergedId, std::wstring& deviceKey) {
    RequestCurrentDeviceIDListMsg list;
    list.GetData();
    // Returns the first listed key whose device matches. With no devices or no match it returns
    // false and leaves deviceKey untouched.
    for (const std::wstring& key : list.deviceIds) {
        if (IsSameAndroidDevice(key, mergedId)) {
            deviceKey = key;
            return true;
        }
    }
    return false;
}

bool IsSameDevice(int32_t platformA, int32_t platformB, const std::wstring& idA, const std::wstring& mergedA,
                  const std::wstring& idB, const std::wstring& mergedB) {
    if (platformA != platformB) {
        return false;
    }
    if (platformA != ePhoneOS_Android) {
        return CStrOperation::CompareUnCase(idA, idB) == 0;
    }
    // Equal merged ids, ignoring case, settle it without any query. Two empty merged ids also
    // count as equal here.
    if (CStrOperation::CompareUnCase(mergedA, mergedB) == 0) {
        return true;
    }
    std::wstring keyA;
    std::wstring keyB;
    // Otherwise both merged ids must resolve to listed devices with the same key, so one missing
    // device makes the answer false.
    return FindDeviceByMergedId(mergedA, keyA) && FindDeviceByMergedId(mergedB, keyB) &&
           CStrOperation::CompareUnCase(keyA, keyB) == 0;
}

bool ResolveDeviceOfTask(const TaskItem& record, bool platformNeeded, std::wstring& deviceKey,
                         std::wstring& deviceName) {
    deviceKey.clear();
    deviceName.clear();
    if (record.DeviceID.empty()) {
        // With no device id the outputs stay empty, and the call succeeds unless the caller needs
        // a platform and the record has one. For example, platformNeeded true with an Android
        // platform gives false.
        return !(platformNeeded && record.Platform != ePhoneOS_None);
    }
    std::wstring lookup;
    if (record.Platform == ePhoneOS_Android) {
        // If no listed device has the merged id, lookup stays empty and the cache query below is
        // made with an empty id.
        FindDeviceByMergedId(record.mergedid, lookup);
    } else {
        lookup = record.DeviceID;
    }
    RequestDeviceInfoCacheMsg cache;
    cache.deviceId = lookup;
    cache.GetData();
    if (cache.info.deviceId.empty()) {
        return false;
    }
    RequestHaveSameDeviceMsg same;
    same.deviceId = lookup;
    same.GetData();
    // The cached entry is accepted when its id is the lookup key itself or the id the library
    // reports as the same device.
    if (CStrOperation::CompareUnCase(cache.info.deviceId, lookup) == 0 ||
        CStrOperation::CompareUnCase(cache.info.deviceId, same.sameDeviceId) == 0) {
        deviceKey = cache.info.deviceId;
        deviceName = cache.info.deviceName;
        return true;
    }
    std::wstring found;
    // Otherwise the lookup key is preferred if connected, then its same-device id. The name is
    // read again from the cache for whichever key was chosen.
    if (IsDeviceConnectedNow(lookup)) {
        found = lookup;
    } else if (!same.sameDeviceId.empty() && IsDeviceConnectedNow(same.sameDeviceId)) {
        found = same.sameDeviceId;
    }
    if (found.empty()) {
        return false;
    }
    RequestDeviceInfoCacheMsg again;
    again.deviceId = found;
    again.GetData();
    deviceKey = found;
    deviceName = again.info.deviceName;
    return true;
}

bool IsSameLocalTask(const TaskItem& task, const std::wstring& localPath, int32_t resType, int32_t fullTaskType,
                     int32_t platform, const std::wstring& deviceId, const std::wstring& mergedId) {
    // An empty local path never matches. A task or candidate with no device id matches regardless
    // of device.
    return !task.LocalFilePath.empty() && CStrOperation::CompareUnCase(task.LocalFilePath, localPath) == 0 &&
           task.ResType == resType && task.FullTaskType == fullTaskType &&
           (task.DeviceID.empty() || deviceId.empty() ||
            IsSameDevice(task.Platform, platform, task.DeviceID, task.mergedid, deviceId, mergedId));
}

bool IsSameDownloadForCurrentDevice(const TaskItem& task, const std::wstring& url, int32_t resType) {
    // Any two assistant-installer tasks count as duplicates, whatever their URL or device.
    if (task.ResType == eResType_AssistantInstaller && resType == eResType_AssistantInstaller) {
        return true;
    }
    RequestCurrentDeviceMsg current;
    current.GetData();
    if (current.device.deviceId.empty()) {
        return false;
    }
    // The URL is compared ignoring case, but the device id must match exactly.
    return CStrOperation::CompareUnCase(task.URL, url) == 0 && task.ResType == resType &&
           task.DeviceID == current.device.deviceId;
}
