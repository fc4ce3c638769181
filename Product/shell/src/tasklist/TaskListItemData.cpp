#include "shell/tasklist/TaskListItemData.h"

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonTipBox.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "shell/tasklist/BaseTaskUI.h"
#include "sys/debug.h"

namespace {

// Status colours: failures in red, every other line in grey.
constexpr const wchar_t* kFailColour = L"ef4300";
constexpr const wchar_t* kStatusColour = L"999999";
// Width of the status label; a longer failure text gets a tooltip and an ellipsis.
constexpr double kStatusWidth = 380.0;
constexpr double kAnsiCharWidth = 6.5;

void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

std::wstring Text(const wchar_t* key) { return BaseUI::LoadStringW(key); }

// Binds a member function of the row record to a control's events.
class RowEventDelegate : public DelegateEventBase {
public:
    using Method = bool (TaskListItemData::*)(TEventUI*);
    RowEventDelegate(TaskListItemData* row, Method method) : DelegateEventBase(row), m_method(method) {}
    DelegateEventBase* Copy() const override {
        return new RowEventDelegate(static_cast<TaskListItemData*>(GetObjectW()), m_method);
    }
    bool Invoke(TEventUI* event) override { return (static_cast<TaskListItemData*>(GetObjectW())->*m_method)(event); }

private:
    Method m_method;
};

template <typename T>
T* Make(const std::wstring& id, CContainerUI* parent, int l, int t, int r, int b, int anchor, int zOrder = -1) {
    auto* control = new T();
    if (!id.empty()) control->SetId(id);
    control->SetInitPos(l, t, r, b, anchor);
    if (zOrder >= 0) control->ZOrder(zOrder);
    if (parent != nullptr) parent->Add(control);
    return control;
}

}  // namespace

// ---- Free helpers ----

std::wstring GetDefaultTaskIcon(int resType) {
    switch (resType) {
        case eResType_App:
            return L"#TaskIcon_DefaultAppGame";
        case eResType_Wallpaper:
            return L"#TaskIcon_DefaultWallpaper";
        case eResType_Ringtone:
            return L"#TaskIcon_DefaultRingtone";
        case eResType_Music:
            return L"#TaskIcon_DefaultMedia";
        case eResType_EBook:
            return L"#TaskIcon_DefaultEbook";
        case eResType_Video:
            return L"#TaskIcon_DefaultVideo";
        case eResType_Theme:
            return L"#TaskIcon_DefaultTheme";
        case eResType_Photo:
            return L"#TaskIcon_DefaultWallpaper";
        case eResType_Folder:
            return L"#TaskIcon_DefaultFile";
        case eResType_AssistantInstaller:
            return L"#TaskIcon_Assist";
        case eResType_File:
            return L"#TaskIcon_DefaultDocument";
        default:
            return L"#TaskIcon_Default";
    }
}

void SetControlEnabled(CControlUI* control, bool enabled, const std::wstring& toolTip) {
    if (control == nullptr) return;
    if (control->IsEnabled() != enabled) {
        control->SetEnabled(enabled);
        control->Invalidate();
    }
    control->SetToolTip(enabled ? std::wstring() : toolTip);
}

std::wstring MakePreviewThumbnail(int width, int height, const std::wstring& imagePath) {
    if (imagePath.empty() || !CFileOperation::IsFileExist(imagePath)) return std::wstring();
    const std::wstring name = CFileOperation::GetFileNameNoExt(imagePath) + L"_" + std::to_wstring(width) + L"x" +
                              std::to_wstring(height) + L"." + CFileOperation::GetFileExt(imagePath);
    const std::wstring folder = CConfig::GetInstance()->GetDataFolder() + L"Preview\\";
    if (!CFileOperation::IsDirExist(folder)) CFileOperation::MakeLocalDir(folder);
    const std::wstring thumbnail = CFileOperation::MakeFilePath(folder, name);
    // Found again by name: a long list of pictures is not rescaled on every refresh.
    if (CFileOperation::IsFileExist(thumbnail)) return thumbnail;
    return BaseUI::ResizeImage(imagePath, width, height, thumbnail, 1) ? thumbnail : std::wstring();
}

