// One row of the running-task list: the row record that keeps its own copy of the task,
// the row's controls and the setters through which the panel shows a task.
#pragma once
#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "marrix/FilterTable.h"
#include "skarn/skarn.h"
#include "taskcenter/PackedTexts.h"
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
// record in full is several times larger, and a list may hold a great many rows). The
// texts are kept together in one packed block.
class RowTask {
public:
    explicit RowTask(const TaskItem& task);

    int32_t _id = 0;
    int32_t RequestId = -1;
    int32_t State = eTaskState_Waiting;
    int32_t SubCode = eTaskSubCode_None;
    int32_t TaskType = 0;
    int32_t ResType = 0;
    int32_t Platform = ePhoneOS_None;
    int32_t Progress = 0;
    int64_t FileSize = 0;
    // Kinds in 16 bits (a stored value that does not fit reads as -32768, no kind).
    int16_t DeviceType = 0;  // 256..261 iOS kinds, 512 Android
    int16_t appsrctype = 0;
    bool MatchOver = false;

    std::wstring Name() const { return m_texts.Get(kName); }
    std::wstring LocalFilePath() const { return m_texts.Get(kLocalFilePath); }
    std::wstring PreviewImageFilePath() const { return m_texts.Get(kPreviewImageFilePath); }
    std::wstring URL() const { return m_texts.Get(kURL); }
    std::wstring DeviceID() const { return m_texts.Get(kDeviceID); }
    std::wstring DeviceName() const { return m_texts.Get(kDeviceName); }
    std::wstring mergedid() const { return m_texts.Get(kMergedId); }
    std::wstring Identifier() const { return m_texts.Get(kIdentifier); }
    bool HasLocalFilePath() const { return !m_texts.IsEmpty(kLocalFilePath); }
    bool HasURL() const { return !m_texts.IsEmpty(kURL); }
    bool HasDeviceName() const { return !m_texts.IsEmpty(kDeviceName); }
    bool HasMergedId() const { return !m_texts.IsEmpty(kMergedId); }

    void SetName(const std::wstring& name) { SetText(kName, name); }
    void SetPreviewImageFilePath(const std::wstring& path) { SetText(kPreviewImageFilePath, path); }
    void SetDeviceInfo(const std::wstring& deviceId, const std::wstring& deviceName, const std::wstring& mergedId);
    // Bytes the texts take in their block (tests).
    std::size_t TextBytes() const { return m_texts.BlockSize(); }

private:
    enum : std::uint8_t {
        kName,
        kLocalFilePath,
        kPreviewImageFilePath,
        kURL,
        kDeviceID,
        kDeviceName,
        kMergedId,
        kIdentifier,
    };
    // Changes one text; the block is made again only when it differs.
    void SetText(std::size_t index, const std::wstring& text);

    PackedTexts m_texts;
};

// A text that many rows show alike, kept by pointer: a user-interface string key looked
// up when shown, or a fixed text shown as it is. Either must live as long as the program
// (a literal).
struct SharedText {
    const wchar_t* text = nullptr;
    bool isKey = true;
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
    std::size_t OwnTextBytes() const { return m_texts.BlockSize(); }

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

    // Texts of the row's own, kept packed and only while set.
    enum : std::uint8_t {
        kStatus,        // the status line when it is not a shared text
        kErrorDetail,   // what the error icon's tip shows
        kPercent,       // the percent label when it is not just the progress and "%"
        kPlatformText,  // the platform label when it is not derived from the task
        kThumbnail,     // the icon's image, once known
        kBarStyle,      // a progress bar style other than the two the list uses
    };
    // Where a text of the row comes from.
    enum class StatusFrom : std::uint8_t { Built, Shared, Own };          // Built: the waiting text
    enum class PercentFrom : std::uint8_t { Empty, Progress, Own };       // Progress: "<progress>%"
    enum class PlatformFrom : std::uint8_t { Derived, DeviceName, Own };  // Derived: by platform
    enum class BarStyle : std::uint8_t { Unset, Normal, Error, Own };

    // What the row shows beyond the task copy's own fields.
    struct Look {
        const wchar_t* sharedStatus = nullptr;  // with StatusFrom::Shared
        int progress = 0;
        StatusFrom status = StatusFrom::Built;
        PercentFrom percent = PercentFrom::Progress;
        PlatformFrom platformText = PlatformFrom::Derived;
        BarStyle barStyle = BarStyle::Unset;
        std::uint8_t statusTip : 2 = 0;  // 0 as built, 1 short line, 2 long failure (tip, ellipsis)
        bool sharedStatusIsKey : 1 = true;
        bool statusEverLong : 1 = false;
        bool failed : 1 = false;
        bool errorIcon : 1 = false;
        bool retry : 1 = false;
        bool start : 1 = true;
        bool pause : 1 = true;
        bool progressShown : 1 = true;
        bool sizeZeroShown : 1 = false;
        bool hideDevice : 1 = false;
        bool platformLabel : 1 = false;
        bool deviceLabel : 1 = false;
        bool platformTextSet : 1 = false;
        bool platformTipShown : 1 = false;
        bool thumbnailKnown : 1 = false;
        bool downloadButtons : 1 = false;  // built as a download: start and pause buttons
        bool fileTestDue : 1 = false;      // a failure waits for the local file test (ShowFailure)
        bool dueErrorIcon : 1 = false;     // its show-error-icon flag
        bool relayoutHeld = false;         // a re-layout waits for the last Hold(false)
        std::int16_t held = 0;             // Hold(true) calls not yet released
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
    std::wstring PlatformText() const;
    std::wstring PlatformLabelText() const;
    std::wstring PercentText() const;
    std::wstring BarStyleName() const;
    void SetStatus(bool failed, bool showRetry, bool showErrorIcon, SharedText shared, const std::wstring& own);
    void RecordStatus(bool failed, bool showRetry, bool showErrorIcon, SharedText shared, const std::wstring& own);
    void RecordLocalFileMissing(bool failedCopy);
    void RecordStatusLine(SharedText shared, const std::wstring& own);
    // Settles a failure that waits for the local file test (see ShowFailure).
    void TestFileIfDue();
    std::wstring StatusLine() const;
    void SetOwnText(std::size_t index, const std::wstring& text);
    CNameLabel* MakeNameLabel(CContainerUI* parent, int reservedWidth, const wchar_t* font);
    CLabelUI* MakeDeviceNameLabel();
    CLabelUI* MakePlatformLabel();
    CButtonUI* MakeRowButton(const wchar_t* id, int left, int right, const wchar_t* image, const wchar_t* tipKey);

    CTableUI* m_table = nullptr;
    BaseTaskUI* m_panel = nullptr;
    CSimpleTableItemUI* m_tableItem = nullptr;
    std::unique_ptr<Controls> m_controls;
    std::optional<RowTask> m_task;
    PackedTexts m_texts;
    Look m_look;
    std::uint8_t m_countedMarks = 0;
    std::uint32_t m_placeInPanel = 0;
};
