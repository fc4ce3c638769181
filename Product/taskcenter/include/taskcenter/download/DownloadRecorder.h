// Remembers, for the current run, where each finished download came from and when it
// finished, keyed by the final path of its file. Nothing is stored on disk.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "messages/DownloadMessages.h"
#include "ovlin/BaseCSLock.h"

struct DownloadRecordInfo {
    std::wstring url;
    std::wstring localFilePath;
    int64_t completeTime = 0;  // seconds since 1970-01-01 UTC
};

class DownloadRecorder : private BaseCSLock,
                         public BaseGetData<RequestDownloadRecordInfoMsg>,
                         public BaseHandler<ResponseDownloadCompleteMsg> {
public:
    // The one recorder, created on the first call; it lives for the rest of the run.
    static DownloadRecorder* GetInstance();
    // The recorder when one exists, else null.
    static DownloadRecorder* PeekInstance();
    static bool Exists() { return PeekInstance() != nullptr; }
    // Deletes the recorder (tests, end of the process).
    static void DestroyInstance();

    using BaseGetData<RequestDownloadRecordInfoMsg>::Handle;
    bool Handle(RequestDownloadRecordInfoMsg* message) override;
    bool Handle(const ResponseDownloadCompleteMsg* message) override;

    std::size_t EntryCount();

private:
    friend struct std::default_delete<DownloadRecorder>;  // the instance slot ends it
    DownloadRecorder();
    ~DownloadRecorder() override;

    std::list<std::unique_ptr<DownloadRecordInfo>> m_entries;
};