void CNameLabel::OnSize(const RECT& rc) {
    const int width = static_cast<int>(rc.right - rc.left) - m_reservedWidth;
    const std::wstring text = std::to_wstring(width);
    SetAttribute(L"maxwidth", text);
    sys::OutputDebugString(text);
    CControlUI::OnSize(rc);
}

// ---- Row record ----

RowTask::RowTask(const TaskItem& task)
    : _id(task._id),
      RequestId(task.RequestId),
      State(task.State),
      SubCode(task.SubCode),
      TaskType(task.TaskType),
      ResType(task.ResType),
      Platform(task.Platform),
      DeviceType(task.DeviceType),
      appsrctype(task.appsrctype),
      Progress(task.Progress),
      FileSize(task.FileSize),
      MatchOver(task.MatchOver),
      Name(task.Name),
      LocalFilePath(task.LocalFilePath),
      PreviewImageFilePath(task.PreviewImageFilePath),
      URL(task.URL),
      DeviceID(task.DeviceID),
      DeviceName(task.DeviceName),
      mergedid(task.mergedid),
      Identifier(task.Identifier) {}

TaskListItemData::TaskListItemData(CTableUI* table, const TaskItem* task, BaseTaskUI* panel)
    : m_table(table), m_panel(panel) {
    if (task != nullptr) {
        m_task = std::make_unique<RowTask>(*task);
        m_taskId = m_task->_id;
    }
}

TaskListItemData::~TaskListItemData() = default;

const TaskListItemData* TaskListItemData::Built() const {
    if (m_tableItem != nullptr) m_tableItem->EnsureContent();
    return this;
}

bool TaskListItemData::SetTaskProgress(int value) {
    if (!m_task) return false;
    m_task->Progress = value;
    return true;
}

int TaskListItemData::GetTaskState() const { return m_task ? m_task->State : eTaskState_Waiting; }

void TaskListItemData::ReLayout() {
    if (!HasControls()) return;
    if (m_held > 0) {
        m_relayoutHeld = true;
        return;
    }
    m_tableItem->ReCalcRect();
}

void TaskListItemData::Hold(bool hold) {
    m_held += hold ? 1 : -1;
    if (m_held > 0 || !m_relayoutHeld) return;
    m_held = 0;
    m_relayoutHeld = false;
    ReLayout();
}

// ---- Building ----

CSimpleTableItemUI* TaskListItemData::BuildRow(bool hideDevice) {
    if (!m_task) return nullptr;
    auto* item = new CSimpleTableItemUI(false, false);
    item->SetId(std::to_wstring(m_taskId));
    item->SetInitPos(0, 0, 0, 67, 4);
    item->ZOrder(2);
    item->SetAttribute(L"maskclick", L"2");
    m_tableItem = item;
    m_look.hideDevice = hideDevice;
    m_look.platformLabel = hideDevice;
    m_look.deviceLabel = !hideDevice;
    m_look.downloadButtons = m_task->TaskType == eTaskType_Download;
    // The task id travels in the item and its buttons; the controls come when in view.
    item->SetUserData(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(m_taskId)));
    item->SetContent(this);

    if (m_task->Platform != ePhoneOS_Android && m_task->mergedid.empty()) {
        if (m_task->Platform != ePhoneOS_None) {
            Log(L"ePhoneOS_IOS-FilterData:" + m_task->DeviceID);
            SetFilterData(m_task->DeviceID);
        }
    } else {
        Log(L"ePhoneOS_Android-FilterData:" + m_task->mergedid);
        SetFilterData(m_task->mergedid);
    }

    // The companion assistant's installer takes no part in batch commands.
    if (m_task->ResType == eResType_AssistantInstaller) item->SetCheckable(false);
    return item;
}

