/*
 * Keeps, under one lock, a table of scripted devices, same-device links, app icons, recorded icon
 * requests and a count of each question asked. Tests fill the tables through the setters and read
 * IconRequests and Asked. Each Handle answers on the calling thread by filling the message it was
 * given, and counts the question under its message type name. Device keys and app file names are
 * compared ignoring case, by lowering both sides.
 */
#include "drovik/sim/DeviceQueries.h"

#include <algorithm>
#include <cwctype>

namespace drovik {
namespace {

// Lowers each character on its own with towlower, so "AB12" and "ab12" become the same key.
std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

bool SameKey(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

}  // namespace

// Answering is switched on for the object's whole life and off again in the destructor, before the
// members are destroyed.
SimulatedDeviceQueries::SimulatedDeviceQueries() { SetAvailable(true); }

SimulatedDeviceQueries::~SimulatedDeviceQueries() { SetAvailable(false); }

// A replaced device keeps its place in m_devices, so the connected-ID list keeps the order in
// which devices were first added.
void SimulatedDeviceQueries::AddDevice(const QueryDevice& device) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (QueryDevice& known : m_devices) {
        if (SameKey(known.deviceId, device.deviceId)) {
            known = device;
            return;
        }
    }
    m_devices.push_back(device);
}

// Removes every entry whose key matches ignoring case; same-device links and icons for that key
// stay.
void SimulatedDeviceQueries::RemoveDevice(const std::wstring& deviceId) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [&](const QueryDevice& d) { return SameKey(d.deviceId, deviceId); }),
                    m_devices.end());
}

// Changes every matching entry; an unknown key changes nothing.
void SimulatedDeviceQueries::SetConnected(const std::wstring& deviceId, bool connected) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (QueryDevice& known : m_devices) {
        if (SameKey(known.deviceId, deviceId)) {
            known.connected = connected;
        }
    }
}

void SimulatedDeviceQueries::SetSameDevice(const std::wstring& deviceId, const std::wstring& sameDeviceId) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the lookup key is lowered; the other key is answered exactly as given.
    m_same[Lower(deviceId)] = sameDeviceId;
}

void SimulatedDeviceQueries::SetAppIcon(const std::wstring& appFile, const std::wstring& iconPath) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_icons[Lower(appFile)] = iconPath;
}

std::vector<SimulatedDeviceQueries::IconRequest> SimulatedDeviceQueries::IconRequests() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_iconRequests;
}

int SimulatedDeviceQueries::Asked(const std::string& question) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_asked.find(question);
    return found == m_asked.end() ? 0 : found->second;
}

// The caller must hold m_lock. An empty key never matches, even a device added with an empty key.
const QueryDevice* SimulatedDeviceQueries::FindLocked(const std::wstring& deviceId) const {
    for (const QueryDevice& known : m_devices) {
        if (!deviceId.empty() && SameKey(known.deviceId, deviceId)) {
            return &known;
        }
    }
    return nullptr;
}

// The caller must hold m_lock; operator[] starts a question at zero the first time it is asked.
void SimulatedDeviceQueries::Count(const std::string& question) { ++m_asked[question]; }

bool SimulatedDeviceQueries::Handle(RequestDeviceInfoCacheMsg* msg) {
    std::lock_guard<std::mutex> hold(m_lock);
    Count("RequestDeviceInfoCacheMsg");
    const QueryDevice* device = FindLocked(msg->deviceId);
    // An unknown device leaves msg->info as it came and still reports the message handled.
    if (device == nullptr) {
        return true;
    }
    msg->info.deviceId = device->deviceId;
    msg->info.deviceName = device->name;
    msg->info.detail.platform = device->platform;
    msg->info.detail.deviceType = device->deviceType;
    msg->info.detail.sn = device->sn;
    msg->info.detail.deviceText = device->deviceText;
    // Only Android (platform 0) gives a merged id; an iOS device with one set reports an empty
    // string.
    msg->info.detail.mergedId = device->platform == 0 ? device->mergedId : std::wstring();
    msg->info.isRooted = device->rooted;
    msg->info.isJailbroken = device->jailbroken;
    msg->info.deviceText = device->cacheText;
    return true;
}

bool SimulatedDeviceQueries::Handle(RequestHaveSameDeviceMsg* msg) {
    std::lock_guard<std::mutex> hold(m_lock);
    Count("RequestHaveSameDeviceMsg");
    const auto found = m_same.find(Lower(msg->deviceId));
    // Without a link, sameDeviceId keeps whatever the asker put in it.
    if (found != m_same.end()) {
        msg->sameDeviceId = found->second;
    }
    return true;
}

bool SimulatedDeviceQueries::Handle(RequestDeviceConnectInfoMsg* msg) {
    std::lock_guard<std::mutex> hold(m_lock);
    Count("RequestDeviceConnectInfoMsg");
    const QueryDevice* device = FindLocked(msg->deviceId);
    msg->isConnected = device != nullptr && device->connected;
    return true;
}

bool SimulatedDeviceQueries::Handle(RequestCurrentDeviceIDListMsg* msg) {
    std::lock_guard<std::mutex> hold(m_lock);
    Count("RequestCurrentDeviceIDListMsg");
    // Appends to the list without clearing it first, in the order of m_devices.
    for (const QueryDevice& device : m_devices) {
        if (device.connected) {
            msg->deviceIds.push_back(device.deviceId);
        }
    }
    return true;
}

bool SimulatedDeviceQueries::Handle(RequestAndroidMergedDeviceIDMsg* msg) {
    std::lock_guard<std::mutex> hold(m_lock);
    Count("RequestAndroidMergedDeviceIDMsg");
    const QueryDevice* device = FindLocked(msg->deviceId);
    // For example, a connected Android device with mergedId "AB1" asked about "ab1" answers true.
    // An empty mergedId never matches, even an empty question.
    msg->isSame = device != nullptr && device->connected && device->platform == 0 && !device->mergedId.empty() &&
                  SameKey(device->mergedId, msg->mergedDeviceId);
    return true;
}

bool SimulatedDeviceQueries::Handle(RequestLoadLocalAppIconMsg* msg) {
    std::wstring icon;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Count("RequestLoadLocalAppIconMsg");
        // Recorded before the icon lookup, so requests without a scripted icon still show in
        // IconRequests.
        m_iconRequests.push_back({msg->localFilePath, msg->taskId});
        const auto found = m_icons.find(Lower(msg->localFilePath));
        if (found == m_icons.end()) {
            return true;
        }
        // The icon is copied out so the answer is posted after m_lock is released.
        icon = found->second;
    }
    // The icon comes back later, as the library's own notice.
    ResponseLoadLocalAppIconMsg answer;
    answer.localFilePath = msg->localFilePath;
    answer.iconPath = icon;
    answer.taskId = msg->taskId;
    answer.PostToUI();
    return true;
}

}  // namespace drovik
