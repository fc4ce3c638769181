// What the user can do in the running-task panel. Every action is a request posted to the
// main window for the task centre; rows change when the task centre answers.
#include <algorithm>
#include <ctime>

#include "hesper/CFileOperation.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseOperation.h"
#include "marrix/CommonToast.h"
#include "ovlin/CConfig.h"
#include "ovlin/Singleton.h"
#include "ovlin/UACManager.h"
#include "shell/tasklist/RunningTaskPanelUI.h"
#include "sys/folders.h"
#include "sys/text.h"

namespace {

constexpr unsigned kMenuId = 1201;
// OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT
constexpr sys::DWORD kOpenFilesFlags = 0x81A00;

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

bool IsFrom(const TNotifyUI* notify, const wchar_t* id) {
    return notify->pSender != nullptr && sys::EqualsNoCase(notify->pSender->GetId(), id);
}

// The ids a list query collects, in its order.
std::vector<int32_t> Ids(BaseTaskUI& panel, void (BaseTaskUI::*collect)(std::vector<int32_t>&)) {
    std::vector<int32_t> ids;
    (panel.*collect)(ids);
    return ids;
}

void Statistic(int id) { AutoStatistic::GetInstance()->AutoStatisticFunc(id, std::string()); }

}  // namespace

// ---- Row buttons and activation ----

