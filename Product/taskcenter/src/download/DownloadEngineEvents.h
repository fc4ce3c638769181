// The download engine's reports on the manager's downloads: progress and combining
// become progress messages; a failure or a completion ends the downloads of the engine
// task (a completed file is checked and moved into its save folder first) and lets the
// next download of each queue start. The manager owns one and hands it every report;
// of the manager it knows only the few calls in Manager.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "taskcenter/core/DownloadValue.h"
#include "tolvar/tolvar.h"

namespace download_detail {

// Marks the calling thread as one that makes the engine's calls itself (the engine's
// callback, a failed start being reported, a request worker acting on its report) for
// as long as the object lives: a download started from there is started on that thread,
// which the engine does not need back, instead of on a new worker made for the one call.
class EngineThreadScope {
public:
    EngineThreadScope();
    ~EngineThreadScope();
    EngineThreadScope(const EngineThreadScope&) = delete;
    EngineThreadScope& operator=(const EngineThreadScope&) = delete;

private:
    bool m_outer;
};
// The calling thread is inside an EngineThreadScope.
bool OnEngineThread();

class DownloadEngineEvents {
public:
    struct Manager {
        std::function<std::vector<int32_t>(int32_t engineTaskId)> idsOfEngineTask;
        std::function<std::vector<DownloadRecord>(int32_t engineTaskId, bool taskEnded)> takeRecordsOfEngineTask;
        std::function<int32_t(const std::wstring& queue)> startNextDownload;
        std::function<std::wstring()> tempFolder;
        std::function<bool()> stopping;  // the manager's workers are being stopped
    };
    explicit DownloadEngineEvents(Manager manager);

    void OnProgress(const DownloadNotifyInfo& info);
    void OnCombine(const DownloadNotifyInfo& info);
    void OnError(const DownloadNotifyInfo& info, bool taskEnded);
    void OnComplete(const DownloadNotifyInfo& info);
    // StartDownload on the calling thread; a failed start ends the download as an
    // engine error 0 (unless the caller is being stopped).
    void StartEngineTask(int32_t engineTaskId, bool exiting);

private:
    void FailRecords(const std::vector<DownloadRecord>& copies, int32_t code);
    bool MoveDownloadedFile(int32_t engineTaskId, const DownloadRecord& record, const std::wstring& sourcePath,
                            std::wstring& finalPath, int32_t& code);

    Manager m_manager;
};

}  // namespace download_detail
