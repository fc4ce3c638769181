/*
 * Turns task-centre download requests into download-manager requests and keeps the task list's
 * download tasks in step with the manager's responses. An add request is checked for task validity
 * and then for an existing task with the same key, sent to the manager for a download id, and only
 * then stored as a task whose RequestId is that id; every manager response finds its task by that
 * id. A completion or error can arrive before the task is stored, so such ends are kept briefly
 * and replayed by CatchUp. Recommended-app downloads are tracked by request id so their failure is
 * posted with their own facts, and the object's lock guards both lists.
 */
#include "taskcenter/download/TaskCenterDownloadPartial.h"

#include <map>

#include "hesper/CStrOperation.h"
#include "marrix/AutoStatistic.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/ReadWriteConfig.h"
#include "sys/ini.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/DefaultResourceFolder.h"
#include "taskcenter/DeviceTexts.h"
#include "taskcenter/TaskNotices.h"
#include "taskcenter/core/ResourceFolders.h"
#include "taskcenter/download/DownloadManager.h"
#include "taskcenter/core/DownloadSafety.h"
#include "taskcenter/core/ParseUrlQuery.h"
#include "taskcenter/statistics/PostFailInfo.h"

namespace {

constexpr int kStatisticAssistant = 210004;
constexpr int32_t kStateIdAssistantFailed = 100006;
constexpr wchar_t kDefaultReferer[] = L"http://www.corvalo.com/";

void LogDebug(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

// Refuses an add request: result record, no task id, and the text as a debug line.
bool Refuse(RequestAddDownloadTaskMsg* msg, int32_t code, const std::wstring& text, const std::wstring& logText = {}) {
    msg->resultFlag = 1;
    msg->resultCode = code;
    msg->resultString = text;
    msg->taskId = 0;
    // logText, when given, replaces the shown text in the log only.
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, logText.empty() ? text : logText);
    // Returns false so a check can return Refuse(...) directly.
    return false;
}

// Type codes 0 to 3 are the known ones; any other is only logged, never refused.
bool IsKnownAppType(int32_t appType) { return appType >= 0 && appType <= 3; }

// FindIf(pred) for a predicate that is IsSameDownloadKey with this key: such a task
// shares the key's hash text, or else its resource id text or its address.
template <typename Pred>
bool FindIfSameKey(TaskItemList* list, const DownloadKey& key, Pred pred) {
    if (!key.hash.empty()) {
        return list->FindIfByText({{&TaskItem::hashtesk, key.hash}}, pred);
    }
    if (!key.resId.empty()) {
        // With a resource id, a task may match by either text, because IsSameDownloadKey falls
        // back to the address when the task's own resource id is empty.
        return list->FindIfByText({{&TaskItem::ResID, key.resId}, {&TaskItem::URL, key.url}}, pred);
    }
    return list->FindIfByText({{&TaskItem::URL, key.url}}, pred);
}

}  // namespace

TaskCenterDownloadPartial::TaskCenterDownloadPartial(TaskCenterDataListPartial* dataList,
                                                     TaskCenterController* controller)
    : m_dataList(dataList), m_controller(controller) {
    SetAvailable(true);
}

TaskCenterDownloadPartial::~TaskCenterDownloadPartial() {
    SetAvailable(false);
    // Clears under the lock after refusing new messages, so a handler already holding the lock
    // finishes first.
    AutoCSLock hold(*this);
    m_recommended.clear();
}

// ---- Operations for the controller -------------------------------------------------

void TaskCenterDownloadPartial::Init() {
    std::vector<TaskItem> waiting;
    std::vector<int32_t> stale;
    // Copies out what it needs: the list keeps its tasks packed.
    if (m_dataList->GetList()->IsReady()) {
        m_dataList->ForEach([&](const TaskItem& task) {
            if (task.TaskType != eTaskType_Download) {
                return;
            }
            // Only waiting download tasks are started again; any other download task that still
            // has an id of 0 or more just has it cleared.
            if (task.State == eTaskState_Waiting) {
                waiting.push_back(task);
            } else if (task.RequestId >= 0) {
                stale.push_back(task._id);
            }
        });
    }
    // Download ids start again with every run: a download id kept from the last run
    // would name another task's download.
    for (int32_t taskId : stale) {
        m_dataList->SetTaskRequestId(taskId, -1);
    }
    // StartDownloadTask gives each a fresh download id and sets it waiting; a task the manager
    // refuses is left as it was.
    for (const TaskItem& task : waiting) {
        StartDownloadTask(task);
    }
}

