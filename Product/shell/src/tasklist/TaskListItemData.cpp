// A task row: its table item, the controls the table asks for while the row is in view,
// and the setters that change its task copy and its look (TaskRowLook) and paint them.
#include "shell/tasklist/TaskListItemData.h"

#include <algorithm>
#include <climits>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonTipBox.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "shell/tasklist/BaseTaskUI.h"
#include "skarn/Render.h"
#include "sys/debug.h"

namespace {

// Status colours: failures in red, every other line in grey.
constexpr const wchar_t* kFailColour = L"ef4300";
constexpr const wchar_t* kStatusColour = L"999999";

// Debug lines go through the LogHelper singleton; the row logs each filter text it sets.
void Log(const std::wstring& text) { LogHelper::GetInstance()->WriteDebug(text); }

// Looks up the display string stored under a key through BaseUI, for tooltips and captions.
std::wstring Text(const wchar_t* key) { return BaseUI::LoadStringW(key); }

// Binds a member function of the row record to a control's events.
class RowEventDelegate : public DelegateEventBase {
public:
    using Method = bool (TaskListItemData::*)(TEventUI*);
    // Keeps the row as the delegate's object and the member to call, so one class serves any
    // handler with this signature.
    RowEventDelegate(TaskListItemData* row, Method method) : DelegateEventBase(row), m_method(method) {}
    DelegateEventBase* Copy() const override {
        // A copy is rebuilt from the stored row pointer and method, so every copy calls the same
        // member on the same row.
        return new RowEventDelegate(static_cast<TaskListItemData*>(GetObjectW()), m_method);
    }
    // Casts the stored object back to the row and calls the bound member; its return value is the
    // delegate's result.
    bool Invoke(TEventUI* event) override { return (static_cast<TaskListItemData*>(GetObjectW())->*m_method)(event); }

private:
    Method m_method;
};

// Creates a control and places it. An empty id leaves the id unset, and the default zOrder of -1
// leaves the order alone. A null parent adds it nowhere, so the caller must add it, as the callers
// of MakeRowButton do.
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
    // Picks the built-in icon for a resource type. Photos share the wallpaper icon, and any type
    // not listed gets the generic default.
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

// A null control is ignored. Enabling and invalidating happen only on a real change, but the
// tooltip is set each call: cleared when enabled, the given reason when disabled.
void SetControlEnabled(CControlUI* control, bool enabled, const std::wstring& toolTip) {
    if (control == nullptr) return;
    if (control->IsEnabled() != enabled) {
        control->SetEnabled(enabled);
        control->Invalidate();
    }
    control->SetToolTip(enabled ? std::wstring() : toolTip);
}

// Returns an empty string when there is no source file or resizing fails; ShowIconImage then falls
// back to the default icon. A 37 by 37 copy of a picture named cover is stored as cover_37x37 plus
// the source extension.
std::wstring MakePreviewThumbnail(int width, int height, const std::wstring& imagePath) {
    if (imagePath.empty() || !CFileOperation::IsFileExist(imagePath)) return std::wstring();
    const std::wstring name = CFileOperation::GetFileNameNoExt(imagePath) + L"_" + std::to_wstring(width) + L"x" +
                              std::to_wstring(height) + L"." + CFileOperation::GetFileExt(imagePath);
    // Thumbnails live in a Preview folder under the data folder, which is created on first use.
    const std::wstring folder = CConfig::GetInstance()->GetDataFolder() + L"Preview\\";
    if (!CFileOperation::IsDirExist(folder)) CFileOperation::MakeLocalDir(folder);
    const std::wstring thumbnail = CFileOperation::MakeFilePath(folder, name);
    // Found again by name: a long list of pictures is not rescaled on every refresh.
    if (CFileOperation::IsFileExist(thumbnail)) return thumbnail;
    // The final 1 is passed through to BaseUI::ResizeImage as given; the thumbnail path is
    // returned only when the resize reports success.
    return BaseUI::ResizeImage(imagePath, width, height, thumbnail, 1) ? thumbnail : std::wstring();
}

// Returns INT_MAX, meaning no limit, while the percent label is missing, hidden or empty, or while
// either parent is not yet attached.
int CNameLabel::PercentTextLeft() const {
    CLabelUI* percent = m_percentLabel;
    if (percent == nullptr || !percent->IsVisible() || percent->GetText().empty()) return INT_MAX;
    const CContainerUI* cell = GetParent();
    const CContainerUI* item = percent->GetParent();
    if (cell == nullptr || item == nullptr) return INT_MAX;
    // The percent label fills the row less its insets, from where the row's cells start
    // (the name's container, the first cell) to the row's right edge: its place as this
    // layout gives it, found before the layout reaches it.
    const UIInitPos& inset = percent->GetInitPos();
    // The percent text is centred between left and right. With left 100, right 500 and text 120
    // wide it starts at 100 + (400 - 120) / 2 = 240. Text wider than the space gives a negative
    // half, and max keeps it at left.
    const int left = static_cast<int>(cell->GetPos().left) + inset.left;
    const int right = static_cast<int>(item->GetPos().right) - inset.right;
    const int text = skarn::MeasureText(percent->GetAttribute(L"txt.font"), percent->GetText()).x;
    return std::max(left, left + (right - left - text) / 2);
}

// The width is the row's width less the reserved width: a 400 wide rect with 64 reserved gives
// 336. If the percent text starts at 240, the name stops kGapBeforePercent before it, measured
// from rc.left, and never goes below 0.
void CNameLabel::OnSize(const RECT& rc) {
    int width = static_cast<int>(rc.right - rc.left) - m_reservedWidth;
    // A name does not run into the percentage and speed drawn across the row.
    if (const int stop = PercentTextLeft(); stop != INT_MAX)
        width = std::min(width, std::max(0, stop - kGapBeforePercent - static_cast<int>(rc.left)));
    // The limit is written as the maxwidth attribute before the base OnSize runs.
    const std::wstring text = std::to_wstring(width);
    SetAttribute(L"maxwidth", text);
    sys::OutputDebugString(text);
    CControlUI::OnSize(rc);
}

// ---- Row record ----

TaskListItemData::TaskListItemData(CTableUI* table, const TaskItem* task, BaseTaskUI* panel)
    : m_table(table), m_panel(panel) {
    // A null task leaves the record empty; most methods then return early, and BuildRow returns
    // nullptr.
    if (task != nullptr) m_task.emplace(*task);
}

TaskListItemData::~TaskListItemData() = default;

// Creates the control block on first use. DropContent resets it, so a row out of view has no
// controls and the next MakeContent starts from a fresh block with every pointer null.
TaskListItemData::Controls& TaskListItemData::ControlBlock() {
    if (!m_controls) m_controls = std::make_unique<Controls>();
    return *m_controls;
}

// Fails only when the record has no task; the value is stored as given, with no range check.
bool TaskListItemData::SetTaskProgress(int value) {
    if (!m_task) return false;
    m_task->Progress = value;
    return true;
}

// A record with no task reads as waiting.
int TaskListItemData::GetTaskState() const { return m_task ? m_task->State : eTaskState_Waiting; }

// Does nothing while no controls exist. While a Hold is active the request is only noted, so a
// burst of setters causes one recalculation.
void TaskListItemData::ReLayout() {
    if (!HasControls()) return;
    if (m_held > 0) {
        m_relayoutHeld = true;
        return;
    }
    m_tableItem->ReCalcRect();
}

// Holds nest as a count. With two Hold(true) calls and a SetName in between, the first Hold(false)
// leaves the count at 1 and returns; the second reaches 0 and recalculates once.
void TaskListItemData::Hold(bool hold) {
    m_held = static_cast<std::int16_t>(m_held + (hold ? 1 : -1));
    if (m_held > 0 || !m_relayoutHeld) return;
    // Resets to zero even if releases outnumbered holds, then performs the noted relayout.
    m_held = 0;
    m_relayoutHeld = false;
    ReLayout();
}

// ---- Building ----

CSimpleTableItemUI* TaskListItemData::BuildRow(bool hideDevice) {
    // The item is 67 high and its id is the task id as text. It becomes m_tableItem before
    // anything else, because MakeContent and SetFilterData check against it.
    if (!m_task) return nullptr;
    auto* item = new CSimpleTableItemUI(false, false);
    item->SetId(std::to_wstring(GetTaskId()));
    item->SetInitPos(0, 0, 0, 67, 4);
    item->ZOrder(2);
    item->SetAttribute(L"maskclick", L"2");
    m_tableItem = item;
    // The look is built here, before any controls exist, so the getters that ApplyLook reads
    // already hold values when the row first comes into view.
    m_look.Build(hideDevice, m_task->TaskType == eTaskType_Download);
    // The task id travels in the item and its buttons; the controls come when in view.
    item->SetUserData(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(GetTaskId())));
    item->SetContent(this);

