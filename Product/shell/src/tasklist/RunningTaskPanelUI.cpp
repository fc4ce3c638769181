/*
 * Builds the main window's task area and keeps its running-task list in step with the task centre.
 * RunningTaskPanelHost owns a TaskMainPanelUI until the control tree adopts it; that panel creates
 * RunningTaskPanelUI inside its "CP" layout. Every response handler first re-posts itself to the
 * window thread when called from another thread, then edits rows by task id. A full item-info
 * batch runs Begin, then one Handle per task, then End: rows the batch never named are removed,
 * and layout is held for the whole batch. User input is handed to RunningTaskPanelCommands, device
 * messages set the table's filter key, and InstallTaskPanel registers the filter table and the
 * panel maker.
 */
#include "shell/tasklist/RunningTaskPanelUI.h"

#include <algorithm>

#include "hesper/CFileOperation.h"
#include "marrix/CompareBox.h"
#include "marrix/NotifyDeviceChangeHandler.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "ovlin/ThreadManager.h"
#include "shell/TaskCenterWindowUI.h"
#include "shell/tasklist/TaskRowStatus.h"
#include "skarn/UIEngine.h"
#include "sys/text.h"
#include "taskcenter/GetDirSizeThread.h"
#include "taskcenter/core/RoutingRules.h"
#include "taskcenter/assistant/InstallV5Thread.h"

namespace {

// Writes the text to the debug log.
void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

// One probe shared by every panel and kept for the life of the process. It is empty until
// SetAssistantProbe fills it, and then IsAssistantInstalled searches instead.
RunningTaskPanelUI::AssistantProbe& AssistantProbeFn() {
    static auto* probe = new RunningTaskPanelUI::AssistantProbe();
    return *probe;
}

// The main window's task area: the running-task panel inside the main panel.
class RunningTaskPanelHost : public ITaskPanel {
public:
    RunningTaskPanelHost() : m_main(std::make_unique<TaskMainPanelUI>()) {}
    // Does nothing once ownership has passed to the control tree (m_main null) or when no area is
    // given, so a second Build after success adds nothing.
    void Build(CContainerUI* area) override {
        if (!m_main || area == nullptr) return;
        m_main->CreateRunningTaskPanel(area);
        // Once added, the control tree owns the panel.
        if (m_main->GetParent() != nullptr) (void)m_main.release();
    }

private:
    // Owns the main panel only until it has a parent; after that the pointer is released, not
    // deleted.
    std::unique_ptr<TaskMainPanelUI> m_main;
};

// Factory the UI engine calls for every "SimpleTable" control once InstallTaskPanel has run.
CControlUI* CreateFilterTable() { return new CFilterTableUI(); }

}  // namespace

// ---- Main panel ----

TaskMainPanelUI::TaskMainPanelUI() : m_styleName(L"sTCTP") {}

void TaskMainPanelUI::CreateRunningTaskPanel(CContainerUI* container) {
    // Needs both the style and its "CP" layout. Without either, no running panel is created and
    // m_runningPanel stays unset.
    if (container == nullptr || !Create(container, m_styleName)) return;
    SetId(L"TaskMainPanel");
    m_layout = dynamic_cast<CLayoutUI*>(FindControl(L"CP"));
    if (m_layout == nullptr) return;
    auto* panel = new RunningTaskPanelUI();
    panel->CreatePanel(m_layout);
    // A panel that CreatePanel did not attach has no owner, so it is deleted here; an attached one
    // belongs to the layout, and m_runningPanel only points at it.
    if (panel->GetParent() == nullptr) {
        // The style is missing: nothing took the panel.
        delete panel;
        return;
    }
    panel->SetId(L"RunningTaskPanel");
    m_runningPanel = panel;
    panel->SetVisible(true);
    m_layout->Resize();
    m_layout->Invalidate();
}

// ---- Running list ----

RunningTaskPanelUIBase::RunningTaskPanelUIBase(RunningTaskPanelCommands::Panel panel)
    : m_commands(*this, std::move(panel)) {}