namespace {

// The task record of an add request, as the running list will hold it.
TaskItem TaskOfAddRequest(const RequestAddDownloadTaskMsg& msg) {
    const DownloadResourceData& res = msg.resource;
    // Every new task begins as waiting; the other fields copy the request and its resource as they
    // stand.
    TaskItem task(res.name, eTaskType_Download, msg.taskType, res.resType, eTaskState_Waiting);
    task.URL = res.url;
    task.FileUrl = res.text3;
    task.IconUrl = res.iconUrl;
    // The icon address also serves as the preview path.
    task.PreviewImageFilePath = res.iconUrl;
    task.ResID = res.resId;
    task.hashtesk = res.hashtesk;
    task.Source = res.source;
    task.FileHash = res.fileHash;
    task.Version = res.version;
    task.DeviceID = msg.deviceId;
    task.IsPartner = msg.isPartner;
    task.LocalFolderPath = msg.localFolderPath;
    task.headinfo = msg.headinfo;
    task.cookieinfo = msg.cookieinfo;
    task.appsrctype = msg.appsrctype;
    task.fileType = res.fileType;
    task.ringType = res.ringType;
    task.singer = res.singer;
    task.album = res.album;
    task.resolution = res.resolution;
    task.Identifier = msg.identifier;
    task.Platform = msg.platform;
    task.DeviceType = msg.deviceType;
    task.startposition = 1;
    return task;
}

}  // namespace

bool TaskCenterDownloadPartial::CheckAddDownload(RequestAddDownloadTaskMsg* msg) {
    // Only checks: the task record is built as AddDownload builds it, but nothing is stored or
    // requested.
    return CheckAddRequest(msg, TaskOfAddRequest(*msg));
}

bool TaskCenterDownloadPartial::CheckAddRequest(RequestAddDownloadTaskMsg* msg, const TaskItem& task) {
    const DownloadResourceData& res = msg->resource;
    // CheckDownloadTask's refusal supplies code, text and log line; the duplicate search runs only
    // for a task it accepts.
    if (const std::optional<DownloadRefusal> refusal = CheckDownloadTask(task)) {
        return Refuse(msg, refusal->code, refusal->text, refusal->logText);
    }
    const DownloadKey key{res.url, res.resId, res.hashtesk, res.resType};
    // The current device is read once per check rather than once per compared task.
    const std::wstring device = CurrentDeviceId();
    if (FindIfSameKey(m_dataList->GetList(), key,
                      [&](const TaskItem& task) { return IsSameDownloadKey(task, key, device); })) {
        return Refuse(msg, eTaskResult_Exists, L"task has exist!");
    }
    return true;
}

DownloadValue TaskCenterDownloadPartial::DownloadOf(const TaskItem& task) {
    // The save folder is resolved on each call, so a folder outside the user's download folders
    // falls back to the default for the resource type.
    return MakeDownloadValue(
        task, ResolveSaveFolder(task.LocalFolderPath, task.ResType, task.Platform, task.DeviceType), SiteReferer());
}

void TaskCenterDownloadPartial::AddDownload(RequestAddDownloadTaskMsg* msg) {
    TaskItem task = TaskOfAddRequest(*msg);
    if (!CheckAddRequest(msg, task)) {
        return;
    }
    const DownloadValue download = DownloadOf(task);
    RequestDownloadMsg request;
    CopyDownloadFields(request, download);
    // GetData asks the manager and fills the message in place; on success request.downloadId names
    // the new download.
    request.GetData();
    if (!request.isSuccess) {
        msg->taskId = 0;
        msg->resultFlag = 1;
        // The manager's duplicate code becomes the same result an existing task gives.
        if (request.resultCode == DownloadManager::kCodeDuplicate) {
            msg->resultCode = eTaskResult_Exists;
            msg->resultString = L"task has exist!";
        } else {
            // A failure always carries a code: the manager's own, or, when no manager
            // answered (it is released with the task centre), the task centre's.
            msg->resultCode = request.resultCode != 0 ? request.resultCode : eTaskResult_ListReleasing;
            msg->resultString = L"Add Download Error.";
        }
        return;
    }

    // The extension the download value derived replaces the resource's file type when it has one.
    if (!download.fileExt.empty()) {
        task.fileType = download.fileExt;
    }
    // RequestId ties the task to the manager's download; every later response finds the task by
    // it.
    task.RequestId = request.downloadId;
    FillDeviceInfo(task, msg->deviceId);

    msg->resultFlag = 0;
    msg->taskId = m_dataList->AddTaskItem(task);
    // 0 means the list did not take the task; the list's state then picks which of two result
    // codes is given.
    if (msg->taskId == 0) {
        // No download without a task: the manager's download goes again.
        msg->resultFlag = 1;
        msg->resultCode = m_dataList->GetList()->GetListState() == ListState_Releasing ? eTaskResult_ListReleasing
                                                                                       : eTaskResult_ListNotLoaded;
        msg->resultString = L"Add Download Error.";
        RequestRemoveDownloadMsg remove;
        remove.downloadId = request.downloadId;
        remove.Send();
        return;
    }
    if (task.DeviceID.empty()) {
        PostAddTaskNoDevice();
    }
    // The download may have started or ended while the task was being stored; CatchUp applies what
    // was missed.
    CatchUp(request.downloadId);
}

