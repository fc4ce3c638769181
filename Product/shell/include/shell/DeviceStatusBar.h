// The device side of the main window's bottom line: which device is connecting and which
// is active, the bar's state and its error line's controls, the active device's record and
// its free storage. The window owns it, hands it the device events on its own thread and
// lends it its lock (which guards the device fields, as it guards the window's) and its
// one-second timer (which debounces the storage requests).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "messages/Messages.h"
#include "ovlin/BaseCSLock.h"
#include "ovlin/BaseTimer.h"
#include "skarn/skarn.h"

class DeviceStatusBar {
public:
    // The bar's controls in the window's layout; any may be missing.
    struct Controls {
        CLayoutUI* status = nullptr;
        CControlUI* iconDevice = nullptr;
        CAnimationUI* iconLoading = nullptr;
        CLabelUI* description = nullptr;
        CButtonUI* errorLabel = nullptr;
        CButtonUI* errorEnd = nullptr;
        CButtonUI* retryButton = nullptr;
        CButtonUI* errorLink = nullptr;
        CControlUI* storage = nullptr;
    };

    // repaint redraws the whole window (the storage label changes its width).
    DeviceStatusBar(BaseCSLock& lock, BaseTimer& spaceTimer, std::function<void()> repaint);

    void Bind(const Controls& controls) { m_controls = controls; }
    const Controls& GetControls() const { return m_controls; }

    // Device events, on the window's thread.
    void LinkIn(const DeviceLinkInMsg& msg);
    void LinkOut(const DeviceLinkOutMsg& msg);
    void Activated(const DeviceActivatedMsg& msg);
    void Disconnected(const DeviceDisconnectMsg& msg);
    void ModuleSpaceChanged(const NotifyModuleSpaceChangedMsg& msg);
    void SpaceInfo(const ResponseDeviceSpaceInfoMsg& msg);
    void SorrelInfo(const ResponseDeviceInfoForSorrelMsg& msg);
    void FillCurrentDevice(RequestCurrentDeviceMsg& msg);
    // The debounce timer fired: asks for the storage once after the last change notice.
    void SpaceTimerFired();

    // Whether a property change of phone concerns the device the bar follows.
    bool IsCurrent(int phone);
    bool ShowTipBox(TEventUI* event);

    void SetDeviceState(int state, const std::wstring& deviceKey, const std::wstring& name);
    void SetDeviceStatusView(bool busy, const std::wstring& text, const std::wstring& colour,
                             const std::wstring& image);
    // The error line in place of the state: the label's text, and the link's text when
    // the error has a tutorial (nullptr: no link).
    void ShowErrorView(const std::wstring& label, const std::wstring* link);
    // Lays the bar out again after its controls changed.
    void Relayout();
    void RequestDeviceSpace();

    std::wstring ActiveKey();
    int Platform();
    int ConnectingPhone();
    std::wstring ConnectingDeviceKey();
    int ActivePhone();
    std::map<int, std::wstring> LinkedDevices();
    std::array<int64_t, 10> StorageBlock();

private:
    BaseCSLock& m_lock;
    BaseTimer& m_spaceTimer;
    std::function<void()> m_repaint;
    Controls m_controls;

    // Device fields (the window's lock).
    int m_connectingPhone = 0;
    std::wstring m_connectingKey;
    std::wstring m_activeKey;
    int m_activePhone = 0;
    int m_platform = -1;
    CurrentDeviceData m_device;
    std::map<int, std::wstring> m_linked;
    std::array<int64_t, 10> m_storage{};
    bool m_spaceChanged = false;
    bool m_tipStyle = false;
};
