// A stand-in device service for tests. Started with "-u" it ends at once (the service's
// own stop). Otherwise it opens the proxy window, leaves "ready" in
// C:\markers\<own file name>.txt and ends when the first quit request (WM_COPYDATA 999)
// reaches the window, after appending the request's text to the same marker.
#include <filesystem>
#include <fstream>
#include <string>

#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/text.h"
#include "sys/window.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    if (sys::GetCommandLine().find(L"-u") != std::wstring::npos) return 0;
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
    const auto markers = sys::ToHostPath(L"C:\\markers");
    if (!markers) return 1;
    std::filesystem::create_directories(*markers, ec);
    const std::filesystem::path marker = *markers / (self + ".txt");

    const wchar_t* kClass = L"Brevane_DeviceProxy_MainWindow_123456789";
    sys::RegisterWindowClass(
        kClass, [&](sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) -> sys::LRESULT {
            if (message == sys::WM_COPYDATA && wParam == 999) {
                const auto* copy = reinterpret_cast<const sys::COPYDATASTRUCT*>(lParam);
                std::ofstream(marker, std::ios::app) << static_cast<const char*>(copy->lpData) << "\n";
                sys::PostQuitMessage(0);
                return 1;
            }
            return sys::DefWindowProcW(hwnd, message, wParam, lParam);
        });
    sys::HWND hwnd = sys::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (hwnd == nullptr) return 1;
    // The quit request comes from setup.exe and update.exe, the progress from update.exe.
    sys::SetWindowPlainMessage(hwnd, sys::WM_COPYDATA);
    sys::SetWindowPlainMessage(hwnd, 0x555);
    std::ofstream(marker, std::ios::app) << "ready\n";
    sys::MSG msg;
    while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
    sys::DestroyWindow(hwnd);
    return 0;
}
