// The side of the task centre that carries out download phases: it turns download
// requests into task records and downloads of the download manager, restarts waiting
// downloads at start-up, pauses, resumes and removes download tasks, and moves a task
// along as the manager's notices arrive. A finished download goes on to its next phase.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messages/Messages.h"
#include "ovlin/BaseCSLock.h"
#include "taskcenter/core/DownloadValue.h"

class TaskCenterDataListPartial;
class TaskCenterController;

// An app download that the device library announced, kept until its download ends so
// that its failure can be reported.
struct RecommendedDownloadRecord {
    std::wstring deviceId;
    int32_t reserved = 0;
    std::wstring url;
    std::wstring identifier;
    int32_t appType = 0;     // 0 to 3 are known
    int32_t requestId = -1;  // the download id
    std::wstring name;
    std::wstring resId;
    std::wstring sizeText;
    std::wstring version;
    std::wstring text11;
    std::wstring text12;
    std::wstring text3;
    std::wstring extraText;
    int32_t extraValue = 0;
};

// What makes two downloads the same: an address, a resource id, a hash text and a
// resource type.
struct DownloadKey {
    std::wstring url;
    std::wstring resId;
    std::wstring hash;
    int32_t resType = 0;
};

class TaskCenterDownloadPartial : private BaseCSLock,
                                  public BaseGetData<RequestGetDownloadTaskIDMsg>,
                                  public BaseHandler<RequestRemoveRunningTaskMsg>,
                                  public BaseHandler<RequestStartTaskMsg>,
                                  public BaseHandler<RequestPauseTaskMsg>,
                                  public BaseHandler<ResponseDownloadStartMsg>,
                                  public BaseHandler<ResponseDownloadCompleteMsg>,
                                  public BaseHandler<ResponseDownloadErrorMsg>,
                                  public BaseHandler<ResponseDownloadProgressChangedMsg>,
                                  public BaseHandler<ResponseDownloadStopMsg>,
                                  public BaseHandler<ResponseDownloadRemovedMsg>,
                                  public BaseHandler<ResponseCombineFileMsg>,
                                  public BaseHandler<ResponseAppRecommendedDownloadingMsg> {
public:
    TaskCenterDownloadPartial(TaskCenterDataListPartial* dataList, TaskCenterController* controller);
    ~TaskCenterDownloadPartial() override;

    // Restarts the waiting downloads of the loaded list.
    void Init();
    // False (with the result fields written) when the request is refused.
    bool CheckAddDownload(RequestAddDownloadTaskMsg* msg);
    // Asks the download manager for the download and, once accepted, adds the task.
    void AddDownload(RequestAddDownloadTaskMsg* msg);
    // A new download for an existing task (restart, resume, start-up).
    bool StartDownloadTask(const TaskItem& task);

    // The request header lines of a download: the fixed User-Agent line, and a Referer
    // line when the referer is not empty.
    static std::wstring BuildRequestHeaders(const std::wstring& referer);
    // The e-book file type named by the address's "type" or "retype" parameter.
    static std::wstring GetEBookFileType(const std::wstring& address);
    // Where a download goes: the requested folder when it lies inside the download
    // folders, else the resource type's default folder.
    static std::wstring ResolveSaveFolder(const std::wstring& requested, int32_t resType, int32_t platform,
                                          int32_t deviceType);
    // The referer of downloads that are not a partner's: a setting.
    static std::wstring SiteReferer();

    std::size_t RecommendedCount();

    // Handlers.
    using BaseGetData<RequestGetDownloadTaskIDMsg>::Handle;
    bool Handle(RequestGetDownloadTaskIDMsg* msg) override;
    bool Handle(const RequestRemoveRunningTaskMsg* msg) override;
    bool Handle(const RequestStartTaskMsg* msg) override;
    bool Handle(const RequestPauseTaskMsg* msg) override;
    bool Handle(const ResponseDownloadStartMsg* msg) override;
    bool Handle(const ResponseDownloadCompleteMsg* msg) override;
    bool Handle(const ResponseDownloadErrorMsg* msg) override;
    bool Handle(const ResponseDownloadProgressChangedMsg* msg) override;
    bool Handle(const ResponseDownloadStopMsg* msg) override;
    bool Handle(const ResponseDownloadRemovedMsg* msg) override;
    bool Handle(const ResponseCombineFileMsg* msg) override;
    bool Handle(const ResponseAppRecommendedDownloadingMsg* msg) override;

private:
    // The download of a task, with its save folder and referer read from the settings.
    static DownloadValue DownloadOf(const TaskItem& task);
    // CheckAddDownload of the request whose task record is task.
    bool CheckAddRequest(RequestAddDownloadTaskMsg* msg, const TaskItem& task);

    bool IsDownloadTask(int32_t taskId);
    bool CopyTask(int32_t taskId, TaskItem& out);
    bool IsSameDownloadKey(const TaskItem& task, const DownloadKey& key, const std::wstring& currentDevice);
    static std::wstring CurrentDeviceId();
    void CompleteDownload(int32_t requestId, const std::wstring& path);
    std::unique_ptr<RecommendedDownloadRecord> TakeRecommended(int32_t requestId);
    // The end of a download whose task was not in the list yet: an add on another
    // thread may be about to add it (the manager runs downloads before the task exists).
    void KeepEarlyEnd(int32_t downloadId, const ResponseDownloadCompleteMsg* complete,
                      const ResponseDownloadErrorMsg* error);
    // Catches up with what happened to a just-added task's download before it was added.
    void CatchUp(int32_t downloadId);

    TaskCenterDataListPartial* m_dataList;
    TaskCenterController* m_controller;
    std::vector<std::unique_ptr<RecommendedDownloadRecord>> m_recommended;  // under the lock
    struct EarlyEnd {
        int32_t downloadId = 0;
        std::unique_ptr<ResponseDownloadCompleteMsg> complete;
        std::unique_ptr<ResponseDownloadErrorMsg> error;
    };
    std::vector<EarlyEnd> m_earlyEnds;  // under the lock, the newest few
};
