// The download manager's records, in the order they were made (ascending download id,
// as ids only grow), with indexes kept in step: by id, by address, by engine task, and
// per queue the running count and the downloads waiting to start. Each look-up of an
// added, started or ended download costs what that address or task holds, not what
// the manager holds. The manager's lock guards it; engine task and running state
// change only through it, so the indexes never go stale.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "taskcenter/core/DownloadValue.h"

namespace download_detail {

class DownloadRecordTable {
public:
    // The record's id must be above every id the table holds.
    void Add(std::unique_ptr<DownloadRecord> record);
    // Takes a record out; null when the table does not hold the id.
    std::unique_ptr<DownloadRecord> Take(int32_t downloadId);
    // Every record, in order; the table is empty afterwards.
    std::vector<std::unique_ptr<DownloadRecord>> TakeAll();

    const DownloadRecord* Find(int32_t downloadId) const;
    const DownloadRecord* FindByUrlAndQueue(const std::wstring& url, const std::wstring& queue) const;
    // The records of an address, or of an engine task (id >= 0), in order.
    std::vector<const DownloadRecord*> OfUrl(const std::wstring& url) const;
    std::vector<const DownloadRecord*> OfEngineTask(int32_t engineTaskId) const;

    void SetEngineTask(int32_t downloadId, int32_t engineTaskId);
    void MarkRunning(int32_t downloadId);

    std::size_t Size() const { return m_records.size(); }
    std::size_t RunningCount(const std::wstring& queue) const;
    // The newest record of the queue that has its engine task and is not running.
    const DownloadRecord* NewestWaiting(const std::wstring& queue) const;

private:
    struct QueueState {
        std::size_t running = 0;
        std::set<int32_t> waiting;  // not running, with an engine task
    };
    using Ordered = std::map<int32_t, const DownloadRecord*>;

    void Index(const DownloadRecord& record);
    void Unindex(const DownloadRecord& record);

    std::map<int32_t, std::unique_ptr<DownloadRecord>> m_records;
    std::unordered_map<std::wstring, Ordered> m_byUrl;
    std::unordered_map<int32_t, Ordered> m_byEngineTask;
    std::unordered_map<std::wstring, QueueState> m_queues;
};

}  // namespace download_detail
