// What the user can do in the running-task panel (RunningTaskPanelCommands.h).
#include "shell/tasklist/RunningTaskPanelCommands.h"

#include <algorithm>
#include <ctime>

#include "hesper/CFileOperation.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseOperation.h"
#include "marrix/CommonToast.h"
#include "ovlin/CConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/UACManager.h"
#include "sys/folders.h"
#include "sys/text.h"

namespace {

// Menu resource id of the panel's context menu. ShowContextMenu loads it, and OnPanelNotify treats
// a click whose lParam equals it as a menu choice. RunningTaskPanelUI::CreatePanel loads the same
// resource by the literal 1201, so a change here must be made there too.
constexpr unsigned kMenuId = 1201;
// OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT
constexpr sys::DWORD kOpenFilesFlags = 0x81A00;

// UIDs of the context-menu items. IsMenuItemEnabled and OnMenuCommand switch on them. The three
// install-position items sit in a submenu, whose parent ShowContextMenu recognises by finding
// kMenuInstallAuto beneath it.
enum : unsigned {
    kMenuAddFiles = 120001,
    kMenuCheckAll = 120010,
    kMenuUncheckAll = 120011,
    kMenuInvertChecks = 120012,
    kMenuStartChecked = 120101,
    kMenuStartAll = 120102,
    kMenuRemoveChecked = 120104,
    kMenuRemoveAll = 120106,
    kMenuOpenFolder = 120108,
    kMenuPauseAll = 120109,
    kMenuInstallAuto = 1201091,
    kMenuInstallPhone = 1201092,
    kMenuInstallCard = 1201093,
};

// Compares the sender's control id without regard to case. A notification with no sender matches
// no id, so the handlers below fall through to "not handled".
bool IsFrom(const TNotifyUI* notify, const wchar_t* id) {
    return notify->pSender != nullptr && sys::EqualsNoCase(notify->pSender->GetId(), id);
}

// The ids a list query collects, in its order.
std::vector<int32_t> Ids(BaseTaskUI& panel, void (BaseTaskUI::*collect)(std::vector<int32_t>&)) {
    // Starts empty; the member query appends to it. An empty result makes every batch loop below a
    // no-op.
    std::vector<int32_t> ids;
    (panel.*collect)(ids);
    return ids;
}

// Reports a usage counter to the AutoStatistic singleton with an empty payload.
void Statistic(int id) { AutoStatistic::GetInstance()->AutoStatisticFunc(id, std::string()); }

}  // namespace

// Keeps a reference to the rows, so the commands must not outlive that BaseTaskUI. The Panel
// callbacks are how the commands reach back into the panel for top-bar updates, tips, menu state,
// platform and window.
RunningTaskPanelCommands::RunningTaskPanelCommands(BaseTaskUI& rows, Panel panel)
    : m_rows(rows), m_panel(std::move(panel)) {}

// Copies the top-bar control pointers; any of them may be null and is then skipped here and in
// UpdateTopBar. The start, pause and delete buttons begin disabled; only UpdateTopBar enables them
// once rows are checked.
void RunningTaskPanelCommands::Bind(const TopBar& topBar) {
    m_topBar = topBar;
    for (CButtonUI* button : {m_topBar.startSel, m_topBar.pauseSel, m_topBar.deleteSel}) {
        if (button != nullptr) button->SetEnabled(false);
    }
}

// ---- Row buttons and activation ----

bool RunningTaskPanelCommands::OnRowNotify(TNotifyUI* notify) {
    // Returns true only for a notification it acted on. Row buttons are told apart by control id,
    // and the task is found from the sending control through TaskIdOfControl.
    if (notify == nullptr) return false;
    if (notify->nType == UINOTIFY_CLICK) {
        if (IsFrom(notify, L"btnStart")) {
            RequestStartTask(TaskIdOfControl(notify->pSender));
            return true;
        }
        if (IsFrom(notify, L"btnPause")) {
            RequestPauseTask(TaskIdOfControl(notify->pSender));
            return true;
        }
        if (IsFrom(notify, L"btnRemove")) {
            RequestRemoveTask(TaskIdOfControl(notify->pSender));
            return true;
        }
    } else if (notify->nType == UINOTIFY_ITEMACTIVATE && IsFrom(notify, L"taskList")) {
        OnListItemActivate(notify);
        return true;
    }
    return false;
}