bool RunningTaskPanelUIBase::ProcessNotify(TNotifyUI* notify) {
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

void RunningTaskPanelUIBase::RequestStartTask(int32_t taskId) {
    // The one local change: a started task shows no stale progress.
    if (TaskListItemData* row = FindRow(taskId)) {
        row->SetTaskProgress(0);
        row->SetProgress(0, L"0%");
    }
    RequestStartTaskMsg msg;
    msg.taskId = taskId;
    msg.PostToUI();
}

void RunningTaskPanelUIBase::RequestPauseTask(int32_t taskId) {
    RequestPauseTaskMsg msg;
    msg.taskId = taskId;
    msg.PostToUI();
}

void RunningTaskPanelUIBase::RequestRemoveTask(int32_t taskId) {
    m_removeRequests.insert(taskId);
    RequestRemoveRunningTaskMsg msg;
    msg.taskId = taskId;
    msg.isForce = 0;
    msg.PostToUI();
}

void RunningTaskPanelUIBase::OnListItemActivate(TNotifyUI* notify) {
    const int32_t taskId = TaskIdOfControl(reinterpret_cast<const CControlUI*>(notify->lParam));
    TaskListItemData* row = FindRow(taskId);
    if (row == nullptr || row->GetTask() == nullptr) return;
    if (row->GetTaskState() == eTaskState_Paused) {
        RequestStartTask(taskId);
    } else if (row->GetTaskState() == eTaskState_Running) {
        RequestPauseTask(taskId);
    }
}

void RunningTaskPanelUIBase::OnRemoveFailed(const ResponseRunningTaskItemRemovedMsg* msg) {
    const wchar_t* key = nullptr;
    switch (msg->resultCode) {
        case 3001:  // the task centre no longer has it: the row is stale
            RemoveRow(msg->taskId);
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
    if (now - m_lastNoticeTime <= 1) return;
    m_lastNoticeTime = now;
    m_lastNoticeKey = key;
    CommonToast::Show(LoadStringW(key), 0, nullptr, Singleton::_hWnd);
}

// ---- Panel notifications ----

bool RunningTaskPanelUI::ProcessNotify(TNotifyUI* notify) {
    if (RunningTaskPanelUIBase::ProcessNotify(notify)) return true;
    if (notify == nullptr) return false;
    if (notify->nType == UINOTIFY_CHECKCHANGED && IsFrom(notify, L"taskList")) {
        UpdateTopBar(GetVisibleRowCount() == 0, IsAnyChecked(), IsAllChecked());
        return true;
    }
    if (notify->nType == UINOTIFY_CONTEXTMENU && (IsFrom(notify, L"taskList") || IsFrom(notify, L"ModuleIcon"))) {
        ShowContextMenu(notify);
        return true;
    }
    if (notify->nType != UINOTIFY_CLICK) return false;
    if (notify->lParam == static_cast<LPARAM>(kMenuId) && dynamic_cast<CMenuItemUI*>(notify->pSender) != nullptr) {
        OnMenuCommand(notify);
        return true;
    }
    if (IsFrom(notify, L"btnRetry")) {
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
        OpenFilesDialog(true);
    } else {
        return false;
    }
    return true;
}

// ---- Top bar ----

bool RunningTaskPanelUI::IsStartableRow(const TaskListItemData& row) const {
    const int state = row.GetTaskState();
    return state == eTaskState_Paused || state == eTaskState_Failed || state == eTaskState_Waiting;
}

bool RunningTaskPanelUI::IsPausableRow(const TaskListItemData& row) const {
    if (row.GetTask() == nullptr) return false;
    const int state = row.GetTaskState();
    return row.GetTask()->TaskType == eTaskType_Download && state != eTaskState_Paused && state != eTaskState_Failed;
}

bool RunningTaskPanelUI::CanStartChecked() {
    if (CountsCoverTable()) return CountedChecks().checkedStartable > 0;
    for (int32_t id : Ids(*this, &BaseTaskUI::GetCheckedTaskIds)) {
        const TaskListItemData* row = FindRow(id);
        if (row == nullptr) continue;
        const int state = row->GetTaskState();
        if (state == eTaskState_Paused || state == eTaskState_Failed || state == eTaskState_Waiting) return true;
    }
    return false;
}

bool RunningTaskPanelUI::CanPauseChecked() {
    if (CountsCoverTable()) return CountedChecks().checkedPausable > 0;
    for (int32_t id : Ids(*this, &BaseTaskUI::GetCheckedTaskIds)) {
        const TaskListItemData* row = FindRow(id);
        if (row == nullptr || row->GetTask() == nullptr) continue;
        const int state = row->GetTaskState();
        if (row->GetTask()->TaskType == eTaskType_Download && state != eTaskState_Paused &&
            state != eTaskState_Failed) {
            return true;
        }
    }
    return false;
}

void RunningTaskPanelUI::UpdateTopBar(bool noVisibleRows, bool anyChecked, bool allChecked) {
    if (m_selectAll != nullptr) {
        m_selectAll->Selected(!noVisibleRows && allChecked);
        m_selectAll->Invalidate();
    }
    SetControlEnabled(m_startSel, anyChecked && CanStartChecked(), GetBatchButtonTip(0));
    SetControlEnabled(m_pauseSel, anyChecked && CanPauseChecked(), GetBatchButtonTip(1));
    SetControlEnabled(m_deleteSel, anyChecked, GetBatchButtonTip(2));
}

void RunningTaskPanelUI::OnSelectAllClick() {
    if (m_selectAll == nullptr || GetVisibleRowCount() == 0) return;
    CheckAll(m_selectAll->IsSelected());
}

// ---- Batch commands ----

void RunningTaskPanelUI::StartChecked() {
    for (int32_t id : Ids(*this, &BaseTaskUI::GetCheckedTaskIds)) RequestStartTask(id);
}

void RunningTaskPanelUI::PauseChecked() {
    for (int32_t id : Ids(*this, &BaseTaskUI::GetCheckedTaskIds)) RequestPauseTask(id);
}

void RunningTaskPanelUI::RemoveChecked() {
    for (int32_t id : Ids(*this, &BaseTaskUI::GetCheckedTaskIds)) RequestRemoveTask(id);
}

void RunningTaskPanelUI::StartAll() {
    for (int32_t id : Ids(*this, &BaseTaskUI::GetAllTaskIds)) RequestStartTask(id);
}

void RunningTaskPanelUI::PauseAll() {
    for (int32_t id : Ids(*this, &BaseTaskUI::GetAllTaskIds)) RequestPauseTask(id);
}

void RunningTaskPanelUI::RemoveVisible() {
    for (int32_t id : Ids(*this, &BaseTaskUI::GetVisibleTaskIds)) RequestRemoveTask(id);
}

void RunningTaskPanelUI::OpenFolderOfSelected() {
    const std::vector<int32_t> ids = Ids(*this, &BaseTaskUI::GetCheckedTaskIds);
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

void RunningTaskPanelUI::OpenFilesDialog(bool fromIcon) {
    // The first dialog starts on the desktop; later ones where the user left off.
    const std::wstring start = m_dialogUsed ? std::wstring() : sys::GetSpecialFolderPath(sys::CSIDL_DESKTOPDIRECTORY);
    // The dialog answers later, from the window's loop; the panel lives as long as the
    // window that owns the dialog.
    BaseOperation::MultiFileDialogAsync(Singleton::_hWnd, L"", start, kOpenFilesFlags,
                                        [this, fromIcon](std::vector<std::wstring> paths) {
                                            if (paths.empty()) return;
                                            ResponseOpenFilesMsg msg;
                                            msg.files = std::move(paths);
                                            msg.PostToUI();
                                            m_dialogUsed = true;
                                            Statistic(fromIcon ? 270001 : 280001);
                                        });
}

// ---- Context menu ----

bool RunningTaskPanelUI::IsMenuItemEnabled(unsigned uid) {
    switch (uid) {
        case kMenuAddFiles:
        case kMenuOpenFolder:
            return true;
        case kMenuCheckAll:
            return GetVisibleRowCount() > 0 && !IsAllChecked();
        case kMenuUncheckAll:
        case kMenuRemoveChecked:
            return IsAnyChecked();
        case kMenuInvertChecks:
            return GetVisibleRowCount() > 0;
        case kMenuStartChecked:
        case kMenuStartAll:
            return CanStartChecked();
        case kMenuRemoveAll:
            return GetVisibleRowCount() > 0;
        default:
            return false;
    }
}

void RunningTaskPanelUI::ShowContextMenu(TNotifyUI* notify) {
    CMenuUI* menu = CMenuUI::Load(kMenuId);
    if (menu == nullptr) return;
    for (int i = menu->GetItemCount() - 1; i >= 0; --i) {
        CMenuItemUI* item = menu->GetItem(static_cast<UINT>(i), CMenuUI::BY_POSITION);
        if (item == nullptr) continue;
        const unsigned uid = item->GetUID();
        if (uid == kMenuStartAll || uid == kMenuRemoveAll) {
            menu->RemoveItem(item);
        } else if (uid == kMenuPauseAll) {
            // Pausing everything is offered with an Android device or none.
            if (m_currentPlatform != ePhoneOS_None && m_currentPlatform != ePhoneOS_Android) menu->RemoveItem(item);
        } else if (item->FindByUID(kMenuInstallAuto) != nullptr) {
            // The install-position submenu's parent keeps its own state: disabling it would
            // leave the position items out of reach.
        } else {
            item->SetEnabled(IsMenuItemEnabled(uid));
        }
    }
    const unsigned positionUid = m_installPosition == L"2"   ? kMenuInstallCard
                                 : m_installPosition == L"1" ? kMenuInstallPhone
                                                             : kMenuInstallAuto;
    if (CMenuItemUI* position = menu->GetItem(positionUid, CMenuUI::BY_COMMAND)) position->SetChecked(true);
    menu->SetParam(notify != nullptr ? notify->wParam : 0, notify != nullptr ? notify->lParam : 0);
    menu->Show(PanelWindow(), this, nullptr);
}

void RunningTaskPanelUI::OnMenuCommand(TNotifyUI* notify) {
    if (notify == nullptr || notify->pSender == nullptr || notify->wParam == 0) return;
    auto* item = reinterpret_cast<CMenuItemUI*>(notify->wParam);
    if (!item->IsActivated()) return;
    if (std::unique_ptr<CMenuUI> menu{CMenuUI::Load(kMenuId)}; !menu) return;
    switch (item->GetUID()) {
        case kMenuAddFiles:
            OpenFilesDialog(false);
            break;
        case kMenuCheckAll:
            CheckAll(true);
            break;
        case kMenuUncheckAll:
            CheckAll(false);
            break;
        case kMenuInvertChecks:
            InvertChecks(true);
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

void RunningTaskPanelUI::SetInstallPosition(const std::wstring& value) {
    m_installPosition = value;
    Singleton::GetUACManager()->WriteIniFile(CConfig::GetInstance()->GetConfigIniPath(), L"BaseSetting",
                                             L"InstallPosition", value, false);
    Statistic(290001);
}

void RunningTaskPanelUI::ReadInstallPosition() {
    const std::wstring ini = CConfig::GetInstance()->GetConfigIniPath();
    const std::wstring value = CFileOperation::GetIniFileValue(ini, L"BaseSetting", L"InstallPosition");
    if (value.empty()) {
        // Stores the position the panel goes on using, so file and panel agree.
        Singleton::GetUACManager()->WriteIniFile(ini, L"BaseSetting", L"InstallPosition", m_installPosition, false);
        return;
    }
    m_installPosition = value;
    if (m_openFolderSel != nullptr) m_openFolderSel->SetVisible(false);
    if (m_pauseSel != nullptr) m_pauseSel->SetVisible(false);
}
