/*
 * Handles install-related messages for the task center's data list. Device answers about status
 * and results are matched to an install task through its request id, and that task's state, result
 * text and toasts are set. Pause and remove requests are limited to install tasks. Removing a task
 * may first ask the device side to cancel, and each removal ends with a notice posted to the UI.
 * Request ids of recommended installs are kept in a list under a mutex, added by one handler and
 * taken out once the install completes.
 */
#include "taskcenter/apppartial/TaskCenterAppPartial.h"

#include <algorithm>

#include "marrix/BaseUI.h"
#include "marrix/CommonToast.h"
#include "ovlin/LogHelper.h"
#include "taskcenter/ResultCodeHelper.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/TaskCenterDataListPartial.h"
#include "taskcenter/modules/DeviceRequestLock.h"
#include "taskcenter/statistics/PostFailInfo.h"

namespace {
// Action and status values compared with message fields in the handlers below.
constexpr int32_t kActionInstall = 2;
constexpr int32_t kActionIncrementalInstall = 4;
constexpr int32_t kStatusInstalled = 8;
constexpr int32_t kStatusFailed = 9;
constexpr int32_t kStatusIgnored = 5;
constexpr size_t kToastNameLength = 6;

// "name..." cut to six characters, then the text of the key.
std::wstring DoneToastText(const std::wstring& name, const wchar_t* key) {
    // A ten-character name such as "Calculator" becomes "Calcul..." followed by the loaded text,
    // while a name of six characters or fewer is kept whole.
    std::wstring shown = name.size() > kToastNameLength ? name.substr(0, kToastNameLength) + L"..." : name;
    return shown + BaseUI::LoadStringW(key);
}
}  // namespace

TaskCenterAppPartial::TaskCenterAppPartial(TaskCenterDataListPartial* dataList, TaskCenterController* controller)
    : m_dataList(dataList), m_controller(controller) {
    SetAvailable(true);
}

TaskCenterAppPartial::~TaskCenterAppPartial() { SetAvailable(false); }

bool TaskCenterAppPartial::IsRecommendedInstall(int32_t requestId) {
    // m_recommended is read and changed only under m_recommendedLock, here, in Installed and in
    // the recommended-installing handler.
    std::lock_guard<std::mutex> hold(m_recommendedLock);
    return std::find(m_recommended.begin(), m_recommended.end(), requestId) != m_recommended.end();
}

bool TaskCenterAppPartial::FindInstall(int32_t requestId, TaskItem& copy) {
    // An answer never overtakes the registration of its request.
    WaitForDeviceRequests();
    bool found = false;
    // From the first matching install onward the lambda returns true, and copy holds that install
    // whenever found is set.
    m_dataList->FindIf([&](const TaskItem& task) {
        if (task.RequestId == requestId && task.TaskType == eTaskType_Install) {
            copy = task;
            found = true;
        }
        return found;
    });
    return found;
}

void TaskCenterAppPartial::SetInstallState(const TaskItem& install, int32_t state, int32_t resultCode,
                                           bool errorIcon, const std::wstring& text) {
    // Set by the install's own id: setting by request id reaches the first task with
    // that id, which need not be the install (a download can carry the same number).
    m_dataList->SetTaskStateAndResult(install._id, state, 0, resultCode, errorIcon, text);
}

bool TaskCenterAppPartial::Handle(const ResponseStatusMsg* msg) {
    TaskItem install;
    if (msg->status == kStatusIgnored || !FindInstall(msg->requestId, install)) {
        return true;
    }
    // A paused status is mapped to eTaskState_Paused, and any other status value is used as the
    // task state unchanged.
    int32_t state = msg->status == ResponseStatusMsg::kStatusPaused ? eTaskState_Paused : msg->status;
    SetInstallState(install, state, 0, false, std::wstring());
    return true;
}