void RunningTaskPanelUIBase::Begin(const ResponseRunningTaskItemInfoMsg* msg) {
    // On a foreign thread the call is re-posted with the lambda and true is returned. The lambda
    // names the base method explicitly, which bypasses virtual dispatch so the same function runs
    // again on the window thread.
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseRunningTaskItemInfoMsg* m) {
            self->RunningTaskPanelUIBase::Begin(m);
        }))
        return;
    // The table is laid out once, at the end of the batch, not after every row.
    if (GetTable() != nullptr && !m_batchHold) {
        // The hold is taken even for a batch that is ignored below, and End releases it;
        // m_batchHold keeps a repeated Begin from holding twice.
        GetTable()->HoldLayout(true);
        m_batchHold = true;
    }
    // Only a successful full batch (batchKind 1) reconciles rows; a full batch of zero items
    // clears them all.
    if (msg == nullptr || msg->resultFlag != 0 || msg->batchKind != 1) return;
    if (msg->itemCount == 0) {
        ClearRows();
        return;
    }
    // Snapshots the ids present now as pending. Handle erases each id the batch names, and End
    // removes the rest. Example: rows 5, 7, 9 and a batch naming 7 and 12 give 12 added, 7
    // updated, and 5 and 9 removed.
    m_pendingIds.clear();
    GetAllTaskIds(m_pendingIds);
    m_pendingSet.clear();
    m_pendingSet.insert(m_pendingIds.begin(), m_pendingIds.end());
}

bool RunningTaskPanelUIBase::Handle(const ResponseRunningTaskItemInfoMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseRunningTaskItemInfoMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    if (msg == nullptr) return true;
    const TaskItem& item = msg->taskItem;
    // An existing row is updated and marked as seen. A new row is added, and since it was never
    // pending End will not remove it.
    if (TaskListItemData* row = FindRow(item._id)) {
        m_pendingSet.erase(item._id);
        UpdateRow(row, item);
    } else {
        AddRow(item);
    }
    return true;
}

void RunningTaskPanelUIBase::End(const ResponseRunningTaskItemInfoMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseRunningTaskItemInfoMsg* m) {
            self->RunningTaskPanelUIBase::End(m);
        }))
        return;
    // The rows the batch did not name, in their order.
    const std::vector<int32_t> listed = std::move(m_pendingIds);
    const std::unordered_set<int32_t> gone = std::move(m_pendingSet);
    m_pendingIds.clear();
    m_pendingSet.clear();
    for (int32_t id : listed) {
        if (gone.count(id) != 0) RemoveRow(id);
    }
    // Releases only a hold this batch took in Begin.
    if (m_batchHold && GetTable() != nullptr) {
        m_batchHold = false;
        GetTable()->HoldLayout(false);
    }
}

bool RunningTaskPanelUIBase::Handle(const ResponseRunningTaskItemRemovedMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseRunningTaskItemRemovedMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    Log(L"ResponseRunningTaskItemRemovedMsg");
    // The request is taken whatever the result, so the set drops the id. A successful removal
    // drops the row even when it was asked for elsewhere. A failure is reported only for requests
    // made in this panel, and other result flags do nothing.
    const bool requestedHere = m_commands.TakeRemovalRequest(msg->taskId);
    if (msg->resultFlag == 0) {
        RemoveRow(msg->taskId);
    } else if (msg->resultFlag == 1 && requestedHere) {
        OnRemoveFailed(msg);
    }
    return true;
}

bool RunningTaskPanelUIBase::Handle(const ResponseTaskProgressChangedMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseTaskProgressChangedMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    // Progress for a task with no row is ignored.
    if (TaskListItemData* row = FindRow(msg->taskId)) {
        row->SetTaskProgress(msg->progress);
        UpdateRowProgress(row, msg);
    }
    return true;
}

bool RunningTaskPanelUIBase::Handle(const ResponseTaskStatusChangedMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseTaskStatusChangedMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    TaskListItemData* row = FindRow(msg->taskId);
    if (row == nullptr) return true;
    // The row's task copy takes the new state first, so the top-bar counts refreshed afterwards
    // see it. Progress is then reset to zero with empty text before the status is redrawn.
    if (RowTask* task = row->GetTask()) {
        task->State = msg->state;
        task->SubCode = msg->subCode;
    }
    row->SetTaskProgress(0);
    row->SetProgress(0, L"");
    UpdateRowStatus(row, msg);
    RefreshTopBar();
    return true;
}