// The progress reset happens only when the row is found, but the start request is posted either
// way.
void RunningTaskPanelCommands::RequestStartTask(int32_t taskId) {
    // The one local change: a started task shows no stale progress.
    if (TaskListItemData* row = m_rows.FindRow(taskId)) {
        row->SetTaskProgress(0);
        row->SetProgress(0, L"0%");
    }
    RequestStartTaskMsg msg;
    msg.taskId = taskId;
    msg.PostToUI();
}

void RunningTaskPanelCommands::RequestPauseTask(int32_t taskId) {
    RequestPauseTaskMsg msg;
    msg.taskId = taskId;
    msg.PostToUI();
}

// Records the id before posting. When the removal answer arrives, RunningTaskPanelUIBase::Handle
// takes the id back through TakeRemovalRequest. Only ids recorded here get a failure notice, so
// removals begun elsewhere fail silently.
void RunningTaskPanelCommands::RequestRemoveTask(int32_t taskId) {
    m_removeRequests.insert(taskId);
    RequestRemoveRunningTaskMsg msg;
    msg.taskId = taskId;
    msg.isForce = 0;
    msg.PostToUI();
}

void RunningTaskPanelCommands::OnListItemActivate(TNotifyUI* notify) {
    // For item activation, lParam carries the activated list control. Its task id picks the row.
    const int32_t taskId = TaskIdOfControl(reinterpret_cast<const CControlUI*>(notify->lParam));
    TaskListItemData* row = m_rows.FindRow(taskId);
    if (row == nullptr || row->GetTask() == nullptr) return;
    // Activation toggles: a paused task is started and a running one is paused. Rows in any other
    // state, or with no task, are left alone.
    if (row->GetTaskState() == eTaskState_Paused) {
        RequestStartTask(taskId);
    } else if (row->GetTaskState() == eTaskState_Running) {
        RequestPauseTask(taskId);
    }
}

// Maps the task centre's result code to a notice. Code 3001 drops the row without a notice. Codes
// 0, 3010 and 3014 choose a string key. Any other code is ignored.
void RunningTaskPanelCommands::OnRemoveFailed(const ResponseRunningTaskItemRemovedMsg& msg) {
    const wchar_t* key = nullptr;
    switch (msg.resultCode) {
        case 3001:  // the task centre no longer has it: the row is stale
            m_rows.RemoveRow(msg.taskId);
            return;
        case 0:
            key = L"TaskCenter_RemoveFail";
            break;
        case 3010:
            key = L"TaskCenter_CanntInstallTaskRemove";
            break;
        case 3014:
            key = L"strNotifyMsg_Content";
            break;
        default:
            return;
    }
    // One notice a second at most: a batch removal refused task by task shows one.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Time has one-second resolution. A notice at t=100 sets the mark; failures at t=100 and t=101
    // are then suppressed, and one at t=102 shows. The gap between notices is therefore at least
    // two clock seconds.
    if (now - m_lastNoticeTime <= 1) return;
    m_lastNoticeTime = now;
    m_lastNoticeKey = key;
    CommonToast::Show(BaseUI::LoadStringW(key), 0, nullptr, Singleton::_hWnd);
}

