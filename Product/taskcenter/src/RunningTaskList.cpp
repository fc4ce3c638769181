/*
 * Keeps the task centre's list of tasks in memory, storing each entry packed until a caller asks
 * for a pointer to it, at which point the entry becomes a whole TaskItem for good. Entries live in
 * a vector of slots, and three indexes point into that vector: a sorted id index, a map of request
 * ids and a hash index of four texts. Removal leaves empty slots and tombstoned ids behind until
 * Compact squeezes them out and rebuilds every index. Whole entries are kept out of the request
 * and text indexes and listed in m_wholeSlots, because their fields can be written through
 * pointers already handed out, so every lookup checks them as they stand. Removed whole copies are
 * moved to m_retired, which keeps those pointers valid until the list is destroyed.
 */
#include "taskcenter/RunningTaskList.h"

#include <algorithm>
#include <functional>

#include "sys/text.h"

namespace {

// Text members are set alike on a whole record and on a packed one.
void SetText(TaskItem& task, std::wstring TaskItem::*member, const std::wstring& text) { task.*member = text; }
// The packed form is written through PackedTaskItem::SetText, so the templated setters below can
// take either form of a task.
void SetText(PackedTaskItem& task, std::wstring TaskItem::*member, const std::wstring& text) {
    task.SetText(member, text);
}

// The texts the duplicate tests of an added task compare; a packed task's are kept in
// the text index (by their place in this table).
constexpr std::wstring TaskItem::*kIndexedTexts[] = {&TaskItem::LocalFilePath, &TaskItem::URL, &TaskItem::ResID,
                                                     &TaskItem::hashtesk};

// Returns the member's place in kIndexedTexts, which is the field number that TextHash mixes in;
// &TaskItem::URL gives 1. Any member not in the table gives the table size, 4, which IsIndexedText
// reads as not indexed and which matches no stored key.
std::size_t IndexedField(std::wstring TaskItem::*member) {
    for (std::size_t field = 0; field < std::size(kIndexedTexts); ++field) {
        if (kIndexedTexts[field] == member) {
            return field;
        }
    }
    return std::size(kIndexedTexts);
}

}  // namespace

TaskItemList::TaskItemList() = default;

// The state is set to Releasing before the lock is taken, so IsReady checks on other threads turn
// away new work while this destructor waits. Clear moves the whole copies into m_retired, and
// clearing m_retired then frees them, which ends every pointer FindById handed out.
TaskItemList::~TaskItemList() {
    m_state = ListState_Releasing;
    AutoCSLock hold(*this);
    Clear();
    m_retired.clear();
}

// All three load steps run under one hold of the lock, so no reader sees a half-filled list. Each
// step also locks on its own, so a loader may instead call BeginLoad, AppendLoaded for each
// record, and then EndLoad.
void TaskItemList::Load(const std::vector<TaskItem>& tasks) {
    AutoCSLock hold(*this);
    BeginLoad();
    m_items.reserve(tasks.size());
    for (const TaskItem& task : tasks) {
        AppendLoaded(task);
    }
    EndLoad();
}

// The Loading state makes IsReady false, so Add, FindById and the snapshots refuse until EndLoad
// sets Ready. Clear empties every index.
void TaskItemList::BeginLoad() {
    AutoCSLock hold(*this);
    m_state = ListState_Loading;
    Clear();
}

// Only the texts are indexed here, using the slot the record is about to take. The id index and
// the request index are built once, in EndLoad, so lookups by id or by request id are not valid
// before EndLoad.
void TaskItemList::AppendLoaded(const TaskItem& task) {
    AutoCSLock hold(*this);
    IndexTexts(task, static_cast<uint32_t>(m_items.size()));
    m_items.push_back(std::make_unique<Entry>(task));
}

// RebuildIndex sorts the ids and refills the request map and m_wholeSlots; the list is marked
// Ready only after that.
void TaskItemList::EndLoad() {
    AutoCSLock hold(*this);
    RebuildIndex();
    m_state = ListState_Ready;
}