bool RunningTaskPanelUIBase::Handle(const ResponseTaskTypeChangedMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseTaskTypeChangedMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    // A type other than download hides the pause button; a change back to download does not show
    // it again.
    if (msg->fullTaskType != eTaskType_Download) {
        if (TaskListItemData* row = FindRow(msg->taskId)) row->ShowPauseButton(false);
    }
    return true;
}

bool RunningTaskPanelUIBase::Handle(const ResponseNetworkPreviewMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseNetworkPreviewMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    SetRowIcon(msg->taskId, msg->localFilePath);
    return true;
}

bool RunningTaskPanelUIBase::Handle(const ResponseLoadLocalAppIconMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseLoadLocalAppIconMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    // An empty icon path leaves the current icon.
    if (!msg->iconPath.empty()) SetRowIcon(msg->taskId, msg->iconPath);
    return true;
}

bool RunningTaskPanelUIBase::Handle(const ResponseFileSizeMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ResponseFileSizeMsg* m) {
            self->RunningTaskPanelUIBase::Handle(m);
        }))
        return true;
    if (TaskListItemData* row = FindRow(msg->taskId)) row->SetFileSize(msg->size);
    return true;
}

// ---- The panel ----

RunningTaskPanelUI::RunningTaskPanelUI()
    : RunningTaskPanelUIBase({
          .updateTopBar = [this](bool none, bool any, bool all) { UpdateTopBar(none, any, all); },
          .batchButtonTip = [this](int which) { return GetBatchButtonTip(which); },
          .menuItemEnabled = [this](unsigned uid) { return IsMenuItemEnabled(uid); },
          .currentPlatform = [this] { return m_currentPlatform; },
          .window = [this] { return PanelWindow(); },
      }),
      m_matcher(AppDeviceMatcher::Panel{[this](int32_t taskId) { RequestPauseTask(taskId); },
                                        [this] { return IsAssistantInstalled(); }, [this] { return PanelWindow(); }}) {
    // With no configuration ini yet, the default install position is written, which creates the
    // file.
    if (!CFileOperation::IsFileExist(CConfig::GetInstance()->GetConfigIniPath())) m_commands.StoreInstallPosition();
    SetAvailable(true);
}

// Undoes the SetAvailable(true) made in the constructor.
RunningTaskPanelUI::~RunningTaskPanelUI() { SetAvailable(false); }

void RunningTaskPanelUI::SetAssistantProbe(AssistantProbe probe) { AssistantProbeFn() = std::move(probe); }

bool RunningTaskPanelUI::IsAssistantInstalled() const {
    // An installed probe overrides the lookup. Otherwise FindInstalledAssistant searches for the
    // current platform and the found path is discarded.
    if (AssistantProbeFn()) return AssistantProbeFn()();
    std::wstring path;
    return FindInstalledAssistant(path, m_currentPlatform);
}

sys::HWND RunningTaskPanelUI::PanelWindow() const {
    CWindowUI* window = GetWindow();
    // Falls back to the main window handle while the panel is not inside a window.
    return window != nullptr ? window->GetHWND() : Singleton::_hWnd;
}

void RunningTaskPanelUI::CreatePanel(CContainerUI* parent) {
    BaseTaskUI::CreatePanel(parent);
    // Controls are found by path. A missing one is bound as null and then skipped by Bind and
    // UpdateTopBar.
    m_commands.Bind({dynamic_cast<CCheckBoxUI*>(FindControl(L"Top.chkSelAll")),
                     dynamic_cast<CButtonUI*>(FindControl(L"Top.OperateLayout.btnStartSel")),
                     dynamic_cast<CButtonUI*>(FindControl(L"Top.OperateLayout.btnPauseSel")),
                     dynamic_cast<CButtonUI*>(FindControl(L"Top.OperateLayout.btnDeleteSel")),
                     dynamic_cast<CButtonUI*>(FindControl(L"Top.OperateLayout.btnOpenFoderSel"))});
    // The stored install position is read only when menu 1201 loads; the loaded menu is freed at
    // once.
    if (std::unique_ptr<CMenuUI> menu{CMenuUI::Load(1201)}) m_commands.ReadInstallPosition();
}

