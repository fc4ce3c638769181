// The device side of the main window: which device is connecting and which is active,
// the bottom bar's state, the active device's record and its free storage.
#include <cstdlib>

#include "hesper/CStrOperation.h"
#include "marrix/AutoStatistic.h"
#include "marrix/BaseUI.h"
#include "marrix/CommonTipBox.h"
#include "ovlin/LogHelper.h"
#include "shell/LaunchTexts.h"
#include "shell/TaskCenterWindowUI.h"
#include "sorrel/Sorrel.h"

namespace {

constexpr int kStateDownloadDriver = 3;
constexpr int kStateInstallDriver = 4;
constexpr int kStateConnecting = 5;
constexpr int kStateConnected = 6;
constexpr int kStateUnConnect = 2;
constexpr int kPlatformIos = 1;

void Statistic(int id) { AutoStatistic::GetInstance()->AutoStatisticFunc(id, std::string()); }

}  // namespace

bool TaskCenterWindowUI::Handle(const DeviceLinkInMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    Statistic(210000);
    {
        AutoCSLock hold(*this);
        if (m_connectingKey.empty()) {
            m_connectingKey = msg->deviceId;
            m_connectingPhone = msg->phone;
        }
        m_linked.emplace(msg->phone, msg->deviceId);
    }
    SetDeviceState(kStateConnecting, msg->deviceId, L"");
    return true;
}

bool TaskCenterWindowUI::Handle(const DeviceLinkOutMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    AutoCSLock hold(*this);
    m_linked.erase(msg->phone);
    return true;
}

bool TaskCenterWindowUI::Handle(const DeviceActivatedMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    CurrentDeviceData record;
    {
        AutoCSLock hold(*this);
        if (m_activeKey.empty()) m_activeKey = msg->deviceId;
        // A second device that activates while another is active changes nothing.
        if (msg->deviceId != m_activeKey) return true;
        m_device = msg->device;
        m_activePhone = m_device.phone;
        m_platform = m_device.platform;
        record = m_device;
    }
    RequestDeviceInfoMsg info;
    info.deviceId = msg->deviceId;
    info.kind = 0;
    info.Send();
    NotifyDeviceChangeMsg change;
    change.device = record;
    change.PostToUI();
    RequestDeviceSpace();
    SetDeviceState(kStateConnected, msg->deviceId, record.deviceName);
    Statistic(210001);
    return true;
}

