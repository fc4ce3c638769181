// One row of the running-task list: the row record that keeps its own copy of the task,
// the row's controls and the setters through which the panel shows a task.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "marrix/FilterTable.h"
#include "skarn/skarn.h"
#include "taskcenter/TaskItem.h"

class BaseTaskUI;

// The row's task-name label: it narrows itself by a reserved width so that long names
// end in an ellipsis instead of running under the controls beside it.
class CNameLabel : public CLabelUI {
public:
    explicit CNameLabel(int reservedWidth = 0) : m_reservedWidth(reservedWidth) {}
    ~CNameLabel() override = default;
    void OnSize(const RECT& rc) override;
    int GetReservedWidth() const { return m_reservedWidth; }

private:
    int m_reservedWidth;
};

// The task id a row's item or button carries as its user data (0 for none).
inline int32_t TaskIdOfControl(const CControlUI* control) {
    return control == nullptr ? 0 : static_cast<int32_t>(static_cast<std::intptr_t>(control->GetUserData()));
}

// The icon name of a resource type when a task has no image of its own.
std::wstring GetDefaultTaskIcon(int resType);

// Enables or disables a control (repainting it when that changes); a disabled control
// shows the tool tip, an enabled one none.
void SetControlEnabled(CControlUI* control, bool enabled, const std::wstring& toolTip);

// A thumbnail of the image at width x height in the "Preview\" folder of the data folder,
// made once per image name and size; empty when the image is missing or cannot be scaled.
std::wstring MakePreviewThumbnail(int width, int height, const std::wstring& imagePath);

class TaskListItemData {
public:
    // Keeps its own copy of the task (none when task is null).
    TaskListItemData(CTableUI* table, const TaskItem* task, BaseTaskUI* panel);
    TaskListItemData(const TaskListItemData&) = delete;
    TaskListItemData& operator=(const TaskListItemData&) = delete;
    virtual ~TaskListItemData();

    virtual void SetFilterData(const std::wstring& text);
    virtual void AddTitleLabel(CContainerUI* parent, int left);
    // zOrder < 0: none given.
    virtual void AddNameLabel(CContainerUI* parent, int zOrder);
    virtual void AddStatusArea(CContainerUI* parent, int zOrder);
    virtual void AddProgressArea(CContainerUI* parent, int zOrder);
    virtual bool OnErrorIconEvent(TEventUI* event);

    // Builds the row's controls; null without a task copy.
    CSimpleTableItemUI* BuildRow(bool hideDevice);

    void SetIcon(const std::wstring& imagePath);
    void SetStatusText(bool failed, bool showRetry, bool showErrorIcon, const std::wstring& text);
    void ShowLocalFileMissing();
    void SetProgress(int value, const std::wstring& text);
    void SetFileSize(int64_t size);
    void UpdateDevice(bool hide, int platform, const std::wstring& deviceId, const std::wstring& mergedId,
                      const std::wstring& deviceName);
    void ShowDeviceName();
    void ShowStartButton(bool show);
    void ShowPauseButton(bool show);
    void ShowRetryButton(bool show);

    // The task copy's progress; false without a copy.
    bool SetTaskProgress(int value);
    // The task copy's state; waiting (3) without a copy.
    int GetTaskState() const;

    TaskItem* GetTask() const { return m_task.get(); }
    int32_t GetTaskId() const { return m_taskId; }
    CSimpleTableItemUI* GetTableItem() const { return m_tableItem; }
    void SetTableItem(CSimpleTableItemUI* item) { m_tableItem = item; }
    CTableUI* GetOwnerTable() const { return m_table; }
    BaseTaskUI* GetOwnerPanel() const { return m_panel; }
    const std::wstring& GetErrorDetail() const { return m_errorDetail; }

    CControlUI* GetIcon() const { return m_icon; }
    CNameLabel* GetNameLabel() const { return m_nameLabel; }
    CLabelUI* GetSizeLabel() const { return m_sizeLabel; }
    CLabelUI* GetDeviceNameLabel() const { return m_deviceNameLabel; }
    CLabelUI* GetPlatformLabel() const { return m_platformLabel; }
    CButtonUI* GetStartButton() const { return m_startButton; }
    CButtonUI* GetPauseButton() const { return m_pauseButton; }
    CButtonUI* GetRemoveButton() const { return m_removeButton; }
    CProgressBarUI* GetProgressBar() const { return m_progressBar; }
    CLabelUI* GetPercentLabel() const { return m_percentLabel; }
    CLayoutUI* GetStatusLayout() const { return m_statusLayout; }
    CLabelUI* GetStatusLabel() const { return m_statusLabel; }
    CButtonUI* GetErrorIcon() const { return m_errorIcon; }
    CButtonUI* GetRetryButton() const { return m_retryButton; }

private:
    void ReLayout();
    void ShowIconImage();
    void ShowSize(bool zeroAlwaysShown);
    std::wstring PlatformText() const;
    CNameLabel* MakeNameLabel(CContainerUI* parent, int reservedWidth, const wchar_t* font);
    CLabelUI* MakeDeviceNameLabel();
    CLabelUI* MakePlatformLabel();
    CButtonUI* MakeRowButton(const wchar_t* id, int left, int right, const wchar_t* image, const wchar_t* tipKey);

    CTableUI* m_table = nullptr;
    BaseTaskUI* m_panel = nullptr;
    std::unique_ptr<TaskItem> m_task;
    int32_t m_taskId = 0;
    CSimpleTableItemUI* m_tableItem = nullptr;

    // Owned by the control tree once added.
    CControlUI* m_icon = nullptr;
    CNameLabel* m_nameLabel = nullptr;
    CLabelUI* m_sizeLabel = nullptr;
    CLabelUI* m_deviceNameLabel = nullptr;
    CLabelUI* m_platformLabel = nullptr;
    CContainerUI* m_middle = nullptr;
    CButtonUI* m_startButton = nullptr;
    CButtonUI* m_pauseButton = nullptr;
    CButtonUI* m_removeButton = nullptr;
    CProgressBarUI* m_progressBar = nullptr;
    CLabelUI* m_percentLabel = nullptr;
    CLayoutUI* m_statusLayout = nullptr;
    CLabelUI* m_statusLabel = nullptr;
    CButtonUI* m_errorIcon = nullptr;
    CButtonUI* m_retryButton = nullptr;

    std::wstring m_errorDetail;
};