void TaskCenterDownloadPartial::KeepEarlyEnd(int32_t downloadId, const ResponseDownloadCompleteMsg* complete,
                                             const ResponseDownloadErrorMsg* error) {
    // At most 32 ends are kept: the 33rd push erases the oldest, so ends whose task never appears
    // do not pile up.
    constexpr std::size_t kKept = 32;
    AutoCSLock hold(*this);
    EarlyEnd end;
    end.downloadId = downloadId;
    if (complete != nullptr) {
        // The message is copied because the handler only borrows it for the call.
        end.complete = std::make_unique<ResponseDownloadCompleteMsg>(*complete);
    }
    if (error != nullptr) {
        end.error = std::make_unique<ResponseDownloadErrorMsg>(*error);
    }
    m_earlyEnds.push_back(std::move(end));
    if (m_earlyEnds.size() > kKept) {
        m_earlyEnds.erase(m_earlyEnds.begin());
    }
}

void TaskCenterDownloadPartial::CatchUp(int32_t downloadId) {
    DownloadRecord record;
    DownloadManager* manager = DownloadManager::PeekInstance();
    // A download the manager still holds has not ended; if it already runs, the task is set
    // running here because its start response may have come before the task existed.
    if (manager != nullptr && manager->FindByID(downloadId, &record)) {
        if (record.isRunning) {
            m_dataList->SetTaskStateByRequestId(downloadId, eTaskState_Running, eTaskSubCode_None, 0, false, L"");
        }
        return;
    }
    EarlyEnd end;
    {
        AutoCSLock hold(*this);
        // Otherwise the download has left the manager, so its end may have been kept; it is taken
        // out under the lock and handled after the lock is released, since Handle looks the task
        // up again.
        for (auto it = m_earlyEnds.begin(); it != m_earlyEnds.end(); ++it) {
            if (it->downloadId == downloadId) {
                end = std::move(*it);
                m_earlyEnds.erase(it);
                break;
            }
        }
    }
    // A download id with no kept end does nothing.
    if (end.complete) {
        Handle(end.complete.get());
    } else if (end.error) {
        Handle(end.error.get());
    }
}

bool TaskCenterDownloadPartial::StartDownloadTask(const TaskItem& task) {
    RequestDownloadMsg request;
    CopyDownloadFields(request, DownloadOf(task));
    request.GetData();
    // The task is changed only when the manager accepts; on false it is left as it was.
    if (!request.isSuccess) {
        return false;
    }
    m_dataList->SetTaskRequestId(task._id, request.downloadId);
    m_dataList->SetTaskState(task._id, eTaskState_Waiting, eTaskSubCode_None);
    return true;
}

// ---- Helpers -----------------------------------------------------------------------

std::wstring TaskCenterDownloadPartial::BuildRequestHeaders(const std::wstring& referer) {
    return BuildDownloadHeaders(referer);
}

std::wstring TaskCenterDownloadPartial::SiteReferer() {
    // The referer comes from the config ini's Download section, with the built-in address when
    // that is unset.
    return sys::GetPrivateProfileString(L"Download", L"Referer", kDefaultReferer,
                                        CConfig::GetInstance()->GetConfigIniPath());
}

std::wstring TaskCenterDownloadPartial::GetEBookFileType(const std::wstring& address) { return EBookFileType(address); }

