// A TaskItem as a list that holds a great many of them keeps it. A full record costs
// about a kilobyte even when its texts are empty (27 wide strings and a map); packed,
// its numbers and flags stay plain members, with the same names as in TaskItem so that
// code can read and write either form alike, every text lives in one PackedTexts block
// and the parameter map exists only when it has entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "taskcenter/PackedTexts.h"
#include "taskcenter/TaskItem.h"

class PackedTaskItem {
public:
    explicit PackedTaskItem(const TaskItem& item);
    PackedTaskItem(const PackedTaskItem& other);
    PackedTaskItem& operator=(const PackedTaskItem& other);
    PackedTaskItem(PackedTaskItem&&) noexcept = default;
    PackedTaskItem& operator=(PackedTaskItem&&) noexcept = default;
    ~PackedTaskItem() = default;

    TaskItem Unpack() const;
    // Writes every member of out; its strings keep their storage, so a walk that
    // unpacks one task after another into the same record allocates little.
    void UnpackInto(TaskItem& out) const;

    // One text member, e.g. Text(&TaskItem::URL).
    std::wstring Text(std::wstring TaskItem::*member) const;
    void SetText(std::wstring TaskItem::*member, const std::wstring& text);
    // Drops the texts and the parameter map (for a holder that keeps the task whole
    // from now on); the numbers stay.
    void DropTexts();
    // Heap bytes of the text block.
    std::size_t TextBytes() const { return m_texts.BlockSize(); }

    int64_t CreateTime = 0;
    int64_t CompletedTime = 0;
    int64_t FileSize = 0;
    int32_t _id = 0;
    int32_t RequestId = -1;
    int32_t State = eTaskState_Waiting;
    int32_t SubCode = eTaskSubCode_None;
    int32_t TaskType = 0;
    int32_t FullTaskType = 0;
    int32_t ResType = 0;
    int32_t Platform = ePhoneOS_None;
    int32_t DeviceType = 0;
    int32_t resultCode = 0;
    int32_t ExtraValue = 0;
    int32_t appsrctype = 0;
    int32_t ringType = 0;
    int32_t Progress = 0;
    int32_t ProgressExtra = 0;
    int32_t startposition = 0;
    bool IsPartner = true;
    bool ExtraFlag = false;
    bool CreatedThisRun = true;
    bool SaveToDB = true;
    bool IsShowErrorIcon = false;
    bool ExtraFlag2 = false;
    bool MatchOver = false;

private:
    PackedTexts m_texts;
    std::unique_ptr<std::map<std::string, std::string>> m_extraParams;  // null when empty
};

// The one table of TaskItem's members, by kind: packing and unpacking walk these lists,
// so a member of TaskItem that is missing here is lost by every list that keeps tasks
// packed. Whoever adds a member to TaskItem adds it here (a check on the record's size
// and layout in PackedTaskItem.cpp and the tests point here).
namespace task_item_fields {

template <typename T>
struct Field {
    T TaskItem::*item;
    T PackedTaskItem::*packed;
};

inline constexpr Field<int64_t> kInt64[] = {
    {&TaskItem::CreateTime, &PackedTaskItem::CreateTime},
    {&TaskItem::CompletedTime, &PackedTaskItem::CompletedTime},
    {&TaskItem::FileSize, &PackedTaskItem::FileSize},
};

inline constexpr Field<int32_t> kInt32[] = {
    {&TaskItem::_id, &PackedTaskItem::_id},
    {&TaskItem::RequestId, &PackedTaskItem::RequestId},
    {&TaskItem::State, &PackedTaskItem::State},
    {&TaskItem::SubCode, &PackedTaskItem::SubCode},
    {&TaskItem::TaskType, &PackedTaskItem::TaskType},
    {&TaskItem::FullTaskType, &PackedTaskItem::FullTaskType},
    {&TaskItem::ResType, &PackedTaskItem::ResType},
    {&TaskItem::Platform, &PackedTaskItem::Platform},
    {&TaskItem::DeviceType, &PackedTaskItem::DeviceType},
    {&TaskItem::resultCode, &PackedTaskItem::resultCode},
    {&TaskItem::ExtraValue, &PackedTaskItem::ExtraValue},
    {&TaskItem::appsrctype, &PackedTaskItem::appsrctype},
    {&TaskItem::ringType, &PackedTaskItem::ringType},
    {&TaskItem::Progress, &PackedTaskItem::Progress},
    {&TaskItem::ProgressExtra, &PackedTaskItem::ProgressExtra},
    {&TaskItem::startposition, &PackedTaskItem::startposition},
};

inline constexpr Field<bool> kBool[] = {
    {&TaskItem::IsPartner, &PackedTaskItem::IsPartner},
    {&TaskItem::ExtraFlag, &PackedTaskItem::ExtraFlag},
    {&TaskItem::CreatedThisRun, &PackedTaskItem::CreatedThisRun},
    {&TaskItem::SaveToDB, &PackedTaskItem::SaveToDB},
    {&TaskItem::IsShowErrorIcon, &PackedTaskItem::IsShowErrorIcon},
    {&TaskItem::ExtraFlag2, &PackedTaskItem::ExtraFlag2},
    {&TaskItem::MatchOver, &PackedTaskItem::MatchOver},
};

// In PackedTexts order.
inline constexpr std::wstring TaskItem::*kText[] = {
    &TaskItem::Name,
    &TaskItem::resultString,
    &TaskItem::ResID,
    &TaskItem::hashtesk,
    &TaskItem::URL,
    &TaskItem::FileUrl,
    &TaskItem::LocalFilePath,
    &TaskItem::IconUrl,
    &TaskItem::PreviewImageFilePath,
    &TaskItem::Source,
    &TaskItem::FileHash,
    &TaskItem::LocalFolderPath,
    &TaskItem::headinfo,
    &TaskItem::cookieinfo,
    &TaskItem::DeviceID,
    &TaskItem::DeviceName,
    &TaskItem::DeviceText1,
    &TaskItem::DeviceText2,
    &TaskItem::sn,
    &TaskItem::mergedid,
    &TaskItem::Identifier,
    &TaskItem::Version,
    &TaskItem::Summay,
    &TaskItem::singer,
    &TaskItem::album,
    &TaskItem::fileType,
    &TaskItem::resolution,
};

inline constexpr std::map<std::string, std::string> TaskItem::*kMap[] = {&TaskItem::ExtraParams};

}  // namespace task_item_fields
