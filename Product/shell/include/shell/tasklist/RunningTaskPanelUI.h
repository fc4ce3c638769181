// The main window's task list: one row per task of the task centre's running list,
// kept in step with the task centre's messages and filtered by the selected device.
// Every user action becomes a request message posted to the main window for the task
// centre; the rows change only when the task centre's answers arrive. The panel owns
// its commands (RunningTaskPanelCommands.h) and its app-to-device check
// (AppDeviceMatch.h); its named members forward to them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "marrix/NotifyDeviceChangeHandler.h"
#include "messages/Messages.h"
#include "shell/tasklist/AppDeviceMatch.h"
#include "shell/tasklist/BaseTaskUI.h"
#include "shell/tasklist/RunningTaskPanelCommands.h"

class RunningTaskPanelUI;

// The composite in the main window's "MC" that holds the running-task panel.
class TaskMainPanelUI : public CCompositeUI {
public:
    TaskMainPanelUI();
    // Builds this panel in the container and the running-task panel inside its "CP".
    void CreateRunningTaskPanel(CContainerUI* container);
    RunningTaskPanelUI* GetRunningTaskPanel() const { return m_runningPanel; }
    const std::wstring& GetStyleName() const { return m_styleName; }

private:
    std::wstring m_styleName;
    CLayoutUI* m_layout = nullptr;                 // "CP", not owned
    RunningTaskPanelUI* m_runningPanel = nullptr;  // owned by the control tree
};

class RunningTaskPanelUIBase : public BaseTaskUI,
                               public BaseHandler<ResponseRunningTaskItemInfoMsg>,
                               public BaseHandler<ResponseRunningTaskItemRemovedMsg>,
                               public BaseHandler<ResponseTaskProgressChangedMsg>,
                               public BaseHandler<ResponseTaskStatusChangedMsg>,
                               public BaseHandler<ResponseTaskTypeChangedMsg>,
                               public BaseHandler<ResponseNetworkPreviewMsg>,
                               public BaseHandler<ResponseLoadLocalAppIconMsg>,
                               public BaseHandler<ResponseFileSizeMsg> {
public:
    explicit RunningTaskPanelUIBase(RunningTaskPanelCommands::Panel panel);
    ~RunningTaskPanelUIBase() override = default;

    // Batch of the running list: Begin, one Handle per task, End.
    void Begin(const ResponseRunningTaskItemInfoMsg* msg) override;
    bool Handle(const ResponseRunningTaskItemInfoMsg* msg) override;
    void End(const ResponseRunningTaskItemInfoMsg* msg) override;
    bool Handle(const ResponseRunningTaskItemRemovedMsg* msg) override;
    bool Handle(const ResponseTaskProgressChangedMsg* msg) override;
    bool Handle(const ResponseTaskStatusChangedMsg* msg) override;
    bool Handle(const ResponseTaskTypeChangedMsg* msg) override;
    bool Handle(const ResponseNetworkPreviewMsg* msg) override;
    bool Handle(const ResponseLoadLocalAppIconMsg* msg) override;
    bool Handle(const ResponseFileSizeMsg* msg) override;

    virtual void OnRemoveFailed(const ResponseRunningTaskItemRemovedMsg* msg) { m_commands.OnRemoveFailed(*msg); }
    virtual void UpdateRow(TaskListItemData* row, const TaskItem& item) = 0;
    virtual void UpdateRowStatus(TaskListItemData* row, const ResponseTaskStatusChangedMsg* msg) = 0;
    virtual void UpdateRowProgress(TaskListItemData* row, const ResponseTaskProgressChangedMsg* msg) = 0;
    virtual void RefreshTopBar() {}

    bool ProcessNotify(TNotifyUI* notify) override;

    // Requests to the task centre, posted to the main window by the commands.
    void RequestStartTask(int32_t taskId) { m_commands.RequestStartTask(taskId); }
    void RequestPauseTask(int32_t taskId) { m_commands.RequestPauseTask(taskId); }
    void RequestRemoveTask(int32_t taskId) { m_commands.RequestRemoveTask(taskId); }
    void ShowRowButtons(TaskListItemData* row, int state);

    // What the user can do in the panel, with the state the commands keep.
    RunningTaskPanelCommands& Commands() { return m_commands; }

protected:
    // Rows change only on their window's thread: a task message that arrives on another
    // thread is handled again there, in arrival order. True when it was handed over.
    template <class M, class F>
    bool HandOverToWindowThread(const M* msg, F handle) {
        CWindowUI* window = GetTable() != nullptr ? GetTable()->GetWindow() : nullptr;
        if (msg == nullptr || window == nullptr || window->IsWindowThread()) return false;
        auto copy = std::make_shared<M>(*msg);
        return window->RunOnWindowThread([this, copy, handle] { handle(this, copy.get()); });
    }

    std::vector<int32_t> m_pendingIds;         // the rows when a batch began, in order
    std::unordered_set<int32_t> m_pendingSet;  // those the batch has not named yet
    bool m_batchHold = false;                  // the table's layout waits for the end of a batch
    RunningTaskPanelCommands m_commands;
};