void TaskListItemData::MakeContent(CListItemUI* listItem) {
    if (!m_task || listItem != m_tableItem) return;
    CSimpleTableItemUI* item = m_tableItem;
    INotifyUI* notify = m_panel;

    auto* first = Make<CContainerUI>(L"Container", item, 0, 0, 0, 0, 8, 2);
    m_icon = Make<CControlUI>(L"Control", first, 10, -1, 45, 45, 9);
    m_icon->SetStyle(L"TaskCenter45IconStyle");
    AddNameLabel(first, -1);

    m_sizeLabel = Make<CLabelUI>(L"LabelTaskSize", item, 0, 2, 0, 25, 8, 0);
    m_sizeLabel->SetAttribute(L"txt.halign", L"center");
    m_sizeLabel->SetAttribute(L"txt.textcolor", L"666666");

    m_middle = Make<CContainerUI>(L"Container", item, 0, 0, 0, 0, 8, 0);
    if (m_look.platformLabel) MakePlatformLabel();
    if (m_look.deviceLabel) MakeDeviceNameLabel();

    auto* buttons = Make<CContainerUI>(L"Container", item, 0, 0, 0, 0, 8, 2);
    if (m_look.downloadButtons) {
        m_startButton = MakeRowButton(L"btnStart", 0, 31, L"#TaskCenter_btnStart", L"Continue");
        buttons->Add(m_startButton);
        m_pauseButton = MakeRowButton(L"btnPause", 0, 31, L"#TaskCenter_btnPause", L"Pause");
        buttons->Add(m_pauseButton);
    }
    m_removeButton = MakeRowButton(L"btnRemove", 41, 72, L"#TaskCenter_btndelete", L"Remove");
    buttons->Add(m_removeButton);

    AddProgressArea(item, 1);
    AddStatusArea(item, 2);

    const auto id = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(m_taskId));
    for (CButtonUI* button : {m_startButton, m_pauseButton, m_removeButton, m_retryButton}) {
        if (button == nullptr) continue;
        button->SetUserData(id);
        button->SetINotifyUI(notify);
    }
    m_icon->SetUserData(reinterpret_cast<std::uintptr_t>(this));
    m_icon->SetINotifyUI(notify);
    ApplyLook();
}

void TaskListItemData::DropContent(CListItemUI* listItem) {
    if (listItem != m_tableItem || m_tableItem == nullptr) return;
    std::vector<CControlUI*> controls;
    for (int i = 0; i < m_tableItem->GetCount(); ++i) {
        CControlUI* c = m_tableItem->GetItemAt(i);
        if (c != m_tableItem->GetCheckBox() && dynamic_cast<CListItemUI*>(c) == nullptr) controls.push_back(c);
    }
    for (CControlUI* c : controls) m_tableItem->Remove(c);
    m_icon = nullptr;
    m_nameLabel = nullptr;
    m_sizeLabel = nullptr;
    m_deviceNameLabel = nullptr;
    m_platformLabel = nullptr;
    m_middle = nullptr;
    m_startButton = nullptr;
    m_pauseButton = nullptr;
    m_removeButton = nullptr;
    m_progressBar = nullptr;
    m_percentLabel = nullptr;
    m_statusLayout = nullptr;
    m_statusLabel = nullptr;
    m_errorIcon = nullptr;
    m_retryButton = nullptr;
}

// Puts the record onto the controls (all of it: a row made again shows what it showed).
void TaskListItemData::ApplyLook() {
    if (!m_task) return;
    if (m_nameLabel != nullptr) {
        m_nameLabel->SetText(m_task->Name);
        m_nameLabel->SetToolTip(m_task->Name);
    }
    ShowIconImage();
    ShowSize(m_look.sizeZeroShown);
    if (m_middle != nullptr) {
        if (m_look.platformLabel && m_platformLabel == nullptr) MakePlatformLabel();
        if (m_look.deviceLabel && m_deviceNameLabel == nullptr) MakeDeviceNameLabel();
        if (m_platformLabel != nullptr) {
            const std::wstring text = m_look.platformTextSet ? m_look.platformText : PlatformText();
            m_platformLabel->SetText(text);
            m_platformLabel->SetToolTip(text);
            if (m_look.platformTipShown) m_platformLabel->SetAttribute(L"tooltip.visible", L"1");
            m_platformLabel->SetVisible(m_look.hideDevice);
        }
        if (m_deviceNameLabel != nullptr) {
            m_deviceNameLabel->SetText(m_task->DeviceName);
            m_deviceNameLabel->SetToolTip(Text(L"TaskListItem_DeviceName") + m_task->DeviceName);
            m_deviceNameLabel->SetVisible(!m_look.hideDevice);
        }
    }
    if (m_startButton != nullptr) m_startButton->SetVisible(m_look.start);
    if (m_pauseButton != nullptr) m_pauseButton->SetVisible(m_look.pause);
    if (m_retryButton != nullptr) m_retryButton->SetVisible(m_look.retry);
    if (m_progressBar != nullptr) {
        m_progressBar->SetPos(static_cast<std::int64_t>(m_look.progress), false);
        if (!m_look.progressStyle.empty()) m_progressBar->SetStyle(m_look.progressStyle);
        m_progressBar->SetVisible(m_look.progressShown);
    }
    if (m_percentLabel != nullptr) {
        m_percentLabel->SetText(m_look.percent);
        m_percentLabel->SetVisible(m_look.progressShown);
    }
    ApplyStatus();
}