void RunningTaskPanelUI::ShowEmptyTip(bool empty) {
    BaseTaskUI::ShowEmptyTip(empty);
    // Emptiness changes what the top bar may offer, so it is recomputed after the tip changes.
    RefreshTopBar();
}

void RunningTaskPanelUI::InitEmptyTip() {
    if (!m_emptyTip) return;
    auto* layout = dynamic_cast<CContainerUI*>(FindControl(L"CP"));
    m_emptyTip->InitEmptyPanel(layout, L"#nodata_data", LoadStringW(L"TaskCenter_NoData_Data"),
                               LoadStringW(L"TaskCenter_NoData_Goto_Data"), this);
}

CSimpleTableItemUI* RunningTaskPanelUI::CreateRowControl(TaskListItemData* row) {
    const RowTask* task = row != nullptr ? row->GetTask() : nullptr;
    if (task == nullptr) return nullptr;
    // The device column is hidden for downloads and for tasks without a device name. The filter
    // key lets the filter table hide rows of other devices.
    const bool hideDevice = task->TaskType == eTaskType_Download || !task->HasDeviceName();
    CSimpleTableItemUI* item = row->BuildRow(hideDevice);
    row->SetFilterData(TaskFilterKey(*task));
    return item;
}

void RunningTaskPanelUI::AddRow(const TaskItem& item) {
    // InsertRow creates the row, and UpdateRow then fills in its icon, name, device and state.
    InsertRow(item, false);
    if (TaskListItemData* row = FindRow(item._id)) UpdateRow(row, item);
    // A folder upload gets a worker to size the folder, named after the task id so one task never
    // runs two.
    if (item.TaskType == eTaskType_Upload && item.ResType == eResType_Folder) {
        const std::string name = "GetDirSizeThread" + std::to_string(item._id);
        if (!Singleton::GetThreadManager()->IsExistThread(name)) {
            RunWorker<GetDirSizeThread>(name, item._id, item.LocalFilePath);
        }
    }
    CCheckBoxUI* selectAll = m_commands.GetTopBar().selectAll;
    // When select-all is on, SelectItemAll(true) selects every item, including the new row.
    if (selectAll != nullptr && selectAll->IsSelected() && m_table != nullptr) m_table->SelectItemAll(true);
}

void RunningTaskPanelUI::OnHasVisibleRows(bool any) {
    if (CCheckBoxUI* selectAll = m_commands.GetTopBar().selectAll) selectAll->SetEnabled(any);
}

// Recomputes the top bar from the live rows, using the same three facts the check-change path
// passes.
void RunningTaskPanelUI::RefreshTopBar() { UpdateTopBar(!HasVisibleRow(), IsAnyChecked(), IsAllChecked()); }

// ---- Commands (RunningTaskPanelCommands.h) ----

bool RunningTaskPanelUIBase::ProcessNotify(TNotifyUI* notify) { return m_commands.OnRowNotify(notify); }

bool RunningTaskPanelUI::ProcessNotify(TNotifyUI* notify) {
    // Row buttons and activation are tried first; panel-wide handling runs only when those did not
    // take the notification.
    return RunningTaskPanelUIBase::ProcessNotify(notify) || m_commands.OnPanelNotify(notify);
}

// ---- The rows the top bar counts ----

bool RunningTaskPanelUI::IsStartableRow(const TaskListItemData& row) const {
    // Same states as the fallback test in RunningTaskPanelCommands::CanStartChecked; both must
    // change together.
    const int state = row.GetTaskState();
    return state == eTaskState_Paused || state == eTaskState_Failed || state == eTaskState_Waiting;
}

