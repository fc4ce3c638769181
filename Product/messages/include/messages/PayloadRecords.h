// Groups of fields that several messages carry, as a field or as a second base.
// Plain value types: copied and destroyed member by member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/ResultRecords.h"
#include "taskcenter/TaskItem.h"

// The connected device as the main window knows it.
struct CurrentDeviceData {
    int32_t phone = 0;      // the device library's number for the phone; 0 when none
    std::wstring deviceId;  // device key (serial) that tasks, modules and records are bound to
    std::wstring deviceName;
    std::wstring deviceText;
    bool flag1 = false;
    bool flag2 = false;
    int32_t platform = ePhoneOS_None;  // ePhoneOS; -1 no device
    bool flag3 = false;
};

// One resource to download, as a deep link or a web resource list describes it.
struct DownloadResourceData {
    int32_t resType = 0;  // eResType
    std::wstring url;
    std::wstring name;
    std::wstring text3;  // the file address; used instead of url when not empty
    std::wstring resId;
    std::wstring hashtesk;
    std::wstring source;
    std::wstring fileHash;  // expected MD5 of the file
    std::wstring text8;     // size text for people
    std::wstring text9;
    std::wstring text10;
    std::wstring text11;
    std::wstring identifier;  // not used: the request's own identifier wins
    std::wstring version;
    std::wstring text14;
    std::wstring iconUrl;
    std::wstring text16;
    std::wstring fileType;
    int32_t ringType = 0;
    std::wstring singer;
    std::wstring album;
    std::wstring resolution;
};

// The device library's details on one device.
struct DeviceDetailData {
    int32_t platform = ePhoneOS_None;  // ePhoneOS; none until the library answers
    int32_t deviceType = 0;            // as TaskItem::DeviceType: 512 Android, 256..261 iOS, 258 iPad
    std::wstring sn;                   // serial number
    std::wstring deviceText;           // second device text of a task
    std::wstring text3;
    std::wstring manufacturer;
    std::wstring modelName;
    std::wstring osVersion;
    std::wstring text7;
    std::wstring text8;
    std::wstring text9;
    std::wstring text10;
    std::wstring text11;
    std::wstring text12;
    std::wstring text13;
    std::wstring text14;
    std::wstring udid;  // unique device identifier
    std::wstring text16;
    std::wstring text17;
    std::wstring text18;
    std::wstring text19;
    std::wstring mergedId;  // merged id of an Android device; non-empty marks Android
};

// Figures the device library keeps on a device for its own use.
struct DeviceCacheFigures {
    int32_t appCount = 0;
    int32_t musicCount = 0;
    int32_t videoCount = 0;
    int32_t photoCount = 0;
    int32_t bookCount = 0;
    int64_t totalSpace = 0;
    int64_t freeSpace = 0;
    int64_t sdTotalSpace = 0;
    int64_t sdFreeSpace = 0;
};

// The device library's cached information on one device.
struct DeviceInfoCacheData {
    std::wstring deviceId;
    std::wstring deviceName;
    DeviceDetailData detail;
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    bool isRooted = true;  // rooted Android device
    bool flag2 = true;
    bool isJailbroken = true;  // jailbroken iOS device
    bool flag4 = false;
    std::wstring deviceText;  // third device text of a task
    int32_t value4 = 0;
    int32_t value5 = 0;
    int32_t value6 = 0;
    DeviceCacheFigures figures;
};

// Device record handed unchanged to the network-report library.
struct DeviceInfoForSorrel {
    std::wstring text1;
    int32_t value1 = 0;
    std::wstring text2;
    bool flag1 = false;
    int32_t value2 = 0;
    int32_t value3 = 0;
    std::wstring text3;
    std::wstring text4;
    std::wstring text5;
    std::wstring text6;
    std::wstring text7;
    bool flag2 = false;
    bool flag3 = false;
    std::wstring text8;
    std::wstring text9;
    std::wstring text10;
};

// A file request for the device.
struct FileMsg {
    int32_t kind = 0;
    std::wstring deviceId;            // target device key
    std::vector<std::wstring> files;  // full path of each file to send
    int32_t requestId = -1;           // answer: the device request id; -1 refused
};

// The item part of the running-task batch.
struct GroupMessageTaskItemInfoBase : public TaskCenterResultBase {
    int32_t itemCount = 0;  // task items the group carries
    int32_t batchKind = 0;  // 1: the group carries the whole running list
    TaskItem taskItem;      // the task of the current item
};
