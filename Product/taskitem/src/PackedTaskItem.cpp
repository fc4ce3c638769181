/*
 * Converts a TaskItem to its packed form and back by walking the member tables of task_item_fields
 * instead of naming each member. Numbers and flags are copied through paired member pointers, the
 * texts go into one PackedTexts in kText order through an index-sequence expansion, and the
 * parameter map is copied only when it has entries. The copy constructor duplicates the text block
 * and the map, and copy assignment builds such a copy and moves it in.
 */
#include "taskcenter/PackedTaskItem.h"

#include <iterator>
#include <utility>

namespace fields = task_item_fields;

// A member added to TaskItem changes its size: add it to the tables in
// PackedTaskItem.h (and to FilledItem in the tests), then update the number here.
static_assert(sizeof(TaskItem) == 1048, "TaskItem changed: add the new member to task_item_fields");

namespace {

// The number of text members; index i of the text block always holds the member kText[i].
constexpr std::size_t kTextCount = std::size(fields::kText);

template <std::size_t... I>
PackedTexts PackTexts(const TaskItem& item, std::index_sequence<I...>) {
    // Expands to one pointer per kText entry, in table order, so the order of the packed block
    // follows the table.
    return PackedTexts({&(item.*fields::kText[I])...});
}

template <std::size_t... I>
void UnpackTexts(const PackedTexts& texts, TaskItem& out, std::index_sequence<I...>) {
    texts.GetAllInto({&(out.*fields::kText[I])...});
}

// Linear search of the text table. A member that is not in it gives kTextCount, which Text reads
// as an empty text and SetText ignores.
std::size_t TextIndex(std::wstring TaskItem::*member) {
    for (std::size_t i = 0; i < kTextCount; ++i) {
        if (fields::kText[i] == member) return i;
    }
    return kTextCount;
}

// f(field) for every number and flag of the table.
template <typename F>
void ForEachNumber(F f) {
    for (const auto& field : fields::kInt64) f(field);
    for (const auto& field : fields::kInt32) f(field);
    for (const auto& field : fields::kBool) f(field);
}

}  // namespace

PackedTaskItem::PackedTaskItem(const TaskItem& item)
    : m_texts(PackTexts(item, std::make_index_sequence<kTextCount>())) {
    // Copies each int64, int32 and bool member through its pair of member pointers, so a member
    // missing from the tables keeps the packed default.
    ForEachNumber([&](const auto& field) { this->*field.packed = item.*field.item; });
    const auto& params = item.*fields::kMap[0];
    // An empty map leaves the pointer null and costs no allocation.
    if (!params.empty()) m_extraParams = std::make_unique<std::map<std::string, std::string>>(params);
}

PackedTaskItem::PackedTaskItem(const PackedTaskItem& other) : m_texts(other.m_texts) {
    ForEachNumber([&](const auto& field) { this->*field.packed = other.*field.packed; });
    if (other.m_extraParams) m_extraParams = std::make_unique<std::map<std::string, std::string>>(*other.m_extraParams);
}

PackedTaskItem& PackedTaskItem::operator=(const PackedTaskItem& other) {
    // Copies into a temporary and then moves it in, so a copy that throws leaves this object
    // unchanged.
    if (this != &other) *this = PackedTaskItem(other);
    return *this;
}

TaskItem PackedTaskItem::Unpack() const {
    TaskItem item;
    UnpackInto(item);
    return item;
}

void PackedTaskItem::UnpackInto(TaskItem& out) const {
    // Every member in the tables is overwritten in out, so a record reused across a walk carries
    // no numbers or texts over from the previous task.
    ForEachNumber([&](const auto& field) { out.*field.item = this->*field.packed; });
    UnpackTexts(m_texts, out, std::make_index_sequence<kTextCount>());
    auto& params = out.*fields::kMap[0];
    if (m_extraParams) {
        params = *m_extraParams;
    } else {
        // The map is cleared rather than left alone, so parameters from a record unpacked earlier
        // into out do not survive.
        params.clear();
    }
}

std::wstring PackedTaskItem::Text(std::wstring TaskItem::*member) const { return m_texts.Get(TextIndex(member)); }

void PackedTaskItem::SetText(std::wstring TaskItem::*member, const std::wstring& text) {
    const std::size_t index = TextIndex(member);
    if (index < kTextCount) m_texts.Set(index, text);
}

void PackedTaskItem::DropTexts() {
    m_texts = PackedTexts();
    m_extraParams.reset();
}