bool RunningTaskPanelUI::IsPausableRow(const TaskListItemData& row) const {
    if (row.GetTask() == nullptr) return false;
    const int state = row.GetTaskState();
    return row.GetTask()->TaskType == eTaskType_Download && state != eTaskState_Paused && state != eTaskState_Failed;
}

// ---- Row status (TaskRowStatus.h) ----

void RunningTaskPanelUI::UpdateRow(TaskListItemData* row, const TaskItem& item) {
    RowTask* task = row != nullptr ? row->GetTask() : nullptr;
    if (task == nullptr) return;
    // Hold brackets the updates below; a row without a task returns before taking it. The preview
    // icon is applied only when non-empty, and the device is hidden for downloads or an empty
    // device id.
    row->Hold(true);
    if (!item.PreviewImageFilePath.empty()) row->SetIcon(item.PreviewImageFilePath);
    row->SetName(item.Name);
    task->TaskType = item.TaskType;
    const bool hide = item.TaskType == eTaskType_Download || item.DeviceID.empty();
    row->UpdateDevice(hide, item.Platform, item.DeviceID, item.mergedid, item.DeviceName);
    UpdateRowState(row, item.State, item.SubCode, item.TaskType, item.IsShowErrorIcon, item.resultString);
    row->Hold(false);
}

void RunningTaskPanelUI::UpdateRowStatus(TaskListItemData* row, const ResponseTaskStatusChangedMsg* msg) {
    UpdateRowState(row, msg->state, msg->subCode, msg->taskType, msg->isShowResult, msg->resultString);
}

void RunningTaskPanelUI::UpdateRowProgress(TaskListItemData* row, const ResponseTaskProgressChangedMsg* msg) {
    if (row == nullptr) return;
    // A progress message carrying a different state adopts it with the sub-code cleared and
    // redraws the state before the progress.
    if (row->GetTaskState() != msg->state) {
        if (RowTask* task = row->GetTask()) {
            task->State = msg->state;
            task->SubCode = eTaskSubCode_None;
        }
        UpdateRowState(row, msg->state, eTaskSubCode_None, msg->taskType, false, L"");
    }
    taskrow::ShowProgress(row, msg);
}

void RunningTaskPanelUI::UpdateRowState(TaskListItemData* row, int state, int subCode, int taskType, bool showErrorIcon,
                                        const std::wstring& resultText) {
    if (row == nullptr) return;
    // RecountRow must follow every state draw, or the counted checks that CanStartChecked and
    // CanPauseChecked read go stale.
    taskrow::ShowState(row, state, subCode, taskType, showErrorIcon, resultText);
    // The row's task state or type may have changed: the top bar's counts follow.
    RecountRow(row);
}

void RunningTaskPanelUIBase::ShowRowButtons(TaskListItemData* row, int state) { taskrow::ShowButtons(row, state); }

// ---- Devices and the device filter ----

bool RunningTaskPanelUI::Handle(const NotifyDeviceChangeMsg* msg) {
    // A platform of None keeps the last known platform. The device key is always taken, even when
    // empty.
    if (msg->device.platform != ePhoneOS_None) m_currentPlatform = msg->device.platform;
    m_currentDeviceKey = msg->device.deviceId;
    return true;
}

bool RunningTaskPanelUI::Handle(const ReponseGetDevicePosMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ReponseGetDevicePosMsg* m) {
            static_cast<RunningTaskPanelUI*>(self)->Handle(m);
        }))
        return true;
    if (m_table == nullptr) return true;
    // Only the answer for the current device applies; answers for any other device are dropped.
    if (!sys::EqualsNoCase(msg->deviceId, m_currentDeviceKey)) return true;
    const std::wstring& filterKey = msg->deviceKey;
    for (TaskListItemData* row : AllRows()) {
        const RowTask* task = row->GetTask();
        if (task == nullptr) continue;
        const std::wstring key = TaskFilterKey(*task);
        // Each row's filter data is refreshed before the table's filter key changes, so the table
        // filters on the new keys.
        row->SetFilterData(key);
        // Downloads running for a device that is not shown would go on unseen. A download
        // bound to no device stays shown with every device and is left running: nothing
        // would resume it when a device connects.
        if (routing::PausesForShownDevice(task->State, task->TaskType, task->ResType, key, filterKey)) {
            RequestPauseTask(task->_id);
        }
    }
    // Counts, table contents and the empty state are refreshed only after every row has its new
    // key.
    if (auto* table = dynamic_cast<CFilterTableUI*>(m_table)) table->SetFilterKey(filterKey);
    RecountAllRows();
    RefreshTable();
    UpdateEmptyState();
    return true;
}