    // A task that is not Android and has no merged id filters by device id, or by nothing when its
    // platform is None. An Android task, or any task with a merged id, filters by the merged id.
    if (m_task->Platform != ePhoneOS_Android && !m_task->HasMergedId()) {
        if (m_task->Platform != ePhoneOS_None) {
            const std::wstring deviceId = m_task->DeviceID();
            Log(L"ePhoneOS_IOS-FilterData:" + deviceId);
            SetFilterData(deviceId);
        }
    } else {
        const std::wstring merged = m_task->mergedid();
        Log(L"ePhoneOS_Android-FilterData:" + merged);
        SetFilterData(merged);
    }

    // The companion assistant's installer takes no part in batch commands.
    if (m_task->ResType == eResType_AssistantInstaller) item->SetCheckable(false);
    return item;
}

// Runs only for this record's own item. It rebuilds every control from scratch each time the row
// comes into view.
void TaskListItemData::MakeContent(CListItemUI* listItem) {
    if (!m_task || listItem != m_tableItem) return;
    // The first line the row paints is already the one the file test decides.
    TestFileIfDue();
    CSimpleTableItemUI* item = m_tableItem;
    INotifyUI* notify = m_panel;
    // The row holds these parts in order: icon and name, size, a middle part for platform or
    // device, buttons, then the progress layer (z 1) and the status layer (z 2).
    Controls& c = ControlBlock();

    auto* first = Make<CContainerUI>(L"Container", item, 0, 0, 0, 0, 8, 2);
    c.icon = Make<CControlUI>(L"Control", first, 10, -1, 45, 45, 9);
    c.icon->SetStyle(L"TaskCenter45IconStyle");
    AddNameLabel(first, -1);

    c.sizeLabel = Make<CLabelUI>(L"LabelTaskSize", item, 0, 2, 0, 25, 8, 0);
    c.sizeLabel->SetAttribute(L"txt.halign", L"center");
    c.sizeLabel->SetAttribute(L"txt.textcolor", L"666666");

    c.middle = Make<CContainerUI>(L"Container", item, 0, 0, 0, 0, 8, 0);
    // Only one of these labels is shown at a time; ApplyLook decides which by HideDevice.
    if (m_look.PlatformLabel()) MakePlatformLabel();
    if (m_look.DeviceLabel()) MakeDeviceNameLabel();

    auto* buttons = Make<CContainerUI>(L"Container", item, 0, 0, 0, 0, 8, 2);
    // Start and pause buttons exist only when the look asks for download buttons; otherwise their
    // pointers stay null and the loop below skips them.
    if (m_look.DownloadButtons()) {
        c.startButton = MakeRowButton(L"btnStart", 0, 31, L"#TaskCenter_btnStart", L"Continue");
        buttons->Add(c.startButton);
        c.pauseButton = MakeRowButton(L"btnPause", 0, 31, L"#TaskCenter_btnPause", L"Pause");
        buttons->Add(c.pauseButton);
    }
    c.removeButton = MakeRowButton(L"btnRemove", 41, 72, L"#TaskCenter_btndelete", L"Remove");
    buttons->Add(c.removeButton);

    AddProgressArea(item, 1);
    AddStatusArea(item, 2);
    // Must come after AddProgressArea: before it, percentLabel is still null in the fresh control
    // block.
    if (c.nameLabel != nullptr) c.nameLabel->EndBefore(c.percentLabel);

    // Every row button carries the task id and reports to the panel, so the panel can tell which
    // task a click belongs to.
    const auto id = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(GetTaskId()));
    for (CButtonUI* button : {c.startButton, c.pauseButton, c.removeButton, c.retryButton}) {
        if (button == nullptr) continue;
        button->SetUserData(id);
        button->SetINotifyUI(notify);
    }
    // Unlike the buttons, the icon carries the record's own address, not the task id.
    c.icon->SetUserData(reinterpret_cast<std::uintptr_t>(this));
    c.icon->SetINotifyUI(notify);
    // Last of all, the recorded look is painted over the defaults the builders set, so a row made
    // again shows what it showed before.
    ApplyLook();
}

