// What the user can do in the running-task panel: the buttons of a row and its activation,
// the top bar with its select-all box and batch buttons, the context menu with its
// install-position choice, the add-files dialog and the opening of folders. Every action
// is a request posted to the main window for the task centre; rows change when the task
// centre answers. The panel owns one, lends it its rows and hands it the notifications
// of its controls.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "messages/Messages.h"
#include "shell/tasklist/BaseTaskUI.h"

class RunningTaskPanelCommands {
public:
    // What the commands need of their panel beyond its rows: the panel's own top-bar
    // refresh, batch-button tips and menu-item states (a panel may override them), the
    // current device's platform and the window the menu belongs to.
    struct Panel {
        std::function<void(bool noVisibleRows, bool anyChecked, bool allChecked)> updateTopBar;
        std::function<std::wstring(int which)> batchButtonTip;
        std::function<bool(unsigned uid)> menuItemEnabled;
        std::function<int()> currentPlatform;
        std::function<sys::HWND()> window;
    };
    // The top bar's controls in the panel's layout; any may be missing.
    struct TopBar {
        CCheckBoxUI* selectAll = nullptr;
        CButtonUI* startSel = nullptr;
        CButtonUI* pauseSel = nullptr;
        CButtonUI* deleteSel = nullptr;
        CButtonUI* openFolderSel = nullptr;
    };

    // rows: the panel itself, which also receives the menu's notifications.
    RunningTaskPanelCommands(BaseTaskUI& rows, Panel panel);

    // Takes the top bar's controls; the start, pause and delete buttons start disabled.
    void Bind(const TopBar& topBar);
    const TopBar& GetTopBar() const { return m_topBar; }

    // Notifications of the row buttons and the row activation; true when handled.
    bool OnRowNotify(TNotifyUI* notify);
    // Notifications of the top bar, the icon, the list's checks and the context menu.
    bool OnPanelNotify(TNotifyUI* notify);

    // Requests to the task centre (posted to the main window).
    void RequestStartTask(int32_t taskId);
    void RequestPauseTask(int32_t taskId);
    void RequestRemoveTask(int32_t taskId);
    void OnListItemActivate(TNotifyUI* notify);
    // An answer to a removal arrived: whether this panel asked for it (it asks no more).
    bool TakeRemovalRequest(int32_t taskId) { return m_removeRequests.erase(taskId) != 0; }
    // A removal this panel asked for was refused.
    void OnRemoveFailed(const ResponseRunningTaskItemRemovedMsg& msg);

    // Top bar.
    void UpdateTopBar(bool noVisibleRows, bool anyChecked, bool allChecked);
    bool CanStartChecked();
    bool CanPauseChecked();
    void OnSelectAllClick();

    // Batch commands.
    void StartChecked();
    void PauseChecked();
    void RemoveChecked();
    void StartAll();
    void PauseAll();
    void RemoveVisible();
    void OpenFolderOfSelected();
    void OpenFilesDialog(bool fromIcon);

    // Context menu.
    bool IsMenuItemEnabled(unsigned uid);
    void ShowContextMenu(TNotifyUI* notify);
    void OnMenuCommand(TNotifyUI* notify);

    // Install position: read from the configuration file when the panel is created,
    // chosen in the menu, and written to the file.
    void ReadInstallPosition();
    void SetInstallPosition(const std::wstring& value);
    void StoreInstallPosition() const;
    const std::wstring& GetInstallPosition() const { return m_installPosition; }

    bool IsDialogUsed() const { return m_dialogUsed; }
    // The tasks whose removal this panel asked for and that have not answered, by id.
    std::vector<int32_t> RemovalRequests() const;
    // The string key of the notice a refused removal would show (empty: none), kept at
    // most once a second.
    const std::wstring& LastRemoveNotice() const { return m_lastNoticeKey; }

private:
    BaseTaskUI& m_rows;
    Panel m_panel;
    TopBar m_topBar;
    std::unordered_set<int32_t> m_removeRequests;
    int64_t m_lastNoticeTime = 0;
    std::wstring m_lastNoticeKey;
    std::wstring m_installPosition = L"2";
    bool m_dialogUsed = false;
};
