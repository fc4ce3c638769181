// The task centre's questions to the device libraries about devices and app files,
// the libraries' reports on installs, and preview, size and progress notices.
// A query nobody answers reads as a negative answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drovik/ProgressData.h"
#include "messages/BaseMessage.h"
#include "messages/ResultRecords.h"

// --- Device queries -------------------------------------------------------------

// Query: the keys of all connected devices.
struct RequestCurrentDeviceIDListMsg : public BaseMessage<RequestCurrentDeviceIDListMsg> {
    std::vector<std::wstring> deviceIds;  // answer
};

// Query: has the connected device `deviceId` the merged id `mergedDeviceId`?
struct RequestAndroidMergedDeviceIDMsg : public BaseMessage<RequestAndroidMergedDeviceIDMsg> {
    std::wstring deviceId;
    std::wstring mergedDeviceId;
    bool isSame = false;  // answer
};

// Query: the key under which the same physical device is connected now.
struct RequestHaveSameDeviceMsg : public BaseMessage<RequestHaveSameDeviceMsg> {
    std::wstring deviceId;
    std::wstring sameDeviceId;  // answer; empty when none
};

// Query: is the device connected?
struct RequestDeviceConnectInfoMsg : public BaseMessage<RequestDeviceConnectInfoMsg> {
    std::wstring deviceId;
    bool isConnected = false;  // answer
    bool reservedFlag = false;
    int32_t reserved = 0;
};

// --- The current device's base information --------------------------------------

struct ResponseDeviceBaseInfoMsg : public BaseMessage<ResponseDeviceBaseInfoMsg> {
    std::wstring deviceId;
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t deviceType = 0;  // as TaskItem::DeviceType
    std::wstring serialNumber;
    std::wstring infoText2;
    std::wstring infoText3;
    std::wstring infoText4;
    std::wstring infoText5;
    std::wstring deviceText;  // passed on in RequestMatchAppMsg
    std::wstring infoText7;
    std::wstring infoText8;
    std::wstring infoText9;
    std::wstring infoText10;
    std::wstring infoText11;
    std::wstring infoText12;
    std::wstring infoText13;
    std::wstring infoText14;
    std::wstring infoText15;
    std::wstring infoText16;
    std::wstring mergedDeviceId;  // Android only
    std::wstring infoText18;
    bool flag1 = false;
    bool isJailbroken = false;
};

// --- App files and apps ---------------------------------------------------------

// Query: match an iOS app against the device; the answer comes as ResponseMatchAppMsg.
struct RequestMatchAppMsg : public BaseMessage<RequestMatchAppMsg> {
    int32_t taskId = -1;
    int32_t requestId = -1;
    std::wstring text;
    std::wstring identifier;
    std::wstring deviceText;
    std::wstring platformText;  // "android", "ipad" or "iphone"
    bool isJailbroken = false;
};

struct ResponseMatchAppMsg : public BaseMessage<ResponseMatchAppMsg> {
    int32_t taskId = 0;  // -1: none
    int32_t requestId = 0;
    int32_t value1 = 0;
    std::string matchText1;
    std::string matchText2;
    int32_t matchValue = 0;
    int32_t value2 = 0;
    std::string matchText3;
};

// Query: extract the icon of a local app file; the answer comes as ResponseLoadLocalAppIconMsg.
struct RequestLoadLocalAppIconMsg : public BaseMessage<RequestLoadLocalAppIconMsg> {
    std::wstring localFilePath;
    std::wstring reservedText;
    int32_t taskId = 0;
    int32_t reserved = 0;
};

struct ResponseLoadLocalAppIconMsg : public BaseMessage<ResponseLoadLocalAppIconMsg> {
    std::wstring localFilePath;  // the app file the icon came from
    std::wstring iconPath;       // the extracted icon file
    int32_t taskId = 0;
};

// Query: parse a local app file; the answer comes as ResponseParseOneAppFileInfoMsg.
struct RequesteParseOneAppFileInfoMsg : public BaseMessage<RequesteParseOneAppFileInfoMsg> {
    std::wstring localFilePath;
    int32_t requestId = -1;  // answer: the id the later answer will carry
};

struct ResponseParseOneAppFileInfoMsg : public BaseMessage<ResponseParseOneAppFileInfoMsg> {
    std::wstring localFilePath;
    int32_t requestId = 0;
    std::wstring appName;
    std::wstring identifier;
    std::wstring version;
};

// Install status of a device request, in eTaskState terms.
struct ResponseStatusMsg : public BaseMessage<ResponseStatusMsg> {
    static constexpr int32_t kStatusPaused = 6;

    int32_t requestId = 0;
    int32_t status = 0;
};

// The device library started an install of an app it recommended.
struct ResponseAppRecommendedInstallingMsg : public BaseMessage<ResponseAppRecommendedInstallingMsg> {
    std::wstring deviceId;
    int32_t requestId = 0;
};

struct ResponseAppRecommendedInstalledMsg : public BaseMessage<ResponseAppRecommendedInstalledMsg> {
    std::wstring deviceId;
    std::wstring appName;
    std::wstring appText;
    int32_t appType = 0;  // 0 to 3
    int32_t nStatus = 0;  // 8 or 9
};

// --- Previews, sizes and progress -----------------------------------------------

struct RequestLoadNetworkPreviewMsg : public BaseMessage<RequestLoadNetworkPreviewMsg> {
    int32_t taskId = 0;
    std::wstring url;  // the task's IconUrl
};

struct ResponseNetworkPreviewMsg : public BaseMessage<ResponseNetworkPreviewMsg>, public PreviewMessageResultBase {
    int32_t taskId = 0;
    std::wstring url;
    std::wstring localFilePath;  // the cached image; empty on failure
};

// Size of a task's folder (never 0).
struct ResponseFileSizeMsg : public BaseMessage<ResponseFileSizeMsg> {
    int32_t taskId = 0;
    int64_t size = 0;
};

struct ResponseProgressValueMsg : public BaseMessage<ResponseProgressValueMsg> {
    int32_t requestId = 0;
    bool isDone = false;
    std::wstring text;
    int32_t progress = 0;  // percent
    Drovik::ProgressData progressData;
};
