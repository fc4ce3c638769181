// Toasts: short notes over the middle of their container or window (the main window when
// none is given), gone after three seconds. A toast shown from another thread is made on
// the window's thread. Each toast is also recorded for tests.
#pragma once
#include <string>
#include <vector>

#include "sys/window.h"

class CContainerUI;

class CommonToast {
public:
    struct Record {
        std::wstring text;
        int resultKind = 0;
        CContainerUI* container = nullptr;
        sys::HWND window = nullptr;
    };

    static void Show(const std::wstring& text, int resultKind, CContainerUI* container, sys::HWND window);

    static std::vector<Record> Shown();
    // The toast's window while one is on screen; null otherwise.
    static sys::HWND GetWindow();
    static void ClearShown();
};
