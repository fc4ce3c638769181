// The connection guide: a small window that tells the user what to do on an Android
// phone that waits for them (switch USB debugging on, or allow this computer), with a
// page about the phone's MTP mode and a link to a tutorial page. It hides itself when
// any device becomes active.
#pragma once
#include <string>

#include "messages/Messages.h"
#include "skarn/skarn.h"

class Disconnect_usb : public CWindowUI, public BaseHandler<DeviceActivatedMsg> {
public:
    static constexpr int kPageUsbDebugging = 0;
    static constexpr int kPageAuthorisation = 1;

    Disconnect_usb();
    ~Disconnect_usb() override;

    // Shows the page the guide is set to, hiding the others.
    void OnWindowInit() override;
    bool ProcessNotify(TNotifyUI* notify) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool Handle(const DeviceActivatedMsg* msg) override;

    // 0: the USB-debugging page; any other value: the authorisation page; -1 until the
    // guide is first shown.
    int GetPage() const { return m_page; }
    void SetPage(int page) { m_page = page; }
    // 1 once the statistic of the current showing was counted.
    int GetShownCounted() const { return m_shownCounted; }
    void SetShownCounted(int counted) { m_shownCounted = counted; }

    // The tutorial page about USB debugging (narrow; the site is a setting).
    static std::string TutorialUrl();

private:
    // The page the guide is set to (not the MTP page).
    CControlUI* CurrentPage() const;
    void SetShown(const wchar_t* path, bool shown) const;
    // true: the MTP page and the back button; false: back to the page set.
    void ShowMtpPage(bool mtp);

    int m_page = -1;
    int m_shownCounted = 0;
};
