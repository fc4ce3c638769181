// A program of the window layer alone (nothing else linked), for the tests of when the
// display module is loaded. Modes:
//   records   a window found by its class, with messages posted and sent to it: ends 0
//             when they all arrived (nothing shown, nothing painted)
//   paint     a window painted and its picture read back: ends 0 when the picture has
//             the window's size
#include <cstring>
#include <string>

#include "sys/paint.h"
#include "sys/window.h"

namespace {

constexpr sys::UINT kPing = sys::WM_USER + 7;
int g_pings = 0;
int g_paints = 0;

sys::LRESULT Proc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
    if (m == kPing) return ++g_pings;
    if (m == sys::WM_PAINT) {
        sys::PAINTSTRUCT ps;
        if (sys::BeginPaint(h, &ps)) ++g_paints;
        sys::EndPaint(h, &ps);
        return 0;
    }
    return sys::DefWindowProcW(h, m, w, l);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::wstring cls = L"CorvaloPictureHelper";
    if (!sys::RegisterWindowClass(cls, Proc)) return 3;
    sys::HWND h = sys::CreateWindowExW(0, cls.c_str(), L"helper", sys::WS_POPUP, 0, 0, 40, 30, nullptr, nullptr,
                                       nullptr, nullptr);
    if (!h) return 4;
    if (std::strcmp(argv[1], "records") == 0) {
        if (sys::FindWindowW(cls.c_str(), nullptr) != h) return 5;
        sys::PostMessageW(h, kPing, 0, 0);
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
        if (sys::SendMessageW(h, kPing, 0, 0) != 2) return 6;
    } else if (std::strcmp(argv[1], "paint") == 0) {
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
        if (!sys::RenderWindowPixels(h, &pixels, &width, &height)) return 7;
        if (g_paints != 1 || width != 40 || height != 30 || pixels.size() != 40u * 30u) return 8;
    } else {
        return 2;
    }
    sys::DestroyWindow(h);
    return 0;
}