// Refused while loading or releasing, and when a live task already has this id. A tombstoned id
// does not block the add; Append reuses its place.
bool TaskItemList::Add(const TaskItem& task) {
    if (!IsReady()) {
        return false;
    }
    AutoCSLock hold(*this);
    if (FindPlace(task._id) != kNotFound) {
        return false;
    }
    Append(task);
    return true;
}

// The caller holds the lock. Ids usually arrive in ascending order and take the push_back path.
// Otherwise the id goes to its sorted place: with ids [3,5,9], adding 4 finds place 1, whose id is
// 5, so it is inserted there, giving [3,4,5,9].
void TaskItemList::Append(const TaskItem& task) {
    const auto slot = static_cast<uint32_t>(m_items.size());
    m_items.push_back(std::make_unique<Entry>(task));
    IndexRequest(task.RequestId, slot);
    IndexTexts(task, slot);
    if (m_index.empty() || m_index.back().id < task._id) {
        m_index.push_back({task._id, slot});
        return;
    }
    const std::size_t place = IndexPlace(task._id);
    // Only a tombstone with the same id is reused; if that id still has a live entry, a second
    // entry with the same id is inserted before it.
    if (place < m_index.size() && m_index[place].id == task._id && m_index[place].slot == kNoSlot) {
        m_index[place].slot = slot;  // the place a removed task of that id left
    } else {
        m_index.insert(m_index.begin() + static_cast<std::ptrdiff_t>(place), IdSlot{task._id, slot});
    }
}

