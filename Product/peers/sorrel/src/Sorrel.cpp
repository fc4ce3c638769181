#include "sorrel/Sorrel.h"

Sorrel* Sorrel::GetInstance() {
    static auto* instance = new Sorrel();
    return instance;
}

bool Sorrel::Init() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_initCount;
    return true;
}

bool Sorrel::IsInitialized() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_initCount > 0;
}

int Sorrel::GetInitCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_initCount;
}

NetInfoHeler* NetInfoHeler::GetInstance() {
    static auto* instance = new NetInfoHeler();
    return instance;
}

void NetInfoHeler::InitData(std::wstring deviceKey, DeviceInfoForSorrel record) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_deviceKey = std::move(deviceKey);
    m_record = std::move(record);
    ++m_count;
}

std::wstring NetInfoHeler::GetDeviceKey() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deviceKey;
}

DeviceInfoForSorrel NetInfoHeler::GetRecord() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_record;
}

int NetInfoHeler::GetInitDataCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
}

void NetInfoHeler::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_deviceKey.clear();
    m_record = DeviceInfoForSorrel{};
    m_count = 0;
}
