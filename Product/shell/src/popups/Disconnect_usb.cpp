#include "shell/popups/Disconnect_usb.h"

#include "hesper/CCodeOperation.h"
#include "hesper/CStrOperation.h"
#include "ovlin/Singleton.h"
#include "shell/ShellPaths.h"

namespace {

constexpr const wchar_t* kUsbDebuggingPage = L"middleLayout.adbhelper_usbdebugging";
constexpr const wchar_t* kAuthorisationPage = L"middleLayout.adbhelper_auth";
constexpr const wchar_t* kMtpPage = L"middleLayout.adbhelper_mtpmode";
constexpr const wchar_t* kBackButton = L"middleLayout.backBtn";

}  // namespace

Disconnect_usb::Disconnect_usb() { SetAvailable(true); }

Disconnect_usb::~Disconnect_usb() { SetAvailable(false); }

std::string Disconnect_usb::TutorialUrl() {
    return shell::TutorialSite() + "/tutorial/what-is-usb-debugging-and-unknown-source.html";
}

CControlUI* Disconnect_usb::CurrentPage() const {
    return GetItem(m_page != kPageUsbDebugging ? kAuthorisationPage : kUsbDebuggingPage);
}

void Disconnect_usb::SetShown(const wchar_t* path, bool shown) const {
    if (CControlUI* control = GetItem(path)) control->SetVisible(shown);
}

void Disconnect_usb::OnWindowInit() {
    if (CControlUI* title = GetItem(L"ConnectionGuid.title")) title->SetText(L"Connection wizard");
    for (const wchar_t* path : {kUsbDebuggingPage, kAuthorisationPage, kMtpPage, kBackButton}) SetShown(path, false);
    if (CControlUI* page = CurrentPage()) page->SetVisible(true);
    Invalidate(nullptr, false);
}

void Disconnect_usb::ShowMtpPage(bool mtp) {
    // The MTP page stands in for the page the guide is set to, with a way back.
    if (CControlUI* page = CurrentPage()) page->SetVisible(!mtp);
    SetShown(kMtpPage, mtp);
    SetShown(kBackButton, mtp);
    Invalidate(nullptr, false);
}

bool Disconnect_usb::ProcessNotify(TNotifyUI* notify) {
    if (notify == nullptr || notify->nType != UINOTIFY_CLICK || notify->pSender == nullptr) return false;
    const std::wstring& id = notify->pSender->GetId();
    auto is = [&id](const wchar_t* name) { return CStrOperation::CompareUnCase(id, name) == 0; };
    if (is(L"backBtn") || is(L"mtpMode")) {
        ShowMtpPage(is(L"mtpMode"));
        return true;
    }
    if (is(L"closeGuideWindow")) {
        // The next showing counts its statistic again.
        m_shownCounted = 0;
        ShowWindow(sys::SW_HIDE);
        return true;
    }
    if (is(L"CenterLable3")) {
        // The main window opens it, as it opens the device library's tutorial pages.
        ResponseConnectErrorURL open;
        open.url = CCodeOperation::StringToWstring(TutorialUrl());
        open.SendTo(Singleton::_hWnd);
        return true;
    }
    return false;
}

LRESULT Disconnect_usb::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Alt+Escape does nothing in the guide.
    if (message == sys::WM_SYSKEYDOWN && wParam == sys::VK_ESCAPE) return 1;
    return CWindowUI::WindowProc(message, wParam, lParam);
}

bool Disconnect_usb::Handle(const DeviceActivatedMsg*) {
    // Whichever device became active, nothing waits for the user any more. The showing
    // stays counted until the user closes the guide.
    ShowWindow(sys::SW_HIDE);
    return true;
}
