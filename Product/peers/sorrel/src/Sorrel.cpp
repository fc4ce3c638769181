/*
 * Holds the two process-wide objects of the network-report library. Each is made on its first
 * GetInstance call and kept for the life of the process. Every member reads or writes its state
 * under that object's own mutex, so the device bar and the start-up worker can call from any
 * thread. Sorrel only counts its Init calls. NetInfoHeler keeps the last device key and record it
 * was handed.
 */
#include "sorrel/Sorrel.h"

#include "hesper/SingleInstance.h"

namespace {

// Constant-initialised, so both holders exist before any dynamic initialisation and GetInstance
// works at any point of start-up; with SingleInstanceEnd::Never the objects are never deleted.
constinit SingleInstance<Sorrel> g_sorrel{SingleInstanceEnd::Never};
constinit SingleInstance<NetInfoHeler> g_netInfo{SingleInstanceEnd::Never};

}  // namespace

Sorrel* Sorrel::GetInstance() {
    return g_sorrel.Get([] { return new Sorrel(); });
}

// Always succeeds and counts every call, so GetInitCount tells how many times start-up ran, not
// just whether it did.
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
    return g_netInfo.Get([] { return new NetInfoHeler(); });
}

// Both values come in by value and are moved in under the lock, so a reader sees either the old
// pair or the new one, never a mix.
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

// Clears the key and the record and zeroes the count, so GetInitDataCount counts again from zero.
void NetInfoHeler::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_deviceKey.clear();
    m_record = DeviceInfoForSorrel{};
    m_count = 0;
}
