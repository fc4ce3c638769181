/*
 * Turns device-library connection error codes into statistics counts and error texts on the device
 * status bar, and runs the connection guide and the tutorial link. CurErrorCodeHandle splits a
 * code into a group (bits 12 to 15) and a low part (the lower 12 bits), then routes it to a
 * per-group handler; two of those handlers look the low part up in ErrorRow tables.
 * ShowConnectError shows text only for the current device when no phone is active, and records the
 * kind it showed. OpenTutorial uses that kind to ask for a tutorial address, one request at a
 * time, and TutorialAddress opens only web addresses. Shared fields are guarded by a lock borrowed
 * from the owner.
 */
#include "shell/popups/ConnectionErrors.h"

#include <string>
#include <utility>

#include "hesper/CFileOperation.h"
#include "hesper/CNetOperation.h"
#include "marrix/AutoStatistic.h"
#include "ovlin/LogHelper.h"
#include "shell/LaunchTexts.h"
#include "shell/DeviceStatusBar.h"
#include "sys/shell.h"

namespace {

// With a program name this kind's text has its placeholder filled. Without one, the "_1" variant
// of the key is used.
constexpr int kKindAdbBlocks = 19;
constexpr int kNone = 0;

// Every count goes under one statistic id, with the detail as its text.
void Count(const char* detail) { AutoStatistic::GetInstance()->AutoStatisticFunc(210002, detail); }

// One low part of an error group: the statistic detail (null: none) and the kind shown
// (0: none).
struct ErrorRow {
    int low;
    const char* detail;
    int kind;
};

// Linear search; the first row with a matching low part wins. Null when none matches.
const ErrorRow* FindRow(const ErrorRow* rows, std::size_t count, int low) {
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].low == low) return &rows[i];
    }
    return nullptr;
}

// Lows 7 and 10 are only counted. Lows 4, 5, 6 and 12 are handled before this table is searched.
constexpr ErrorRow kCheckDeviceRows[] = {
    {1, "exception", 1},
    {2, "offline", 13},
    {3, "drivererror", 2},
    {7, "check_device_other", kNone},
    {10, "check_device_other", kNone},
    {8, "itunesnofound", 24},
    {9, "itunesreconnect", 14},
    {11, "driverupload", 25},
    {13, "drivernoadmin", 28},
    {14, "drivercancel", 23},
};

// The first four rows neither count nor show, which keeps them apart from unknown lows. Examples:
// low 16 counts "failed" and shows kind 6. Low 0 does nothing. Low 18 has no row, so it counts
// "android_connect_other".
constexpr ErrorRow kAndroidRows[] = {
    {0, nullptr, kNone},
    {2, nullptr, kNone},
    {13, nullptr, kNone},
    {14, nullptr, kNone},
    {1, "offline", 13},
    {3, "daemon_uploaderror_space", 31},
    {4, "daemon_uploaderror_space", 31},
    {5, "daemon_installerror", 10},
    {6, "daemon_installerror_space", 32},
    {7, "start_daemon_failed", 3},
    {8, "long_connect_failed", 4},
    {9, "appmanager_not_start", 33},
    {10, "forward_port_failed", 34},
    {11, "already_connect", 20},
    {12, "mtp_mode_error", 26},
    {15, "device_no_found", 5},
    {16, "failed", 6},
    {17, "install_canceled_by_user", 17},
};

// Kinds 1 to 10 and the ones listed take the two-part view: the common "ConnectError" heading plus
// the kind's own text.
bool IsLinkedKind(int kind) {
    switch (kind) {
        case 13:
        case 17:
        case 18:
        case 19:
        case 23:
        case 28:
        case 31:
        case 32:
            return true;
        default:
            return kind >= 1 && kind <= 10;
    }
}

// The device library's tutorial code for an error kind; 0 when it has none.
int TutorialCode(int kind) {
    if (kind >= 1 && kind <= 10) return 1;
    switch (kind) {
        case 13:
            return 2;
        case 17:
            return 3;
        case 18:
            return 4;
        case 19:
            return 5;
        case 23:
            return 6;
        case 28:
            return 7;
        case 29:
            return 8;
        case 31:
            return 9;
        case 32:
            return 10;
        default:
            return 0;
    }
}

}  // namespace

