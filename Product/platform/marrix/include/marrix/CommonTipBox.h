// The tip box: a small note beside a control (the storage figures, the help text).
// There is no screen here: what it shows and whether it is visible are recorded.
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
    static void ClearShown();
};
