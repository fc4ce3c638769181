/*
 * Tracks which linked phone is connecting and which one is active, and shows that on a status bar
 * with a storage label and tips. LinkIn, Activated and Disconnected update the shared fields under
 * m_lock, then post messages and redraw controls after the lock is released. Space notices restart
 * a timer, so a burst of them leads to one space request; the response fills m_storage and the
 * label. The getters at the end return copies taken under the lock, so two calls in a row can see
 * different states.
 */
#include "shell/DeviceStatusBar.h"

#include <utility>
#include <vector>

#include "hesper/CStrOperation.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonTipBox.h"
#include "shell/LaunchTexts.h"
#include "sorrel/Sorrel.h"

namespace {

// Progress states 3, 4 and 5 are drawn only for the connecting device. Any value outside 3 to 6,
// including kStateUnConnect, falls to the default branch and shows the unconnected view.
constexpr int kStateDownloadDriver = 3;
constexpr int kStateInstallDriver = 4;
constexpr int kStateConnecting = 5;
constexpr int kStateConnected = 6;
constexpr int kStateUnConnect = 2;
// ShowTipBox compares m_platform with this value to choose iOS texts; the -1 that Disconnected
// stores is treated as not iOS.
constexpr int kPlatformIos = 1;

void Statistic(int id) { AutoStatistic::GetInstance()->AutoStatisticFunc(id, std::string()); }

}  // namespace

DeviceStatusBar::DeviceStatusBar(BaseCSLock& lock, BaseTimer& spaceTimer, std::function<void()> repaint)
    : m_lock(lock), m_spaceTimer(spaceTimer), m_repaint(std::move(repaint)) {}

// The first link while nothing is connecting becomes the connecting device. emplace keeps the
// first key for a phone that is already linked. The state call runs outside the lock, and
// SetDeviceState drops it unless msg.deviceId is the connecting key and no device is active.
void DeviceStatusBar::LinkIn(const DeviceLinkInMsg& msg) {
    Statistic(210000);
    {
        AutoCSLock hold(m_lock);
        if (m_connectingKey.empty()) {
            m_connectingKey = msg.deviceId;
            m_connectingPhone = msg.phone;
        }
        m_linked.emplace(msg.phone, msg.deviceId);
    }
    SetDeviceState(kStateConnecting, msg.deviceId, L"");
}

// Only the linked map changes here; the connecting and active fields stay set until Disconnected
// clears them.
void DeviceStatusBar::LinkOut(const DeviceLinkOutMsg& msg) {
    AutoCSLock hold(m_lock);
    m_linked.erase(msg.phone);
}

// The first activation claims m_activeKey. record is a snapshot taken under the lock, so the
// messages and status below all use the same device data.
void DeviceStatusBar::Activated(const DeviceActivatedMsg& msg) {
    CurrentDeviceData record;
    {
        AutoCSLock hold(m_lock);
        if (m_activeKey.empty()) m_activeKey = msg.deviceId;
        // A second device that activates while another is active changes nothing.
        if (msg.deviceId != m_activeKey) return;
        m_device = msg.device;
        m_activePhone = m_device.phone;
        m_platform = m_device.platform;
        record = m_device;
    }
    // RequestDeviceSpace reads m_activeKey, so it must run after the key is set above.
    RequestDeviceInfoMsg info;
    info.deviceId = msg.deviceId;
    info.kind = 0;
    info.Send();
    NotifyDeviceChangeMsg change;
    change.device = record;
    change.PostToUI();
    RequestDeviceSpace();
    SetDeviceState(kStateConnected, msg.deviceId, record.deviceName);
    Statistic(210001);
}