std::wstring TaskCenterDownloadPartial::ResolveSaveFolder(const std::wstring& requested, int32_t resType,
                                                          int32_t platform, int32_t deviceType) {
    // The default folder is computed first because it answers both an empty request and one
    // outside every allowed root.
    const std::wstring fallback = GetDefaultResourceFolder(resType, platform, deviceType);
    if (requested.empty()) {
        return fallback;
    }
    // A folder named from outside must lie inside the download folders the user has.
    std::vector<std::wstring> roots{CConfig::GetInstance()->GetDefaultDownloadFolder()};
    // Roots are the default download folder plus each folder setting in the configured key range;
    // empty settings are skipped below.
    for (int key = kFirstDownloadFolderSetting; key <= kLastDownloadFolderSetting; ++key) {
        roots.push_back(ReadWriteConfig::GetInstance()->ReadIni(1, key));
    }
    for (const std::wstring& root : roots) {
        if (!root.empty() && download_safety::IsInsideFolder(requested, root)) {
            // The first root that contains the folder wins, and the normalised form is what is
            // returned.
            return download_safety::NormalizeFolder(requested);
        }
    }
    // OneLogLine keeps the outside text to a single log line.
    LogDebug(L"TaskCenterDownloadPartial save folder outside the download folders: " +
             download_safety::OneLogLine(requested));
    return fallback;
}

std::wstring TaskCenterDownloadPartial::CurrentDeviceId() {
    RequestCurrentDeviceMsg current;
    current.GetData();
    return current.device.deviceId;
}

bool TaskCenterDownloadPartial::IsSameDownloadKey(const TaskItem& task, const DownloadKey& key,
                                                  const std::wstring& currentDevice) {
    // A task of another resource type never matches, whatever its texts.
    if (task.ResType != key.resType) {
        return false;
    }
    // Texts compare without case. A key with a hash matches on the hash alone; otherwise on
    // resource id when both sides have one; otherwise on address, and only for a task of the
    // current device. A key with no hash and resource id A against a task with an empty ResID
    // falls to the address check.
    if (!key.hash.empty()) {
        return CStrOperation::CompareUnCase(key.hash, task.hashtesk) == 0;
    }
    if (!key.resId.empty() && !task.ResID.empty()) {
        return CStrOperation::CompareUnCase(key.resId, task.ResID) == 0;
    }
    return CStrOperation::CompareUnCase(key.url, task.URL) == 0 && task.DeviceID == currentDevice;
}

bool TaskCenterDownloadPartial::IsDownloadTask(int32_t taskId) {
    return m_dataList->GetList()->GetTaskType(taskId) == eTaskType_Download;
}

bool TaskCenterDownloadPartial::CopyTask(int32_t taskId, TaskItem& out) {
    return m_dataList->GetList()->CopyById(taskId, out);
}

std::size_t TaskCenterDownloadPartial::RecommendedCount() {
    AutoCSLock hold(*this);
    return m_recommended.size();
}

std::unique_ptr<RecommendedDownloadRecord> TaskCenterDownloadPartial::TakeRecommended(int32_t requestId) {
    AutoCSLock hold(*this);
    for (auto it = m_recommended.begin(); it != m_recommended.end(); ++it) {
        if ((*it)->requestId == requestId) {
            std::unique_ptr<RecommendedDownloadRecord> record = std::move(*it);
            m_recommended.erase(it);
            return record;
        }
    }
    return nullptr;
}

// ---- Handlers ------------------------------------------------------------------------

bool TaskCenterDownloadPartial::Handle(RequestGetDownloadTaskIDMsg* msg) {
    // While the list is not ready the message is left as it came, taskId included.
    if (!m_dataList->GetList()->IsReady()) {
        return true;
    }
    msg->taskId = 0;
    // The key has only an address, so a task matches by address and current device.
    const DownloadKey key{msg->url, L"", L"", msg->resType};
    const std::wstring device = CurrentDeviceId();
    int32_t found = 0;
    // The predicate records the first matching task id and stops the search; found stays 0 when
    // none matches.
    FindIfSameKey(m_dataList->GetList(), key, [&](const TaskItem& task) {
        if (IsSameDownloadKey(task, key, device)) {
            found = task._id;
            return true;
        }
        return false;
    });
    msg->taskId = found;
    return true;
}