// Ignores items that are not its own. Controls are gathered first and removed afterwards, so
// removing does not shift the indices still being read. The checkbox and nested list items stay.
void TaskListItemData::DropContent(CListItemUI* listItem) {
    if (listItem != m_tableItem || m_tableItem == nullptr) return;
    std::vector<CControlUI*> controls;
    for (int i = 0; i < m_tableItem->GetCount(); ++i) {
        CControlUI* c = m_tableItem->GetItemAt(i);
        if (c != m_tableItem->GetCheckBox() && dynamic_cast<CListItemUI*>(c) == nullptr) controls.push_back(c);
    }
    for (CControlUI* c : controls) m_tableItem->Remove(c);
    // With the block gone, setters only update the look until the row is built again.
    m_controls.reset();
}

// The file test runs first, so the line returned already reflects its result.
std::wstring TaskListItemData::GetStatusLine() {
    TestFileIfDue();
    return m_look.StatusLine();
}

std::wstring TaskListItemData::GetErrorDetail() {
    TestFileIfDue();
    return m_look.ErrorDetail();
}

// Puts the record onto the controls (all of it: a row made again shows what it showed).
void TaskListItemData::ApplyLook() {
    // Does nothing for a row out of view; the setters have kept the look up to date.
    if (!m_task || !m_controls) return;
    Controls& c = *m_controls;
    if (c.nameLabel != nullptr) {
        const std::wstring name = m_task->Name();
        c.nameLabel->SetText(name);
        c.nameLabel->SetToolTip(name);
    }
    ShowIconImage();
    ShowSize(m_look.SizeZeroShown());
    if (c.middle != nullptr) {
        // Labels the look now wants but the row lacks (after UpdateDevice) are made here, inside
        // the existing middle part.
        if (m_look.PlatformLabel() && c.platformLabel == nullptr) MakePlatformLabel();
        if (m_look.DeviceLabel() && c.deviceNameLabel == nullptr) MakeDeviceNameLabel();
        if (c.platformLabel != nullptr) {
            const std::wstring text = m_look.PlatformLabelText(GetTask());
            c.platformLabel->SetText(text);
            c.platformLabel->SetToolTip(text);
            // The tip is only ever switched on here; nothing in this method turns it back off.
            if (m_look.PlatformTipShown()) c.platformLabel->SetAttribute(L"tooltip.visible", L"1");
            // The platform label shows only when the device is hidden, the device label only when
            // it is not, so just one occupies the middle.
            c.platformLabel->SetVisible(m_look.HideDevice());
        }
        if (c.deviceNameLabel != nullptr) {
            const std::wstring deviceName = m_task->DeviceName();
            c.deviceNameLabel->SetText(deviceName);
            c.deviceNameLabel->SetToolTip(Text(L"TaskListItem_DeviceName") + deviceName);
            c.deviceNameLabel->SetVisible(!m_look.HideDevice());
        }
    }
    if (c.startButton != nullptr) c.startButton->SetVisible(m_look.Start());
    if (c.pauseButton != nullptr) c.pauseButton->SetVisible(m_look.Pause());
    if (c.retryButton != nullptr) c.retryButton->SetVisible(m_look.Retry());
    if (c.progressBar != nullptr) {
        c.progressBar->SetPos(static_cast<std::int64_t>(m_look.Progress()), false);
        if (m_look.BarStyleSet()) c.progressBar->SetStyle(m_look.BarStyleName());
        c.progressBar->SetVisible(m_look.ProgressShown());
    }
    if (c.percentLabel != nullptr) {
        c.percentLabel->SetText(m_look.PercentText());
        c.percentLabel->SetVisible(m_look.ProgressShown());
    }
    ApplyStatus();
}

