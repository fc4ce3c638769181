// The main window's side of the assistant button and its popup: opening the companion
// assistant (or getting it installed), and showing and hiding the popup as the mouse
// comes and goes.
#include "hesper/CCodeOperation.h"
#include "hesper/CNetOperation.h"
#include "marrix/AutoStatistic.h"
#include "ovlin/Singleton.h"
#include "shell/TaskCenterWindowUI.h"
#include "shell/popups/WayToTeskMenuView.h"
#include "sys/debug.h"
#include "sys/text.h"
#include "taskcenter/assistant/InstallV5Thread.h"

namespace {

// The main window has no frame: its client area starts at its window rectangle.
sys::POINT ClientToScreen(sys::HWND window, sys::POINT point) {
    sys::RECT rect{};
    if (window != nullptr && sys::GetWindowRect(window, &rect)) {
        point.x += rect.left;
        point.y += rect.top;
    }
    return point;
}

}  // namespace

bool TaskCenterWindowUI::OnWayToTeskBtnClick(TNotifyUI*) {
    AutoStatistic::GetInstance()->AutoStatisticFunc(210003, std::string());
    if (!OpenInstalledAssistant(GetWindowPlatform(), L"", L"")) InstallAssistant();
    return true;
}

void TaskCenterWindowUI::InstallAssistant() { InstallV5Thread::GetInstance()->DownloadAndInstallAssistant(); }

bool TaskCenterWindowUI::OnFocusWayToTeskBtnEvent(TEventUI* event) {
    if (event == nullptr) return true;
    if (event->Type == UIEVENT_MOUSEENTER) {
        sys::OutputDebugString(L"TeskAssistMini.exe=>OnFocusWayToTeskBtnEvent.UIEVENT_MOUSEENTER");
        WayToTeskMenuView* popup = WayToTeskMenuView::GetInstance();
        popup->KeepVisible();
        sys::POINT corner{};
        if (m_wayToTeskBtn != nullptr) corner = sys::POINT{m_wayToTeskBtn->GetPos().left, m_wayToTeskBtn->GetPos().top};
        corner = ClientToScreen(GetHWND(), corner);
        popup->ShowAt(corner.x, corner.y);
    } else if (event->Type == UIEVENT_MOUSELEAVE) {
        sys::OutputDebugString(L"TeskAssistMini.exe=>OnFocusWayToTeskBtnEvent.UIEVENT_MOUSELEAVE");
        // The popup hides unless the mouse reaches it (or the button) within the delay.
        sys::KillTimer(Singleton::_hWnd, kWayToTeskHideTimer);
        sys::SetTimer(Singleton::_hWnd, kWayToTeskHideTimer, kWayToTeskHideDelayMs, &WayToTeskMenuView::TimerProc);
        WayToTeskMenuView::GetInstance()->SetMouseInside(false);
    }
    return true;
}

bool TaskCenterWindowUI::Handle(const ResponseWayToTeskClick* msg) {
    if (msg->taskInfo.empty()) return false;
    if (WayToTeskMenuView* popup = WayToTeskMenuView::Existing()) popup->SetShowVisible(false);
    const int platform = GetWindowPlatform();
    std::wstring path;
    if (!FindInstalledAssistant(path, platform)) {
        InstallAssistant();
        return false;
    }
    // The assistant reads the page to open from one URL-encoded JSON command.
    const std::wstring command = L"{\"type\":\"webview\",\"info\":{\"taskinfo\":[" + msg->taskInfo + L"]}}";
    const std::wstring parameter =
        L"-proxytask=" + CCodeOperation::StringToWstring(CNetOperation::URLEncode(sys::WideToUtf8(command)));
    if (!OpenInstalledAssistant(platform, parameter, msg->buttonName)) InstallAssistant();
    return true;
}