// Example: linked {11:A, 22:B}, connecting phone 11, none active. When phone 11 leaves, the first
// branch clears 11 and makes 22 the connecting phone, and 22 gets a connect request at the end.
void DeviceStatusBar::Disconnected(const DeviceDisconnectMsg& msg) {
    std::vector<int> connect;
    bool activeGone = false;
    {
        AutoCSLock hold(m_lock);
        if (m_activeKey.empty() && msg.phone == m_connectingPhone) {
            // The connecting device left: follow the next linked one.
            SetDeviceState(kStateUnConnect, msg.deviceId, L"");
            for (const auto& [phone, key] : m_linked) {
                if (phone == m_activePhone || phone == m_connectingPhone) {
                    m_connectingKey.clear();
                    m_connectingPhone = 0;
                    continue;
                }
                m_connectingKey = key;
                m_connectingPhone = phone;
                connect.push_back(phone);
                break;
            }
        }
        // The nonzero check keeps a leaving phone numbered 0 from matching an empty active slot.
        // Every active-device field goes back to its empty value.
        if (msg.phone == m_activePhone && m_activePhone != 0) {
            activeGone = true;
            m_activeKey.clear();
            m_connectingKey.clear();
            m_connectingPhone = 0;
            m_platform = -1;
            m_device = CurrentDeviceData();
            m_storage.fill(0);
        }
    }
    // Controls and messages are handled without the lock, which is then taken again to choose the
    // next linked phone. m_activePhone still holds the leaving phone until it is reset below,
    // which is how the loop skips it.
    if (activeGone) {
        if (m_controls.storage != nullptr) m_controls.storage->SetVisible(false);
        ReponseCurrentDeviceDisConnectMsg gone;
        gone.deviceId = msg.deviceId;
        gone.PostToUI();
        SetDeviceState(kStateUnConnect, msg.deviceId, L"");
        AutoCSLock hold(m_lock);
        for (const auto& [phone, key] : m_linked) {
            if (phone == m_activePhone) continue;
            m_connectingKey = key;
            m_connectingPhone = phone;
            connect.push_back(phone);
            break;
        }
        m_activePhone = 0;
    }
    // Connect requests are posted after the lock is released; each branch adds at most one phone.
    for (int phone : connect) {
        RequestFenwitConnectMsg request;
        request.phone = phone;
        request.PostToUI();
    }
}

// Example: connecting 22 and active 0 gives true for 22; connecting 22 and active 11 gives false.
bool DeviceStatusBar::IsCurrent(int phone) {
    AutoCSLock hold(m_lock);
    return (phone == m_activePhone || m_activePhone == 0) && phone == m_connectingPhone;
}

// Nothing is drawn until the four required controls are bound. Progress states for any device but
// the connecting one, or arriving once a device is active, are dropped, so a late "connecting"
// never overwrites the connected view.
void DeviceStatusBar::SetDeviceState(int state, const std::wstring& deviceKey, const std::wstring& name) {
    if (m_controls.iconDevice == nullptr || m_controls.iconLoading == nullptr || m_controls.errorLink == nullptr ||
        m_controls.description == nullptr) {
        return;
    }
    {
        AutoCSLock hold(m_lock);
        if ((state == kStateDownloadDriver || state == kStateInstallDriver || state == kStateConnecting) &&
            (deviceKey != m_connectingKey || m_connectingKey.empty() || !m_activeKey.empty())) {
            return;
        }
    }
    switch (state) {
        case kStateDownloadDriver:
            SetDeviceStatusView(true, I18NSTR(L"DownloadDrivergStr", 0), L"999999", L"");
            break;
        case kStateInstallDriver:
            SetDeviceStatusView(true, I18NSTR(L"InsatllDrivergStr", 0), L"999999", L"");
            break;
        case kStateConnecting:
            SetDeviceStatusView(true, I18NSTR(L"ConnecttingStr", 0), L"999999", L"");
            break;
        case kStateConnected:
            // Without a name the busy icon stays and a generic connected text is shown.
            if (!name.empty())
                SetDeviceStatusView(false, name, L"333333", L"#MiniDeviceSuccess");
            else
                SetDeviceStatusView(true, I18NSTR(L"ConnectedDevice", 0), L"333333", L"#MiniDeviceSuccess");
            break;
        default:
            SetDeviceStatusView(false, I18NSTR(L"UnConnect", 0), L"333333", L"#MiniDeviceUnLink");
            break;
    }
    Relayout();
}

