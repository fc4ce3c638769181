// The tip box: a small note below a control (the storage figures, the help text), shown
// until it is hidden. What it shows and whether it is visible are also recorded.
#pragma once
#include <string>
#include <vector>

#include "sys/window.h"

class CControlUI;

class CommonTipBox {
public:
    struct Record {
        bool style = false;  // the iOS look
        std::wstring text;
        CControlUI* anchor = nullptr;
        sys::HWND window = nullptr;
    };

    static void Show(bool style, const std::wstring& text, CControlUI* anchor, sys::HWND window);
    static void SetShowVisible(bool visible);
    static bool IsVisible();

    static std::vector<Record> Shown();
    // The tip box's window while it is on screen; null otherwise.
    static sys::HWND GetWindow();
    static void ClearShown();
};