// Returns the pending removal ids as a copy sorted ascending, so callers get a stable order
// whatever order the set yields.
std::vector<int32_t> RunningTaskPanelCommands::RemovalRequests() const {
    std::vector<int32_t> ids(m_removeRequests.begin(), m_removeRequests.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// ---- Panel notifications ----

bool RunningTaskPanelCommands::OnPanelNotify(TNotifyUI* notify) {
    if (notify == nullptr) return false;
    if (notify->nType == UINOTIFY_CHECKCHANGED && IsFrom(notify, L"taskList")) {
        // A check change on any row recomputes the top bar through the panel callback: whether no
        // row is visible, whether any is checked, and whether all are.
        m_panel.updateTopBar(m_rows.GetVisibleRowCount() == 0, m_rows.IsAnyChecked(), m_rows.IsAllChecked());
        return true;
    }
    // A right-click on either the list or the module icon opens the same context menu.
    if (notify->nType == UINOTIFY_CONTEXTMENU && (IsFrom(notify, L"taskList") || IsFrom(notify, L"ModuleIcon"))) {
        ShowContextMenu(notify);
        return true;
    }
    // Everything below handles clicks only.
    if (notify->nType != UINOTIFY_CLICK) return false;
    // A context-menu choice arrives as a click from a menu item carrying the menu id in lParam.
    // The dynamic_cast keeps other controls with the same lParam from being taken as menu choices.
    if (notify->lParam == static_cast<LPARAM>(kMenuId) && dynamic_cast<CMenuItemUI*>(notify->pSender) != nullptr) {
        OnMenuCommand(notify);
        return true;
    }
    if (IsFrom(notify, L"btnRetry")) {
        // Retry goes through the same path as the row's start button, so the row's progress is
        // reset first.
        RequestStartTask(TaskIdOfControl(notify->pSender));
    } else if (IsFrom(notify, L"chkSelAll")) {
        OnSelectAllClick();
    } else if (IsFrom(notify, L"btnStartSel")) {
        StartChecked();
    } else if (IsFrom(notify, L"btnPauseSel")) {
        PauseChecked();
    } else if (IsFrom(notify, L"btnDeleteSel")) {
        RemoveChecked();
    } else if (IsFrom(notify, L"btnOpenFoderSel")) {
        OpenFolderOfSelected();
    } else if (IsFrom(notify, L"ModuleIcon")) {
        // fromIcon=true selects the 270001 counter when files are chosen.
        OpenFilesDialog(true);
    } else {
        // Unrecognised clicks are reported as unhandled so other handlers can see them.
        return false;
    }
    return true;
}

// ---- Top bar ----

bool RunningTaskPanelCommands::CanStartChecked() {
    // When the row counts cover the table, the maintained counter answers. Otherwise the checked
    // rows are walked: paused, failed and waiting count as startable, and missing rows are
    // skipped. This test must stay in step with RunningTaskPanelUI::IsStartableRow.
    if (m_rows.CountsCoverTable()) return m_rows.CountedChecks().checkedStartable > 0;
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetCheckedTaskIds)) {
        const TaskListItemData* row = m_rows.FindRow(id);
        if (row == nullptr) continue;
        const int state = row->GetTaskState();
        if (state == eTaskState_Paused || state == eTaskState_Failed || state == eTaskState_Waiting) return true;
    }
    return false;
}

bool RunningTaskPanelCommands::CanPauseChecked() {
    // Same two paths as CanStartChecked. A row is pausable when it is a download that is neither
    // paused nor failed, matching RunningTaskPanelUI::IsPausableRow.
    if (m_rows.CountsCoverTable()) return m_rows.CountedChecks().checkedPausable > 0;
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetCheckedTaskIds)) {
        const TaskListItemData* row = m_rows.FindRow(id);
        if (row == nullptr || row->GetTask() == nullptr) continue;
        const int state = row->GetTaskState();
        if (row->GetTask()->TaskType == eTaskType_Download && state != eTaskState_Paused &&
            state != eTaskState_Failed) {
            return true;
        }
    }
    return false;
}

void RunningTaskPanelCommands::UpdateTopBar(bool noVisibleRows, bool anyChecked, bool allChecked) {
    if (m_topBar.selectAll != nullptr) {
        // With no visible rows the box shows unchecked even if IsAllChecked reports true, as it
        // may for an empty list.
        m_topBar.selectAll->Selected(!noVisibleRows && allChecked);
        m_topBar.selectAll->Invalidate();
    }
    // Tips 0, 1 and 2 come from the panel, one per batch button. Delete needs only some check;
    // start and pause also need a checked row in a fitting state.
    SetControlEnabled(m_topBar.startSel, anyChecked && CanStartChecked(), m_panel.batchButtonTip(0));
    SetControlEnabled(m_topBar.pauseSel, anyChecked && CanPauseChecked(), m_panel.batchButtonTip(1));
    SetControlEnabled(m_topBar.deleteSel, anyChecked, m_panel.batchButtonTip(2));
}

void RunningTaskPanelCommands::OnSelectAllClick() {
    // Applies the checkbox's current selected state to every row. With no visible rows the click
    // does nothing.
    if (m_topBar.selectAll == nullptr || m_rows.GetVisibleRowCount() == 0) return;
    m_rows.CheckAll(m_topBar.selectAll->IsSelected());
}

// ---- Batch commands ----

void RunningTaskPanelCommands::StartChecked() {
    // One request per checked task, each going through the single-task path, so each started row's
    // progress is reset.
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetCheckedTaskIds)) RequestStartTask(id);
}