// Relies on SetDeviceState's null checks for iconLoading, iconDevice and description; the error
// parts may be null. An empty image, colour or text leaves that attribute as it was.
void DeviceStatusBar::SetDeviceStatusView(bool busy, const std::wstring& text, const std::wstring& colour,
                                          const std::wstring& image) {
    const Controls& c = m_controls;
    c.iconLoading->SetVisible(busy);
    c.iconDevice->SetVisible(!busy);
    for (CControlUI* error : {static_cast<CControlUI*>(c.errorLink), static_cast<CControlUI*>(c.errorLabel),
                              static_cast<CControlUI*>(c.errorEnd), static_cast<CControlUI*>(c.retryButton)}) {
        if (error != nullptr) error->SetVisible(false);
    }
    c.description->SetVisible(true);
    if (!image.empty()) c.iconDevice->SetAttribute(L"bk.image", image);
    if (!colour.empty()) c.description->SetAttribute(L"txt.textcolor", colour);
    if (!text.empty()) c.description->SetText(text);
}

// A null link hides both the link and its closing part. Every control is checked for null here,
// because this path does not pass through SetDeviceState.
void DeviceStatusBar::ShowErrorView(const std::wstring& label, const std::wstring* link) {
    const Controls& c = m_controls;
    for (CControlUI* hidden : {static_cast<CControlUI*>(c.iconLoading), static_cast<CControlUI*>(c.description)}) {
        if (hidden != nullptr) hidden->SetVisible(false);
    }
    for (CControlUI* shown :
         {c.iconDevice, static_cast<CControlUI*>(c.errorLabel), static_cast<CControlUI*>(c.retryButton)}) {
        if (shown != nullptr) shown->SetVisible(true);
    }
    if (c.iconDevice != nullptr) c.iconDevice->SetAttribute(L"bk.image", L"#MiniDeviceLinkError");
    for (CControlUI* part : {static_cast<CControlUI*>(c.errorLink), static_cast<CControlUI*>(c.errorEnd)}) {
        if (part != nullptr) part->SetVisible(link != nullptr);
    }
    if (c.errorLabel != nullptr) c.errorLabel->SetText(label);
    if (link != nullptr && c.errorLink != nullptr) c.errorLink->SetText(*link);
    Relayout();
}

void DeviceStatusBar::Relayout() {
    if (m_controls.status == nullptr) return;
    m_controls.status->Resize();
    m_controls.status->Invalidate(false);
}

// ActiveKey is empty when no device is active, and the request is still posted in that case.
void DeviceStatusBar::RequestDeviceSpace() {
    RequestDeviceSpaceInfoMsg request;
    request.deviceId = ActiveKey();
    request.kind = 1;
    request.reserved = 0;
    request.PostToUI();
}

// Notices for any device but the active one are ignored. Restarting the timer pushes the single
// request back to the last notice of a burst.
void DeviceStatusBar::ModuleSpaceChanged(const NotifyModuleSpaceChangedMsg& msg) {
    {
        AutoCSLock hold(m_lock);
        if (m_activeKey.empty() || msg.deviceId != m_activeKey) return;
        m_spaceChanged = true;
    }
    // One request, one second after the last notice.
    m_spaceTimer.StopTimer();
    m_spaceTimer.StartTimer();
}

// The flag is cleared under the lock before the request, so a notice that arrives meanwhile sets
// it again and leads to one more request.
void DeviceStatusBar::SpaceTimerFired() {
    {
        AutoCSLock hold(m_lock);
        if (!m_spaceChanged) return;
        m_spaceChanged = false;
    }
    RequestDeviceSpace();
}

