// The main window's assistant button ("wayToTeskBtn") and its popup: opening the
// companion assistant (or getting it installed), and showing and hiding the popup as the
// mouse comes and goes. The window owns it and tells it the device's platform, how to
// get the assistant installed and which window it sits in.
#pragma once
#include <functional>
#include <string>

#include "messages/Messages.h"
#include "skarn/skarn.h"
#include "sys/wintypes.h"

class ShortcutButton {
public:
    struct Window {
        std::function<sys::HWND()> handle;
        std::function<int()> platform;
        std::function<void()> installAssistant;
    };

    explicit ShortcutButton(Window window);

    void Bind(CButtonUI* button) { m_button = button; }
    CButtonUI* Button() const { return m_button; }

    // A click: the assistant opens, or is installed when it is not on this PC.
    void Click();
    // The mouse enters or leaves the button: the popup shows above it, or hides unless the
    // mouse reaches it within the delay.
    void MouseEvent(const TEventUI& event);
    // A popup entry chose a page of the assistant. False when the answer named none or
    // the assistant had to be installed first.
    bool PopupEntry(const ResponseWayToTeskClick& msg);

private:
    Window m_window;
    CButtonUI* m_button = nullptr;
};