void TaskListItemData::ApplyStatus() {
    if (m_statusLabel == nullptr) return;
    m_statusLabel->SetText(m_look.statusSet ? m_look.status : Text(L"Main_RequestStatus_Waiting"));
    if (m_errorIcon != nullptr) m_errorIcon->SetVisible(m_look.errorIcon);
    m_statusLabel->SetAttribute(L"txt.textcolor", m_look.failed ? kFailColour : kStatusColour);
    if (m_look.statusEverLong) {
        m_statusLabel->SetAttribute(L"sizewithcontent", L"0");
        m_statusLabel->SetAttribute(L"txt.endellipsis", L"1");
    }
    if (m_look.statusTip == 2) {
        m_statusLabel->SetToolTip(m_look.status);
        m_statusLabel->SetAttribute(L"tooltip.visible", L"1");
        m_statusLabel->SetMouseEnabled(true);
    } else if (m_look.statusTip == 1) {
        m_statusLabel->SetToolTip(L"");
        m_statusLabel->SetAttribute(L"tooltip.visible", L"0");
        m_statusLabel->SetMouseEnabled(false);
    }
    m_statusLabel->Resize();
    if (m_statusLabel->GetParent() != nullptr) m_statusLabel->GetParent()->Resize();
}

CButtonUI* TaskListItemData::MakeRowButton(const wchar_t* id, int left, int right, const wchar_t* image,
                                           const wchar_t* tipKey) {
    auto* button = Make<CButtonUI>(id, nullptr, left, 18, right, 49, 0);
    button->SetAttribute(L"bk.image", image);
    button->SetAttribute(L"cursor", L"hand");
    button->SetAttribute(L"bk.imgseq", L"0,1,2,0");
    button->SetToolTip(Text(tipKey));
    return button;
}

// The task-name label as both name variants share it.
CNameLabel* TaskListItemData::MakeNameLabel(CContainerUI* parent, int reservedWidth, const wchar_t* font) {
    auto* label = new CNameLabel(reservedWidth);
    label->SetId(L"LabelTaskName");
    label->SetText(m_task->Name);
    label->SetToolTip(m_task->Name);
    label->SetAttribute(L"txt.halign", L"left");
    label->SetAttribute(L"txt.textcolor", L"333333");
    label->SetAttribute(L"txt.font", font);
    label->SetAttribute(L"txt.endellipsis", L"1");
    label->SetMouseEnabled(true);
    parent->Add(label);
    m_nameLabel = label;
    return label;
}

void TaskListItemData::AddNameLabel(CContainerUI* parent, int zOrder) {
    if (parent == nullptr || !m_task) return;
    CNameLabel* label = MakeNameLabel(parent, 64, L"font12");
    label->SetInitPos(64, 2, 0, 25, 8);
    if (zOrder >= 0) label->ZOrder(zOrder);
    label->SetAttribute(L"sizewithcontent", L"1");
    label->SetAttribute(L"icon.visible", L"0");
    parent->Resize();
    parent->Invalidate(false);
}

void TaskListItemData::AddTitleLabel(CContainerUI* parent, int left) {
    if (parent == nullptr || !m_task) return;
    MakeNameLabel(parent, 0, L"font14")->SetInitPos(left, 0, 0, 0, 8);
}