bool TaskCenterAppPartial::Handle(const ResponseApplicationStatusMsg* msg) {
    // Only install and incremental-install actions that end as installed or failed are acted on,
    // and every other message is still reported as handled.
    if (msg->actionType != kActionInstall && msg->actionType != kActionIncrementalInstall) {
        return true;
    }
    if (msg->status != kStatusInstalled && msg->status != kStatusFailed) {
        return true;
    }
    TaskItem install;
    if (!FindInstall(msg->requestId, install)) {
        // Only an install task of that request id is changed, never another task.
        return true;
    }
    if (msg->status == kStatusInstalled) {
        Installed(*msg, install);
    } else {
        InstallFailed(*msg, install);
    }
    return true;
}

void TaskCenterAppPartial::Installed(const ResponseApplicationStatusMsg& msg, const TaskItem& install) {
    SetInstallState(install, eTaskState_Completed, 0, false, std::wstring());
    TaskItem copy;
    // The copy is read after the state is set, so it carries the Completed state when it is timed,
    // counted and passed to AdvancePhase.
    if (m_dataList->GetList()->CopyById(install._id, copy)) {
        copy.CompletedTime = TaskItemNow();
        m_dataList->AddDownloadedSize(&copy);
        m_controller->AdvancePhase(copy);
        CommonToast::Show(DoneToastText(copy.Name, L"OpStatus_HasInstall"), 0, nullptr, nullptr);
    }
    // Only the first occurrence of the request id is erased, and only the list is held under the
    // lock.
    std::lock_guard<std::mutex> hold(m_recommendedLock);
    auto it = std::find(m_recommended.begin(), m_recommended.end(), msg.requestId);
    if (it != m_recommended.end()) {
        m_recommended.erase(it);
    }
}

void TaskCenterAppPartial::InstallFailed(const ResponseApplicationStatusMsg& msg, const TaskItem& install) {
    std::wstring text;
    int32_t code = 0;
    // A text and code are chosen in this order: a result code other than -1, then a non-zero
    // exception number, then the command code. For example, with resultCode -1, exceptionNumber 0
    // and commandCode 5, the text comes from GetAppResultText and code is 5.
    if (msg.resultCode != -1) {
        text = CreateResultCodeHelper(eResType_App, msg.resultCode);
        code = msg.resultCode;
    } else if (msg.exceptionNumber != 0) {
        text = GetAppExceptionText(msg.exceptionNumber);
        code = msg.exceptionNumber;
    } else {
        text = GetAppResultText(msg.commandCode, msg.errorText);
        code = msg.commandCode;
    }
    // Failure information is posted only when the message names a local file.
    if (!msg.localFilePath.empty()) {
        AsyncPostAppInstallFailInfo(code, msg.actionType == kActionIncrementalInstall,
                                    IsRecommendedInstall(msg.requestId), msg.localFilePath, msg.identifier,
                                    msg.deviceId, msg.errorText, text);
    }
    SetInstallState(install, eTaskState_Failed, msg.resultCode, msg.isShowErrorIcon, text);
}

bool TaskCenterAppPartial::Handle(const RequestPauseTaskMsg* msg) {
    RunningTaskList* list = m_dataList->GetList();
    // Tasks of other types are left untouched here.
    if (list->GetTaskType(msg->taskId) != eTaskType_Install) {
        return true;
    }
    TaskItem copy;
    if (!list->CopyById(msg->taskId, copy)) {
        return true;
    }
    if (copy.State != eTaskState_Started && copy.State != eTaskState_Running && copy.State != eTaskState_Waiting &&
        copy.State != eTaskState_Paused) {
        m_dataList->SetTaskState(msg->taskId, eTaskState_Paused, 0);
    }
    return true;
}

bool TaskCenterAppPartial::RemoveInstall(const TaskItem& task) {
    // The controller's active task is removed whether or not the list removal succeeded.
    bool removed = m_dataList->RemoveTask(task._id);
    m_controller->RemoveActiveTask(task._id);
    return removed;
}