// Late responses for a device that is no longer active are dropped. All 10 entries are copied.
// Example: entries 4 and 5 of 64,000,000,000 and 20,000,000,000 give 44,000,000,000, which
// FormatFileSize turns into text.
void DeviceStatusBar::SpaceInfo(const ResponseDeviceSpaceInfoMsg& msg) {
    std::int64_t freeBytes = 0;
    {
        AutoCSLock hold(m_lock);
        if (m_activeKey.empty() || msg.deviceId != m_activeKey) return;
        for (std::size_t i = 0; i < m_storage.size(); ++i) m_storage[i] = msg.spaceInfo[i];
        freeBytes = m_storage[4] - m_storage[5];
    }
    if (CControlUI* label = m_controls.storage) {
        label->SetVisible(true);
        label->SetText(
            shell::FillPackText(I18NSTR(L"TaskCenterStrogeEmpty", 0), {CStrOperation::FormatFileSize(freeBytes)}));
        // The label is as wide as its text: the bar makes room for the new one.
        label->Resize();
    }
    if (m_repaint) m_repaint();
}

// Always returns true; only mouse enter and leave do anything. The storage and platform values are
// copied under the lock so the tip text is built without holding it. On the storage label, an iOS
// platform picks the first key; otherwise a zero entry 7 picks the third. The storage tip uses
// whatever m_tipStyle the last help tip left.
bool DeviceStatusBar::ShowTipBox(TEventUI* event) {
    if (event == nullptr || (event->Type != UIEVENT_MOUSEENTER && event->Type != UIEVENT_MOUSELEAVE)) return true;
    if (event->Type == UIEVENT_MOUSELEAVE) {
        CommonTipBox::SetShowVisible(false);
        return true;
    }
    std::array<std::int64_t, 10> storage;
    int platform;
    {
        AutoCSLock hold(m_lock);
        storage = m_storage;
        platform = m_platform;
    }
    if (event->pSender != nullptr && event->pSender == m_controls.storage) {
        const std::wstring phone = CStrOperation::FormatFileSize(storage[4] - storage[5]);
        const std::wstring card = CStrOperation::FormatFileSize(storage[7] - storage[8]);
        const wchar_t* key = platform == kPlatformIos ? L"TaskCenterIosStorge"
                             : storage[7] != 0        ? L"TaskCenterAndroidStorge"
                                                      : L"TaskCenterAndroidStorgeNoSD";
        CommonTipBox::Show(m_tipStyle, shell::FillPackText(I18NSTR(key, 0), {phone, card}), m_controls.storage,
                           nullptr);
        return true;
    }
    Statistic(230001);
    m_tipStyle = platform == kPlatformIos;
    CommonTipBox::Show(m_tipStyle, BaseUI::LoadStringW(m_tipStyle ? L"MiniHelpTips_ios" : L"MiniHelpTips"),
                       event->pSender, nullptr);
    return true;
}

// The lock is released before InitData, and only data for the active device is forwarded.
void DeviceStatusBar::SorrelInfo(const ResponseDeviceInfoForSorrelMsg& msg) {
    {
        AutoCSLock hold(m_lock);
        if (m_activeKey.empty() || msg.deviceId != m_activeKey) return;
    }
    NetInfoHeler::GetInstance()->InitData(msg.deviceId, msg.info);
}

// After the active device disconnects this fills in a default-constructed record.
void DeviceStatusBar::FillCurrentDevice(RequestCurrentDeviceMsg& msg) {
    AutoCSLock hold(m_lock);
    msg.device = m_device;
}

// Each getter returns a copy under the lock, so callers never hold a reference into the shared
// state.
std::wstring DeviceStatusBar::ActiveKey() {
    AutoCSLock hold(m_lock);
    return m_activeKey;
}

int DeviceStatusBar::Platform() {
    AutoCSLock hold(m_lock);
    return m_platform;
}

int DeviceStatusBar::ConnectingPhone() {
    AutoCSLock hold(m_lock);
    return m_connectingPhone;
}

std::wstring DeviceStatusBar::ConnectingDeviceKey() {
    AutoCSLock hold(m_lock);
    return m_connectingKey;
}

int DeviceStatusBar::ActivePhone() {
    AutoCSLock hold(m_lock);
    return m_activePhone;
}

std::map<int, std::wstring> DeviceStatusBar::LinkedDevices() {
    AutoCSLock hold(m_lock);
    return m_linked;
}

std::array<int64_t, 10> DeviceStatusBar::StorageBlock() {
    AutoCSLock hold(m_lock);
    return m_storage;
}
