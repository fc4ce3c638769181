// The device library's own view of the connected devices, as the task centre calls it
// directly: find a device by its id, its jailbreak state and the package identifiers
// of deb files. Simulated: tests and the simulated devices attach and detach devices.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Drovik {

class AppManager {
public:
    // The package identifiers of deb files, one per file that the device could read;
    // false when none could be read.
    bool GetDebIdentifiers(const std::vector<std::wstring>& files, std::vector<std::wstring>& identifiers);

    // Simulation: the identifier the device reads from a deb file (by its path).
    void SetDebIdentifier(const std::wstring& file, const std::wstring& identifier);

private:
    std::mutex m_lock;
    std::map<std::wstring, std::wstring> m_debIdentifiers;
};

class DeviceData {
public:
    explicit DeviceData(std::wstring deviceId, int jailbreakState = 0);

    const std::wstring& GetDeviceId() const { return m_deviceId; }
    // 0 not jailbroken, 1 jailbroken, 2 jailbroken but without AFC2.
    int IosIsJailbreaked() const { return m_jailbreakState; }
    AppManager* GetAppManager() { return &m_appManager; }

private:
    std::wstring m_deviceId;
    int m_jailbreakState;
    AppManager m_appManager;
};

class DeviceManager {
public:
    static DeviceManager* GetInstance();

    // The connected device, or null. The record stays valid for whoever holds it,
    // even when the device is detached meanwhile.
    std::shared_ptr<DeviceData> FindDevice(const std::wstring& deviceId);

    // Simulation: a device connects (replacing one of the same id) or leaves.
    void AttachDevice(std::shared_ptr<DeviceData> device);
    void DetachDevice(const std::wstring& deviceId);
    void DetachAll();

    // The library's own log: the main program switches it on, with the folder it is to
    // write into, when its logging marker is present. The simulation keeps the switch.
    void EnableLog(bool on, const std::wstring& folder);
    bool IsLogEnabled();
    std::wstring LogFolder();

private:
    DeviceManager() = default;
    std::mutex m_lock;
    std::map<std::wstring, std::shared_ptr<DeviceData>> m_devices;
    bool m_logOn = false;
    std::wstring m_logFolder;
};

}  // namespace Drovik
