// The current device spread from the main window to the task centre, and the
// device-module manager's exchanges with the device library.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "messages/BaseMessage.h"
#include "messages/PayloadRecords.h"

// The current device changed; a record whose platform is -1 announces no usable device.
struct NotifyDeviceChangeMsg : public BaseMessage<NotifyDeviceChangeMsg> {
    CurrentDeviceData device;
};

// The current phone disconnected.
struct ReponseCurrentDeviceDisConnectMsg : public BaseMessage<ReponseCurrentDeviceDisConnectMsg> {
    std::wstring deviceId;
};

// Query: the main window copies its current device record into `device`.
struct RequestCurrentDeviceMsg : public BaseMessage<RequestCurrentDeviceMsg> {
    CurrentDeviceData device;  // default record: no device
};

// Query: the device library's cached information on a device.
struct RequestDeviceInfoCacheMsg : public BaseMessage<RequestDeviceInfoCacheMsg> {
    std::wstring deviceId;
    int32_t kind = 0;
    DeviceInfoCacheData info;  // the answer
};

// The device-module manager made the modules of a new device.
struct NotifyModuleCreatedMsg : public BaseMessage<NotifyModuleCreatedMsg> {
    std::wstring deviceId;
};

// Asks which device functions may be used; the answer is ResponseModuleAvailable.
struct RequestModuleAvailable : public BaseMessage<RequestModuleAvailable> {
    std::wstring deviceId;
};

struct ResponseModuleAvailable : public BaseMessage<ResponseModuleAvailable> {
    // Function state that means available.
    static constexpr int32_t kFunctionAvailable = 2;

    std::wstring deviceId;
    std::map<int32_t, std::map<int32_t, int32_t>> functions;  // module key -> function key -> state
};

// Hands the device library a localised text it needs.
struct RequestSetInternationalStringMsg : public BaseMessage<RequestSetInternationalStringMsg> {
    int32_t stringId = 0;  // sent as 85
    std::wstring text;
};

// Query of the device library: may this function of this module be used?
struct RequestFunctionPurviewMsg : public BaseMessage<RequestFunctionPurviewMsg> {
    int32_t moduleKey = 0;
    int32_t functionKey = 0;
    bool isAllowed = false;  // the answer
};
