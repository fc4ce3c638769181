// The window part of the setup program's platform facilities: WM_COPYDATA to the
// device service's proxy window.
#include "installer/setup_platform.h"
#include "sys/window.h"

namespace setup::platform {

bool WindowOfClassExists(const std::wstring& className) {
    return sys::FindWindowW(className.c_str(), nullptr) != sys::HWND{};
}

bool SendCopyData(const std::wstring& className, std::uintptr_t wParam, const std::string& bytes) {
    sys::HWND hwnd = sys::FindWindowW(className.c_str(), nullptr);
    if (hwnd == sys::HWND{}) return false;
    sys::COPYDATASTRUCT data;
    data.dwData = 0;
    data.cbData = static_cast<sys::DWORD>(bytes.size());
    data.lpData = const_cast<char*>(bytes.data());
    sys::SendMessageW(hwnd, sys::WM_COPYDATA, wParam, reinterpret_cast<sys::LPARAM>(&data));
    return true;
}

}  // namespace setup::platform
