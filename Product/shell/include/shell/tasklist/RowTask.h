// What a task row keeps of its task (the list may hold a great many rows).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "taskcenter/PackedTexts.h"
#include "taskcenter/TaskItem.h"

// What a row keeps of its task: the fields the list shows, tests and changes (a task
// record in full is several times larger, and a list may hold a great many rows). The
// texts are kept together in one packed block.
class RowTask {
public:
    explicit RowTask(const TaskItem& task);

    int32_t _id = 0;
    int32_t RequestId = -1;
    int32_t State = eTaskState_Waiting;
    int32_t SubCode = eTaskSubCode_None;
    int32_t TaskType = 0;
    int32_t ResType = 0;
    int32_t Platform = ePhoneOS_None;
    int32_t Progress = 0;
    int64_t FileSize = 0;
    // Kinds in 16 bits (a stored value that does not fit reads as -32768, no kind).
    int16_t DeviceType = 0;  // 256..261 iOS kinds, 512 Android
    int16_t appsrctype = 0;
    bool MatchOver = false;

    std::wstring Name() const { return m_texts.Get(kName); }
    std::wstring LocalFilePath() const { return m_texts.Get(kLocalFilePath); }
    std::wstring PreviewImageFilePath() const { return m_texts.Get(kPreviewImageFilePath); }
    std::wstring URL() const { return m_texts.Get(kURL); }
    std::wstring DeviceID() const { return m_texts.Get(kDeviceID); }
    std::wstring DeviceName() const { return m_texts.Get(kDeviceName); }
    std::wstring mergedid() const { return m_texts.Get(kMergedId); }
    std::wstring Identifier() const { return m_texts.Get(kIdentifier); }
    bool HasLocalFilePath() const { return !m_texts.IsEmpty(kLocalFilePath); }
    bool HasURL() const { return !m_texts.IsEmpty(kURL); }
    bool HasDeviceName() const { return !m_texts.IsEmpty(kDeviceName); }
    bool HasMergedId() const { return !m_texts.IsEmpty(kMergedId); }

    void SetName(const std::wstring& name) { SetText(kName, name); }
    void SetPreviewImageFilePath(const std::wstring& path) { SetText(kPreviewImageFilePath, path); }
    void SetDeviceInfo(const std::wstring& deviceId, const std::wstring& deviceName, const std::wstring& mergedId);
    // Bytes the texts take in their block (tests).
    std::size_t TextBytes() const { return m_texts.BlockSize(); }

private:
    enum : std::uint8_t {
        kName,
        kLocalFilePath,
        kPreviewImageFilePath,
        kURL,
        kDeviceID,
        kDeviceName,
        kMergedId,
        kIdentifier,
    };
    // Changes one text; the block is made again only when it differs.
    void SetText(std::size_t index, const std::wstring& text);

    PackedTexts m_texts;
};
