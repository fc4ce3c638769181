// Toasts: short notes over the main window. There is no screen here: each toast is
// recorded, and the record is what a test (or a future renderer) reads.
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
    static void ClearShown();
};
