// A task record's device texts, as the device library's cache knows the device.
#pragma once
#include <string>

#include "taskcenter/TaskItem.h"

// Fills the record's device texts (name, the two device texts, sn, mergedid) from the
// device library's cache of the device; a record with a merged id is an Android one.
void FillDeviceInfo(TaskItem& task, const std::wstring& deviceKey);

// Only Android devices have a merged id: a record that has one and another platform is
// made an Android record (with the log line "DeviceOS Error!Restored!"), so that the
// task list files it under its device. True when the platform was changed.
bool RestoreAndroidPlatform(TaskItem& task);