// This is a lower-bound binary search and returns the first place whose id is not below taskId.
// With ids [3,5,5,9], taskId 5 gives 1 and taskId 10 gives 4. Each step is counted in m_idProbes,
// which the const method can therefore change.
std::size_t TaskItemList::IndexPlace(int32_t taskId) const {
    std::size_t low = 0;
    std::size_t high = m_index.size();
    while (low < high) {
        ++m_idProbes;
        const std::size_t middle = low + (high - low) / 2;
        if (m_index[middle].id < taskId) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Walks the run of equal ids from the lower bound and skips tombstones. With [(5, kNoSlot), (5,
// slot 8)], a search for 5 returns the second place; a run made only of tombstones gives
// kNotFound.
std::size_t TaskItemList::FindPlace(int32_t taskId) const {
    for (std::size_t place = IndexPlace(taskId); place < m_index.size() && m_index[place].id == taskId; ++place) {
        ++m_idProbes;
        if (m_index[place].slot != kNoSlot) {
            return place;
        }
    }
    return kNotFound;
}

// The index is built from live slots only, so tombstones left by Remove disappear here, and the
// slot numbers it records are the current ones after Compact.
void TaskItemList::RebuildIndex() {
    m_index.clear();
    m_index.reserve(m_items.size());
    for (std::size_t slot = 0; slot < m_items.size(); ++slot) {
        if (m_items[slot]) {
            m_index.push_back({m_items[slot]->Id(), static_cast<uint32_t>(slot)});
        }
    }
    // Stored tasks come in id order: usually nothing to sort. Equal ids keep their
    // order, so a look-up finds the first in the list, as a walk would.
    if (!std::is_sorted(m_index.begin(), m_index.end(), [](const IdSlot& a, const IdSlot& b) { return a.id < b.id; })) {
        std::stable_sort(m_index.begin(), m_index.end(), [](const IdSlot& a, const IdSlot& b) { return a.id < b.id; });
    }
    RebuildRequestIndex();
}

// Whole slots are pushed in ascending order because the loop ascends. FindRequestSlot's early stop
// and Materialise's lower_bound insert both rely on that order.
void TaskItemList::RebuildRequestIndex() {
    m_byRequest.clear();
    m_wholeSlots.clear();
    for (std::size_t slot = 0; slot < m_items.size(); ++slot) {
        const Entry* entry = m_items[slot].get();
        if (entry == nullptr) {
            continue;
        }
        if (entry->whole) {
            m_wholeSlots.push_back(static_cast<uint32_t>(slot));
        } else {
            IndexRequest(entry->packed.RequestId, static_cast<uint32_t>(slot));
        }
    }
}

// Each request's slot list is kept ascending, so front() is the lowest slot holding that request.
void TaskItemList::IndexRequest(int32_t requestId, uint32_t slot) {
    if (requestId == -1) {
        return;  // most tasks: looked up by a walk instead
    }
    std::vector<uint32_t>& slots = m_byRequest[requestId];
    slots.insert(std::lower_bound(slots.begin(), slots.end(), slot), slot);
}

// It is fine if the slot is not listed. A request whose list becomes empty is erased from the map.
void TaskItemList::UnindexRequest(int32_t requestId, uint32_t slot) {
    if (requestId == -1) {
        return;
    }
    auto found = m_byRequest.find(requestId);
    if (found == m_byRequest.end()) {
        return;
    }
    std::vector<uint32_t>& slots = found->second;
    auto at = std::lower_bound(slots.begin(), slots.end(), slot);
    if (at != slots.end() && *at == slot) {
        slots.erase(at);
    }
    if (slots.empty()) {
        m_byRequest.erase(found);
    }
}

// A request id of -1 is never indexed, so it is looked up by a walk that returns the first slot of
// either form carrying -1. For any other id, the lowest packed slot comes from the map and any
// whole slot below it is checked directly. With packed slots [7,12] and whole slots [2,9], slot 2
// is tested, 9 stops the loop, and 7 is returned unless slot 2 matched.
std::size_t TaskItemList::FindRequestSlot(int32_t requestId) {
    if (requestId == -1) {
        for (std::size_t slot = 0; slot < m_items.size(); ++slot) {
            ++m_requestProbes;
            if (m_items[slot] && m_items[slot]->RequestIdOf() == requestId) {
                return slot;
            }
        }
        return kNotFound;
    }
    std::size_t first = kNotFound;
    if (auto found = m_byRequest.find(requestId); found != m_byRequest.end() && !found->second.empty()) {
        first = found->second.front();
    }
    // A whole task's request id may have been written through its pointer: those few are
    // looked at as they stand, up to the first packed match.
    for (const uint32_t slot : m_wholeSlots) {
        // A whole slot beyond the first packed match cannot lower the result, so the scan ends
        // there.
        if (slot >= first) {
            break;
        }
        ++m_requestProbes;
        if (m_items[slot]->whole->RequestId == requestId) {
            return slot;
        }
    }
    return first;
}

bool TaskItemList::IsIndexedText(std::wstring TaskItem::*member) {
    return IndexedField(member) < std::size(kIndexedTexts);
}

// The text is lowercased, so texts differing only in case share a key. The field number is mixed
// in, so the same text as a URL and as a path gives different keys. A shared key only marks a
// candidate; the callers compare the real texts.
uint64_t TaskItemList::TextHash(std::size_t field, const std::wstring& text) {
    const uint64_t hash = std::hash<std::wstring>{}(sys::ToLower(text));
    return hash ^ ((field + 1) * 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2));
}

// Empty texts are never indexed, so a lookup by an empty text yields only the whole slots.
void TaskItemList::IndexText(std::size_t field, const std::wstring& text, uint32_t slot) {
    if (!text.empty()) {
        m_byText.emplace(TextHash(field, text), slot);
    }
}

// Removes only the one entry for this slot; the same text stored in another slot stays indexed.
void TaskItemList::UnindexText(std::size_t field, const std::wstring& text, uint32_t slot) {
    if (text.empty()) {
        return;
    }
    auto [at, end] = m_byText.equal_range(TextHash(field, text));
    for (; at != end; ++at) {
        if (at->second == slot) {
            m_byText.erase(at);
            return;
        }
    }
}

// Takes the whole record because it runs while the record is being appended, from the TaskItem the
// entry is made from.
void TaskItemList::IndexTexts(const TaskItem& task, uint32_t slot) {
    for (std::size_t field = 0; field < std::size(kIndexedTexts); ++field) {
        IndexText(field, task.*kIndexedTexts[field], slot);
    }
}

// Reads the packed texts, so it must run before those texts change or are dropped.
void TaskItemList::UnindexTexts(const PackedTaskItem& task, uint32_t slot) {
    for (std::size_t field = 0; field < std::size(kIndexedTexts); ++field) {
        UnindexText(field, task.Text(kIndexedTexts[field]), slot);
    }
}

// Whole entries are skipped, because their texts are checked through m_wholeSlots instead.
void TaskItemList::RebuildTextIndex() {
    m_byText.clear();
    for (std::size_t slot = 0; slot < m_items.size(); ++slot) {
        const Entry* entry = m_items[slot].get();
        if (entry == nullptr || entry->whole) {
            continue;
        }
        for (std::size_t field = 0; field < std::size(kIndexedTexts); ++field) {
            IndexText(field, entry->packed.Text(kIndexedTexts[field]), static_cast<uint32_t>(slot));
        }
    }
}

// Returns every whole slot plus every hash hit for the keys, sorted and without repeats, so each
// slot is tested once and in slot order. For example, whole slots [2,9] and URL hits [4,9] give
// [2,4,9].
std::vector<uint32_t> TaskItemList::TextCandidates(std::initializer_list<TextKey> keys) const {
    std::vector<uint32_t> slots(m_wholeSlots);
    for (const TextKey& key : keys) {
        auto [at, end] = m_byText.equal_range(TextHash(IndexedField(key.member), key.text));
        for (; at != end; ++at) {
            slots.push_back(at->second);
        }
    }
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    return slots;
}

// The probe and walk counters only count work done by lookups; they are read under the lock.
std::size_t TaskItemList::TextWalkCount() {
    AutoCSLock hold(*this);
    return m_textWalks;
}

std::size_t TaskItemList::TextProbeCount() {
    AutoCSLock hold(*this);
    return m_textProbes;
}

std::size_t TaskItemList::RequestProbeCount() {
    AutoCSLock hold(*this);
    return m_requestProbes;
}

// Compacts only when no walk is running, since moving slots would shift them under the walk, and
// only when there are at least 64 holes that make up at least half the vector. With 200 slots, 100
// holes compact and 99 do not.
void TaskItemList::Compact() {
    if (m_walking > 0 || m_holes < 64 || m_holes * 2 < m_items.size()) {
        return;
    }
    // Erasing the holes renumbers every slot after them, so all the indexes are rebuilt;
    // RebuildIndex also refills m_wholeSlots.
    std::erase_if(m_items, [](const std::unique_ptr<Entry>& entry) { return !entry; });
    m_holes = 0;
    RebuildIndex();
    RebuildTextIndex();
}

std::size_t TaskItemList::IdProbeCount() {
    AutoCSLock hold(*this);
    return m_idProbes;
}

// The packed entry is unindexed first, because UnindexTexts reads the packed texts that DropTexts
// then frees. From here on the entry is found only through m_wholeSlots.
TaskItem* TaskItemList::Materialise(std::size_t slot) {
    Entry& entry = *m_items[slot];
    if (!entry.whole) {
        UnindexRequest(entry.packed.RequestId, static_cast<uint32_t>(slot));
        UnindexTexts(entry.packed, static_cast<uint32_t>(slot));
        entry.whole = std::make_unique<TaskItem>(entry.packed.Unpack());
        entry.packed.DropTexts();
        ++m_materialised;
        const auto place = static_cast<uint32_t>(slot);
        m_wholeSlots.insert(std::lower_bound(m_wholeSlots.begin(), m_wholeSlots.end(), place), place);
    }
    return entry.whole.get();
}

std::size_t TaskItemList::MaterialisedCount() {
    AutoCSLock hold(*this);
    return m_materialised;
}

std::size_t TaskItemList::WalkCount() {
    AutoCSLock hold(*this);
    return m_walks;
}

// Frees the slot and removes it from the whole-slot list or from the packed indexes. The caller
// must tombstone or repoint the entry's place in the id index.
void TaskItemList::Retire(std::size_t slot) {
    Entry& entry = *m_items[slot];
    const auto place = static_cast<uint32_t>(slot);
    if (entry.whole) {
        auto at = std::lower_bound(m_wholeSlots.begin(), m_wholeSlots.end(), place);
        if (at != m_wholeSlots.end() && *at == place) {
            m_wholeSlots.erase(at);
        }
        m_retired.push_back(std::move(entry.whole));
    } else {
        UnindexRequest(entry.packed.RequestId, place);
        UnindexTexts(entry.packed, place);
    }
    m_items[slot].reset();
    ++m_holes;
}

// The id's place stays in the index as a tombstone, which a later Append of the same id can reuse.
bool TaskItemList::Remove(int32_t taskId) {
    return WithPlaceById(taskId, [this](IdSlot& place) {
        Retire(place.slot);
        place.slot = kNoSlot;
        Compact();
    });
}

// The id is unchanged, so its place in the id index stays sorted and only its slot changes to the
// new packed entry at the end. An old whole copy goes to m_retired, so earlier pointers keep
// reading the old record.
bool TaskItemList::Replace(const TaskItem& task) {
    return WithPlaceById(task._id, [this, &task](IdSlot& place) {
        Retire(place.slot);
        const auto slot = static_cast<uint32_t>(m_items.size());
        place.slot = slot;
        m_items.push_back(std::make_unique<Entry>(task));
        IndexRequest(task.RequestId, slot);
        IndexTexts(task, slot);
        Compact();
    });
}

// Always returns true; the retired copies are kept, and only the destructor frees them.
bool TaskItemList::Clear() {
    AutoCSLock hold(*this);
    // Whole copies are kept like removed ones: pointers handed out earlier stay valid.
    for (auto& entry : m_items) {
        if (entry && entry->whole) {
            m_retired.push_back(std::move(entry->whole));
        }
    }
    m_items.clear();
    m_index.clear();
    m_byRequest.clear();
    m_byText.clear();
    m_wholeSlots.clear();
    m_holes = 0;
    return true;
}

// Looks up the entry without materialising it, unlike FindById.
bool TaskItemList::Contains(int32_t taskId) const { return FindByIdLocked(taskId) != nullptr; }

namespace {

// A task of the list appended to a snapshot in either form.
void AppendTask(std::vector<TaskItem>& out, const TaskItem* whole, const PackedTaskItem& packed) {
    // A snapshot of whole records unpacks each packed entry.
    if (whole != nullptr) {
        out.push_back(*whole);
    } else {
        out.push_back(packed.Unpack());
    }
}
// A packed snapshot packs the whole copies, through the PackedTaskItem built from a TaskItem.
void AppendTask(std::vector<PackedTaskItem>& out, const TaskItem* whole, const PackedTaskItem& packed) {
    if (whole != nullptr) {
        out.emplace_back(*whole);
    } else {
        out.push_back(packed);
    }
}

}  // namespace

// Appends to whatever out already holds. When the list is not ready, status is set to 1 and out is
// left untouched; otherwise status is 0.
template <typename T>
void TaskItemList::SnapshotAs(std::vector<T>& out, int32_t& status) {
    if (!IsReady()) {
        status = 1;
        return;
    }
    AutoCSLock hold(*this);
    status = 0;
    // Room is reserved for the live entries only, which is the slot count less the holes.
    out.reserve(out.size() + m_items.size() - m_holes);
    for (const auto& entry : m_items) {
        if (entry) {
            AppendTask(out, entry->whole.get(), entry->packed);
        }
    }
}

void TaskItemList::Snapshot(std::vector<TaskItem>& out, int32_t& status) { SnapshotAs(out, status); }

void TaskItemList::SnapshotPacked(std::vector<PackedTaskItem>& out, int32_t& status) { SnapshotAs(out, status); }

const TaskItemList::Entry* TaskItemList::FindByIdLocked(int32_t taskId) const {
    const std::size_t place = FindPlace(taskId);
    return place == kNotFound ? nullptr : m_items[m_index[place].slot].get();
}

// Shares the const lookup; the entry itself belongs to this non-const list, so dropping const is
// sound here.
TaskItemList::Entry* TaskItemList::FindByIdLocked(int32_t taskId) {
    return const_cast<Entry*>(static_cast<const TaskItemList*>(this)->FindByIdLocked(taskId));
}

TaskItemList::Entry* TaskItemList::FindByRequestIdLocked(int32_t requestId) {
    const std::size_t slot = FindRequestSlot(requestId);
    return slot == kNotFound ? nullptr : m_items[slot].get();
}

// Returns a pointer to a whole TaskItem and leaves the entry whole for good. The pointer stays
// valid through later Remove, Replace and Clear, until the list is destroyed.
TaskItem* TaskItemList::FindById(int32_t taskId) {
    if (!IsReady()) {
        return nullptr;
    }
    AutoCSLock hold(*this);
    const std::size_t place = FindPlace(taskId);
    return place != kNotFound ? Materialise(m_index[place].slot) : nullptr;
}

TaskItem* TaskItemList::FindByRequestId(int32_t requestId) {
    AutoCSLock hold(*this);
    const std::size_t slot = FindRequestSlot(requestId);
    return slot != kNotFound ? Materialise(slot) : nullptr;
}

namespace {

// Copies a task, whole or packed, into out.
struct CopyOut {
    // Copies either form into out without materialising a packed entry.
    TaskItem& out;
    void operator()(const TaskItem& task) const { out = task; }
    void operator()(const PackedTaskItem& task) const { task.UnpackInto(out); }
};

}  // namespace

bool TaskItemList::CopyById(int32_t taskId, TaskItem& out) { return WithTaskById(taskId, CopyOut{out}); }

bool TaskItemList::CopyByRequestId(int32_t requestId, TaskItem& out) {
    return WithTaskByRequestId(requestId, false, CopyOut{out});
}

bool TaskItemList::GetState(int32_t taskId, int32_t& state) {
    return WithTaskById(taskId, [&](const auto& item) { state = item.State; });
}

// Returns 0 when the id is not found, which is the same value a task of type 0 gives.
int32_t TaskItemList::GetTaskType(int32_t taskId) {
    int32_t taskType = 0;
    WithTaskById(taskId, [&](const auto& item) { taskType = item.TaskType; });
    return taskType;
}

bool TaskItemList::GetFacts(int32_t taskId, TaskFacts& out) {
    return WithTaskById(taskId, [&](const auto& item) {
        out.id = item._id;
        out.taskType = item.TaskType;
        out.state = item.State;
        out.resType = item.ResType;
        out.requestId = item.RequestId;
    });
}

// resType is zeroed first, so a miss reads as 0.
bool TaskItemList::GetResType(int32_t taskId, int32_t& resType) {
    resType = 0;
    return WithTaskById(taskId, [&](const auto& item) { resType = item.ResType; });
}

bool TaskItemList::SetState(int32_t taskId, int32_t state, int32_t subCode, int32_t* oldState) {
    return WithTaskById(taskId, [&](auto& item) {
        if (oldState != nullptr) {
            *oldState = item.State;
        }
        item.State = state;
        item.SubCode = subCode;
    });
}

namespace {
// Written once for both forms; the result text goes through the SetText overloads.
template <typename Task>
void ApplyStateAndResult(Task& item, int32_t state, int32_t subCode, int32_t resultCode, const std::wstring& text) {
    item.State = state;
    item.SubCode = subCode;
    item.resultCode = resultCode;
    SetText(item, &TaskItem::resultString, text);
}
}  // namespace

bool TaskItemList::SetStateByRequestId(int32_t requestId, int32_t state, int32_t subCode, int32_t resultCode,
                                       const std::wstring& text, int32_t* oldState, int32_t* taskId) {
    return WithTaskByRequestId(requestId, true, [&](auto& item) {
        if (oldState != nullptr) {
            *oldState = item.State;
        }
        if (taskId != nullptr) {
            *taskId = item._id;
        }
        ApplyStateAndResult(item, state, subCode, resultCode, text);
    });
}

bool TaskItemList::SetStateAndResult(int32_t taskId, int32_t state, int32_t subCode, int32_t resultCode,
                                     const std::wstring& text) {
    return WithTaskById(taskId, [&](auto& item) { ApplyStateAndResult(item, state, subCode, resultCode, text); });
}

namespace {
// The file size is taken only while it is still 0, so the first non-zero size reported stays. With
// a stored size of 0 and 500 reported, the size becomes 500; a later report of 600 leaves it at
// 500.
template <typename Task>
void ApplyProgress(Task& item, int32_t progress, int64_t fileSize) {
    item.Progress = progress;
    if (item.FileSize == 0) {
        item.FileSize = fileSize;
    }
}
}  // namespace

bool TaskItemList::SetProgressByRequestId(int32_t requestId, int32_t progress, int64_t fileSize, int32_t* taskId) {
    return WithTaskByRequestId(requestId, true, [&](auto& item) {
        if (taskId != nullptr) {
            *taskId = item._id;
        }
        ApplyProgress(item, progress, fileSize);
    });
}

bool TaskItemList::SetProgress(int32_t taskId, int32_t progress, int64_t fileSize) {
    return WithTaskById(taskId, [&](auto& item) { ApplyProgress(item, progress, fileSize); });
}

// Any non-empty merged id sets the platform to Android. With an empty merged id, the given
// platform is used, and ePhoneOS_None leaves the stored platform as it was.
bool TaskItemList::SetDeviceInfo(int32_t taskId, int32_t platform, const std::wstring& deviceId,
                                 const std::wstring& deviceName, const std::wstring& sn, const std::wstring& mergedId) {
    return WithTaskById(taskId, [&](auto& item) {
        SetText(item, &TaskItem::DeviceID, deviceId);
        SetText(item, &TaskItem::DeviceName, deviceName);
        SetText(item, &TaskItem::sn, sn);
        SetText(item, &TaskItem::mergedid, mergedId);
        // A task bound to a device takes its platform too: the task list files an
        // Android task under its merged id and any other under its device id, and only
        // Android devices have a merged id.
        const int32_t bound = mergedId.empty() ? platform : ePhoneOS_Android;
        if (bound != ePhoneOS_None) item.Platform = bound;
    });
}

// Takes the lock itself and works on the entry in either form without materialising it.
bool TaskItemList::SetLocalFilePathByRequestId(int32_t requestId, const std::wstring& path) {
    AutoCSLock hold(*this);
    const std::size_t slot = FindRequestSlot(requestId);
    if (slot == kNotFound) {
        return false;
    }
    Entry& entry = *m_items[slot];
    if (entry.whole) {
        entry.whole->LocalFilePath = path;
        return true;
    }
    // The path is one of the indexed texts.
    const std::size_t field = IndexedField(&TaskItem::LocalFilePath);
    const auto place = static_cast<uint32_t>(slot);
    // The old path is unindexed before it is overwritten, because the removal is found by the old
    // text's hash.
    UnindexText(field, entry.packed.Text(&TaskItem::LocalFilePath), place);
    entry.packed.SetText(&TaskItem::LocalFilePath, path);
    IndexText(field, path, place);
    return true;
}

bool TaskItemList::SetPreviewImagePath(int32_t taskId, const std::wstring& path) {
    return WithTaskById(taskId, [&](auto& item) { SetText(item, &TaskItem::PreviewImageFilePath, path); });
}

// A whole entry is written in place, since whole slots are checked as they stand. A packed entry
// is moved from its old request id's list to the new one.
bool TaskItemList::SetRequestId(int32_t taskId, int32_t requestId) {
    return WithPlaceById(taskId, [this, requestId](const IdSlot& place) {
        Entry& entry = *m_items[place.slot];
        if (entry.whole) {
            entry.whole->RequestId = requestId;
        } else {
            UnindexRequest(entry.packed.RequestId, place.slot);
            entry.packed.RequestId = requestId;
            IndexRequest(requestId, place.slot);
        }
    });
}

bool TaskItemList::SetShowErrorIcon(int32_t taskId, bool show) {
    return WithTaskById(taskId, [&](auto& item) { item.IsShowErrorIcon = show; });
}

bool TaskItemList::SetMatchOver(int32_t taskId) {
    return WithTaskById(taskId, [&](auto& item) { item.MatchOver = true; });
}
