// The recorded look of a task row and the rules that set it (TaskRowLook.h).
#include "shell/tasklist/TaskRowLook.h"

#include "hesper/CCodeOperation.h"
#include "marrix/BaseUI.h"
#include "sys/file.h"

namespace {

// Width of the status label; a longer failure text gets a tooltip and an ellipsis.
constexpr double kStatusWidth = 380.0;
constexpr double kAnsiCharWidth = 6.5;
// The progress bar styles the list uses (any other is kept as a text of the row).
constexpr const wchar_t* kNormalBar = L"TaskCenterProgressBar";
constexpr const wchar_t* kErrorBar = L"ErrorProgressBar";

std::wstring Text(const wchar_t* key) { return BaseUI::LoadStringW(key); }

}  // namespace

void TaskRowLook::SetOwnText(std::size_t index, const std::wstring& text) {
    if (m_texts.Get(index) != text) m_texts.Set(index, text);
}

void TaskRowLook::Build(bool hideDevice, bool download) {
    m_hideDevice = hideDevice;
    m_platformLabel = hideDevice;
    m_deviceLabel = !hideDevice;
    m_downloadButtons = download;
}

// ---- The status line ----

void TaskRowLook::RecordStatus(RowTask* task, bool failed, bool showRetry, bool showErrorIcon, SharedText shared,
                               const std::wstring& own) {
    const std::wstring text =
        shared.text == nullptr ? own : (shared.isKey ? Text(shared.text) : std::wstring(shared.text));
    if (task != nullptr && task->TaskType == eTaskType_Install && failed && showErrorIcon) {
        // The short line; the full result waits behind the error icon.
        shared = SharedText{L"AppResult_COMMAND_Fail", true};
        m_errorIcon = true;
        SetOwnText(kErrorDetail, text);
    } else {
        m_errorIcon = false;
        SetOwnText(kErrorDetail, L"");
    }
    RecordStatusLine(shared, text);
    m_failed = failed;
    const double width = static_cast<double>(CCodeOperation::ws2s(text).size()) * kAnsiCharWidth;
    if (failed && !showErrorIcon && width > kStatusWidth) {
        m_statusTip = StatusTip::LongFailure;
        m_statusEverLong = true;
    } else {
        m_statusTip = StatusTip::Short;
    }
    m_retry = showRetry;
    // A failure shown makes a retried task go through the device check again.
    if (failed && task != nullptr) task->MatchOver = false;
}

// The status line: a text rows share (a string key or a fixed text), else the row's own.
void TaskRowLook::RecordStatusLine(SharedText shared, const std::wstring& own) {
    if (shared.text != nullptr) {
        m_status = StatusFrom::Shared;
        m_sharedStatus = shared.text;
        m_sharedStatusIsKey = shared.isKey;
        SetOwnText(kStatus, L"");
    } else {
        m_status = StatusFrom::Own;
        SetOwnText(kStatus, own);
    }
}

bool TaskRowLook::RecordLocalFileMissing(RowTask* task) {
    const bool failedCopy = task != nullptr && (task->State == eTaskState_Waiting || task->State == eTaskState_Failed);
    if (failedCopy) task->State = eTaskState_Failed;
    RecordMissingFileLine(failedCopy);
    return failedCopy;
}

// failedCopy: the task copy is failed (the line changes); else the line only turns red.
void TaskRowLook::RecordMissingFileLine(bool failedCopy) {
    if (failedCopy) {
        RecordStatusLine(SharedText{L"LocalFile_Miss", true}, L"");
        m_errorIcon = false;
        SetOwnText(kErrorDetail, L"");
    }
    m_failed = true;
}

bool TaskRowLook::IsLocalFileMissing(const RowTask* task) {
    // Neither a file nor a folder: nothing there at all, one look instead of two.
    return task != nullptr && task->HasLocalFilePath() && !sys::PathExists(task->LocalFilePath());
}

bool TaskRowLook::DeferFailure(const RowTask* task, bool hasControls, bool showErrorIcon, SharedText failure,
                               const std::wstring& resultText) {
    // A failed copy (the missing-file line fails a waiting one) whose device check is to
    // be made again anyway (a shown failure asks for it, the missing-file line keeps what
    // it was).
    const bool wait = !hasControls && task != nullptr && task->HasLocalFilePath() && task->State == eTaskState_Failed &&
                      !task->MatchOver;
    if (!wait) return false;
    // The failure is kept where the line is kept, to be shown or replaced by the test.
    m_fileTestDue = true;
    m_dueErrorIcon = showErrorIcon;
    RecordStatusLine(failure, resultText);
    return true;
}

