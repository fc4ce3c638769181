#include "taskcenter/RunningTaskList.h"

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
        m_items.push_back(new TaskItem(task));
    }
    m_state = ListState_Ready;
}

bool TaskItemList::Add(const TaskItem& task) {
    if (!IsReady()) {
        return false;
    }
    AutoCSLock hold(*this);
    if (FindByIdLocked(task._id) != nullptr) {
        return false;
    }
    m_items.push_back(new TaskItem(task));
    return true;
}

void TaskItemList::Retire(TaskItem* item) {
    m_retired.emplace_back(item);
}

bool TaskItemList::Remove(int32_t taskId) {
    if (!IsReady()) {
        return false;
    }
    AutoCSLock hold(*this);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if ((*it)->_id == taskId) {
            Retire(*it);
            m_items.erase(it);
            return true;
        }
    }
    return false;
}

bool TaskItemList::Replace(const TaskItem& task) {
    if (!IsReady()) {
        return false;
    }
    AutoCSLock hold(*this);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if ((*it)->_id == task._id) {
            Retire(*it);
            m_items.erase(it);
            m_items.push_back(new TaskItem(task));
            return true;
        }
    }
    return false;
}

bool TaskItemList::Clear() {
    AutoCSLock hold(*this);
    for (TaskItem* item : m_items) {
        delete item;
    }
    m_items.clear();
    return true;
}

bool TaskItemList::Contains(int32_t taskId) const {
    return FindByIdLocked(taskId) != nullptr;
}

void TaskItemList::Snapshot(std::vector<TaskItem>& out, int32_t& status) {
    if (!IsReady()) {
        status = 1;
        return;
    }
    AutoCSLock hold(*this);
    status = 0;
    for (const TaskItem* item : m_items) {
        out.push_back(*item);
    }
}

TaskItem* TaskItemList::FindByIdLocked(int32_t taskId) const {
    for (TaskItem* item : m_items) {
        if (item->_id == taskId) {
            return item;
        }
    }
    return nullptr;
}

TaskItem* TaskItemList::FindByRequestIdLocked(int32_t requestId) const {
    for (TaskItem* item : m_items) {
        if (item->RequestId == requestId) {
            return item;
        }
    }
    return nullptr;
}

TaskItem* TaskItemList::FindById(int32_t taskId) {
    if (!IsReady()) {
        return nullptr;
    }
    AutoCSLock hold(*this);
    return FindByIdLocked(taskId);
}

TaskItem* TaskItemList::FindByRequestId(int32_t requestId) {
    AutoCSLock hold(*this);
    return FindByRequestIdLocked(requestId);
}

bool TaskItemList::CopyById(int32_t taskId, TaskItem& out) {
    return WithTaskById(taskId, [&](const TaskItem& item) { out = item; });
}

bool TaskItemList::CopyByRequestId(int32_t requestId, TaskItem& out) {
    return WithTaskByRequestId(requestId, false, [&](const TaskItem& item) { out = item; });
}

bool TaskItemList::GetState(int32_t taskId, int32_t& state) {
    return WithTaskById(taskId, [&](const TaskItem& item) { state = item.State; });
}

int32_t TaskItemList::GetTaskType(int32_t taskId) {
    int32_t taskType = 0;
    WithTaskById(taskId, [&](const TaskItem& item) { taskType = item.TaskType; });
    return taskType;
}

bool TaskItemList::GetResType(int32_t taskId, int32_t& resType) {
    resType = 0;
    return WithTaskById(taskId, [&](const TaskItem& item) { resType = item.ResType; });
}

bool TaskItemList::SetState(int32_t taskId, int32_t state, int32_t subCode, int32_t* oldState) {
    return WithTaskById(taskId, [&](TaskItem& item) {
        if (oldState != nullptr) {
            *oldState = item.State;
        }
        item.State = state;
        item.SubCode = subCode;
    });
}

namespace {
void ApplyStateAndResult(TaskItem& item, int32_t state, int32_t subCode, int32_t resultCode,
                         const std::wstring& text) {
    item.State = state;
    item.SubCode = subCode;
    item.resultCode = resultCode;
    item.resultString = text;
}
}  // namespace

bool TaskItemList::SetStateByRequestId(int32_t requestId, int32_t state, int32_t subCode, int32_t resultCode,
                                       const std::wstring& text, int32_t* oldState, int32_t* taskId) {
    return WithTaskByRequestId(requestId, true, [&](TaskItem& item) {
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
    return WithTaskById(taskId, [&](TaskItem& item) { ApplyStateAndResult(item, state, subCode, resultCode, text); });
}

namespace {
void ApplyProgress(TaskItem& item, int32_t progress, int64_t fileSize) {
    item.Progress = progress;
    if (item.FileSize == 0) {
        item.FileSize = fileSize;
    }
}
}  // namespace

bool TaskItemList::SetProgressByRequestId(int32_t requestId, int32_t progress, int64_t fileSize, int32_t* taskId) {
    return WithTaskByRequestId(requestId, true, [&](TaskItem& item) {
        if (taskId != nullptr) {
            *taskId = item._id;
        }
        ApplyProgress(item, progress, fileSize);
    });
}

bool TaskItemList::SetProgress(int32_t taskId, int32_t progress, int64_t fileSize) {
    return WithTaskById(taskId, [&](TaskItem& item) { ApplyProgress(item, progress, fileSize); });
}

bool TaskItemList::SetDeviceInfo(int32_t taskId, const std::wstring& deviceId, const std::wstring& deviceName,
                                 const std::wstring& sn, const std::wstring& mergedId) {
    return WithTaskById(taskId, [&](TaskItem& item) {
        item.DeviceID = deviceId;
        item.DeviceName = deviceName;
        item.sn = sn;
        item.mergedid = mergedId;
    });
}

bool TaskItemList::SetLocalFilePathByRequestId(int32_t requestId, const std::wstring& path) {
    return WithTaskByRequestId(requestId, false, [&](TaskItem& item) { item.LocalFilePath = path; });
}

bool TaskItemList::SetPreviewImagePath(int32_t taskId, const std::wstring& path) {
    return WithTaskById(taskId, [&](TaskItem& item) { item.PreviewImageFilePath = path; });
}