class RunningTaskPanelUI : public RunningTaskPanelUIBase,
                           public BaseHandler<ReponseGetDevicePosMsg>,
                           public BaseHandler<ReponseCurrentDeviceDisConnectMsg>,
                           public BaseHandler<NotifyDeviceChangeMsg>,
                           public BaseHandler<NotifyTaskDeviceInfoChangedMsg>,
                           public BaseHandler<RequestMatchAppToUIMsg>,
                           public BaseHandler<ResponseMatchAppMsg>,
                           public BaseGetData<RequestNotifyTaskReturnIDMsg>,
                           public BaseHandler<ResponseDeviceBaseInfoMsg>,
                           public BaseHandler<ResponseDownloadCreatedMsg> {
public:
    RunningTaskPanelUI();
    ~RunningTaskPanelUI() override;

    // Whether the companion assistant is installed (for the compare prompt). Tests put
    // their own answer here.
    using AssistantProbe = std::function<bool()>;
    static void SetAssistantProbe(AssistantProbe probe);

    void OnCreate() override {}
    void CreatePanel(CContainerUI* parent) override;
    void ShowEmptyTip(bool empty) override;
    bool HasEmptyTip() override { return true; }
    void InitEmptyTip() override;
    std::wstring GetStyleName() override { return L"sTCRTP"; }
    std::wstring GetTablePath() override { return L"CP.taskList"; }
    CSimpleTableItemUI* CreateRowControl(TaskListItemData* row) override;
    void AddRow(const TaskItem& item) override;
    void OnHasVisibleRows(bool any) override;
    void UpdateRow(TaskListItemData* row, const TaskItem& item) override;
    void UpdateRowStatus(TaskListItemData* row, const ResponseTaskStatusChangedMsg* msg) override;
    void UpdateRowProgress(TaskListItemData* row, const ResponseTaskProgressChangedMsg* msg) override;
    void RefreshTopBar() override;

    virtual void UpdateTopBar(bool noVisibleRows, bool anyChecked, bool allChecked) {
        m_commands.UpdateTopBar(noVisibleRows, anyChecked, allChecked);
    }
    virtual std::wstring GetBatchButtonTip(int which) {
        (void)which;
        return std::wstring();
    }
    virtual bool IsMenuItemEnabled(unsigned uid) { return m_commands.IsMenuItemEnabled(uid); }

    using RunningTaskPanelUIBase::Handle;
    bool Handle(const ReponseGetDevicePosMsg* msg) override;
    bool Handle(const ReponseCurrentDeviceDisConnectMsg* msg) override;
    bool Handle(const NotifyDeviceChangeMsg* msg) override;
    bool Handle(const NotifyTaskDeviceInfoChangedMsg* msg) override;
    bool Handle(const RequestMatchAppToUIMsg* msg) override;
    bool Handle(const ResponseMatchAppMsg* msg) override;
    bool Handle(const RequestNotifyTaskReturnIDMsg* msg) override {
        (void)msg;
        return true;
    }
    bool Handle(RequestNotifyTaskReturnIDMsg* msg) override;
    bool Handle(const ResponseDeviceBaseInfoMsg* msg) override;
    bool Handle(const ResponseDownloadCreatedMsg* msg) override;

    bool ProcessNotify(TNotifyUI* notify) override;

    // Status display.
    void UpdateRowState(TaskListItemData* row, int state, int subCode, int taskType, bool showErrorIcon,
                        const std::wstring& resultText);

    // Batch commands, folders and the add-files dialog (the commands').
    void StartChecked() { m_commands.StartChecked(); }
    void PauseChecked() { m_commands.PauseChecked(); }
    void RemoveChecked() { m_commands.RemoveChecked(); }
    void StartAll() { m_commands.StartAll(); }
    void PauseAll() { m_commands.PauseAll(); }
    void RemoveVisible() { m_commands.RemoveVisible(); }
    void OpenFolderOfSelected() { m_commands.OpenFolderOfSelected(); }
    void OpenFilesDialog(bool fromIcon) { m_commands.OpenFilesDialog(fromIcon); }
    bool IsStartableRow(const TaskListItemData& row) const override;
    bool IsPausableRow(const TaskListItemData& row) const override;

    // App-to-device matching (the matcher's).
    // Marks the row's task as matched when it asks the user.
    void MatchAppToDevice(RowTask& task) { m_matcher.Match(task); }

    int GetCurrentPlatform() const { return m_currentPlatform; }
    const std::wstring& GetCurrentDeviceKey() const { return m_currentDeviceKey; }

private:
    static std::wstring TaskFilterKey(const RowTask& task) {
        return task.Platform == ePhoneOS_Android ? task.mergedid() : task.DeviceID();
    }
    bool IsAssistantInstalled() const;
    sys::HWND PanelWindow() const;

    int32_t m_currentPlatform = ePhoneOS_None;
    std::wstring m_currentDeviceKey;
    AppDeviceMatcher m_matcher;
};

class ITaskPanel;

namespace shell {
// Fills the main window's task area with the running-task panel (registered as the
// window's panel maker at start).
void InstallTaskPanel();
// A new host of the running-task panel for one main window.
std::unique_ptr<ITaskPanel> MakeTaskPanel();
}  // namespace shell
