// The main window's connection-error line: the device library's error codes become a
// statistic, a localised text in the device status bar (often with a tutorial link and
// a retry button), a question for the debug-bridge program that blocks the phone, or
// the connection guide when the user has to act on the phone. The window owns it and
// lends it its lock; the bar shows what it decides.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "messages/Messages.h"
#include "ovlin/BaseCSLock.h"
#include "shell/popups/Disconnect_usb.h"
#include "sys/wintypes.h"

class DeviceStatusBar;

class ConnectionErrors {
public:
    // owner gives the window the connection guide belongs to (it may not exist yet).
    ConnectionErrors(BaseCSLock& lock, DeviceStatusBar& bar, std::function<sys::HWND()> owner);
    ~ConnectionErrors();

    void CurErrorCodeHandle(int code, bool current);
    void CheckDeviceErrorCodeHandle(int low, bool current);
    void AndroidConnectErrorCodeHandle(int low, bool current);
    void IosConnectErrorCodeHandle(int low, bool current);
    void ConnectCheckErrorCodeHandle(int low, bool current);
    void ShowConnectError(bool current, int kind, const std::wstring& detail);
    void ShowConnectionGuide(int page);
    Disconnect_usb* GetConnectionGuide() const { return m_connectionGuide.get(); }

    void AdbName(const ResponseCurrentAdbNameMsg& msg);
    void TutorialAddress(const ResponseConnectErrorURL& msg);
    // The error line's link: asks the device library for the tutorial of the error
    // shown, unless an answer is still awaited.
    void OpenTutorial();
    // The retry button: connects the connecting device again.
    void Retry();

    int LastErrorKind();
    bool IsTutorialPending();

private:
    BaseCSLock& m_lock;
    DeviceStatusBar& m_bar;
    std::function<sys::HWND()> m_owner;
    bool m_tutorialPending = false;
    int m_lastErrorKind = 0;                            // the connect-error kind last shown
    std::unique_ptr<Disconnect_usb> m_connectionGuide;  // created by the first showing
};
