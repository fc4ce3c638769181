#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "filled_task_item.h"
#include "taskcenter/PackedTaskItem.h"

namespace {

using taskitem_test::FilledItem;
namespace fields = task_item_fields;

// Records that a lossy pack would spoil: every member set, none set, texts of any
// character, a map left empty, only the last text set.
std::vector<TaskItem> Records() {
    std::vector<TaskItem> records;
    records.push_back(FilledItem());
    records.emplace_back();
    TaskItem odd = FilledItem();
    odd.Name = L"\u4e2d\u6587\u540d\u5b57.apk";
    odd.DeviceName = std::wstring{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x1F600), L'\0', L'x'};
    odd.ExtraParams.clear();
    odd.FileSize = -1;
    odd.CreateTime = INT64_MIN;
    odd.RequestId = INT32_MAX;
    records.push_back(odd);
    TaskItem last;
    last.resolution = L"1080p";
    records.push_back(last);
    return records;
}

TEST(PackedTaskItemTest, UnpackGivesBackEveryMember) {
    for (const TaskItem& record : Records()) {
        SCOPED_TRACE(testing::PrintToString(record.Name));
        const PackedTaskItem packed(record);
        EXPECT_EQ(packed.Unpack(), record);
        // Into a record that held other values: every member is written.
        TaskItem reused = FilledItem();
        reused.Name = L"a name longer than any of the records' names";
        reused.ExtraParams["z"].assign(1, '9');
        packed.UnpackInto(reused);
        EXPECT_EQ(reused, record);
        // Copies are deep and complete.
        PackedTaskItem copy(packed);
        EXPECT_EQ(copy.Unpack(), record);
        PackedTaskItem assigned(TaskItem{});
        assigned = packed;
        EXPECT_EQ(assigned.Unpack(), record);
        copy.SetText(&TaskItem::URL, L"changed");
        EXPECT_EQ(packed.Unpack(), record);
    }
}

// The table is what packing walks: it must hold every member of the record. Its members,
// in the record's order, must tile the record with nothing between them but alignment
// padding, and FilledItem must move each of them (so the round trip above sees it).
TEST(PackedTaskItemTest, TableHoldsEveryMemberOfTheRecord) {
    struct Span {
        std::size_t offset, size, align;
        bool moved;
    };
    const TaskItem plain;
    const TaskItem filled = FilledItem();
    std::vector<Span> spans;
    auto add = [&](const auto& member) {
        using T = std::remove_reference_t<decltype(plain.*member)>;
        const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(plain.*member)) -
                                                     reinterpret_cast<const char*>(&plain));
        spans.push_back({offset, sizeof(T), alignof(T), !(plain.*member == filled.*member)});
    };
    for (const auto& f : fields::kInt64) add(f.item);
    for (const auto& f : fields::kInt32) add(f.item);
    for (const auto& f : fields::kBool) add(f.item);
    for (const auto member : fields::kText) add(member);
    for (const auto member : fields::kMap) add(member);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });

    std::size_t end = 0;
    for (const Span& span : spans) {
        const std::size_t aligned = (end + span.align - 1) / span.align * span.align;
        EXPECT_EQ(span.offset, aligned) << "a member of TaskItem before offset " << span.offset
                                        << " is missing from task_item_fields (or listed twice)";
        EXPECT_TRUE(span.moved) << "FilledItem leaves the member at offset " << span.offset << " at its default";
        end = span.offset + span.size;
    }
    EXPECT_EQ(sizeof(TaskItem), (end + alignof(TaskItem) - 1) / alignof(TaskItem) * alignof(TaskItem))
        << "a member at the end of TaskItem is missing from task_item_fields";
}

// What a list of many tasks saves: the packed form is a tenth of the record, a task's
// ASCII texts cost a byte a character in one block, and a task without texts no block.
TEST(PackedTaskItemTest, PackedFormIsSmallAndTextsCanBeChangedOneByOne) {
    EXPECT_LE(sizeof(PackedTaskItem), 128u);
    EXPECT_GE(sizeof(TaskItem), 1000u);
    EXPECT_EQ(PackedTaskItem(TaskItem{}).TextBytes(), 0u);

    TaskItem task(L"A game with a fairly long name 42.apk", eTaskType_Download, eTaskType_Install, eResType_App,
                  eTaskState_Paused);
    task.URL = L"http://cdn.example.com/apps/42.apk?from=web";
    PackedTaskItem packed(task);
    const std::size_t chars = task.Name.size() + task.URL.size();
    EXPECT_LE(packed.TextBytes(), chars + std::size(fields::kText) + 1);

    packed.SetText(&TaskItem::DeviceID, L"ANDROID-SERIAL-0042");
    packed.SetText(&TaskItem::URL, L"");
    EXPECT_EQ(packed.Text(&TaskItem::DeviceID), L"ANDROID-SERIAL-0042");
    task.DeviceID = L"ANDROID-SERIAL-0042";
    task.URL.clear();
    EXPECT_EQ(packed.Unpack(), task);

    packed.State = eTaskState_Failed;
    packed.DropTexts();
    const TaskItem numbersOnly = packed.Unpack();
    EXPECT_EQ(numbersOnly.State, eTaskState_Failed);
    EXPECT_EQ(numbersOnly.TaskType, eTaskType_Download);
    EXPECT_TRUE(numbersOnly.Name.empty());
    EXPECT_EQ(packed.TextBytes(), 0u);
}

}  // namespace