// The lock and the bar are held by reference, so both must outlive this object.
ConnectionErrors::ConnectionErrors(BaseCSLock& lock, DeviceStatusBar& bar, std::function<sys::HWND()> owner)
    : m_lock(lock), m_bar(bar), m_owner(std::move(owner)) {}

ConnectionErrors::~ConnectionErrors() = default;

void ConnectionErrors::CurErrorCodeHandle(int code, bool current) {
    // Example: code 0x2010 has group 0x2000 and low part 16, which the Android table turns into
    // the "failed" count and kind 6. Groups 0x4000 and 0x6000 are only counted, and any other
    // group is ignored.
    const int low = code & 0xFFF;
    switch (code & 0xF000) {
        case 0x1000:
            CheckDeviceErrorCodeHandle(low, current);
            break;
        case 0x2000:
            AndroidConnectErrorCodeHandle(low, current);
            break;
        case 0x3000:
            IosConnectErrorCodeHandle(low, current);
            break;
        case 0x4000:
            Count("error");
            break;
        case 0x5000:
            ConnectCheckErrorCodeHandle(low, current);
            break;
        case 0x6000:
            Count("iphone_connect_error");
            break;
        default:
            break;
    }
}

void ConnectionErrors::CheckDeviceErrorCodeHandle(int low, bool current) {
    switch (low) {
        case 4:
        case 12:
            // USB debugging is off: the user has to switch it on.
            ShowConnectionGuide(Disconnect_usb::kPageUsbDebugging);
            ShowConnectError(current, 18, L"");
            return;
        case 5:
        case 6: {
            Count("adberror");
            // The name is requested only for the current device; the answer arrives in AdbName,
            // which shows the text.
            if (!current) return;
            // The answer names the program; the text follows when it arrives.
            RequestCurrentAdbNameMsg query;
            query.phone = m_bar.ConnectingPhone();
            query.GetData();
            return;
        }
        default:
            break;
    }
    const ErrorRow* row = FindRow(kCheckDeviceRows, std::size(kCheckDeviceRows), low);
    if (row == nullptr) {
        Count("check_device_other");
        return;
    }
    Count(row->detail);
    if (row->kind != kNone) ShowConnectError(current, row->kind, L"");
}

void ConnectionErrors::AndroidConnectErrorCodeHandle(int low, bool current) {
    const ErrorRow* row = FindRow(kAndroidRows, std::size(kAndroidRows), low);
    if (row == nullptr) {
        // Unknown lows of 17 or below are dropped without a count.
        if (low > 17) Count("android_connect_other");
        return;
    }
    if (row->detail != nullptr) Count(row->detail);
    if (row->kind != kNone) ShowConnectError(current, row->kind, L"");
}

void ConnectionErrors::IosConnectErrorCodeHandle(int low, bool current) {
    // Every low part is counted; only 3, 4, 254 and 255 show text.
    Count("iphone_connect_error");
    switch (low) {
        case 3:
            ShowConnectError(current, 7, L"");
            break;
        case 4:
            ShowConnectError(current, 21, L"");
            break;
        case 254:
            ShowConnectError(current, 12, L"");
            break;
        case 255:
            ShowConnectError(current, 16, L"");
            break;
        default:
            break;
    }
}

void ConnectionErrors::ConnectCheckErrorCodeHandle(int low, bool current) {
    // Low parts other than 0 and 100 are ignored.
    if (low == 0) {
        Count("connect_check_failed");
        ShowConnectError(current, 22, L"");
    } else if (low == 100) {
        Count("offline");
        ShowConnectError(current, 13, L"");
    }
}

void ConnectionErrors::ShowConnectError(bool current, int kind, const std::wstring& detail) {
    // Unless the device is current and no phone is active, nothing shows and the recorded kind
    // stays unchanged. Example: kind 19 with no detail uses the key "EnumConnectErrorCode19_1".
    // With a detail, it uses "EnumConnectErrorCode19" with the detail filled in.
    if (!current || m_bar.ActivePhone() != 0) return;
    std::wstring key = L"EnumConnectErrorCode" + std::to_wstring(kind);
    if (IsLinkedKind(kind)) {
        if (kind == kKindAdbBlocks && detail.empty()) key = L"EnumConnectErrorCode19_1";
        // The detail comes from the device library: it fills the text's placeholder and
        // is never read as a format.
        const std::wstring text = detail.empty() ? I18NSTR(key, 0) : shell::FillPackText(I18NSTR(key, 0), {detail});
        m_bar.ShowErrorView(I18NSTR(L"ConnectError", 0), &text);
    } else {
        m_bar.ShowErrorView(I18NSTR(key, 0), nullptr);
    }
    AutoCSLock hold(m_lock);
    // Recorded under the lock for OpenTutorial, which reads it from there.
    m_lastErrorKind = kind;
}

