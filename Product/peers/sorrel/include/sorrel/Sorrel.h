// The network-report library as the main program uses it: started once by the start-up
// worker, and told the active device's record by the device bar.
#pragma once
#include <mutex>
#include <string>

#include "messages/PayloadRecords.h"

class Sorrel {
public:
    static Sorrel* GetInstance();
    // Starts the library; a second call changes nothing. True once started.
    bool Init();
    bool IsInitialized() const;
    int GetInitCount() const;

private:
    Sorrel() = default;
    mutable std::mutex m_lock;
    int m_initCount = 0;
};

// The device whose network reports the library sends.
class NetInfoHeler {
public:
    static NetInfoHeler* GetInstance();
    // Replaces the device key and record (both copied).
    void InitData(std::wstring deviceKey, DeviceInfoForSorrel record);

    // What InitData was last given, and how often it was called.
    std::wstring GetDeviceKey() const;
    DeviceInfoForSorrel GetRecord() const;
    int GetInitDataCount() const;
    // Forgets the device (tests).
    void Reset();

private:
    NetInfoHeler() = default;
    mutable std::mutex m_lock;
    std::wstring m_deviceKey;
    DeviceInfoForSorrel m_record;
    int m_count = 0;
};