void TaskListItemData::AddProgressArea(CContainerUI* parent, int zOrder) {
    if (parent == nullptr) return;
    m_progressBar = Make<CProgressBarUI>(L"", parent, 0, 0, 16, 0, 8, zOrder);
    m_progressBar->SetRange(0, 100);
    m_progressBar->SetPos(static_cast<std::int64_t>(0));
    m_progressBar->SetEnabled(false);
    m_progressBar->SetMouseEnabled(false);
    m_progressBar->SetAttribute(L"scroll", L"0");

    m_percentLabel = Make<CLabelUI>(L"LabelTaskStatus", parent, 140, 0, 100, 0, 8, zOrder);
    m_percentLabel->SetText(L"0%");
    m_percentLabel->SetAttribute(L"txt.halign", L"center");
    m_percentLabel->SetAttribute(L"txt.font", L"font24");
    m_percentLabel->SetAttribute(L"txt.textcolor", L"729c00");
    m_percentLabel->SetAttribute(L"txt.fonttype", L"GDI+");
}

void TaskListItemData::AddStatusArea(CContainerUI* parent, int zOrder) {
    if (parent == nullptr) return;
    m_statusLayout = Make<CLayoutUI>(L"Layout", parent, 64, 35, 0, 11, 6, zOrder);
    m_statusLayout->SetAttribute(L"mode", L"lefttoright");

    m_statusLabel = Make<CLabelUI>(L"LabelTaskStatus", m_statusLayout, 0, 0, 380, 23, 0);
    m_statusLabel->SetText(Text(L"Main_RequestStatus_Waiting"));
    m_statusLabel->SetAttribute(L"sizewithcontent", L"1");
    m_statusLabel->SetAttribute(L"txt.halign", L"left");
    m_statusLabel->SetAttribute(L"txt.font", L"font12");
    m_statusLabel->SetAttribute(L"txt.textcolor", kStatusColour);

    Make<CControlUI>(L"", m_statusLayout, -1, -1, 4, 1, 9)->SetStyle(L"");
    m_errorIcon = Make<CButtonUI>(L"ErrorIcon", m_statusLayout, -1, -1, 14, 14, 9);
    m_errorIcon->SetAttribute(L"bk.image", L"#MiniDeviceUnLink");
    m_errorIcon->SetAttribute(L"cursor", L"hand");
    m_errorIcon->SetVisible(false);
    Make<CControlUI>(L"", m_statusLayout, -1, -1, 4, 1, 9)->SetStyle(L"");

    m_retryButton = Make<CAutoSizeButtonUI>(L"btnRetry", m_statusLayout, 0, 0, 30, 23, 0);
    m_retryButton->SetText(Text(L"Retry"));
    m_retryButton->SetStyle(L"Link");
    m_retryButton->SetAttribute(L"cursor", L"hand");
    m_retryButton->SetAttribute(L"txt.font", L"font12");
    m_retryButton->SetAttribute(L"txt.textcolor", L"006fc6");
    m_retryButton->SetVisible(false);

    m_errorIcon->OnEvent += RowEventDelegate(this, &TaskListItemData::OnErrorIconEvent);
    m_statusLayout->OnEvent += RowEventDelegate(this, &TaskListItemData::OnErrorIconEvent);
}

