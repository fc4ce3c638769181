/*
 * Holds each download record by id and keeps three indexes in step with it: records by address, by
 * engine task, and per queue a running count plus the ids still waiting to start. Add and Take own
 * the records, and Index and Unindex are the only code that writes the indexes. A change to a
 * field they are keyed on goes through Unindex, then the field write, then Index, so the entry
 * leaves its old key before it is filed under the new one. The indexes hold raw pointers into
 * records owned by m_records, which stay valid until Take or TakeAll hands the record out.
 */
#include "DownloadRecordTable.h"

namespace download_detail {

void DownloadRecordTable::Index(const DownloadRecord& record) {
    // The inner map is keyed by download id, so the records of one address come back in ascending
    // id order; a record is filed here even before it has an engine task.
    m_byUrl[record.url][record.downloadId] = &record;
    // A negative engine task id means the engine has not created the task, so such a record stays
    // out of the task index and out of the waiting set.
    if (record.engineTaskId >= 0) {
        m_byEngineTask[record.engineTaskId][record.downloadId] = &record;
    }
    // operator[] creates the queue's state on first use; Unindex erases it again once it is empty.
    QueueState& queue = m_queues[record.queue];
    if (record.isRunning) {
        ++queue.running;
    } else if (record.engineTaskId >= 0) {
        queue.waiting.insert(record.downloadId);
    }
}

// Must see the record with the same field values it had when indexed, which is why SetEngineTask
// and MarkRunning call it before writing the field.
void DownloadRecordTable::Unindex(const DownloadRecord& record) {
    auto url = m_byUrl.find(record.url);
    if (url != m_byUrl.end()) {
        url->second.erase(record.downloadId);
        if (url->second.empty()) m_byUrl.erase(url);
    }
    auto task = m_byEngineTask.find(record.engineTaskId);
    if (task != m_byEngineTask.end()) {
        task->second.erase(record.downloadId);
        if (task->second.empty()) m_byEngineTask.erase(task);
    }
    auto queue = m_queues.find(record.queue);
    if (queue != m_queues.end()) {
        if (record.isRunning) {
            --queue->second.running;
        } else {
            queue->second.waiting.erase(record.downloadId);
        }
        // Empty queue entries are dropped, as empty address and task entries are above, so the
        // maps shrink as downloads leave.
        if (queue->second.running == 0 && queue->second.waiting.empty()) m_queues.erase(queue);
    }
}

void DownloadRecordTable::Add(std::unique_ptr<DownloadRecord> record) {
    // The reference is taken before the move: afterwards record is null, but the object stays
    // where it was, now owned by the map.
    const DownloadRecord& added = *record;
    // The end hint holds because Add's precondition puts the new id above every held id.
    m_records.emplace_hint(m_records.end(), added.downloadId, std::move(record));
    Index(added);
}

std::unique_ptr<DownloadRecord> DownloadRecordTable::Take(int32_t downloadId) {
    auto found = m_records.find(downloadId);
    if (found == m_records.end()) return nullptr;
    // Unindex runs after the erase; the pointer is still live because the unique_ptr now sits in
    // this local.
    std::unique_ptr<DownloadRecord> record = std::move(found->second);
    m_records.erase(found);
    Unindex(*record);
    return record;
}

std::vector<std::unique_ptr<DownloadRecord>> DownloadRecordTable::TakeAll() {
    std::vector<std::unique_ptr<DownloadRecord>> all;
    all.reserve(m_records.size());
    // std::map iterates in ascending id, so the vector is in creation order.
    for (auto& [id, record] : m_records) all.push_back(std::move(record));
    // The indexes are cleared wholesale rather than through Unindex, since every record leaves at
    // once.
    m_records.clear();
    m_byUrl.clear();
    m_byEngineTask.clear();
    m_queues.clear();
    return all;
}

const DownloadRecord* DownloadRecordTable::Find(int32_t downloadId) const {
    auto found = m_records.find(downloadId);
    return found == m_records.end() ? nullptr : found->second.get();
}

const DownloadRecord* DownloadRecordTable::FindByUrlAndQueue(const std::wstring& url, const std::wstring& queue) const {
    auto found = m_byUrl.find(url);
    if (found == m_byUrl.end()) return nullptr;
    // Scans only the records of this address, oldest first, and returns the first whose queue
    // matches.
    for (const auto& [id, record] : found->second) {
        if (record->queue == queue) return record;
    }
    return nullptr;
}

namespace {
template <typename Map, typename Key>
std::vector<const DownloadRecord*> InOrder(const Map& map, const Key& key) {
    std::vector<const DownloadRecord*> records;
    auto found = map.find(key);
    if (found != map.end()) {
        records.reserve(found->second.size());
        for (const auto& [id, record] : found->second) records.push_back(record);
    }
    return records;
}
}  // namespace

std::vector<const DownloadRecord*> DownloadRecordTable::OfUrl(const std::wstring& url) const {
    return InOrder(m_byUrl, url);
}

std::vector<const DownloadRecord*> DownloadRecordTable::OfEngineTask(int32_t engineTaskId) const {
    // Negative ids are never indexed, so the lookup is skipped.
    if (engineTaskId < 0) return {};
    return InOrder(m_byEngineTask, engineTaskId);
}

void DownloadRecordTable::SetEngineTask(int32_t downloadId, int32_t engineTaskId) {
    auto found = m_records.find(downloadId);
    if (found == m_records.end()) return;
    DownloadRecord& record = *found->second;
    Unindex(record);
    record.engineTaskId = engineTaskId;
    Index(record);
}

void DownloadRecordTable::MarkRunning(int32_t downloadId) {
    auto found = m_records.find(downloadId);
    if (found == m_records.end()) return;
    DownloadRecord& record = *found->second;
    Unindex(record);
    // Unindex drops the record from the waiting set and Index then raises the running count; a
    // record already running is taken out and put back with no net change.
    record.isRunning = true;
    Index(record);
}

std::size_t DownloadRecordTable::RunningCount(const std::wstring& queue) const {
    auto found = m_queues.find(queue);
    return found == m_queues.end() ? 0 : found->second.running;
}

const DownloadRecord* DownloadRecordTable::NewestWaiting(const std::wstring& queue) const {
    auto found = m_queues.find(queue);
    if (found == m_queues.end() || found->second.waiting.empty()) return nullptr;
    // The set is ascending, so rbegin gives the highest id, the most recently added waiting
    // record.
    return Find(*found->second.waiting.rbegin());
}

}  // namespace download_detail
