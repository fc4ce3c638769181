// What a task row shows beyond its task copy's own fields, kept whether or not the row
// has controls now: the status line and the rules that set it (a failure, a missing
// local file, a failure that waits for the file test), the progress and its bar style,
// the platform and device labels, the buttons and the icon's thumbnail. The row paints
// its controls from it; nothing here knows a control.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/tasklist/RowTask.h"
#include "taskcenter/PackedTexts.h"

// A text that many rows show alike, kept by pointer: a user-interface string key looked
// up when shown, or a fixed text shown as it is. Either must live as long as the program
// (a literal).
struct SharedText {
    const wchar_t* text = nullptr;
    bool isKey = true;
};

class TaskRowLook {
public:
    // How the status label shows its line: as built, a short line (no tip), or a long
    // failure (its tip shown, the line cut with an ellipsis).
    enum class StatusTip : std::uint8_t { AsBuilt, Short, LongFailure };

    // ---- Building ----
    // The row is built: the device label or, with hideDevice, the platform label; the
    // start and pause buttons for a download.
    void Build(bool hideDevice, bool download);

    // ---- The status line ----
    // A status (shared.text null: the line is own). An install that failed with the error
    // icon shows the short failure line and keeps the text as the icon's detail; a long
    // failure without the icon gets a tip. A failure shown sends a retried task through
    // the device check again (task->MatchOver).
    void RecordStatus(RowTask* task, bool failed, bool showRetry, bool showErrorIcon, SharedText shared,
                      const std::wstring& own);
    // The missing-file line for a task whose copy is waiting or failed (the copy becomes
    // failed: true, the row is to be counted again); for any other the line only turns red.
    bool RecordLocalFileMissing(RowTask* task);
    // A failure that may wait for the local file test: it waits only where both of the
    // test's outcomes leave the same state behind until it is made, that is for a row
    // without controls whose failed copy has a local file and is to go through the device
    // check again anyway. True when it was recorded to wait (TestFileIfDue settles it).
    bool DeferFailure(const RowTask* task, bool hasControls, bool showErrorIcon, SharedText failure,
                      const std::wstring& resultText);
    // Settles a waiting failure: the missing-file line when the file is gone, else the
    // failure as it would have been recorded when it came.
    void TestFileIfDue(RowTask* task);
    // The task copy has a local file path that names neither a file nor a folder.
    static bool IsLocalFileMissing(const RowTask* task);

    std::wstring StatusLine() const;
    std::wstring ErrorDetail() const { return m_texts.Get(kErrorDetail); }
    bool HasErrorDetail() const { return !m_texts.IsEmpty(kErrorDetail); }
    bool Failed() const { return m_failed; }
    bool ErrorIcon() const { return m_errorIcon; }
    StatusTip Tip() const { return m_statusTip; }
    // A long failure was shown once: the label keeps its ellipsis from then on.
    bool StatusEverLong() const { return m_statusEverLong; }
    bool FileTestDue() const { return m_fileTestDue; }

    // ---- Progress ----
    // text: the percent label's text (its own when it is not "<value>%").
    void RecordProgress(int value, const std::wstring& text);
    int Progress() const { return m_progress; }
    std::wstring PercentText() const;
    void ShowProgressArea(bool show) { m_progressShown = show; }
    bool ProgressShown() const { return m_progressShown; }
    // style empty: unset (a remade bar keeps the style it is made with).
    void RecordBarStyle(const std::wstring& style);
    bool BarStyleSet() const { return m_barStyle != BarStyle::Unset; }
    std::wstring BarStyleName() const;

    // ---- Buttons, size and icon ----
    bool DownloadButtons() const { return m_downloadButtons; }
    // False (nothing recorded) for a row without the download buttons.
    bool ShowStart(bool show) {
        if (!m_downloadButtons) return false;
        m_start = show;
        return true;
    }
    bool ShowPause(bool show) {
        if (!m_downloadButtons) return false;
        m_pause = show;
        return true;
    }
    void ShowRetry(bool show) { m_retry = show; }
    bool Start() const { return m_start; }
    bool Pause() const { return m_pause; }
    bool Retry() const { return m_retry; }
    // A size that changed shows "0B" for every task from then on.
    void SizeChanged() { m_sizeZeroShown = true; }
    bool SizeZeroShown() const { return m_sizeZeroShown; }
    void SetThumbnail(const std::wstring& path);
    bool ThumbnailKnown() const { return m_thumbnailKnown; }
    std::wstring Thumbnail() const { return m_texts.Get(kThumbnail); }

    // ---- Device and platform ----
    // The task's device changed (the copy is changed here too). A platform label shown
    // before keeps its text while the device label takes over.
    void RecordDevice(RowTask* task, bool hide, int platform, const std::wstring& deviceId,
                      const std::wstring& mergedId, const std::wstring& deviceName);
    // The platform label shows the device's name (with its tip); false when the task has
    // no device name.
    bool RecordDeviceName(const RowTask& task);
    bool HideDevice() const { return m_hideDevice; }
    bool PlatformLabel() const { return m_platformLabel; }
    bool DeviceLabel() const { return m_deviceLabel; }
    bool PlatformTipShown() const { return m_platformTipShown; }
    // The platform label's text: as recorded, else derived from the platform.
    std::wstring PlatformLabelText(const RowTask* task) const;
    // The platform's own name (Android, iOS, common), empty for none.
    static std::wstring PlatformText(const RowTask* task);

    // Bytes of the row's own texts (tests).
    std::size_t OwnTextBytes() const { return m_texts.BlockSize(); }

private:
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

    void RecordStatusLine(SharedText shared, const std::wstring& own);
    void RecordMissingFileLine(bool failedCopy);
    void SetOwnText(std::size_t index, const std::wstring& text);

    PackedTexts m_texts;
    const wchar_t* m_sharedStatus = nullptr;  // with StatusFrom::Shared
    int m_progress = 0;
    StatusFrom m_status = StatusFrom::Built;
    PercentFrom m_percent = PercentFrom::Progress;
    PlatformFrom m_platformText = PlatformFrom::Derived;
    BarStyle m_barStyle = BarStyle::Unset;
    StatusTip m_statusTip = StatusTip::AsBuilt;
    bool m_sharedStatusIsKey : 1 = true;
    bool m_statusEverLong : 1 = false;
    bool m_failed : 1 = false;
    bool m_errorIcon : 1 = false;
    bool m_retry : 1 = false;
    bool m_start : 1 = true;
    bool m_pause : 1 = true;
    bool m_progressShown : 1 = true;
    bool m_sizeZeroShown : 1 = false;
    bool m_hideDevice : 1 = false;
    bool m_platformLabel : 1 = false;
    bool m_deviceLabel : 1 = false;
    bool m_platformTextSet : 1 = false;
    bool m_platformTipShown : 1 = false;
    bool m_thumbnailKnown : 1 = false;
    bool m_downloadButtons : 1 = false;  // built as a download: start and pause buttons
    bool m_fileTestDue : 1 = false;      // a failure waits for the local file test
    bool m_dueErrorIcon : 1 = false;     // its show-error-icon flag
};