void ConnectionErrors::AdbName(const ResponseCurrentAdbNameMsg& msg) {
    bool show;
    {
        AutoCSLock hold(m_lock);
        // A late answer for a phone that is no longer connecting, or one that arrives once a
        // device is active, is dropped. Only the file-name part of the program path is shown.
        show = m_bar.ActiveKey().empty() && msg.phone == m_bar.ConnectingPhone();
    }
    if (show) ShowConnectError(true, kKindAdbBlocks, CFileOperation::GetFileName(msg.adbName));
}

void ConnectionErrors::OpenTutorial() {
    RequestConnectErrorURL request;
    {
        AutoCSLock hold(m_lock);
        // One request at a time, and kinds without a tutorial code do nothing. The request is
        // filled under the lock and posted after the lock is released.
        if (m_tutorialPending) return;
        const int code = TutorialCode(m_lastErrorKind);
        if (code == 0) return;
        m_tutorialPending = true;
        request.deviceId = m_bar.ActiveKey();
        request.errorKind = code;
    }
    request.PostToUI();
}

void ConnectionErrors::TutorialAddress(const ResponseConnectErrorURL& msg) {
    {
        AutoCSLock hold(m_lock);
        // The pending flag is cleared before the address checks, so an empty or refused answer
        // still allows a later request.
        m_tutorialPending = false;
    }
    if (msg.url.empty()) return;
    // Only a web page is opened: the address comes from outside this program and must
    // not start anything else.
    if (!CNetOperation::IsWebAddress(msg.url)) {
        LogHelper::GetInstance()->WriteError(L"Tutorial address refused (not a web address)");
        return;
    }
    sys::ShellExecute(nullptr, L"open", msg.url.c_str(), nullptr, nullptr, 0);
}

void ConnectionErrors::Retry() {
    const int phone = m_bar.ConnectingPhone();
    // Phone 0 means nothing is connecting, so there is nothing to retry.
    if (phone == 0) return;
    RequestFenwitConnectMsg connect;
    connect.phone = phone;
    connect.PostToUI();
    m_bar.Relayout();
}

void ConnectionErrors::ShowConnectionGuide(int page) {
    // The guide object is made on first use and kept for later showings.
    if (!m_connectionGuide) {
        m_connectionGuide = std::make_unique<Disconnect_usb>();
    }
    bool fresh = false;
    if (m_connectionGuide->GetHWND() == nullptr) {
        // First showing, or the guide's window was closed by other means than its close
        // button (Escape): the guide gets its window again, set to the page asked for.
        const sys::HWND owner = m_owner ? m_owner() : nullptr;
        m_connectionGuide->Create(owner, L"ConnectionGuid", 0, 0, 0, 0);
        m_connectionGuide->CenterWindow(owner);
        fresh = true;
    }
    // The page is set and the guide's controls initialised again only for a new window or a
    // different page.
    if (fresh || m_connectionGuide->GetPage() != page) {
        m_connectionGuide->SetPage(page);
        m_connectionGuide->OnWindowInit();
    }
    // Counted once for the life of this guide object: page 1 counts "auth", and every other page
    // counts "enable_debugging".
    if (m_connectionGuide->GetShownCounted() == 0) {
        AutoStatistic::GetInstance()->AutoStatisticFunc(210002, page == 1 ? "auth" : "enable_debugging");
        m_connectionGuide->SetShownCounted(1);
    }
    m_connectionGuide->ShowWindow(sys::SW_SHOW);
}

int ConnectionErrors::LastErrorKind() {
    // These getters read under the same lock the writers use.
    AutoCSLock hold(m_lock);
    return m_lastErrorKind;
}

bool ConnectionErrors::IsTutorialPending() {
    AutoCSLock hold(m_lock);
    return m_tutorialPending;
}