bool RunningTaskPanelUI::Handle(const ReponseCurrentDeviceDisConnectMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const ReponseCurrentDeviceDisConnectMsg* m) {
            static_cast<RunningTaskPanelUI*>(self)->Handle(m);
        }))
        return true;
    // Forgets the device, so MenuPauseAll is offered again and ReponseGetDevicePosMsg answers stop
    // matching until a new device arrives.
    m_currentPlatform = ePhoneOS_None;
    m_currentDeviceKey.clear();
    CompareBox::ShowOverForDeviceOut();
    if (auto* table = dynamic_cast<CFilterTableUI*>(m_table)) table->SetFilterKey(L"");
    RecountAllRows();
    RefreshTable();
    OnRowsChanged();
    return true;
}

bool RunningTaskPanelUI::Handle(const NotifyTaskDeviceInfoChangedMsg* msg) {
    if (HandOverToWindowThread(msg, [](RunningTaskPanelUIBase* self, const NotifyTaskDeviceInfoChangedMsg* m) {
            static_cast<RunningTaskPanelUI*>(self)->Handle(m);
        }))
        return true;
    TaskListItemData* row = FindRow(msg->taskId);
    if (row == nullptr || row->GetTask() == nullptr) return true;
    // The device is hidden for an empty device id or a download, matching UpdateRow.
    const bool hide = msg->deviceId.empty() || row->GetTask()->TaskType == eTaskType_Download;
    row->UpdateDevice(hide, msg->deviceKind, msg->deviceId, msg->mergedDeviceId, msg->deviceName);
    return true;
}

// ---- App-to-device matching (AppDeviceMatch.h) ----

bool RunningTaskPanelUI::Handle(const ResponseDeviceBaseInfoMsg* msg) {
    // The matcher works over all rows, including rows hidden by the device filter.
    m_matcher.OnDeviceBaseInfo(*msg, AllRows());
    return true;
}

bool RunningTaskPanelUI::Handle(const ResponseDownloadCreatedMsg* msg) {
    m_matcher.OnDownloadCreated(*msg, m_currentDeviceKey, AllRows());
    return true;
}

bool RunningTaskPanelUI::Handle(const RequestMatchAppToUIMsg* msg) {
    m_matcher.OnMatchRequest(*msg, m_table != nullptr, AllRows());
    return true;
}

bool RunningTaskPanelUI::Handle(const ResponseMatchAppMsg* msg) {
    // An answer with task id -1, or one arriving before the table exists, is ignored.
    if (m_table == nullptr || msg->taskId == -1) return true;
    m_matcher.OnMatchAnswer(*msg, FindRow(msg->taskId));
    return true;
}

bool RunningTaskPanelUI::Handle(RequestNotifyTaskReturnIDMsg* msg) {
    // Stores the request id the task centre returned for the task's row.
    SetRowRequestId(msg->taskId, msg->requestId);
    return true;
}

// ---- Registration ----

namespace shell {

// Each call returns a new host that owns a fresh main panel.
std::unique_ptr<ITaskPanel> MakeTaskPanel() { return std::make_unique<RunningTaskPanelHost>(); }

// Must run before any task table is built: only controls the engine creates after the registration
// are filter tables, and the device handlers act on the filter only when the table is a
// CFilterTableUI.
void InstallTaskPanel() {
    // The task table hides the rows of devices other than the selected one.
    GetUIEngine()->RegisterControl(L"SimpleTable", &CreateFilterTable);
    TaskCenterWindowUI::SetPanelMaker(&MakeTaskPanel);
}

}  // namespace shell