// Needs a status label; otherwise the status stays only in the look. Failures are painted red and
// every other line grey.
void TaskListItemData::ApplyStatus() {
    if (!m_controls || m_controls->statusLabel == nullptr) return;
    Controls& c = *m_controls;
    c.statusLabel->SetText(m_look.StatusLine());
    if (c.errorIcon != nullptr) c.errorIcon->SetVisible(m_look.ErrorIcon());
    c.statusLabel->SetAttribute(L"txt.textcolor", m_look.Failed() ? kFailColour : kStatusColour);
    // Once a status has been long, the label stops sizing to content and ends in an ellipsis, and
    // nothing here restores it.
    if (m_look.StatusEverLong()) {
        c.statusLabel->SetAttribute(L"sizewithcontent", L"0");
        c.statusLabel->SetAttribute(L"txt.endellipsis", L"1");
    }
    // A long failure shows its full text as a hover tip. A short status clears the tip and stops
    // mouse input. Any other tip kind leaves the label as it was.
    if (m_look.Tip() == TaskRowLook::StatusTip::LongFailure) {
        c.statusLabel->SetToolTip(m_look.StatusLine());
        c.statusLabel->SetAttribute(L"tooltip.visible", L"1");
        c.statusLabel->SetMouseEnabled(true);
    } else if (m_look.Tip() == TaskRowLook::StatusTip::Short) {
        c.statusLabel->SetToolTip(L"");
        c.statusLabel->SetAttribute(L"tooltip.visible", L"0");
        c.statusLabel->SetMouseEnabled(false);
    }
    // The label is resized first, then its layout, so the error icon and retry link move with the
    // new text width.
    c.statusLabel->Resize();
    if (c.statusLabel->GetParent() != nullptr) c.statusLabel->GetParent()->Resize();
}

