/*
 * Simulates the device library's registry of connected devices. DeviceManager maps each device id
 * to a shared DeviceData record, and each record owns an AppManager that maps deb file paths to
 * the package identifiers the device would read. Tests attach, replace and detach records, and
 * callers look them up by id. Each manager guards its map with its own mutex.
 */
#include "drovik/DeviceManager.h"

#include "hesper/SingleInstance.h"

namespace Drovik {

namespace {

constinit SingleInstance<DeviceManager> g_instance{SingleInstanceEnd::AtExitNewestFirst};

}  // namespace

// Appends to identifiers without clearing it and skips files it has no entry for, so
// {"x.deb","y.deb"} with only x known gives one identifier and true; an empty list gives false.
bool AppManager::GetDebIdentifiers(const std::vector<std::wstring>& files, std::vector<std::wstring>& identifiers) {
    std::lock_guard<std::mutex> lock(m_lock);
    bool found = false;
    for (const std::wstring& file : files) {
        auto it = m_debIdentifiers.find(file);
        if (it != m_debIdentifiers.end()) {
            identifiers.push_back(it->second);
            found = true;
        }
    }
    return found;
}

void AppManager::SetDebIdentifier(const std::wstring& file, const std::wstring& identifier) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_debIdentifiers[file] = identifier;
}

DeviceData::DeviceData(std::wstring deviceId, int jailbreakState)
    : m_deviceId(std::move(deviceId)), m_jailbreakState(jailbreakState) {}

DeviceManager* DeviceManager::GetInstance() {
    return g_instance.Get([] { return new DeviceManager(); });
}

// Returns a copy of the shared pointer, so a caller's record outlives a later DetachDevice.
std::shared_ptr<DeviceData> DeviceManager::FindDevice(const std::wstring& deviceId) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_devices.find(deviceId);
    return it == m_devices.end() ? nullptr : it->second;
}

// A null device is ignored; a device whose id is already present replaces the old record.
void DeviceManager::AttachDevice(std::shared_ptr<DeviceData> device) {
    if (!device) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices[device->GetDeviceId()] = std::move(device);
}

void DeviceManager::DetachDevice(const std::wstring& deviceId) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.erase(deviceId);
}

void DeviceManager::DetachAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_devices.clear();
}

// Turning the log off also drops the folder, so LogFolder is empty whenever logging is off.
void DeviceManager::EnableLog(bool on, const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_logOn = on;
    m_logFolder = on ? folder : std::wstring();
}

bool DeviceManager::IsLogEnabled() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logOn;
}

std::wstring DeviceManager::LogFolder() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logFolder;
}

}  // namespace Drovik