bool TaskCenterDownloadPartial::Handle(const RequestStartTaskMsg* msg) {
    TaskItem task;
    // Only download tasks are started; an id the list cannot copy is ignored.
    if (IsDownloadTask(msg->taskId) && CopyTask(msg->taskId, task)) {
        StartDownloadTask(task);
    }
    return true;
}

bool TaskCenterDownloadPartial::Handle(const RequestPauseTaskMsg* msg) {
    TaskItem task;
    if (!IsDownloadTask(msg->taskId) || !CopyTask(msg->taskId, task)) {
        return true;
    }
    // A task that is not running is paused at once; a running one is paused by the manager's stop
    // response.
    if (task.State != eTaskState_Running) {
        m_dataList->SetTaskState(task._id, eTaskState_Paused, eTaskSubCode_None);
    }
    RequestStopDownloadMsg stop;
    stop.downloadId = task.RequestId;
    stop.PostToUI();
    return true;
}

bool TaskCenterDownloadPartial::Handle(const RequestRemoveRunningTaskMsg* msg) {
    TaskFacts facts;
    // Reads the few facts it needs rather than copying the whole task.
    if (!m_dataList->GetList()->GetFacts(msg->taskId, facts) || facts.taskType != eTaskType_Download) {
        return true;
    }
    // Only the assistant's notice needs the whole task, and it is read before the removal.
    TaskItem task;
    const bool assistant = facts.resType == eResType_AssistantInstaller && CopyTask(facts.id, task);
    // A running task is removed only when the manager answers with ResponseDownloadRemovedMsg; any
    // other is removed at once.
    if (facts.state != eTaskState_Running) {
        m_dataList->RemoveTask(facts.id);
    }
    // A download the engine never took has no request there to remove.
    if (facts.requestId >= 0) {
        RequestRemoveDownloadMsg remove;
        remove.downloadId = facts.requestId;
        remove.PostToUI();
    }
    if (assistant) {
        AutoStatistic::GetInstance()->AutoStatisticFunc(kStatisticAssistant, "cancel");
        // Uses the copy made before the removal, when the list may no longer hold the task.
        PostAssistantNotice(task, -1, ResponseDownloadOtherCompleteMsg::kResultRemoved, L"");
    }
    return true;
}

bool TaskCenterDownloadPartial::Handle(const ResponseDownloadStartMsg* msg) {
    m_dataList->SetTaskStateByRequestId(msg->downloadId, eTaskState_Running, eTaskSubCode_None, 0, false, L"");
    return true;
}

bool TaskCenterDownloadPartial::Handle(const ResponseDownloadProgressChangedMsg* msg) {
    m_dataList->SetTaskProgressByRequestId(msg->downloadId, msg->progress, msg->totalSize, msg->doneSize, msg->speed);
    return true;
}

bool TaskCenterDownloadPartial::Handle(const ResponseCombineFileMsg* msg) {
    // Combining is shown as a running sub-state, not as a new state.
    m_dataList->SetTaskStateByRequestId(msg->downloadId, eTaskState_Running, eTaskSubCode_Combining, 0, false, L"");
    return true;
}

bool TaskCenterDownloadPartial::Handle(const ResponseDownloadStopMsg* msg) {
    m_dataList->SetTaskStateByRequestId(msg->downloadId, eTaskState_Paused, eTaskSubCode_None, 0, false, L"");
    return true;
}

bool TaskCenterDownloadPartial::Handle(const ResponseDownloadRemovedMsg* msg) {
    TaskItem task;
    if (m_dataList->CopyTaskByRequestId(msg->downloadId, task)) {
        m_dataList->RemoveTask(task._id);
    }
    return true;
}

bool TaskCenterDownloadPartial::Handle(const ResponseDownloadCompleteMsg* msg) {
    // On completion a recommended record is dropped; only an unknown app type is logged.
    if (std::unique_ptr<RecommendedDownloadRecord> record = TakeRecommended(msg->downloadId)) {
        if (!record->url.empty() && !IsKnownAppType(record->appType)) {
            LogDebug(L"ResponseAppRecommendedDonwloadingMsg unknow app type");
        }
    }
    TaskItem task;
    // No task holds this id yet: the completion is kept for CatchUp to replay once AddDownload
    // stores the task.
    if (!m_dataList->CopyTaskByRequestId(msg->downloadId, task)) {
        KeepEarlyEnd(msg->downloadId, msg, nullptr);
        return true;
    }
    m_dataList->GetList()->SetLocalFilePathByRequestId(msg->downloadId, msg->localFilePath);
    if (task.ResType == eResType_AssistantInstaller) {
        AutoStatistic::GetInstance()->AutoStatisticFunc(kStatisticAssistant, "success");
    }
    // For any other appsrctype the task gets its path here, but its state is not changed.
    if (task.appsrctype == 0) {
        CompleteDownload(msg->downloadId, msg->localFilePath);
    }
    return true;
}