void RunningTaskPanelCommands::PauseChecked() {
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetCheckedTaskIds)) RequestPauseTask(id);
}

void RunningTaskPanelCommands::RemoveChecked() {
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetCheckedTaskIds)) RequestRemoveTask(id);
}

void RunningTaskPanelCommands::StartAll() {
    // Uses all task ids, including rows hidden by the device filter.
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetAllTaskIds)) RequestStartTask(id);
}

void RunningTaskPanelCommands::PauseAll() {
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetAllTaskIds)) RequestPauseTask(id);
}

void RunningTaskPanelCommands::RemoveVisible() {
    // Uses only visible ids, so rows hidden by the device filter are not removed.
    for (int32_t id : Ids(m_rows, &BaseTaskUI::GetVisibleTaskIds)) RequestRemoveTask(id);
}

void RunningTaskPanelCommands::OpenFolderOfSelected() {
    const std::vector<int32_t> ids = Ids(m_rows, &BaseTaskUI::GetCheckedTaskIds);
    // With nothing checked, the default resource folder opens instead; otherwise one open request
    // is posted per checked task.
    if (ids.empty()) {
        RequestOpenResDefaultFolderMsg msg;
        msg.PostToUI();
        return;
    }
    for (int32_t id : ids) {
        RequestOpenFolderOfTaskResItemMsg msg;
        msg.taskId = id;
        msg.PostToUI();
    }
}

// m_dialogUsed becomes true only after files are chosen. A cancelled dialog leaves it false, so
// the next one again starts on the desktop. An empty start path leaves the folder to the dialog.
void RunningTaskPanelCommands::OpenFilesDialog(bool fromIcon) {
    // The first dialog starts on the desktop; later ones where the user left off.
    const std::wstring start = m_dialogUsed ? std::wstring() : sys::GetSpecialFolderPath(sys::CSIDL_DESKTOPDIRECTORY);
    // The dialog answers later, from the window's loop; the panel and its commands live
    // as long as the window that owns the dialog.
    BaseOperation::MultiFileDialogAsync(Singleton::_hWnd, L"", start, kOpenFilesFlags,
                                        [this, fromIcon](std::vector<std::wstring> paths) {
                                            // An empty result (dialog cancelled) posts nothing and
                                            // counts nothing.
                                            if (paths.empty()) return;
                                            ResponseOpenFilesMsg msg;
                                            msg.files = std::move(paths);
                                            msg.PostToUI();
                                            m_dialogUsed = true;
                                            Statistic(fromIcon ? 270001 : 280001);
                                        });
}

// ---- Context menu ----

bool RunningTaskPanelCommands::IsMenuItemEnabled(unsigned uid) {
    // Decides enabled state for top-level items by UID; unknown UIDs are disabled. kMenuPauseAll
    // and the install-position parent never reach this, because ShowContextMenu leaves their state
    // as loaded. Start-all uses the same checked-rows test as start-checked.
    switch (uid) {
        case kMenuAddFiles:
        case kMenuOpenFolder:
            return true;
        case kMenuCheckAll:
            return m_rows.GetVisibleRowCount() > 0 && !m_rows.IsAllChecked();
        case kMenuUncheckAll:
        case kMenuRemoveChecked:
            return m_rows.IsAnyChecked();
        case kMenuInvertChecks:
            return m_rows.GetVisibleRowCount() > 0;
        case kMenuStartChecked:
        case kMenuStartAll:
            return CanStartChecked();
        case kMenuRemoveAll:
            return m_rows.GetVisibleRowCount() > 0;
        default:
            return false;
    }
}