std::wstring TaskListItemData::PlatformText() const {
    switch (m_task ? m_task->Platform : ePhoneOS_None - 1) {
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

CLabelUI* TaskListItemData::MakeDeviceNameLabel() {
    m_deviceNameLabel = Make<CLabelUI>(L"LabelTaskDeviceName", m_middle, 0, 2, 10, 25, 8);
    m_deviceNameLabel->SetText(m_task->DeviceName);
    m_deviceNameLabel->SetToolTip(Text(L"TaskListItem_DeviceName") + m_task->DeviceName);
    m_deviceNameLabel->SetAttribute(L"txt.halign", L"center");
    m_deviceNameLabel->SetAttribute(L"txt.endellipsis", L"1");
    m_deviceNameLabel->SetAttribute(L"txt.textcolor", L"666666");
    m_deviceNameLabel->SetMouseEnabled(true);
    return m_deviceNameLabel;
}

CLabelUI* TaskListItemData::MakePlatformLabel() {
    m_platformLabel = Make<CLabelUI>(L"LabelTaskPlatform", m_middle, 0, 2, 10, 25, 8);
    const std::wstring text = PlatformText();
    m_platformLabel->SetText(text);
    m_platformLabel->SetToolTip(text);
    m_platformLabel->SetAttribute(L"txt.halign", L"center");
    m_platformLabel->SetAttribute(L"txt.endellipsis", L"1");
    m_platformLabel->SetAttribute(L"txt.textcolor", L"666666");
    m_platformLabel->SetMouseEnabled(true);
    return m_platformLabel;
}

void TaskListItemData::ShowIconImage() {
    if (m_icon == nullptr || !m_task) return;
    if (!m_look.thumbnailKnown) {
        m_look.thumbnail = MakePreviewThumbnail(37, 37, m_task->PreviewImageFilePath);
        m_look.thumbnailKnown = true;
    }
    if (m_look.thumbnail.empty()) {
        m_icon->SetAttribute(L"bkDefault.image", GetDefaultTaskIcon(m_task->ResType));
    } else {
        m_icon->SetAttribute(L"bkDefault.image", L"");
        m_icon->SetAttribute(L"bk.image", m_look.thumbnail);
    }
}

// zeroAlwaysShown: a size that changed to 0 shows "0B" for every task; at build time a
// folder or a download of unknown size shows nothing yet.
void TaskListItemData::ShowSize(bool zeroAlwaysShown) {
    if (m_sizeLabel == nullptr || !m_task) return;
    const int64_t size = m_task->FileSize;
    std::wstring text;
    if (size > 0) {
        text = CStrOperation::FormatFileSize(size);
    } else if (size == 0 &&
               (zeroAlwaysShown || (m_task->ResType != eResType_Folder && m_task->TaskType != eTaskType_Download))) {
        text = L"0B";
    }
    m_sizeLabel->SetText(text);
    if (!text.empty()) {
        m_sizeLabel->SetToolTip(Text(L"TaskListItem_Size") + text);
        m_sizeLabel->SetMouseEnabled(true);
    }
}

// ---- Setters ----

void TaskListItemData::SetFilterData(const std::wstring& text) {
    if (m_tableItem == nullptr) return;
    m_tableItem->SetFilterData(text);
    Log(L"FilterData:" + text);
}

void TaskListItemData::SetName(const std::wstring& name) {
    if (!m_task) return;
    m_task->Name = name;
    if (m_nameLabel != nullptr) {
        m_nameLabel->SetText(name);
        m_nameLabel->SetToolTip(name);
    }
    ReLayout();
}

void TaskListItemData::SetIcon(const std::wstring& imagePath) {
    if (!m_task) return;
    m_task->PreviewImageFilePath = imagePath;
    m_look.thumbnail = MakePreviewThumbnail(37, 37, imagePath);
    m_look.thumbnailKnown = true;
    if (m_icon == nullptr) return;
    ShowIconImage();
    m_icon->Invalidate();
    ReLayout();
}

void TaskListItemData::SetStatusText(bool failed, bool showRetry, bool showErrorIcon, const std::wstring& text) {
    if (m_task && m_task->TaskType == eTaskType_Install && failed && showErrorIcon) {
        // The short line; the full result waits behind the error icon.
        m_look.status = Text(L"AppResult_COMMAND_Fail");
        m_look.errorIcon = true;
        m_errorDetail = text;
    } else {
        m_look.status = text;
        m_look.errorIcon = false;
        m_errorDetail.clear();
    }
    m_look.statusSet = true;
    m_look.failed = failed;
    const double width = static_cast<double>(CCodeOperation::ws2s(text).size()) * kAnsiCharWidth;
    if (failed && !showErrorIcon && width > kStatusWidth) {
        m_look.statusTip = 2;
        m_look.statusEverLong = true;
    } else {
        m_look.statusTip = 1;
    }
    m_look.retry = showRetry;
    ApplyStatus();
    if (m_retryButton != nullptr) m_retryButton->SetVisible(showRetry);
    // A failure shown makes a retried task go through the device check again.
    if (failed && m_task) m_task->MatchOver = false;
    ReLayout();
}

void TaskListItemData::ShowLocalFileMissing() {
    if (m_task && (m_task->State == eTaskState_Waiting || m_task->State == eTaskState_Failed)) {
        m_task->State = eTaskState_Failed;
        m_look.status = Text(L"LocalFile_Miss");
        m_look.statusSet = true;
        m_look.errorIcon = false;
        m_errorDetail.clear();
    }
    m_look.failed = true;
    ApplyStatus();
    ReLayout();
}

void TaskListItemData::SetProgress(int value, const std::wstring& text) {
    m_look.percent = text;
    m_look.progress = value;
    if (m_percentLabel != nullptr) m_percentLabel->SetText(text);
    if (m_progressBar != nullptr) m_progressBar->SetPos(static_cast<std::int64_t>(value), false);
    ReLayout();
}

void TaskListItemData::ShowProgressArea(bool show) {
    m_look.progressShown = show;
    if (m_progressBar != nullptr) m_progressBar->SetVisible(show);
    if (m_percentLabel != nullptr) m_percentLabel->SetVisible(show);
    ReLayout();
}

void TaskListItemData::SetProgressStyle(const std::wstring& style) {
    m_look.progressStyle = style;
    if (m_progressBar != nullptr) m_progressBar->SetStyle(style);
}

void TaskListItemData::SetFileSize(int64_t size) {
    if (!m_task || size == m_task->FileSize) return;
    m_task->FileSize = size;
    m_look.sizeZeroShown = true;
    ShowSize(true);
    ReLayout();
}

void TaskListItemData::UpdateDevice(bool hide, int platform, const std::wstring& deviceId, const std::wstring& mergedId,
                                    const std::wstring& deviceName) {
    if (!m_task) return;
    m_task->Platform = platform;
    m_task->DeviceID = deviceId;
    m_task->mergedid = mergedId;
    m_task->DeviceName = deviceName;
    m_look.hideDevice = hide;
    if (hide) {
        m_look.platformLabel = true;
        m_look.platformText = deviceName.empty() ? PlatformText() : deviceName;
        m_look.platformTextSet = true;
    } else {
        m_look.deviceLabel = true;
    }
    if (m_middle != nullptr) ApplyLook();
    ReLayout();
}

void TaskListItemData::ShowDeviceName() {
    if (!m_look.platformLabel || !m_task) return;
    if (!m_task->DeviceName.empty()) {
        m_look.platformText = m_task->DeviceName;
        m_look.platformTextSet = true;
        m_look.platformTipShown = true;
        if (m_platformLabel != nullptr) {
            m_platformLabel->SetText(m_task->DeviceName);
            m_platformLabel->SetToolTip(m_task->DeviceName);
            m_platformLabel->SetAttribute(L"tooltip.visible", L"1");
        }
    }
    ReLayout();
}

void TaskListItemData::ShowStartButton(bool show) {
    if (!m_look.downloadButtons) return;
    m_look.start = show;
    if (m_startButton != nullptr) m_startButton->SetVisible(show);
    ReLayout();
}

void TaskListItemData::ShowPauseButton(bool show) {
    if (!m_look.downloadButtons) return;
    m_look.pause = show;
    if (m_pauseButton != nullptr) m_pauseButton->SetVisible(show);
    ReLayout();
}

void TaskListItemData::ShowRetryButton(bool show) {
    m_look.retry = show;
    if (m_retryButton != nullptr) m_retryButton->SetVisible(show);
    ReLayout();
}

bool TaskListItemData::OnErrorIconEvent(TEventUI* event) {
    if (m_errorIcon == nullptr && m_errorDetail.empty()) return false;
    if (event == nullptr || event->pSender == nullptr || event->pSender->GetId() != L"ErrorIcon") return true;
    if (event->Type == UIEVENT_MOUSEENTER) {
        CommonTipBox::Show(false, m_errorDetail, m_errorIcon, nullptr);
    } else if (event->Type == UIEVENT_MOUSELEAVE) {
        CommonTipBox::SetShowVisible(false);
    }
    return true;
}