bool TaskCenterAppPartial::Handle(const RequestRemoveRunningTaskMsg* msg) {
    RunningTaskList* list = m_dataList->GetList();
    if (list->GetTaskType(msg->taskId) != eTaskType_Install) {
        return true;
    }
    bool removed = false;
    int32_t code = 0;
    bool refusedToast = false;
    TaskItem copy;
    if (!list->CopyById(msg->taskId, copy)) {
        code = eTaskResult_NoSuchTask;
    } else if (copy.ResType == eResType_AssistantInstaller) {
        if (copy.State == eTaskState_Failed || copy.State == eTaskState_Paused || msg->isForce == 1) {
            removed = RemoveInstall(copy);
        } else {
            code = eTaskResult_InstallUnderWay;
            refusedToast = true;
        }
    } else {
        bool underWay = copy.State == eTaskState_Started || copy.State == eTaskState_Running ||
                        copy.State == eTaskState_Waiting;
        // For an install that is still under way and not forced, the device side is asked to
        // cancel it, and the task is removed only if isCanceled comes back set after GetData.
        if (underWay && msg->isForce != 1) {
            RequestCancelInstallApplicationMsg cancel;
            cancel.requestId = copy.RequestId;
            cancel.GetData();
            if (cancel.isCanceled) {
                removed = RemoveInstall(copy);
            } else {
                code = eTaskResult_InstallUnderWay;
                refusedToast = true;
            }
        } else {
            removed = RemoveInstall(copy);
        }
    }
    if (refusedToast) {
        CommonToast::Show(BaseUI::LoadStringW(L"Toast_Installing"), 2, nullptr, nullptr);
    }
    // Removing an assistant installer is also reported as a removed result, and InstallV5Thread's
    // handler of this message resets its state to 0 for any result other than ready.
    if (removed && copy.ResType == eResType_AssistantInstaller) {
        ResponseDownloadOtherCompleteMsg told;
        told.requestId = copy.RequestId;
        told.url = copy.URL;
        told.localFilePath = copy.LocalFilePath;
        told.taskItem = copy;
        told.result = ResponseDownloadOtherCompleteMsg::kResultRemoved;
        told.PostToUI();
    }
    ResponseRunningTaskItemRemovedMsg notice;
    // resultFlag 0 means removed and 1 means not removed, and only a failed removal carries a
    // code. A missing task therefore reports eTaskResult_NoSuchTask.
    notice.resultFlag = removed ? 0 : 1;
    if (!removed) {
        notice.resultCode = code;
    }
    notice.removeKind = 1;
    notice.taskId = msg->taskId;
    notice.PostToUI();
    return true;
}

bool TaskCenterAppPartial::Handle(const ResponseParseOneAppFileInfoMsg* /*msg*/) { return true; }

bool TaskCenterAppPartial::Handle(const ResponseAppRecommendedInstallingMsg* msg) {
    std::lock_guard<std::mutex> hold(m_recommendedLock);
    // One entry is added per message, so a repeated id is stored twice and each Installed call
    // removes one of them.
    m_recommended.push_back(msg->requestId);
    return true;
}

bool TaskCenterAppPartial::Handle(const ResponseAppRecommendedInstalledMsg* msg) {
    RequestDeviceInfoCacheMsg cache;
    cache.deviceId = msg->deviceId;
    cache.GetData();
    // The message is dropped when the cached device info has no device id or the app name is
    // empty. Past this point the handler only logs unexpected type or status values.
    if (cache.info.deviceId.empty() || msg->appName.empty()) {
        return true;
    }
    if (msg->appType < 0 || msg->appType > 3) {
        LogHelper::GetInstance()->WriteDebug(L"ResponseAppRecommendedInstalledMsg unknow app type");
    } else if (msg->nStatus != kStatusInstalled && msg->nStatus != kStatusFailed) {
        LogHelper::GetInstance()->WriteDebug(
            L"TaskCenterAppPartial::Handle(const ResponseAppRecommendedInstalledMsg) msg->nStatus error.");
    }
    return true;
}