// Makes a button with no parent, for the caller to add. It spans 18 to 49 vertically, and the
// four-frame image sequence is set as the bk.imgseq attribute.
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
    const std::wstring name = m_task->Name();
    label->SetId(L"LabelTaskName");
    label->SetText(name);
    label->SetToolTip(name);
    label->SetAttribute(L"txt.halign", L"left");
    label->SetAttribute(L"txt.textcolor", L"333333");
    label->SetAttribute(L"txt.font", font);
    label->SetAttribute(L"txt.endellipsis", L"1");
    label->SetMouseEnabled(true);
    parent->Add(label);
    ControlBlock().nameLabel = label;
    return label;
}

void TaskListItemData::AddNameLabel(CContainerUI* parent, int zOrder) {
    if (parent == nullptr || !m_task) return;
    // The 64 reserved pixels match the label's left offset of 64, which is the space left for the
    // icon.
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
    // The title variant reserves nothing and uses the larger font, starting at the given left
    // offset.
    MakeNameLabel(parent, 0, L"font14")->SetInitPos(left, 0, 0, 0, 8);
}

void TaskListItemData::AddProgressArea(CContainerUI* parent, int zOrder) {
    if (parent == nullptr) return;
    Controls& c = ControlBlock();
    // The bar runs from 0 to 100 and starts at 0. It is disabled and takes no mouse input, so
    // clicks go to the row beneath.
    c.progressBar = Make<CProgressBarUI>(L"", parent, 0, 0, 16, 0, 8, zOrder);
    c.progressBar->SetRange(0, 100);
    c.progressBar->SetPos(static_cast<std::int64_t>(0));
    c.progressBar->SetEnabled(false);
    c.progressBar->SetMouseEnabled(false);
    c.progressBar->SetAttribute(L"scroll", L"0");

    // The percent label starts as 0% and is repositioned by CNameLabel::PercentTextLeft from these
    // insets (140 left, 100 right).
    c.percentLabel = Make<CLabelUI>(L"LabelTaskStatus", parent, 140, 0, 100, 0, 8, zOrder);
    c.percentLabel->SetText(L"0%");
    c.percentLabel->SetAttribute(L"txt.halign", L"center");
    c.percentLabel->SetAttribute(L"txt.font", L"font24");
    c.percentLabel->SetAttribute(L"txt.textcolor", L"729c00");
    c.percentLabel->SetAttribute(L"txt.fonttype", L"GDI+");
}

