#include "shell/popups/WayToTeskMenuView.h"

#include <chrono>

#include "hesper/CStrOperation.h"
#include "messages/Messages.h"
#include "ovlin/Singleton.h"
#include "ovlin/SingleInstance.h"
#include "ovlin/ThreadChecker.h"
#include "sys/debug.h"

namespace {

constexpr int kFullLevel = 200;
constexpr int kLevelStep = 25;
constexpr auto kFadeTick = std::chrono::milliseconds(10);
// The popup's size and where it sits relative to the button's corner: its bottom edge
// lies 2 pixels below the corner, so it overlaps the button and the mouse can move
// from one to the other without leaving both.
constexpr int kOffset = 158;
constexpr int kWidth = 252;
constexpr int kHeight = 160;

struct PopupButton {
    const wchar_t* id;
    const wchar_t* path;
    const wchar_t* payload;
    const wchar_t* statisticKey;
};

constexpr PopupButton kButtons[] = {
    {L"btnFindApp", L"Contain.BtnGridLayout.BtnGuidLine1.FindAppLayout.btnFindApp", L"{\"restype\":\"resources\"}",
     L"app"},
    {L"btnFindGame", L"Contain.BtnGridLayout.BtnGuidLine1.FindGameLayout.btnFindGame", L"{\"restype\":\"res_games\"}",
     L"game"},
    {L"btnDownMovie", L"Contain.BtnGridLayout.BtnGuidLine1.DownMoveLayout.btnDownMovie",
     L"{\"restype\":\"phone_manage\",\"subtab\":\"video\"}", L"video"},
    {L"btnExpPhoto", L"Contain.BtnGridLayout.BtnGuidLine2.ExpPhotoLayout.btnExpPhoto",
     L"{\"restype\":\"phone_manage\",\"subtab\":\"camera_pic\"}", L"pic"},
    {L"btnSendMsg", L"Contain.BtnGridLayout.BtnGuidLine2.SendMsgLayout.btnSendMsg",
     L"{\"restype\":\"phone_manage\",\"subtab\":\"sms\"}", L"sms"},
    {L"btnPhoneUsb", L"Contain.BtnGridLayout.BtnGuidLine2.PhoneUsbLayout.btnPhoneUsb",
     L"{\"restype\":\"toolbox_run\",\"subtab\":\"storage\"}", L"storage"},
};

// Created and used on the user-interface thread only (checked in debug builds).
SingleInstance<WayToTeskMenuView> g_instance;
ThreadChecker g_uiThread;

}  // namespace

WayToTeskMenuView* WayToTeskMenuView::GetInstance() {
    DCHECK_CALLED_ON_VALID_THREAD(g_uiThread);
    return g_instance.Get([] { return new WayToTeskMenuView(); });
}

WayToTeskMenuView* WayToTeskMenuView::Existing() {
    DCHECK_CALLED_ON_VALID_THREAD(g_uiThread);
    return g_instance.Peek();
}

void WayToTeskMenuView::ReleaseInstance() {
    DCHECK_CALLED_ON_VALID_THREAD(g_uiThread);
    g_instance.Take().reset();
}

WayToTeskMenuView::WayToTeskMenuView() {
    SetLayerWindow(true, true);
    SetWndStyle(sys::GWL_EXSTYLE, sys::WS_EX_TOOLWINDOW);
    Create(nullptr, L"wndWayToTesk", 0, 0, 0, 0);
    m_wake = sys::CreateEvent(nullptr, true, false, nullptr);
    m_fade = std::thread([this] { sys::RunGuarded("fade", [this] { FadeThreadProc(this); }); });
}

WayToTeskMenuView::~WayToTeskMenuView() {
    // The fade thread works on this object: it ends before the object does.
    m_stop = true;
    if (m_wake != nullptr) sys::SetEvent(m_wake);
    if (m_fade.joinable()) m_fade.join();
    if (m_wake != nullptr) sys::CloseHandle(m_wake);
}

