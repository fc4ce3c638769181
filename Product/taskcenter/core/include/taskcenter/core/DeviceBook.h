// What the task centre knows of devices: one record per device it has heard of, and the
// current device; the records live as long as the book. The book takes no lock: the task
// centre, whose device notices write it on the user-interface thread while workers read
// it, holds it under a lock of its own (taskcenter/SharedDeviceBook.h).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "taskcenter/TaskItem.h"

// One device the task centre has heard of.
struct DeviceRecord {
    std::wstring mDeviceID;  // compared ignoring case
    std::wstring mDeviceName;
    std::wstring mDeviceSN;
    std::wstring mDeviceMergedID;  // Android only
    int32_t mDeviceOS = ePhoneOS_None;
};

// The current device with its record, as one copy.
struct CurrentDevice {
    std::wstring key;
    int32_t os = ePhoneOS_None;
    DeviceRecord record;
};

class DeviceBook {
public:
    // A device became current; a platform of -1 changes nothing. A named device gets
    // (or updates) its record.
    void SetCurrent(const std::wstring& key, const std::wstring& name, int32_t platform);
    // The current device went; records stay.
    void ForgetCurrent();

    std::wstring CurrentKey();
    int32_t CurrentOS();
    bool IsConnected();

    DeviceRecord* Find(const std::wstring& key);
    DeviceRecord* Update(const std::wstring& key, const std::wstring& name, int32_t platform);
    DeviceRecord* UpdateBaseInfo(const std::wstring& key, const std::wstring& serial, const std::wstring& mergedId);

    // The current device, when key names it, it is connected and known well enough to
    // resume its tasks (an Android device once its merged id is known).
    std::optional<DeviceRecord> ReadyCurrent(const std::wstring& key);
    // The current device and its record, when there is one with a record.
    std::optional<CurrentDevice> Current();

private:
    DeviceRecord* FindOrAdd(const std::wstring& key);

    std::vector<std::unique_ptr<DeviceRecord>> mRecords;
    std::wstring mCurrentKey;
    int32_t mCurrentOS = ePhoneOS_None;
    bool mConnected = false;
};

// Whether a task of the list goes on when a device is ready.
enum class ContinueDecision {
    Continue,
    Skip,
    SkipAndPause,  // another device's download that is running: the panel pauses it
};
// sameAndroidDevice(device key, merged id) asks the device library whether an Android
// device is the one with that merged id; log takes the decision's debug lines.
ContinueDecision DecideContinue(const TaskItem& task, const DeviceRecord& device,
                                const std::function<bool(const std::wstring&, const std::wstring&)>& sameAndroidDevice,
                                const std::function<void(const std::wstring&)>& log);

// Among the resumed app downloads, the ones that repeat another running download of the
// same resource type and address (ignoring case): all but one of each are dropped. The
// tasks are counted once, on the first question.
class DuplicateDownloads {
public:
    explicit DuplicateDownloads(std::function<void(const std::function<void(const TaskItem&)>&)> forEach)
        : mForEach(std::move(forEach)) {}
    // True when the download is a further copy (and then it stops counting).
    bool IsFurtherCopy(const TaskItem& download);

private:
    std::function<void(const std::function<void(const TaskItem&)>&)> mForEach;
    std::map<std::pair<int32_t, std::wstring>, int32_t> mCounts;
    bool mCounted = false;
};
