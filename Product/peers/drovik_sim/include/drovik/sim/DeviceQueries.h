// Simulated answers of the device libraries to the task centre's device questions:
// the device-information cache, "is this the same device under another key", "is it
// connected", the keys of the connected devices, "has this Android device that merged
// id", and the icon of a local app file. Tests script the devices and read what was
// asked. The answers are given on the asking thread, as the libraries do.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "messages/Messages.h"

namespace drovik {

struct QueryDevice {
    std::wstring deviceId;  // the device key
    std::wstring name;
    int32_t platform = 0;      // 0 Android, 1 iOS
    int32_t deviceType = 512;  // 512 Android, 256 iPhone, 258 iPad
    std::wstring sn;
    std::wstring mergedId;    // Android only
    std::wstring deviceText;  // second device text of a task (the detail's)
    std::wstring cacheText;   // third device text of a task (the cache's)
    bool rooted = false;
    bool jailbroken = false;
    bool connected = true;
};

class SimulatedDeviceQueries : public BaseGetData<RequestDeviceInfoCacheMsg>,
                               public BaseGetData<RequestHaveSameDeviceMsg>,
                               public BaseGetData<RequestDeviceConnectInfoMsg>,
                               public BaseGetData<RequestCurrentDeviceIDListMsg>,
                               public BaseGetData<RequestAndroidMergedDeviceIDMsg>,
                               public BaseGetData<RequestLoadLocalAppIconMsg> {
public:
    SimulatedDeviceQueries();
    ~SimulatedDeviceQueries() override;

    // Adds or replaces a device (by key, ignoring case).
    void AddDevice(const QueryDevice& device);
    void RemoveDevice(const std::wstring& deviceId);
    void SetConnected(const std::wstring& deviceId, bool connected);
    // The device known as `deviceId` is connected now as `sameDeviceId`.
    void SetSameDevice(const std::wstring& deviceId, const std::wstring& sameDeviceId);
    // The icon the library extracts from an app file; without one the request is
    // only recorded.
    void SetAppIcon(const std::wstring& appFile, const std::wstring& iconPath);

    struct IconRequest {
        std::wstring localFilePath;
        int32_t taskId = 0;
    };
    std::vector<IconRequest> IconRequests();
    // How often each question was asked, by message type name ("RequestDeviceInfoCacheMsg"...).
    int Asked(const std::string& question);

    using BaseGetData<RequestDeviceInfoCacheMsg>::Handle;
    using BaseGetData<RequestHaveSameDeviceMsg>::Handle;
    using BaseGetData<RequestDeviceConnectInfoMsg>::Handle;
    using BaseGetData<RequestCurrentDeviceIDListMsg>::Handle;
    using BaseGetData<RequestAndroidMergedDeviceIDMsg>::Handle;
    using BaseGetData<RequestLoadLocalAppIconMsg>::Handle;
    bool Handle(RequestDeviceInfoCacheMsg* msg) override;
    bool Handle(RequestHaveSameDeviceMsg* msg) override;
    bool Handle(RequestDeviceConnectInfoMsg* msg) override;
    bool Handle(RequestCurrentDeviceIDListMsg* msg) override;
    bool Handle(RequestAndroidMergedDeviceIDMsg* msg) override;
    bool Handle(RequestLoadLocalAppIconMsg* msg) override;

private:
    const QueryDevice* FindLocked(const std::wstring& deviceId) const;
    void Count(const std::string& question);

    std::mutex m_lock;
    std::vector<QueryDevice> m_devices;
    std::map<std::wstring, std::wstring> m_same;  // lower-cased key -> key
    std::map<std::wstring, std::wstring> m_icons;
    std::vector<IconRequest> m_iconRequests;
    std::map<std::string, int> m_asked;
};

}  // namespace drovik
