// Whether two device records name one device: an Android device is known by its merged
// id, which the device library matches against the connected devices.
#include "hesper/CStrOperation.h"
#include "messages/Messages.h"
#include "taskcenter/TaskCenterController.h"

bool FindDeviceByMergedId(const std::wstring& mergedId, std::wstring& deviceKey) {
    RequestCurrentDeviceIDListMsg list;
    list.GetData();
    for (const std::wstring& key : list.deviceIds) {
        RequestAndroidMergedDeviceIDMsg same;
        same.deviceId = key;
        same.mergedDeviceId = mergedId;
        same.GetData();
        if (same.isSame) {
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
    if (CStrOperation::CompareUnCase(mergedA, mergedB) == 0) {
        return true;
    }
    std::wstring keyA;
    std::wstring keyB;
    return FindDeviceByMergedId(mergedA, keyA) && FindDeviceByMergedId(mergedB, keyB) &&
           CStrOperation::CompareUnCase(keyA, keyB) == 0;
}
