// What the controller asks the device library about devices: the answers come from the
// library on the calling thread.
#pragma once
#include <string>

#include "taskcenter/TaskItem.h"

// Whether the Android device of the key is the one with that merged id.
bool IsSameAndroidDevice(const std::wstring& deviceKey, const std::wstring& mergedId);
bool IsDeviceConnectedNow(const std::wstring& deviceKey);
// The connected device a task belongs to (key and name); a task bound to no device
// needs none unless its platform matters. False when its device is not there.
bool ResolveDeviceOfTask(const TaskItem& record, bool platformNeeded, std::wstring& deviceKey,
                         std::wstring& deviceName);