void TaskListItemData::AddStatusArea(CContainerUI* parent, int zOrder) {
    if (parent == nullptr) return;
    Controls& c = ControlBlock();
    // A left-to-right strip at offset 64, 35: the status text, a 4-pixel spacer, the 14 by 14
    // error icon, another spacer, then the retry link.
    c.statusLayout = Make<CLayoutUI>(L"Layout", parent, 64, 35, 0, 11, 6, zOrder);
    c.statusLayout->SetAttribute(L"mode", L"lefttoright");

    c.statusLabel = Make<CLabelUI>(L"LabelTaskStatus", c.statusLayout, 0, 0, 380, 23, 0);
    c.statusLabel->SetText(Text(L"Main_RequestStatus_Waiting"));
    c.statusLabel->SetAttribute(L"sizewithcontent", L"1");
    c.statusLabel->SetAttribute(L"txt.halign", L"left");
    c.statusLabel->SetAttribute(L"txt.font", L"font12");
    c.statusLabel->SetAttribute(L"txt.textcolor", kStatusColour);

    Make<CControlUI>(L"", c.statusLayout, -1, -1, 4, 1, 9)->SetStyle(L"");
    c.errorIcon = Make<CButtonUI>(L"ErrorIcon", c.statusLayout, -1, -1, 14, 14, 9);
    c.errorIcon->SetAttribute(L"bk.image", L"#MiniDeviceUnLink");
    c.errorIcon->SetAttribute(L"cursor", L"hand");
    c.errorIcon->SetVisible(false);
    Make<CControlUI>(L"", c.statusLayout, -1, -1, 4, 1, 9)->SetStyle(L"");

    // Retry and the error icon start hidden; ApplyStatus and the setters show them when a failure
    // calls for it.
    c.retryButton = Make<CAutoSizeButtonUI>(L"btnRetry", c.statusLayout, 0, 0, 30, 23, 0);
    c.retryButton->SetText(Text(L"Retry"));
    c.retryButton->SetStyle(L"Link");
    c.retryButton->SetAttribute(L"cursor", L"hand");
    c.retryButton->SetAttribute(L"txt.font", L"font12");
    c.retryButton->SetAttribute(L"txt.textcolor", L"006fc6");
    c.retryButton->SetVisible(false);

    // Both the icon and its strip send events to one handler, which acts only when the sender is
    // the error icon.
    c.errorIcon->OnEvent += RowEventDelegate(this, &TaskListItemData::OnErrorIconEvent);
    c.statusLayout->OnEvent += RowEventDelegate(this, &TaskListItemData::OnErrorIconEvent);
}

// Needs the middle part to exist; MakeContent creates it first, and ApplyLook calls this only when
// middle is set.
CLabelUI* TaskListItemData::MakeDeviceNameLabel() {
    Controls& c = ControlBlock();
    const std::wstring deviceName = m_task->DeviceName();
    c.deviceNameLabel = Make<CLabelUI>(L"LabelTaskDeviceName", c.middle, 0, 2, 10, 25, 8);
    c.deviceNameLabel->SetText(deviceName);
    c.deviceNameLabel->SetToolTip(Text(L"TaskListItem_DeviceName") + deviceName);
    c.deviceNameLabel->SetAttribute(L"txt.halign", L"center");
    c.deviceNameLabel->SetAttribute(L"txt.endellipsis", L"1");
    c.deviceNameLabel->SetAttribute(L"txt.textcolor", L"666666");
    c.deviceNameLabel->SetMouseEnabled(true);
    return c.deviceNameLabel;
}

CLabelUI* TaskListItemData::MakePlatformLabel() {
    Controls& c = ControlBlock();
    c.platformLabel = Make<CLabelUI>(L"LabelTaskPlatform", c.middle, 0, 2, 10, 25, 8);
    // Starts with the static platform text; ApplyLook then replaces it with the look's
    // PlatformLabelText.
    const std::wstring text = TaskRowLook::PlatformText(GetTask());
    c.platformLabel->SetText(text);
    c.platformLabel->SetToolTip(text);
    c.platformLabel->SetAttribute(L"txt.halign", L"center");
    c.platformLabel->SetAttribute(L"txt.endellipsis", L"1");
    c.platformLabel->SetAttribute(L"txt.textcolor", L"666666");
    c.platformLabel->SetMouseEnabled(true);
    return c.platformLabel;
}

// The thumbnail is made only while the look has none recorded, so scrolling a row back into view
// does not rebuild it.
void TaskListItemData::ShowIconImage() {
    CControlUI* icon = m_controls ? m_controls->icon : nullptr;
    if (icon == nullptr || !m_task) return;
    if (!m_look.ThumbnailKnown()) m_look.SetThumbnail(MakePreviewThumbnail(37, 37, m_task->PreviewImageFilePath()));
    const std::wstring thumbnail = m_look.Thumbnail();
    // With no thumbnail the type's default icon is used; otherwise the default is cleared so the
    // thumbnail shows alone.
    if (thumbnail.empty()) {
        icon->SetAttribute(L"bkDefault.image", GetDefaultTaskIcon(m_task->ResType));
    } else {
        icon->SetAttribute(L"bkDefault.image", L"");
        icon->SetAttribute(L"bk.image", thumbnail);
    }
}

