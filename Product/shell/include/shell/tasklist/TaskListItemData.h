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

// What a row keeps of its task: the fields the list shows, tests and changes (a task
// record in full is several times larger, and a list may hold a great many rows).
struct RowTask {
    explicit RowTask(const TaskItem& task);

    int32_t _id = 0;
    int32_t RequestId = -1;
    int32_t State = eTaskState_Waiting;
    int32_t SubCode = eTaskSubCode_None;
    int32_t TaskType = 0;
    int32_t ResType = 0;
    int32_t Platform = ePhoneOS_None;
    int32_t DeviceType = 0;
    int32_t appsrctype = 0;
    int32_t Progress = 0;
    int64_t FileSize = 0;
    bool MatchOver = false;
    std::wstring Name;
    std::wstring LocalFilePath;
    std::wstring PreviewImageFilePath;
    std::wstring URL;
    std::wstring DeviceID;
    std::wstring DeviceName;
    std::wstring mergedid;
    std::wstring Identifier;
};

// The row record keeps what its row shows; the row's controls exist only while the
// table has the row in view (the table asks for them and drops them again), and every
// setter changes the record and, when the controls exist, the controls.
class TaskListItemData : public IListItemContent {
public:
    // Keeps its own copy of the task (none when task is null).
    TaskListItemData(CTableUI* table, const TaskItem* task, BaseTaskUI* panel);
    TaskListItemData(const TaskListItemData&) = delete;
    TaskListItemData& operator=(const TaskListItemData&) = delete;
    ~TaskListItemData() override;

    virtual void SetFilterData(const std::wstring& text);
    virtual void AddTitleLabel(CContainerUI* parent, int left);
    // zOrder < 0: none given.
    virtual void AddNameLabel(CContainerUI* parent, int zOrder);
    virtual void AddStatusArea(CContainerUI* parent, int zOrder);
    virtual void AddProgressArea(CContainerUI* parent, int zOrder);
    virtual bool OnErrorIconEvent(TEventUI* event);

    // Builds the row's table item, whose controls the table makes while the row is in
    // view; null without a task copy.
    CSimpleTableItemUI* BuildRow(bool hideDevice);
    void MakeContent(CListItemUI* item) override;
    void DropContent(CListItemUI* item) override;
    // Whether the row's controls exist now.
    bool HasControls() const { return m_tableItem != nullptr && m_tableItem->HasContent(); }

    // Setters between Hold(true) and Hold(false) lay the row out once, at the end.
    void Hold(bool hold);

    // The name label's text and tool tip.
    void SetName(const std::wstring& name);
    // The progress bar and the percent label together.
    void ShowProgressArea(bool show);
    void SetProgressStyle(const std::wstring& style);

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

    RowTask* GetTask() const { return m_task.get(); }
    int32_t GetTaskId() const { return m_taskId; }
    CSimpleTableItemUI* GetTableItem() const { return m_tableItem; }
    void SetTableItem(CSimpleTableItemUI* item) { m_tableItem = item; }
    CTableUI* GetOwnerTable() const { return m_table; }
    BaseTaskUI* GetOwnerPanel() const { return m_panel; }
    const std::wstring& GetErrorDetail() const { return m_errorDetail; }

    // The row's controls, made for the asking when the row is out of view.
    CControlUI* GetIcon() const { return Built()->m_icon; }
    CNameLabel* GetNameLabel() const { return Built()->m_nameLabel; }
    CLabelUI* GetSizeLabel() const { return Built()->m_sizeLabel; }
    CLabelUI* GetDeviceNameLabel() const { return Built()->m_deviceNameLabel; }
    CLabelUI* GetPlatformLabel() const { return Built()->m_platformLabel; }
    CButtonUI* GetStartButton() const { return Built()->m_startButton; }
    CButtonUI* GetPauseButton() const { return Built()->m_pauseButton; }
    CButtonUI* GetRemoveButton() const { return Built()->m_removeButton; }
    CProgressBarUI* GetProgressBar() const { return Built()->m_progressBar; }
    CLabelUI* GetPercentLabel() const { return Built()->m_percentLabel; }
    CLayoutUI* GetStatusLayout() const { return Built()->m_statusLayout; }
    CLabelUI* GetStatusLabel() const { return Built()->m_statusLabel; }
    CButtonUI* GetErrorIcon() const { return Built()->m_errorIcon; }
    CButtonUI* GetRetryButton() const { return Built()->m_retryButton; }

private:
    // What the row shows beyond the task copy's own fields.
    struct Look {
        std::wstring status;  // the status line (empty and unset: the waiting text)
        std::wstring percent = L"0%";
        std::wstring platformText;  // the platform label's text and tip, once set
        std::wstring thumbnail;     // the icon's image, once known
        std::wstring progressStyle;
        int progress = 0;
        std::uint8_t statusTip = 0;  // 0 as built, 1 short line, 2 long failure (tip, ellipsis)
        bool statusSet = false;
        bool statusEverLong = false;
        bool failed = false;
        bool errorIcon = false;
        bool retry = false;
        bool start = true;
        bool pause = true;
        bool progressShown = true;
        bool sizeZeroShown = false;
        bool hideDevice = false;
        bool platformLabel = false;
        bool deviceLabel = false;
        bool platformTextSet = false;
        bool platformTipShown = false;
        bool thumbnailKnown = false;
        bool downloadButtons = false;  // built as a download: start and pause buttons
    };

    const TaskListItemData* Built() const;
    void ApplyLook();
    void ApplyStatus();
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
    std::unique_ptr<RowTask> m_task;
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
    Look m_look;
    int m_held = 0;
    bool m_relayoutHeld = false;
};