void TaskCenterDownloadPartial::CompleteDownload(int32_t requestId, const std::wstring& path) {
    TaskItem task;
    if (!m_dataList->CopyTaskByRequestId(requestId, task)) {
        return;
    }
    // The list's task is completed first, and the local copy is given the same end values so
    // AddDownloadedSize and AdvancePhase see the finished task.
    m_dataList->CompleteTaskByRequestId(requestId, path);
    task.CompletedTime = TaskItemNow();
    task.State = eTaskState_Completed;
    task.LocalFilePath = path;
    task.RequestId = requestId;
    m_dataList->AddDownloadedSize(&task);
    m_controller->AdvancePhase(task);
}

bool TaskCenterDownloadPartial::Handle(const ResponseDownloadErrorMsg* msg) {
    AutoCSLock hold(*this);
    if (std::unique_ptr<RecommendedDownloadRecord> record = TakeRecommended(msg->downloadId)) {
        record->text3 = msg->text3;
        record->extraText = msg->extraText;
        std::map<std::wstring, std::wstring> query;
        // The position parameter is appended only for app type 0 whose address has a query that
        // parses and lacks it.
        if (record->appType == 0 && ParseUrlQuery(record->url, query, false) &&
            query.find(L"position") == query.end()) {
            record->url += L"&position=4000031";
        }
        DownloadFailFacts facts;
        facts.deviceId = record->deviceId;
        facts.url = record->url;
        facts.resId = record->resId;
        facts.name = record->name;
        facts.identifier = record->identifier;
        facts.version = record->version;
        facts.sizeText = record->sizeText;
        // The record's own facts are posted, not a task's, since a recommended download need not
        // have one.
        AsyncPostRecommendedDownloadFailInfo(*msg, facts);
    }
    // The failed state is set by download id before the lookup; when no task holds the id, the
    // error is kept for CatchUp to replay.
    m_dataList->SetTaskStateByRequestId(msg->downloadId, eTaskState_Failed, eTaskSubCode_None, msg->errorCode, false,
                                        msg->errorText);
    TaskItem task;
    if (!m_dataList->CopyTaskByRequestId(msg->downloadId, task)) {
        KeepEarlyEnd(msg->downloadId, nullptr, msg);
        return true;
    }
    // The assistant installer reports its failure through a state log and a notice; every other
    // task posts its fail info.
    if (task.ResType == eResType_AssistantInstaller) {
        StateLogInMsg state;
        state.stateId = kStateIdAssistantFailed;
        state.stateName = "\xCA\xA7\xB0\xDC";  // "failed" in GBK
        state.PostToUI();
        PostAssistantNotice(task, msg->downloadId, msg->errorCode, msg->errorText);
    } else {
        AsyncPostDownloadFailInfo(task, *msg);
    }
    return true;
}

bool TaskCenterDownloadPartial::Handle(const ResponseAppRecommendedDownloadingMsg* msg) {
    // A negative request id is ignored.
    if (msg->requestId < 0) {
        return true;
    }
    AutoCSLock hold(*this);
    // One record per request id: a repeat is logged and dropped, and the first stays.
    for (const auto& existing : m_recommended) {
        if (existing->requestId == msg->requestId) {
            LogDebug(
                L"TaskCenterDownloadPartial::Handle( const ResponseAppRecommendedDownloadingMsg) exist requestID.");
            return true;
        }
    }
    auto record = std::make_unique<RecommendedDownloadRecord>();
    record->deviceId = msg->deviceId;
    record->reserved = msg->reserved;
    record->url = msg->url;
    record->identifier = msg->text;
    record->appType = msg->appType;
    record->requestId = msg->requestId;
    // An unknown app type is logged but the record is still kept, so its end is still matched.
    if (!record->url.empty() && !IsKnownAppType(record->appType)) {
        LogDebug(L"ResponseAppRecommendedDonwloadingMsg unknow app type");
    }
    m_recommended.push_back(std::move(record));
    return true;
}
