// One row of the running-task list: the row record that keeps its own copy of the task,
// the row's controls and the setters through which the panel shows a task.
#pragma once
#include <climits>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "marrix/FilterTable.h"
#include "shell/tasklist/RowTask.h"
#include "shell/tasklist/TaskRowLook.h"
#include "skarn/skarn.h"
#include "taskcenter/TaskItem.h"

class BaseTaskUI;

// The row's task-name label: it narrows itself by a reserved width so that long names
// end in an ellipsis instead of running under the controls beside it; while the row's
// percent label shows, it also ends a gap before that label's text.
class CNameLabel : public CLabelUI {
public:
    // Pixels kept free between the name and the percent label's text.
    static constexpr int kGapBeforePercent = 10;

    explicit CNameLabel(int reservedWidth = 0) : m_reservedWidth(reservedWidth) {}
    ~CNameLabel() override = default;
    void OnSize(const RECT& rc) override;
    int GetReservedWidth() const { return m_reservedWidth; }
    // The row's percent label (a child of the row item that holds the name's container;
    // null: none). The name's container starts where the row's cells start.
    void EndBefore(CLabelUI* percentLabel) { m_percentLabel = percentLabel; }
    // Where the percent label's text begins as it is drawn in the row laid out now (its
    // text centred in its place); INT_MAX while it is hidden, empty or missing.
    int PercentTextLeft() const;

private:
    int m_reservedWidth;
    CLabelUI* m_percentLabel = nullptr;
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

// The row record keeps what its row shows (its task copy and its look, TaskRowLook); the
// row's controls exist only while the table has the row in view (the table asks for them
// and drops them again), and every setter changes the record and, when the controls
// exist, the controls, which are painted from the record.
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
    // The same with a status line that many rows share (a string key or a fixed text).
    void SetStatusText(bool failed, bool showRetry, bool showErrorIcon, SharedText text);
    void ShowLocalFileMissing();
    // A failed task's line: the missing-file line when its local file is gone (as
    // ShowLocalFileMissing), else the failure (failure.text null: resultText itself), as
    // SetStatusText(true, true, showErrorIcon, ...). A row without controls looks for the
    // file once they are made or its line is read, so that a long list does not look
    // for every file of its failed rows at start.
    void ShowFailure(bool showErrorIcon, SharedText failure, const std::wstring& resultText);
    // The task copy has a local file path that names neither a file nor a folder.
    bool IsLocalFileMissing() const;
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

    RowTask* GetTask() { return m_task ? &*m_task : nullptr; }
    const RowTask* GetTask() const { return m_task ? &*m_task : nullptr; }
    int32_t GetTaskId() const { return m_task ? m_task->_id : 0; }
    CSimpleTableItemUI* GetTableItem() const { return m_tableItem; }
    void SetTableItem(CSimpleTableItemUI* item) { m_tableItem = item; }
    CTableUI* GetOwnerTable() const { return m_table; }
    BaseTaskUI* GetOwnerPanel() const { return m_panel; }
    // The row's share of its panel's check counts, as last counted.
    std::uint8_t CountedMarks() const { return m_countedMarks; }
    void SetCountedMarks(std::uint8_t marks) { m_countedMarks = marks; }
    // Where its panel keeps it among its rows (kept by the panel).
    std::uint32_t PlaceInPanel() const { return m_placeInPanel; }
    void SetPlaceInPanel(std::uint32_t place) { m_placeInPanel = place; }
    std::wstring GetErrorDetail();
    // What the row's status line shows (also while its controls are not made).
    std::wstring GetStatusLine();
    // Whether the row holds its control pointers now (tests).
    bool HoldsControlBlock() const { return m_controls != nullptr; }
    // Bytes of the row's own texts beyond its task copy (tests).
    std::size_t OwnTextBytes() const { return m_look.OwnTextBytes(); }

    // The row's controls, made for the asking when the row is out of view.
    CControlUI* GetIcon() const { return Built(&Controls::icon); }
    CNameLabel* GetNameLabel() const { return Built(&Controls::nameLabel); }
    CLabelUI* GetSizeLabel() const { return Built(&Controls::sizeLabel); }
    CLabelUI* GetDeviceNameLabel() const { return Built(&Controls::deviceNameLabel); }
    CLabelUI* GetPlatformLabel() const { return Built(&Controls::platformLabel); }
    CButtonUI* GetStartButton() const { return Built(&Controls::startButton); }
    CButtonUI* GetPauseButton() const { return Built(&Controls::pauseButton); }
    CButtonUI* GetRemoveButton() const { return Built(&Controls::removeButton); }
    CProgressBarUI* GetProgressBar() const { return Built(&Controls::progressBar); }
    CLabelUI* GetPercentLabel() const { return Built(&Controls::percentLabel); }
    CLayoutUI* GetStatusLayout() const { return Built(&Controls::statusLayout); }
    CLabelUI* GetStatusLabel() const { return Built(&Controls::statusLabel); }
    CButtonUI* GetErrorIcon() const { return Built(&Controls::errorIcon); }
    CButtonUI* GetRetryButton() const { return Built(&Controls::retryButton); }

private:
    // The row's controls, owned by the control tree once added; the block exists only
    // while they do.
    struct Controls {
        CControlUI* icon = nullptr;
        CNameLabel* nameLabel = nullptr;
        CLabelUI* sizeLabel = nullptr;
        CLabelUI* deviceNameLabel = nullptr;
        CLabelUI* platformLabel = nullptr;
        CContainerUI* middle = nullptr;
        CButtonUI* startButton = nullptr;
        CButtonUI* pauseButton = nullptr;
        CButtonUI* removeButton = nullptr;
        CProgressBarUI* progressBar = nullptr;
        CLabelUI* percentLabel = nullptr;
        CLayoutUI* statusLayout = nullptr;
        CLabelUI* statusLabel = nullptr;
        CButtonUI* errorIcon = nullptr;
        CButtonUI* retryButton = nullptr;
    };

    template <typename T>
    T* Built(T* Controls::*member) const {
        if (m_tableItem != nullptr) m_tableItem->EnsureContent();
        return m_controls ? m_controls.get()->*member : nullptr;
    }
    Controls& ControlBlock();
    void ApplyLook();
    void ApplyStatus();
    void ReLayout();
    void ShowIconImage();
    void ShowSize(bool zeroAlwaysShown);
    void SetStatus(bool failed, bool showRetry, bool showErrorIcon, SharedText shared, const std::wstring& own);
    // Settles a failure that waits for the local file test (see ShowFailure).
    void TestFileIfDue() { m_look.TestFileIfDue(GetTask()); }
    CNameLabel* MakeNameLabel(CContainerUI* parent, int reservedWidth, const wchar_t* font);
    CLabelUI* MakeDeviceNameLabel();
    CLabelUI* MakePlatformLabel();
    CButtonUI* MakeRowButton(const wchar_t* id, int left, int right, const wchar_t* image, const wchar_t* tipKey);

    CTableUI* m_table = nullptr;
    BaseTaskUI* m_panel = nullptr;
    CSimpleTableItemUI* m_tableItem = nullptr;
    std::unique_ptr<Controls> m_controls;
    std::optional<RowTask> m_task;
    TaskRowLook m_look;
    std::int16_t m_held = 0;      // Hold(true) calls not yet released
    bool m_relayoutHeld = false;  // a re-layout waits for the last Hold(false)
    std::uint8_t m_countedMarks = 0;
    std::uint32_t m_placeInPanel = 0;
};
