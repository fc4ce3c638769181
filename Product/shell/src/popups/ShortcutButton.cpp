/*
 * Handles the shortcut button that leads to the assistant. A click opens the installed assistant
 * for the window's platform, or asks the window to install it. Hovering shows the
 * WayToTeskMenuView popup at the button's screen corner, and leaving starts a hide timer that the
 * popup can cancel. A click inside the popup comes back through PopupEntry, which hides the popup
 * and starts the assistant with a proxytask command built from the clicked entry.
 */
#include "shell/popups/ShortcutButton.h"

#include <utility>

#include "hesper/CCodeOperation.h"
#include "hesper/CNetOperation.h"
#include "marrix/AutoStatistic.h"
#include "ovlin/Singleton.h"
#include "shell/popups/WayToTeskMenuView.h"
#include "sys/debug.h"
#include "sys/text.h"
#include "taskcenter/assistant/InstallV5Thread.h"

namespace {

// The main window has no frame: its client area starts at its window rectangle.
sys::POINT ClientToScreen(sys::HWND window, sys::POINT point) {
    // The rectangle starts zeroed, and if the window is null or GetWindowRect fails the point
    // comes back unchanged, still in client coordinates.
    sys::RECT rect{};
    if (window != nullptr && sys::GetWindowRect(window, &rect)) {
        point.x += rect.left;
        point.y += rect.top;
    }
    return point;
}

}  // namespace

ShortcutButton::ShortcutButton(Window window) : m_window(std::move(window)) {}

void ShortcutButton::Click() {
    AutoStatistic::GetInstance()->AutoStatisticFunc(210003, std::string());
    // Empty parameter and button name open the assistant with no page; any failure to open it
    // falls back to installing it.
    if (!OpenInstalledAssistant(m_window.platform(), L"", L"")) m_window.installAssistant();
}

void ShortcutButton::MouseEvent(const TEventUI& event) {
    if (event.Type == UIEVENT_MOUSEENTER) {
        sys::OutputDebugString(L"TeskAssistMini.exe=>OnFocusWayToTeskBtnEvent.UIEVENT_MOUSEENTER");
        WayToTeskMenuView* popup = WayToTeskMenuView::GetInstance();
        popup->KeepVisible();
        sys::POINT corner{};
        // With no button the corner stays (0,0) before conversion, so the popup is placed from the
        // window's top-left corner.
        if (m_button != nullptr) corner = sys::POINT{m_button->GetPos().left, m_button->GetPos().top};
        corner = ClientToScreen(m_window.handle(), corner);
        popup->ShowAt(corner.x, corner.y);
    } else if (event.Type == UIEVENT_MOUSELEAVE) {
        sys::OutputDebugString(L"TeskAssistMini.exe=>OnFocusWayToTeskBtnEvent.UIEVENT_MOUSELEAVE");
        // The popup hides unless the mouse reaches it (or the button) within the delay.
        sys::KillTimer(Singleton::_hWnd, kWayToTeskHideTimer);
        // The timer belongs to the main window and fires the popup's TimerProc, which hides it;
        // KeepVisible kills the same id when the mouse comes back.
        sys::SetTimer(Singleton::_hWnd, kWayToTeskHideTimer, kWayToTeskHideDelayMs, &WayToTeskMenuView::TimerProc);
        WayToTeskMenuView::GetInstance()->SetMouseInside(false);
    }
}

bool ShortcutButton::PopupEntry(const ResponseWayToTeskClick& msg) {
    // An entry with no task info does nothing and reports false.
    if (msg.taskInfo.empty()) return false;
    if (WayToTeskMenuView* popup = WayToTeskMenuView::Existing()) popup->SetShowVisible(false);
    const int platform = m_window.platform();
    std::wstring path;
    // Without an installed assistant the user is offered the install instead, and false tells the
    // caller nothing was opened.
    if (!FindInstalledAssistant(path, platform)) {
        m_window.installAssistant();
        return false;
    }
    // The assistant reads the page to open from one URL-encoded JSON command.
    const std::wstring command = L"{\"type\":\"webview\",\"info\":{\"taskinfo\":[" + msg.taskInfo + L"]}}";
    // The command is converted to UTF-8, URL-encoded, then widened again for the command line.
    const std::wstring parameter =
        L"-proxytask=" + CCodeOperation::StringToWstring(CNetOperation::URLEncode(sys::WideToUtf8(command)));
    // True is returned once the assistant is found, even if starting it fails and the install is
    // offered.
    if (!OpenInstalledAssistant(platform, parameter, msg.buttonName)) m_window.installAssistant();
    return true;
}