bool TaskCenterWindowUI::Handle(const DeviceDisconnectMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    std::vector<int> connect;
    bool activeGone = false;
    {
        AutoCSLock hold(*this);
        if (m_activeKey.empty() && msg->phone == m_connectingPhone) {
            // The connecting device left: follow the next linked one.
            SetDeviceState(kStateUnConnect, msg->deviceId, L"");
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
        if (msg->phone == m_activePhone && m_activePhone != 0) {
            activeGone = true;
            m_activeKey.clear();
            m_connectingKey.clear();
            m_connectingPhone = 0;
            m_platform = -1;
            m_device = CurrentDeviceData();
            m_storage.fill(0);
        }
    }
    if (activeGone) {
        if (m_desDeviceMem != nullptr) m_desDeviceMem->SetVisible(false);
        ReponseCurrentDeviceDisConnectMsg gone;
        gone.deviceId = msg->deviceId;
        gone.PostToUI();
        SetDeviceState(kStateUnConnect, msg->deviceId, L"");
        AutoCSLock hold(*this);
        for (const auto& [phone, key] : m_linked) {
            if (phone == m_activePhone) continue;
            m_connectingKey = key;
            m_connectingPhone = phone;
            connect.push_back(phone);
            break;
        }
        m_activePhone = 0;
    }
    for (int phone : connect) {
        RequestFenwitConnectMsg request;
        request.phone = phone;
        request.PostToUI();
    }
    return true;
}

bool TaskCenterWindowUI::Handle(const DevicePropertyChangeMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    const int value = std::atoi(msg->data.c_str());
    AutoCSLock hold(*this);
    const bool current = (msg->phone == m_activePhone || m_activePhone == 0) && msg->phone == m_connectingPhone;
    DeviceConnectPropertyChanage(msg->phone, msg->type, value, current);
    return true;
}

void TaskCenterWindowUI::DeviceConnectPropertyChanage(int phone, int type, int value, bool current) {
    LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG,
                                    L"DeviceListUI_DeviceConnectPropertyChanage pPhone=%d, type=%d, szData=%d", phone,
                                    type, value);
    int state = 0;
    switch (type) {
        case 0:
            if (value == 0 || value == 4)
                state = kStateConnecting;
            else if (value == 1)
                state = kStateDownloadDriver;
            break;
        case 1:
            if (value != 100) state = kStateDownloadDriver;
            break;
        case 2:
            state = value % 2 == 0 ? kStateDownloadDriver : kStateInstallDriver;
            break;
        case 4:
            LogHelper::GetInstance()->Write(LOG_LEVEL_DEBUG, L"DeviceListUI_CurErrorCodeHandle CurPhone=%d",
                                            m_activePhone);
            CurErrorCodeHandle(value, current);
            return;
        case 10:
            // The phone asks the user to allow this computer, current or not.
            ShowConnectionGuide(Disconnect_usb::kPageAuthorisation);
            ShowConnectError(current, 11, L"");
            return;
        default:
            return;
    }
    if (state != 0 && current) SetDeviceState(state, m_connectingKey, L"");
}

void TaskCenterWindowUI::SetDeviceState(int state, const std::wstring& deviceKey, const std::wstring& name) {
    if (m_iconDevice == nullptr || m_iconLoading == nullptr || m_errorDesDevice == nullptr || m_desDevice == nullptr) {
        return;
    }
    {
        AutoCSLock hold(*this);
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
            if (!name.empty())
                SetDeviceStatusView(false, name, L"333333", L"#MiniDeviceSuccess");
            else
                SetDeviceStatusView(true, I18NSTR(L"ConnectedDevice", 0), L"333333", L"#MiniDeviceSuccess");
            break;
        default:
            SetDeviceStatusView(false, I18NSTR(L"UnConnect", 0), L"333333", L"#MiniDeviceUnLink");
            break;
    }
    if (m_deviceStatus != nullptr) {
        m_deviceStatus->Resize();
        m_deviceStatus->Invalidate(false);
    }
}

void TaskCenterWindowUI::SetDeviceStatusView(bool busy, const std::wstring& text, const std::wstring& colour,
                                             const std::wstring& image) {
    m_iconLoading->SetVisible(busy);
    m_iconDevice->SetVisible(!busy);
    for (CControlUI* error : {static_cast<CControlUI*>(m_errorDesDevice), static_cast<CControlUI*>(m_errorLabel),
                              static_cast<CControlUI*>(m_errorEnd), static_cast<CControlUI*>(m_retryButton)}) {
        if (error != nullptr) error->SetVisible(false);
    }
    m_desDevice->SetVisible(true);
    if (!image.empty()) m_iconDevice->SetAttribute(L"bk.image", image);
    if (!colour.empty()) m_desDevice->SetAttribute(L"txt.textcolor", colour);
    if (!text.empty()) m_desDevice->SetText(text);
}

void TaskCenterWindowUI::RequestDeviceSpace() {
    RequestDeviceSpaceInfoMsg request;
    request.deviceId = GetCurrentDeviceKey();
    request.kind = 1;
    request.reserved = 0;
    request.PostToUI();
}

bool TaskCenterWindowUI::Handle(const NotifyModuleSpaceChangedMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    {
        AutoCSLock hold(*this);
        if (m_activeKey.empty() || msg->deviceId != m_activeKey) return true;
        m_spaceChanged = true;
    }
    // One request, one second after the last notice.
    StopTimer();
    StartTimer();
    return true;
}

