// Real input on a window of the library: which control is hot and pressed, the scroll
// bar gripped, the list the page keys scroll, and the tooltip. The window owns one and
// hands it its mouse messages and page keys.
#pragma once
#include <memory>

#include "skarn/CWindowUI.h"

namespace skarn_detail {

class WindowInput {
public:
    explicit WindowInput(CWindowUI& window);
    ~WindowInput();
    WindowInput(const WindowInput&) = delete;
    WindowInput& operator=(const WindowInput&) = delete;

    CControlUI* FindControlAt(POINT pt) const;
    CControlUI* HotControl() const { return m_hot; }
    HWND ToolTipWindow() const;
    void ForgetControl(CControlUI* control);
    // True when the message was taken (result is its answer).
    bool HandleMouse(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // PageUp, PageDown, Home and End scroll the list last clicked or wheeled (else the one
    // under the mouse, else the first that scrolls). False for other keys or no list.
    bool ScrollByKey(WPARAM key);

private:
    // A press on a list's scroll bar: grips the thumb or pages the track. False when the
    // point is on no scroll bar.
    bool PressScrollBar(POINT pt);
    void SetHot(CControlUI* hit);
    void ShowToolTip();
    void HideToolTip();
    HWND Hwnd() const { return m_window.GetHWND(); }
    CContainerUI* Root() const { return m_window.GetRoot(); }

    CWindowUI& m_window;
    CControlUI* m_hot = nullptr;
    CControlUI* m_pressed = nullptr;
    CListItemUI* m_hotItem = nullptr;
    CScrollbarUI* m_dragBar = nullptr;  // its thumb follows the mouse while the button is held
    double m_dragGrip = 0;              // where on the thumb it was gripped
    CListUI* m_keyList = nullptr;
    bool m_tracking = false;
    std::unique_ptr<CWindowUI> m_tooltip;
};

}  // namespace skarn_detail