void WayToTeskMenuView::ShowAt(int x, int y) {
    sys::SetWindowPos(GetHWND(), nullptr, x - kOffset, y - kOffset, kWidth, kHeight, 0);
    SetShowVisible(true);
    // A button may still look hot or pushed from the last showing.
    for (const PopupButton& button : kButtons) {
        if (auto* control = dynamic_cast<CButtonUI*>(GetItem(button.path))) {
            control->SetState(0);
            control->Invalidate(false);
        }
    }
}

void WayToTeskMenuView::SetShowVisible(bool visible) {
    if (visible) {
        sys::OutputDebugString(L"TeskAssistMini.exe=>SetShowVisible true");
        std::lock_guard<std::mutex> hold(m_transition);
        ShowWindow(sys::SW_SHOW);
        m_level = kFullLevel;
        SetAlpha(255);
        m_steady = true;
        sys::SetEvent(m_wake);
        return;
    }
    sys::OutputDebugString(L"TeskAssistMini.exe=>SetShowVisible false");
    m_steady = false;
    m_mouseInside = false;
}

void WayToTeskMenuView::KeepVisible() {
    sys::KillTimer(Singleton::_hWnd, kWayToTeskHideTimer);
    m_mouseInside = true;
}

void WayToTeskMenuView::TimerProc(sys::HWND window, sys::UINT, sys::UINT_PTR timerId, sys::DWORD) {
    sys::OutputDebugString(L"TeskAssistMini.exe=>TimerProc");
    if (timerId != kWayToTeskHideTimer) return;
    sys::KillTimer(window, kWayToTeskHideTimer);
    GetInstance()->SetShowVisible(false);
}

sys::DWORD WayToTeskMenuView::FadeThreadProc(WayToTeskMenuView* popup) {
    while (!popup->m_stop) {
        if (!popup->m_steady) {
            std::lock_guard<std::mutex> hold(popup->m_transition);
            // A show may have come in since the check above.
            if (!popup->m_steady) {
                const int level = popup->m_level;
                if (level > 0) {
                    popup->SetAlpha(static_cast<sys::BYTE>(level * 255 / kFullLevel));
                    popup->m_level = level - kLevelStep;
                } else {
                    popup->m_level = kFullLevel;
                    popup->ShowWindow(sys::SW_HIDE);
                    popup->m_steady = true;
                    sys::ResetEvent(popup->m_wake);
                }
            }
        } else {
            // Shown and steady, the event stays signalled and this wakes every tick to
            // look for a fade; hidden and idle, it blocks until the next showing.
            sys::WaitForSingleObject(popup->m_wake, sys::INFINITE);
        }
        std::this_thread::sleep_for(kFadeTick);
    }
    return 0;
}

LRESULT WayToTeskMenuView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case sys::WM_CLOSE:
        case sys::WM_SYSCOMMAND:
            // The popup is never closed; it only hides.
            return 0;
        case sys::WM_MOUSEMOVE:
            // The mouse reached the popup: the hide that leaving the button started stops.
            KeepVisible();
            m_mouseInside = false;
            break;
        case sys::WM_MOUSELEAVE:
            if (!m_mouseInside) SetShowVisible(false);
            break;
        default:
            break;
    }
    return CWindowUI::WindowProc(message, wParam, lParam);
}

bool WayToTeskMenuView::ProcessNotify(TNotifyUI* notify) {
    if (notify == nullptr || notify->nType != UINOTIFY_CLICK || notify->pSender == nullptr) return false;
    for (const PopupButton& button : kButtons) {
        if (CStrOperation::CompareUnCase(notify->pSender->GetId(), button.id) != 0) continue;
        // The main window opens the assistant and hides the popup.
        ResponseWayToTeskClick click;
        click.taskInfo = button.payload;
        click.buttonName = button.statisticKey;
        click.PostTo(Singleton::_hWnd);
        return true;
    }
    return false;
}
