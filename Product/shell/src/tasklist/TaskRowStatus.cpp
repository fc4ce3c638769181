// What a task's state makes its row show: the status line, the progress bar and its
// style, the percent and speed text, the size and the row's buttons.
#include "hesper/CStrOperation.h"
#include "ovlin/LogHelper.h"
#include "shell/tasklist/TaskRowStatus.h"

namespace {

constexpr const wchar_t* kNormalBar = L"TaskCenterProgressBar";
constexpr const wchar_t* kErrorBar = L"ErrorProgressBar";
// The task centre's result code for an operation whose file is gone.
constexpr int32_t kResultFileMissing = ResponseResultMsg::kResultFailed;

bool IsRunning(int state) { return state == eTaskState_Started || state == eTaskState_Running; }

std::wstring Percent(int value) { return std::to_wstring(value) + L"%"; }

// The failure line as a shared text; none (a null text): the result text itself.
SharedText FailureText(TaskListItemData* row, int subCode, int taskType, const std::wstring& resultText) {
    const RowTask* task = row->GetTask();
    const bool appInstall = task != nullptr && task->ResType == eResType_App && taskType == eTaskType_Install;
    const SharedText noDevice{appInstall ? L"AppResult_Commom_NotConnect" : L"UploadEBook_Fail_NoLink"};
    if (taskType == eTaskType_Download) {
        return task != nullptr && task->appsrctype == 1 ? SharedText{nullptr}
                                                        : SharedText{L"TaskCenterFailForNetUnCon"};
    }
    if (!resultText.empty()) return SharedText{nullptr};
    if (subCode == eTaskSubCode_NoDevice) return noDevice;
    if (taskType == eTaskType_Install) return SharedText{L"AppResult_COMMAND_Fail"};
    if (taskType == eTaskType_ThemeImport) {
        RequestCurrentDeviceMsg current;
        current.GetData();
        RequestDeviceInfoCacheMsg cache;
        cache.deviceId = current.device.deviceId;
        cache.GetData();
        if (cache.info.detail.platform == ePhoneOS_IOS && !cache.info.isJailbroken) {
            return SharedText{L"TaskCenterFailForIOSUnEs"};
        }
    }
    return SharedText{L"TaskCenterFailure"};
}

}  // namespace

namespace taskrow {

void ShowProgress(TaskListItemData* row, const ResponseTaskProgressChangedMsg* msg) {
    if (row == nullptr) return;
    std::wstring text = Percent(msg->progress);
    if (msg->taskType == eTaskType_Download) {
        text += L"    " + CStrOperation::FormatFileSize(static_cast<int64_t>(msg->speed));
        text += msg->speed > 0 ? L"/S" : L"KB/S";
        row->SetFileSize(msg->totalSize);
    } else if (msg->taskType == eTaskType_Install) {
        row->ShowPauseButton(false);
        row->ShowDeviceName();
    }
    // A finished phase keeps the last display until its state arrives.
    if (msg->progress < 100) {
        row->SetTaskProgress(msg->progress);
        row->SetProgress(msg->progress, text);
    }
}

void ShowState(TaskListItemData* row, int state, int subCode, int taskType, bool showErrorIcon,
               const std::wstring& resultText) {
    if (row == nullptr) return;
    const RowTask* task = row->GetTask();
    if (taskType == eTaskType_Download || taskType == eTaskType_Reserved2 || taskType == eTaskType_Upload) {
        const int progress = task != nullptr ? task->Progress : -1;
        if (progress >= 0 && progress <= 100) row->SetProgress(progress, Percent(progress));
    }
    const bool running = IsRunning(state);
    row->ShowProgressArea(running);
    auto barStyle = [row](const wchar_t* style) { row->SetProgressStyle(style); };
    switch (state) {
        case eTaskState_Started:
        case eTaskState_Running: {
            barStyle(kNormalBar);
            const wchar_t* key =
                taskType == eTaskType_Download
                    ? (subCode == eTaskSubCode_Combining ? L"TaskCenterCombineIng" : L"TaskCenterDownloadIng")
                : taskType == eTaskType_Install ? L"TaskCenterInstallIng"
                                                : L"TaskCenterUploadIng";
            row->SetStatusText(false, false, false, SharedText{key});
            break;
        }
        case eTaskState_Waiting: {
            barStyle(kNormalBar);
            const wchar_t* key = taskType == eTaskType_Install    ? L"Main_RequestStatus_InstallWaiting"
                                 : taskType == eTaskType_Download ? L"Main_RequestStatus_DownloadWaiting"
                                                                  : L"TaskCenterWaitIng";
            if (taskType == eTaskType_Install && task != nullptr && task->Progress == 100) {
                LogHelper::GetInstance()->WriteDebug(L"UpdateListItemData name=" + task->Name());
            }
            if (row->IsLocalFileMissing()) {
                // The task centre fails the task; the waiting line stays until it does.
                ResponseResultMsg report;
                report.requestId = task != nullptr ? task->RequestId : 0;
                // A task without a request (request id -1) is named by its own id.
                report.reserved = task != nullptr ? task->_id : 0;
                report.result = kResultFileMissing;
                report.PostToUI();
            } else {
                row->SetStatusText(false, false, false, SharedText{key});
            }
            break;
        }
        case eTaskState_Paused:
            barStyle(kNormalBar);
            row->SetStatusText(false, false, false, SharedText{L"Main_RequestStatus_Suspended"});
            break;
        case eTaskState_Done:
        case eTaskState_Completed:
            barStyle(kNormalBar);
            row->SetStatusText(false, false, false, SharedText{L"完成", false});
            break;
        case eTaskState_Failed:
            barStyle(kErrorBar);
            // The missing-file line when the local file is gone: the row looks for the
            // file when it is first shown.
            row->ShowFailure(showErrorIcon, FailureText(row, subCode, taskType, resultText), resultText);
            break;
        default:
            break;
    }
    ShowButtons(row, state);
    if (subCode == eTaskSubCode_Combining) row->ShowPauseButton(false);
}

void ShowButtons(TaskListItemData* row, int state) {
    if (row == nullptr) return;
    if (state >= 1 && state <= 3) {
        row->ShowStartButton(false);
        row->ShowPauseButton(true);
        row->ShowRetryButton(false);
    } else if (state == eTaskState_Paused) {
        row->ShowStartButton(true);
        row->ShowPauseButton(false);
        row->ShowRetryButton(false);
    } else if (state >= 5 && state <= 8) {
        row->ShowStartButton(false);
        row->ShowPauseButton(false);
        row->ShowRetryButton(false);
    } else if (state == eTaskState_Failed) {
        row->ShowStartButton(false);
        row->ShowPauseButton(false);
        row->ShowRetryButton(true);
    }
    // Only downloads can be paused and resumed from their row.
    if (row->GetTask() == nullptr || row->GetTask()->TaskType != eTaskType_Download) {
        row->ShowPauseButton(false);
        row->ShowStartButton(false);
    }
}

}  // namespace taskrow
