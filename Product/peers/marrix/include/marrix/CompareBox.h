// The comparison prompt: tells the user that a package does not fit the connected
// device, in a note beside the window, kept inside the work area. Recorded like the
// toasts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sys/window.h"

struct RequestMatchAppToUIMsg;

class CompareBox {
public:
    struct Record {
        sys::HWND window = nullptr;
        std::wstring text;
        std::wstring name;
        std::wstring deviceId;
        bool assistantInstalled = false;
        int32_t requestId = 0;
        int mode = 0;
        int32_t taskId = 0;
        // From the match message, for the second form.
        bool fromMatch = false;
        std::string matchText1;
        int32_t matchValue = 0;
        std::string matchText2;
        std::string matchText3;
    };

    static void Show(sys::HWND window, const std::wstring& text, const std::wstring& name, const std::wstring& deviceId,
                     bool assistantInstalled, int32_t requestId, int mode, int32_t taskId);
    static void Show(sys::HWND window, const std::wstring& text, const RequestMatchAppToUIMsg& match, int mode,
                     bool assistantInstalled, int32_t taskId);

    // Places an open prompt again beside its owner window after the owner was moved or
    // resized (recorded: the owners asked for, in order).
    static void ResetPostion(sys::HWND window);
    static std::vector<sys::HWND> PositionResets();

    // Closes the prompt because its device went away (counted).
    static void ShowOverForDeviceOut();
    static int ClosedForDeviceOut();
    static std::vector<Record> Shown();
    // The prompt's window while it is on screen; null otherwise.
    static sys::HWND GetWindow();
    static void ClearShown();
};
