/*
 * The book keeps device records as unique_ptr in a vector, so pointers returned by Find, Update
 * and UpdateBaseInfo stay valid as more records are added. Records are matched by id ignoring case
 * and are never removed. SetCurrent and ForgetCurrent set the current key, OS and connected flag.
 * ReadyCurrent and Current hand out copies of the current record. DecideContinue judges one task
 * against a device record. DuplicateDownloads counts tasks by resource type and lower-cased
 * address on its first question.
 */
#include "taskcenter/core/DeviceBook.h"

#include "hesper/CStrOperation.h"

// An empty key still becomes current and connected but gets no record, so Current and ReadyCurrent
// then return nothing.
void DeviceBook::SetCurrent(const std::wstring& key, const std::wstring& name, int32_t platform) {
    if (platform == ePhoneOS_None) {
        return;
    }
    mCurrentKey = key;
    mCurrentOS = platform;
    mConnected = true;
    if (!key.empty()) {
        DeviceRecord* record = FindOrAdd(key);
        record->mDeviceName = name;
        record->mDeviceOS = platform;
    }
}

// Until the next SetCurrent, ReadyCurrent and Current return nothing, but every record and pointer
// to it remains.
void DeviceBook::ForgetCurrent() {
    mCurrentKey.clear();
    mCurrentOS = ePhoneOS_None;
    mConnected = false;
}

std::wstring DeviceBook::CurrentKey() { return mCurrentKey; }

int32_t DeviceBook::CurrentOS() { return mCurrentOS; }

bool DeviceBook::IsConnected() { return mConnected; }

// This is a linear scan returning the first match ignoring case, so "ABC" and "abc" share one
// record through FindOrAdd.
DeviceRecord* DeviceBook::Find(const std::wstring& key) {
    for (const auto& record : mRecords) {
        if (CStrOperation::CompareUnCase(record->mDeviceID, key) == 0) {
            return record.get();
        }
    }
    return nullptr;
}

DeviceRecord* DeviceBook::FindOrAdd(const std::wstring& key) {
    DeviceRecord* record = Find(key);
    if (record == nullptr) {
        mRecords.push_back(std::make_unique<DeviceRecord>());
        record = mRecords.back().get();
        record->mDeviceID = key;
        record->mDeviceOS = ePhoneOS_None;
    }
    return record;
}

// Unlike SetCurrent, Update writes the platform even when it is ePhoneOS_None, and it leaves the
// current device unchanged.
DeviceRecord* DeviceBook::Update(const std::wstring& key, const std::wstring& name, int32_t platform) {
    if (key.empty()) {
        return nullptr;
    }
    DeviceRecord* record = FindOrAdd(key);
    record->mDeviceName = name;
    record->mDeviceOS = platform;
    return record;
}

DeviceRecord* DeviceBook::UpdateBaseInfo(const std::wstring& key, const std::wstring& serial,
                                         const std::wstring& mergedId) {
    if (key.empty()) {
        return nullptr;
    }
    DeviceRecord* record = FindOrAdd(key);
    record->mDeviceSN = serial;
    record->mDeviceMergedID = mergedId;
    return record;
}

// A copy is returned so the caller keeps no pointer into the book once the outer lock is released.
// An Android record without a merged id is not yet ready.
std::optional<DeviceRecord> DeviceBook::ReadyCurrent(const std::wstring& key) {
    if (mCurrentKey.empty() || CStrOperation::CompareUnCase(mCurrentKey, key) != 0 || !mConnected) {
        return std::nullopt;
    }
    const DeviceRecord* found = Find(mCurrentKey);
    if (found == nullptr || (found->mDeviceOS == ePhoneOS_Android && found->mDeviceMergedID.empty())) {
        return std::nullopt;
    }
    return *found;
}

// Unlike ReadyCurrent, Current ignores mConnected.
std::optional<CurrentDevice> DeviceBook::Current() {
    if (mCurrentKey.empty()) {
        return std::nullopt;
    }
    const DeviceRecord* found = Find(mCurrentKey);
    if (found == nullptr) {
        return std::nullopt;
    }
    return CurrentDevice{mCurrentKey, mCurrentOS, *found};
}

ContinueDecision DecideContinue(const TaskItem& task, const DeviceRecord& device,
                                const std::function<bool(const std::wstring&, const std::wstring&)>& sameAndroidDevice,
                                const std::function<void(const std::wstring&)>& log) {
    // Running tasks are considered only when they are app downloads. Other tasks must be waiting,
    // paused or failed.
    const bool runningAppDownload =
        task.State == eTaskState_Running && task.TaskType == eTaskType_Download && task.ResType == eResType_App;
    if (!(task.State == eTaskState_Waiting || task.State == eTaskState_Paused || task.State == eTaskState_Failed ||
          runningAppDownload)) {
        return ContinueDecision::Skip;
    }
    const bool runningDownload = task.TaskType == eTaskType_Download && task.State == eTaskState_Running;
    // A mismatch returns SkipAndPause only for a running download. Every other mismatch returns
    // Skip.
    const ContinueDecision notThisDevice = runningDownload ? ContinueDecision::SkipAndPause : ContinueDecision::Skip;
    // A task bound to no device fits any device, except apps and themes. Those need a matching
    // side: an Android app with an iPhone gives Skip, while ePhoneOS_None fits either.
    if (task.DeviceID.empty()) {
        if (task.ResType == eResType_App || task.ResType == eResType_Theme) {
            const bool fits = task.Platform == ePhoneOS_None ||
                              (task.Platform == ePhoneOS_Android && device.mDeviceOS == ePhoneOS_Android) ||
                              (task.Platform != ePhoneOS_Android && device.mDeviceOS != ePhoneOS_Android);
            return fits ? ContinueDecision::Continue : ContinueDecision::Skip;
        }
        return ContinueDecision::Continue;
    }
    if (device.mDeviceOS != ePhoneOS_Android) {
        return CStrOperation::CompareUnCase(task.DeviceID, device.mDeviceID) == 0 ? ContinueDecision::Continue
                                                                                  : notThisDevice;
    }
    log(L"ExistContinueTaskItem mDeviceMergedID:" + task.mergedid);
    // On an Android device, equal device ids alone never match. Only an Android task with a merged
    // id can continue, and that needs the device library to confirm it.
    if (task.Platform == ePhoneOS_Android && !task.mergedid.empty()) {
        return sameAndroidDevice(device.mDeviceID, task.mergedid) ? ContinueDecision::Continue : notThisDevice;
    }
    log(L"ExistContinueTaskItem mDeviceOS:" + std::to_wstring(device.mDeviceOS));
    return notThisDevice;
}

bool DuplicateDownloads::IsFurtherCopy(const TaskItem& download) {
    if (!mCounted) {
        // Counting is deferred to the first call, so the counts reflect the tasks as they stood at
        // that moment.
        mForEach([&](const TaskItem& task) { ++mCounts[{task.ResType, CStrOperation::toLowerW(task.URL)}]; });
        mCounted = true;
    }
    auto found = mCounts.find({download.ResType, CStrOperation::toLowerW(download.URL)});
    // The download counts itself.
    if (found == mCounts.end() || found->second <= 1) {
        return false;
    }
    --found->second;
    return true;
}