void TaskRowLook::TestFileIfDue(RowTask* task) {
    if (!m_fileTestDue || task == nullptr) return;
    m_fileTestDue = false;
    // The copy was failed when the failure came (its state may have moved on since).
    if (IsLocalFileMissing(task)) {
        RecordMissingFileLine(true);
        return;
    }
    // What changed since the failure came stays: the retry button and the device check
    // were set as the failure would have set them then.
    const bool retry = m_retry;
    const bool matchOver = task->MatchOver;
    const SharedText shared =
        m_status == StatusFrom::Shared ? SharedText{m_sharedStatus, m_sharedStatusIsKey} : SharedText{};
    RecordStatus(task, true, true, m_dueErrorIcon, shared, shared.text == nullptr ? m_texts.Get(kStatus) : L"");
    m_retry = retry;
    task->MatchOver = matchOver;
}

std::wstring TaskRowLook::StatusLine() const {
    switch (m_status) {
        case StatusFrom::Shared:
            return m_sharedStatusIsKey ? Text(m_sharedStatus) : std::wstring(m_sharedStatus);
        case StatusFrom::Own:
            return m_texts.Get(kStatus);
        case StatusFrom::Built:
        default:
            return Text(L"Main_RequestStatus_Waiting");
    }
}

// ---- Progress ----

void TaskRowLook::RecordProgress(int value, const std::wstring& text) {
    m_progress = value;
    if (text.empty()) {
        m_percent = PercentFrom::Empty;
        SetOwnText(kPercent, L"");
    } else if (text == std::to_wstring(value) + L"%") {
        m_percent = PercentFrom::Progress;
        SetOwnText(kPercent, L"");
    } else {
        m_percent = PercentFrom::Own;
        SetOwnText(kPercent, text);
    }
}

std::wstring TaskRowLook::PercentText() const {
    switch (m_percent) {
        case PercentFrom::Progress:
            return std::to_wstring(m_progress) + L"%";
        case PercentFrom::Own:
            return m_texts.Get(kPercent);
        case PercentFrom::Empty:
        default:
            return std::wstring();
    }
}

void TaskRowLook::RecordBarStyle(const std::wstring& style) {
    if (style == kNormalBar) {
        m_barStyle = BarStyle::Normal;
        SetOwnText(kBarStyle, L"");
    } else if (style == kErrorBar) {
        m_barStyle = BarStyle::Error;
        SetOwnText(kBarStyle, L"");
    } else if (style.empty()) {
        m_barStyle = BarStyle::Unset;  // a remade bar keeps the style it is made with
        SetOwnText(kBarStyle, L"");
    } else {
        m_barStyle = BarStyle::Own;
        SetOwnText(kBarStyle, style);
    }
}

std::wstring TaskRowLook::BarStyleName() const {
    switch (m_barStyle) {
        case BarStyle::Normal:
            return kNormalBar;
        case BarStyle::Error:
            return kErrorBar;
        case BarStyle::Own:
            return m_texts.Get(kBarStyle);
        case BarStyle::Unset:
        default:
            return std::wstring();
    }
}

void TaskRowLook::SetThumbnail(const std::wstring& path) {
    SetOwnText(kThumbnail, path);
    m_thumbnailKnown = true;
}

// ---- Device and platform ----

void TaskRowLook::RecordDevice(RowTask* task, bool hide, int platform, const std::wstring& deviceId,
                               const std::wstring& mergedId, const std::wstring& deviceName) {
    if (task == nullptr) return;
    if (!hide && m_platformTextSet && m_platformText != PlatformFrom::Own) {
        // The hidden platform label keeps its text while the task's device changes.
        const std::wstring kept = PlatformLabelText(task);
        m_platformText = PlatformFrom::Own;
        SetOwnText(kPlatformText, kept);
    }
    task->Platform = platform;
    task->SetDeviceInfo(deviceId, deviceName, mergedId);
    m_hideDevice = hide;
    if (hide) {
        m_platformLabel = true;
        m_platformText = deviceName.empty() ? PlatformFrom::Derived : PlatformFrom::DeviceName;
        SetOwnText(kPlatformText, L"");
        m_platformTextSet = true;
    } else {
        m_deviceLabel = true;
    }
}

bool TaskRowLook::RecordDeviceName(const RowTask& task) {
    if (!task.HasDeviceName()) return false;
    m_platformText = PlatformFrom::DeviceName;
    SetOwnText(kPlatformText, L"");
    m_platformTextSet = true;
    m_platformTipShown = true;
    return true;
}

std::wstring TaskRowLook::PlatformLabelText(const RowTask* task) const {
    switch (m_platformText) {
        case PlatformFrom::DeviceName:
            return task != nullptr ? task->DeviceName() : std::wstring();
        case PlatformFrom::Own:
            return m_texts.Get(kPlatformText);
        case PlatformFrom::Derived:
        default:
            return PlatformText(task);
    }
}

std::wstring TaskRowLook::PlatformText(const RowTask* task) {
    switch (task != nullptr ? task->Platform : ePhoneOS_None - 1) {
        case ePhoneOS_Android:
            return Text(L"EnumPhoneOS_Android");
        case ePhoneOS_IOS:
            return Text(L"EnumPhoneOS_iOS");
        case ePhoneOS_None:
            return Text(L"EnumPhoneOS_Common");
        default:
            return std::wstring();
    }
}
