// Messages between the device libraries and the main window, and the main window's
// messages to itself (work carried to a later turn of the user-interface thread).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "messages/BaseMessage.h"
#include "messages/PayloadRecords.h"

// --- Device events, built by the device libraries -------------------------------

// A device is plugged in and being connected.
struct DeviceLinkInMsg : public BaseMessage<DeviceLinkInMsg> {
    std::wstring deviceId;
    int32_t phone = 0;  // the device library's number of the phone
};

// The device is ready.
struct DeviceActivatedMsg : public BaseMessage<DeviceActivatedMsg> {
    std::wstring deviceId;
    int32_t value = 0;
    CurrentDeviceData device;
};

// A device left.
struct DeviceLinkOutMsg : public BaseMessage<DeviceLinkOutMsg> {
    std::wstring deviceId;
    int32_t value = 0;
    int32_t phone = 0;
};

// The connection of a device ended.
struct DeviceDisconnectMsg : public BaseMessage<DeviceDisconnectMsg> {
    std::wstring deviceId;
    int32_t phone = 0;
};

// A connection property changed.
struct DevicePropertyChangeMsg : public BaseMessage<DevicePropertyChangeMsg> {
    int32_t phone = 0;
    int32_t type = 0;  // which property
    std::string data;  // a decimal number; empty reads as 0
};

// Storage of a device changed.
struct NotifyModuleSpaceChangedMsg : public BaseMessage<NotifyModuleSpaceChangedMsg> {
    std::wstring deviceId;
};

// Space figures of a device, answering RequestDeviceSpaceInfoMsg.
struct ResponseDeviceSpaceInfoMsg : public BaseMessage<ResponseDeviceSpaceInfoMsg> {
    // Positions in spaceInfo that the main window shows: free = first minus second.
    static constexpr std::size_t kSpaceTotalIndex = 4;
    static constexpr std::size_t kSpaceUsedIndex = 5;

    std::wstring deviceId;
    int32_t value = 0;
    std::array<int64_t, 10> spaceInfo{};
};

// The debug-bridge program name, answering RequestCurrentAdbNameMsg.
struct ResponseCurrentAdbNameMsg : public BaseMessage<ResponseCurrentAdbNameMsg> {
    int32_t phone = 0;
    std::wstring adbName;
};

// The device record for the network-report library.
struct ResponseDeviceInfoForSorrelMsg : public BaseMessage<ResponseDeviceInfoForSorrelMsg> {
    std::wstring deviceId;
    DeviceInfoForSorrel info;
};

// A help page to open; also the answer to RequestConnectErrorURL.
struct ResponseConnectErrorURL : public BaseMessage<ResponseConnectErrorURL> {
    std::wstring url;
};

// --- Requests of the main window to the device libraries ------------------------

struct RequestDeviceSpaceInfoMsg : public BaseMessage<RequestDeviceSpaceInfoMsg> {
    std::wstring deviceId;
    int32_t kind = 0;  // sent as 1
    int32_t reserved = 0;
};

struct RequestConnectErrorURL : public BaseMessage<RequestConnectErrorURL> {
    std::wstring deviceId;
    int32_t errorKind = 0;  // 1 to 9: class of the connection error
    std::wstring url;
};

// Query; the answer arrives as ResponseCurrentAdbNameMsg.
struct RequestCurrentAdbNameMsg : public BaseMessage<RequestCurrentAdbNameMsg> {
    int32_t phone = 0;
};

// Asks the device module to connect the phone.
struct RequestFenwitConnectMsg : public BaseMessage<RequestFenwitConnectMsg> {
    int32_t phone = 0;
};

struct RequestDeviceInfoMsg : public BaseMessage<RequestDeviceInfoMsg> {
    std::wstring deviceId;
    int32_t kind = 0;
};

// --- Messages of the main window to itself --------------------------------------

// A launch text (package path or deep link) from the command line or a second start.
struct RequestLaunchAppInstallMsg : public BaseMessage<RequestLaunchAppInstallMsg> {
    std::wstring launchText;
};

// The start-up worker has initialised the device layer.
struct RequestLoadMainModuleThreadOverMsg : public BaseMessage<RequestLoadMainModuleThreadOverMsg> {};

// A button of the shortcut popup: the companion-assistant page to open.
struct ResponseWayToTeskClick : public BaseMessage<ResponseWayToTeskClick> {
    std::wstring taskInfo;  // JSON object naming the page
    std::wstring buttonName;
};

// Files to treat as dropped on the window.
struct ResponseOpenFilesMsg : public BaseMessage<ResponseOpenFilesMsg> {
    std::vector<std::wstring> files;  // full paths
};