void TaskCenterWindowUI::OnTimer() {
    {
        AutoCSLock hold(*this);
        if (!m_spaceChanged) return;
        m_spaceChanged = false;
    }
    RequestDeviceSpace();
}

bool TaskCenterWindowUI::Handle(const ResponseDeviceSpaceInfoMsg* msg) {
    if (HandOverToWindowThread(msg)) return true;
    std::int64_t freeBytes = 0;
    {
        AutoCSLock hold(*this);
        if (m_activeKey.empty() || msg->deviceId != m_activeKey) return true;
        for (std::size_t i = 0; i < m_storage.size(); ++i) m_storage[i] = msg->spaceInfo[i];
        freeBytes = m_storage[4] - m_storage[5];
    }
    if (m_desDeviceMem != nullptr) {
        m_desDeviceMem->SetVisible(true);
        m_desDeviceMem->SetText(
            shell::FillPackText(I18NSTR(L"TaskCenterStrogeEmpty", 0), {CStrOperation::FormatFileSize(freeBytes)}));
        // The label is as wide as its text: the bar makes room for the new one.
        m_desDeviceMem->Resize();
    }
    Invalidate(nullptr, false);
    return true;
}

bool TaskCenterWindowUI::ShowDeviceTipBox(TEventUI* event) {
    if (event == nullptr || (event->Type != UIEVENT_MOUSEENTER && event->Type != UIEVENT_MOUSELEAVE)) return true;
    if (event->Type == UIEVENT_MOUSELEAVE) {
        CommonTipBox::SetShowVisible(false);
        return true;
    }
    std::array<std::int64_t, 10> storage;
    int platform;
    {
        AutoCSLock hold(*this);
        storage = m_storage;
        platform = m_platform;
    }
    if (event->pSender != nullptr && event->pSender == m_desDeviceMem) {
        const std::wstring phone = CStrOperation::FormatFileSize(storage[4] - storage[5]);
        const std::wstring card = CStrOperation::FormatFileSize(storage[7] - storage[8]);
        const wchar_t* key = platform == kPlatformIos ? L"TaskCenterIosStorge"
                             : storage[7] != 0        ? L"TaskCenterAndroidStorge"
                                                      : L"TaskCenterAndroidStorgeNoSD";
        CommonTipBox::Show(m_tipStyle, shell::FillPackText(I18NSTR(key, 0), {phone, card}), m_desDeviceMem, nullptr);
        return true;
    }
    Statistic(230001);
    m_tipStyle = platform == kPlatformIos;
    CommonTipBox::Show(m_tipStyle, BaseUI::LoadStringW(m_tipStyle ? L"MiniHelpTips_ios" : L"MiniHelpTips"),
                       event->pSender, nullptr);
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseDeviceInfoForSorrelMsg* msg) {
    {
        AutoCSLock hold(*this);
        if (m_activeKey.empty() || msg->deviceId != m_activeKey) return true;
    }
    NetInfoHeler::GetInstance()->InitData(msg->deviceId, msg->info);
    return true;
}

bool TaskCenterWindowUI::Handle(RequestCurrentDeviceMsg* msg) {
    AutoCSLock hold(*this);
    msg->device = m_device;
    return true;
}

int TaskCenterWindowUI::ConnectingPhone() {
    AutoCSLock hold(*this);
    return m_connectingPhone;
}

std::wstring TaskCenterWindowUI::ConnectingDeviceKey() {
    AutoCSLock hold(*this);
    return m_connectingKey;
}

int TaskCenterWindowUI::ActivePhone() {
    AutoCSLock hold(*this);
    return m_activePhone;
}

std::map<int, std::wstring> TaskCenterWindowUI::LinkedDevices() {
    AutoCSLock hold(*this);
    return m_linked;
}

std::array<int64_t, 10> TaskCenterWindowUI::StorageBlock() {
    AutoCSLock hold(*this);
    return m_storage;
}
