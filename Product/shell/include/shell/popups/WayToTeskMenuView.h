// The small borderless popup above the main window's assistant button: six buttons
// that each open the companion desktop assistant at one of its pages. It opens while
// the mouse rests on the button and fades out once the mouse has left both the button
// and the popup; a thread of its own lowers the opacity.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "skarn/skarn.h"
#include "sys/kernel_object.h"

// The window timer of the main window that hides the popup after the mouse left the
// assistant button.
constexpr sys::UINT_PTR kWayToTeskHideTimer = 1001;
constexpr sys::UINT kWayToTeskHideDelayMs = 200;

class WayToTeskMenuView : public CWindowUI {
public:
    // The one popup of the process, created on first use on the user-interface thread.
    static WayToTeskMenuView* GetInstance();
    // The popup when it was created, else null: hiding a popup that never opened
    // needs no window.
    static WayToTeskMenuView* Existing();
    // Deletes the popup (tests; the program keeps it for the whole run).
    static void ReleaseInstance();

    ~WayToTeskMenuView() override;

    // Places the popup for the top-left corner of the assistant button (screen
    // coordinates) and shows it.
    void ShowAt(int x, int y);
    // true: shown at once at full opacity; false: the fade-out starts.
    void SetShowVisible(bool visible);
    // Cancels a pending hide and records that the mouse is over the assistant button.
    void KeepVisible();
    void SetMouseInside(bool inside) { m_mouseInside = inside; }
    bool IsMouseInside() const { return m_mouseInside; }

    // The callback of the main window's timer 1001.
    static void TimerProc(sys::HWND window, sys::UINT message, sys::UINT_PTR timerId, sys::DWORD time);
    // The fade thread's body.
    static sys::DWORD FadeThreadProc(WayToTeskMenuView* popup);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool ProcessNotify(TNotifyUI* notify) override;

    int GetLevel() const { return m_level.load(); }
    bool IsSteady() const { return m_steady.load(); }

private:
    WayToTeskMenuView();

    bool m_mouseInside = false;
    // Shared with the fade thread.
    std::atomic<int> m_level{200};
    std::atomic<bool> m_steady{true};
    // Orders a show against the fade thread's steps, so that a show in the middle of a
    // fade is never undone by a late fade step (a lower alpha or the final hide).
    std::mutex m_transition;
    std::atomic<bool> m_stop{false};
    sys::HANDLE m_wake = nullptr;
    std::thread m_fade;
};