// zeroAlwaysShown: a size that changed to 0 shows "0B" for every task; at build time a
// folder or a download of unknown size shows nothing yet.
void TaskListItemData::ShowSize(bool zeroAlwaysShown) {
    // A positive size is formatted. A size of 0 shows 0B, except at build time for a folder or a
    // download, which show nothing. A negative size also shows nothing. A tip and mouse input are
    // added only when there is text.
    CLabelUI* label = m_controls ? m_controls->sizeLabel : nullptr;
    if (label == nullptr || !m_task) return;
    const int64_t size = m_task->FileSize;
    std::wstring text;
    if (size > 0) {
        text = CStrOperation::FormatFileSize(size);
    } else if (size == 0 &&
               (zeroAlwaysShown || (m_task->ResType != eResType_Folder && m_task->TaskType != eTaskType_Download))) {
        text = L"0B";
    }
    label->SetText(text);
    if (!text.empty()) {
        label->SetToolTip(Text(L"TaskListItem_Size") + text);
        label->SetMouseEnabled(true);
    }
}

// ---- Setters ----

void TaskListItemData::SetFilterData(const std::wstring& text) {
    // Does nothing before BuildRow. Otherwise the panel is asked to count the row again, since its
    // filter group may have changed.
    if (m_tableItem == nullptr) return;
    m_tableItem->SetFilterData(text);
    if (m_panel != nullptr) m_panel->RecountRow(this);
    Log(L"FilterData:" + text);
}

// The task copy changes even when the row is out of view, so the next MakeContent shows the new
// name.
void TaskListItemData::SetName(const std::wstring& name) {
    if (!m_task) return;
    m_task->SetName(name);
    if (CNameLabel* label = m_controls ? m_controls->nameLabel : nullptr) {
        label->SetText(name);
        label->SetToolTip(name);
    }
    ReLayout();
}

// The thumbnail is rebuilt and recorded even out of view; painting and relayout follow only when
// the icon exists.
void TaskListItemData::SetIcon(const std::wstring& imagePath) {
    if (!m_task) return;
    m_task->SetPreviewImageFilePath(imagePath);
    m_look.SetThumbnail(MakePreviewThumbnail(37, 37, imagePath));
    CControlUI* icon = m_controls ? m_controls->icon : nullptr;
    if (icon == nullptr) return;
    ShowIconImage();
    icon->Invalidate();
    ReLayout();
}

// A row's own text: the shared part is left empty.
void TaskListItemData::SetStatusText(bool failed, bool showRetry, bool showErrorIcon, const std::wstring& text) {
    SetStatus(failed, showRetry, showErrorIcon, SharedText{}, text);
}

// A shared text: the own part is left empty.
void TaskListItemData::SetStatusText(bool failed, bool showRetry, bool showErrorIcon, SharedText text) {
    SetStatus(failed, showRetry, showErrorIcon, text, std::wstring());
}

// shared.text null: the line is own (a text of this row alone).
void TaskListItemData::SetStatus(bool failed, bool showRetry, bool showErrorIcon, SharedText shared,
                                 const std::wstring& own) {
    // A failure still waiting for its test takes it first: what it leaves behind stays.
    TestFileIfDue();
    // The look records the status first; ApplyStatus then paints it. Retry visibility is set
    // directly, because ApplyStatus does not touch that button.
    m_look.RecordStatus(GetTask(), failed, showRetry, showErrorIcon, shared, own);
    ApplyStatus();
    if (CButtonUI* retry = m_controls ? m_controls->retryButton : nullptr) retry->SetVisible(showRetry);
    ReLayout();
}

void TaskListItemData::ShowLocalFileMissing() {
    TestFileIfDue();
    // A waiting or failed copy becomes failed: the panel counts the row again.
    if (m_look.RecordLocalFileMissing(GetTask()) && m_panel != nullptr) m_panel->RecountRow(this);
    ApplyStatus();
    ReLayout();
}

bool TaskListItemData::IsLocalFileMissing() const { return TaskRowLook::IsLocalFileMissing(GetTask()); }

// When the local file is missing, that status is shown instead of the failure. Otherwise it is a
// failure with retry, and the own text is used only when no shared text is given.
void TaskListItemData::ShowFailure(bool showErrorIcon, SharedText failure, const std::wstring& resultText) {
    TestFileIfDue();
    // A row without controls may keep the failure until the file test (TaskRowLook).
    if (m_look.DeferFailure(GetTask(), HasControls(), showErrorIcon, failure, resultText)) return;
    if (IsLocalFileMissing()) {
        ShowLocalFileMissing();
    } else {
        SetStatus(true, true, showErrorIcon, failure, failure.text == nullptr ? resultText : std::wstring());
    }
}

