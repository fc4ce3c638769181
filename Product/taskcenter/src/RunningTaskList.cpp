#include "taskcenter/RunningTaskList.h"

#include <algorithm>

namespace {

// Text members are set alike on a whole record and on a packed one.
void SetText(TaskItem& task, std::wstring TaskItem::*member, const std::wstring& text) { task.*member = text; }
void SetText(PackedTaskItem& task, std::wstring TaskItem::*member, const std::wstring& text) {
    task.SetText(member, text);
}

}  // namespace

TaskItemList::TaskItemList() = default;

TaskItemList::~TaskItemList() {
    m_state = ListState_Releasing;
    AutoCSLock hold(*this);
    Clear();
    m_retired.clear();
}

void TaskItemList::Load(const std::vector<TaskItem>& tasks) {
    AutoCSLock hold(*this);
    m_state = ListState_Loading;
    Clear();
    m_items.reserve(tasks.size());
    for (const TaskItem& task : tasks) {
        m_items.push_back(std::make_unique<Entry>(task));
    }
    RebuildIndex();
    m_state = ListState_Ready;
}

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

void TaskItemList::Append(const TaskItem& task) {
    const auto slot = static_cast<uint32_t>(m_items.size());
    m_items.push_back(std::make_unique<Entry>(task));
    if (m_index.empty() || m_index.back().id < task._id) {
        m_index.push_back({task._id, slot});
        return;
    }
    const std::size_t place = IndexPlace(task._id);
    if (place < m_index.size() && m_index[place].id == task._id && m_index[place].slot == kNoSlot) {
        m_index[place].slot = slot;  // the place a removed task of that id left
    } else {
        m_index.insert(m_index.begin() + static_cast<std::ptrdiff_t>(place), IdSlot{task._id, slot});
    }
}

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

std::size_t TaskItemList::FindPlace(int32_t taskId) const {
    for (std::size_t place = IndexPlace(taskId); place < m_index.size() && m_index[place].id == taskId; ++place) {
        ++m_idProbes;
        if (m_index[place].slot != kNoSlot) {
            return place;
        }
    }
    return kNotFound;
}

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
}

void TaskItemList::Compact() {
    if (m_walking > 0 || m_holes < 64 || m_holes * 2 < m_items.size()) {
        return;
    }
    std::erase_if(m_items, [](const std::unique_ptr<Entry>& entry) { return !entry; });
    m_holes = 0;
    RebuildIndex();
}

std::size_t TaskItemList::IdProbeCount() {
    AutoCSLock hold(*this);
    return m_idProbes;
}

TaskItem* TaskItemList::Materialise(Entry& entry) {
    if (!entry.whole) {
        entry.whole = std::make_unique<TaskItem>(entry.packed.Unpack());
        entry.packed.DropTexts();
        ++m_materialised;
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

void TaskItemList::Retire(std::size_t slot) {
    Entry& entry = *m_items[slot];
    if (entry.whole) {
        m_retired.push_back(std::move(entry.whole));
    }
    m_items[slot].reset();
    ++m_holes;
}

bool TaskItemList::Remove(int32_t taskId) {
    if (!IsReady()) {
        return false;
    }
    AutoCSLock hold(*this);
    const std::size_t place = FindPlace(taskId);
    if (place == kNotFound) {
        return false;
    }
    Retire(m_index[place].slot);
    m_index[place].slot = kNoSlot;
    Compact();
    return true;
}

bool TaskItemList::Replace(const TaskItem& task) {
    if (!IsReady()) {
        return false;
    }
    AutoCSLock hold(*this);
    const std::size_t place = FindPlace(task._id);
    if (place == kNotFound) {
        return false;
    }
    Retire(m_index[place].slot);
    m_index[place].slot = static_cast<uint32_t>(m_items.size());
    m_items.push_back(std::make_unique<Entry>(task));
    Compact();
    return true;
}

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
    m_holes = 0;
    return true;
}

bool TaskItemList::Contains(int32_t taskId) const { return FindByIdLocked(taskId) != nullptr; }

void TaskItemList::Snapshot(std::vector<TaskItem>& out, int32_t& status) {
    if (!IsReady()) {
        status = 1;
        return;
    }
    AutoCSLock hold(*this);
    status = 0;
    out.reserve(out.size() + m_items.size() - m_holes);
    for (const auto& entry : m_items) {
        if (!entry) {
            continue;
        }
        if (entry->whole) {
            out.push_back(*entry->whole);
        } else {
            out.push_back(entry->packed.Unpack());
        }
    }
}

const TaskItemList::Entry* TaskItemList::FindByIdLocked(int32_t taskId) const {
    const std::size_t place = FindPlace(taskId);
    return place == kNotFound ? nullptr : m_items[m_index[place].slot].get();
}

TaskItemList::Entry* TaskItemList::FindByIdLocked(int32_t taskId) {
    return const_cast<Entry*>(static_cast<const TaskItemList*>(this)->FindByIdLocked(taskId));
}

TaskItemList::Entry* TaskItemList::FindByRequestIdLocked(int32_t requestId) {
    for (const auto& entry : m_items) {
        if (entry && entry->RequestIdOf() == requestId) {
            return entry.get();
        }
    }
    return nullptr;
}

TaskItem* TaskItemList::FindById(int32_t taskId) {
    if (!IsReady()) {
        return nullptr;
    }
    AutoCSLock hold(*this);
    Entry* entry = FindByIdLocked(taskId);
    return entry != nullptr ? Materialise(*entry) : nullptr;
}

TaskItem* TaskItemList::FindByRequestId(int32_t requestId) {
    AutoCSLock hold(*this);
    Entry* entry = FindByRequestIdLocked(requestId);
    return entry != nullptr ? Materialise(*entry) : nullptr;
}

namespace {

// Copies a task, whole or packed, into out.
struct CopyOut {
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

int32_t TaskItemList::GetTaskType(int32_t taskId) {
    int32_t taskType = 0;
    WithTaskById(taskId, [&](const auto& item) { taskType = item.TaskType; });
    return taskType;
}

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

bool TaskItemList::SetLocalFilePathByRequestId(int32_t requestId, const std::wstring& path) {
    return WithTaskByRequestId(requestId, false, [&](auto& item) { SetText(item, &TaskItem::LocalFilePath, path); });
}

bool TaskItemList::SetPreviewImagePath(int32_t taskId, const std::wstring& path) {
    return WithTaskById(taskId, [&](auto& item) { SetText(item, &TaskItem::PreviewImageFilePath, path); });
}

bool TaskItemList::SetRequestId(int32_t taskId, int32_t requestId) {
    return WithTaskById(taskId, [&](auto& item) { item.RequestId = requestId; });
}

bool TaskItemList::SetShowErrorIcon(int32_t taskId, bool show) {
    return WithTaskById(taskId, [&](auto& item) { item.IsShowErrorIcon = show; });
}

bool TaskItemList::SetMatchOver(int32_t taskId) {
    return WithTaskById(taskId, [&](auto& item) { item.MatchOver = true; });
}
