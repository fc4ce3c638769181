/*
 * Keeps a process-wide list of completed downloads, each with its address, local path and
 * completion time, appended from completion messages and searched by local path from record-info
 * requests. One instance lives in a SingleInstance holder, and the recorder's own lock guards the
 * list.
 */
#include "taskcenter/download/DownloadRecorder.h"

#include "hesper/CStrOperation.h"
#include "ovlin/SingleInstance.h"
#include "taskcenter/TaskItem.h"

namespace {
SingleInstance<DownloadRecorder> g_recorder;
}  // namespace

DownloadRecorder::DownloadRecorder() {
    // The recorder must hear the completions and queries it exists for.
    SetAvailable(true);
}

DownloadRecorder::~DownloadRecorder() {
    // Stops taking messages first, then clears under the lock, so a handler already holding it
    // finishes before the list goes.
    SetAvailable(false);
    AutoCSLock hold(*this);
    m_entries.clear();
}

DownloadRecorder* DownloadRecorder::GetInstance() {
    return g_recorder.Get([] { return new DownloadRecorder(); });
}

DownloadRecorder* DownloadRecorder::PeekInstance() { return g_recorder.Peek(); }

void DownloadRecorder::DestroyInstance() { g_recorder.Take().reset(); }

bool DownloadRecorder::Handle(const ResponseDownloadCompleteMsg* message) {
    // The entry is built before the lock is taken, so only the append runs under it.
    auto entry = std::make_unique<DownloadRecordInfo>();
    entry->completeTime = TaskItemNow();
    entry->url = message->url;
    entry->localFilePath = message->localFilePath;
    AutoCSLock hold(*this);
    m_entries.push_back(std::move(entry));
    return true;
}

bool DownloadRecorder::Handle(RequestDownloadRecordInfoMsg* message) {
    // 1 means not found; it stays 1 for an empty path and when no entry matches.
    message->resultFlag = 1;
    if (message->localFilePath.empty()) {
        return true;
    }
    AutoCSLock hold(*this);
    // Searched newest first, so when one path was completed more than once the latest completion
    // answers; paths compare without case.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (CStrOperation::CompareUnCase((*it)->localFilePath, message->localFilePath) == 0) {
            message->resultFlag = 0;
            message->url = (*it)->url;
            message->recordPath = (*it)->localFilePath;
            message->completeTime = (*it)->completeTime;
            break;
        }
    }
    return true;
}

std::size_t DownloadRecorder::EntryCount() {
    AutoCSLock hold(*this);
    return m_entries.size();
}