void TaskListItemData::SetProgress(int value, const std::wstring& text) {
    // Value and text are recorded for later builds, then applied to whichever controls exist.
    m_look.RecordProgress(value, text);
    if (m_controls) {
        if (m_controls->percentLabel != nullptr) m_controls->percentLabel->SetText(text);
        if (m_controls->progressBar != nullptr)
            m_controls->progressBar->SetPos(static_cast<std::int64_t>(value), false);
    }
    ReLayout();
}

void TaskListItemData::ShowProgressArea(bool show) {
    // Hides or shows the bar and the percentage together, and records the choice for a later
    // build.
    m_look.ShowProgressArea(show);
    if (m_controls) {
        if (m_controls->progressBar != nullptr) m_controls->progressBar->SetVisible(show);
        if (m_controls->percentLabel != nullptr) m_controls->percentLabel->SetVisible(show);
    }
    ReLayout();
}

void TaskListItemData::SetProgressStyle(const std::wstring& style) {
    // The style is recorded, so a rebuilt bar gets it back through ApplyLook.
    m_look.RecordBarStyle(style);
    if (CProgressBarUI* bar = m_controls ? m_controls->progressBar : nullptr) bar->SetStyle(style);
}

void TaskListItemData::SetFileSize(int64_t size) {
    // An unchanged size returns before the relayout. A change shows 0B even for folders and
    // downloads, since a zero here is known rather than unknown.
    if (!m_task || size == m_task->FileSize) return;
    m_task->FileSize = size;
    m_look.SizeChanged();
    ShowSize(true);
    ReLayout();
}

void TaskListItemData::UpdateDevice(bool hide, int platform, const std::wstring& deviceId, const std::wstring& mergedId,
                                    const std::wstring& deviceName) {
    if (!m_task) return;
    m_look.RecordDevice(GetTask(), hide, platform, deviceId, mergedId, deviceName);
    // Uses ApplyLook so that labels the new device settings call for are created and the two
    // labels swap visibility.
    if (m_controls && m_controls->middle != nullptr) ApplyLook();
    ReLayout();
}

void TaskListItemData::ShowDeviceName() {
    // Applies only while the look uses the platform label. The text changes only when
    // RecordDeviceName reports a change, and the label then shows the device name with its tip
    // turned on.
    if (!m_look.PlatformLabel() || !m_task) return;
    if (m_look.RecordDeviceName(*m_task)) {
        const std::wstring deviceName = m_task->DeviceName();
        if (CLabelUI* label = m_controls ? m_controls->platformLabel : nullptr) {
            label->SetText(deviceName);
            label->SetToolTip(deviceName);
            label->SetAttribute(L"tooltip.visible", L"1");
        }
    }
    ReLayout();
}

void TaskListItemData::ShowStartButton(bool show) {
    // Returns early when the look reports no change, so repeated calls neither repaint nor
    // relayout.
    if (!m_look.ShowStart(show)) return;
    if (CButtonUI* button = m_controls ? m_controls->startButton : nullptr) button->SetVisible(show);
    ReLayout();
}

void TaskListItemData::ShowPauseButton(bool show) {
    if (!m_look.ShowPause(show)) return;
    if (CButtonUI* button = m_controls ? m_controls->pauseButton : nullptr) button->SetVisible(show);
    ReLayout();
}

void TaskListItemData::ShowRetryButton(bool show) {
    // Unlike start and pause, this always applies and relayouts, even when visibility is
    // unchanged.
    m_look.ShowRetry(show);
    if (CButtonUI* button = m_controls ? m_controls->retryButton : nullptr) button->SetVisible(show);
    ReLayout();
}

// Returns false only when there is neither an error icon nor an error detail. Events from any
// other sender are reported as handled and ignored.
bool TaskListItemData::OnErrorIconEvent(TEventUI* event) {
    CButtonUI* errorIcon = m_controls ? m_controls->errorIcon : nullptr;
    TestFileIfDue();
    if (errorIcon == nullptr && !m_look.HasErrorDetail()) return false;
    if (event == nullptr || event->pSender == nullptr || event->pSender->GetId() != L"ErrorIcon") return true;
    // On hover the full error detail appears in a tip box anchored at the icon; leaving hides it.
    if (event->Type == UIEVENT_MOUSEENTER) {
        CommonTipBox::Show(false, GetErrorDetail(), errorIcon, nullptr);
    } else if (event->Type == UIEVENT_MOUSELEAVE) {
        CommonTipBox::SetShowVisible(false);
    }
    return true;
}
