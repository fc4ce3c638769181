// What the controller asks the device library about devices: the answers come from the
// library on the calling thread.
#pragma once
#include <string>

#include "taskcenter/TaskItem.h"

// The key of the connected device whose merged id is mergedId (Android).
bool FindDeviceByMergedId(const std::wstring& mergedId, std::wstring& deviceKey);
// Whether two tasks' devices are one: the same platform, and for Android the same merged
// id or two merged ids of one connected device, else the same device id (ignoring case).
bool IsSameDevice(int32_t platformA, int32_t platformB, const std::wstring& idA, const std::wstring& mergedA,
                  const std::wstring& idB, const std::wstring& mergedB);
// Whether the Android device of the key is the one with that merged id.
bool IsSameAndroidDevice(const std::wstring& deviceKey, const std::wstring& mergedId);
bool IsDeviceConnectedNow(const std::wstring& deviceKey);
// A running task of the same local file, resource type and last phase, for the same
// device or one of the two bound to none.
bool IsSameLocalTask(const TaskItem& task, const std::wstring& localPath, int32_t resType, int32_t fullTaskType,
                     int32_t platform, const std::wstring& deviceId, const std::wstring& mergedId);
// At most one companion-assistant installer task at a time; any other task repeats a
// download of the same address (ignoring case) and resource type for the current
// device (with no device, none does).
bool IsSameDownloadForCurrentDevice(const TaskItem& task, const std::wstring& url, int32_t resType);
// The connected device a task belongs to (key and name); a task bound to no device
// needs none unless its platform matters. False when its device is not there.
bool ResolveDeviceOfTask(const TaskItem& record, bool platformNeeded, std::wstring& deviceKey,
                         std::wstring& deviceName);