void RunningTaskPanelCommands::ShowContextMenu(TNotifyUI* notify) {
    CMenuUI* menu = CMenuUI::Load(kMenuId);
    if (menu == nullptr) return;
    const int platform = m_panel.currentPlatform();
    // Walks from the last position to the first, so removing an item does not shift the positions
    // still to be visited.
    for (int i = menu->GetItemCount() - 1; i >= 0; --i) {
        CMenuItemUI* item = menu->GetItem(static_cast<UINT>(i), CMenuUI::BY_POSITION);
        if (item == nullptr) continue;
        const unsigned uid = item->GetUID();
        if (uid == kMenuStartAll || uid == kMenuRemoveAll) {
            menu->RemoveItem(item);
        } else if (uid == kMenuPauseAll) {
            // Pausing everything is offered with an Android device or none.
            if (platform != ePhoneOS_None && platform != ePhoneOS_Android) menu->RemoveItem(item);
        } else if (item->FindByUID(kMenuInstallAuto) != nullptr) {
            // The install-position submenu's parent keeps its own state: disabling it would
            // leave the position items out of reach.
        } else {
            // Enabled state comes through the panel callback, which leads back to
            // IsMenuItemEnabled.
            item->SetEnabled(m_panel.menuItemEnabled(uid));
        }
    }
    // Stored value "2" selects the card item, "1" the phone item, and anything else, including
    // "0", the auto item.
    const unsigned positionUid = m_installPosition == L"2"   ? kMenuInstallCard
                                 : m_installPosition == L"1" ? kMenuInstallPhone
                                                             : kMenuInstallAuto;
    if (CMenuItemUI* position = menu->GetItem(positionUid, CMenuUI::BY_COMMAND)) position->SetChecked(true);
    // The menu carries the right-click's wParam and lParam; without a notification both are zero.
    menu->SetParam(notify != nullptr ? notify->wParam : 0, notify != nullptr ? notify->lParam : 0);
    // The panel receives the menu's notifications.
    menu->Show(m_panel.window(), &m_rows, nullptr);
}

void RunningTaskPanelCommands::OnMenuCommand(TNotifyUI* notify) {
    // For a menu click, wParam holds the clicked CMenuItemUI; zero means there is nothing to act
    // on.
    if (notify == nullptr || notify->pSender == nullptr || notify->wParam == 0) return;
    auto* item = reinterpret_cast<CMenuItemUI*>(notify->wParam);
    if (!item->IsActivated()) return;
    // If the menu resource cannot be loaded, the command is dropped; the loaded copy is freed at
    // once.
    if (std::unique_ptr<CMenuUI> menu{CMenuUI::Load(kMenuId)}; !menu) return;
    switch (item->GetUID()) {
        case kMenuAddFiles:
            OpenFilesDialog(false);
            break;
        case kMenuCheckAll:
            m_rows.CheckAll(true);
            break;
        case kMenuUncheckAll:
            m_rows.CheckAll(false);
            break;
        case kMenuInvertChecks:
            m_rows.InvertChecks(true);
            break;
        case kMenuStartChecked:
            StartChecked();
            break;
        case kMenuStartAll:
            StartAll();
            break;
        case kMenuRemoveChecked:
            RemoveChecked();
            break;
        case kMenuRemoveAll:
            RemoveVisible();
            break;
        case kMenuOpenFolder:
            OpenFolderOfSelected();
            break;
        case kMenuPauseAll:
            PauseAll();
            break;
        case kMenuInstallAuto:
            SetInstallPosition(L"0");
            break;
        case kMenuInstallPhone:
            SetInstallPosition(L"1");
            break;
        case kMenuInstallCard:
            SetInstallPosition(L"2");
            break;
        default:
            break;
    }
}

// ---- Install position ----

void RunningTaskPanelCommands::StoreInstallPosition() const {
    // Writes the current position to BaseSetting/InstallPosition in the configuration ini through
    // the UAC manager, as a string.
    Singleton::GetUACManager()->WriteIniFile(CConfig::GetInstance()->GetConfigIniPath(), L"BaseSetting",
                                             L"InstallPosition", m_installPosition, false);
}

// The values "0", "1" and "2" are the ones ShowContextMenu maps back to the install-position
// items. The choice is stored at once and counted as 290001.
void RunningTaskPanelCommands::SetInstallPosition(const std::wstring& value) {
    m_installPosition = value;
    StoreInstallPosition();
    Statistic(290001);
}

// An empty or absent ini value keeps the in-memory position and writes it out. A stored value is
// adopted and also hides the open-folder and pause batch buttons; with an empty value both stay
// visible.
void RunningTaskPanelCommands::ReadInstallPosition() {
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    const std::wstring value = CFileOperation::GetIniFileValue(ini, L"BaseSetting", L"InstallPosition");
    if (value.empty()) {
        // Stores the position the panel goes on using, so file and panel agree.
        StoreInstallPosition();
        return;
    }
    m_installPosition = value;
    if (m_topBar.openFolderSel != nullptr) m_topBar.openFolderSel->SetVisible(false);
    if (m_topBar.pauseSel != nullptr) m_topBar.pauseSel->SetVisible(false);
}
