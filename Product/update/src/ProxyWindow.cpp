/*
 * Talks to a proxy window found by its class name. Progress goes as a posted message carrying
 * percentage and speed. Quit requests go as JSON texts in synchronous WM_COPYDATA messages:
 * SendQuitRequestsToProxy sends one with pass_message, pauses for the window's owner process to
 * end, then sends one without, and returns that process's handle.
 */
#include "update/ProxyWindow.h"

#include "sys/process.h"
#include "sys/window.h"
#include "update/ProcessTools.h"
#include "update/UpdateLog.h"

namespace {

void SendQuitRequest(sys::HWND proxy, const std::string& json) {
    std::string data = json;
    sys::COPYDATASTRUCT copy;
    copy.dwData = 0;
    copy.cbData = static_cast<sys::DWORD>(data.size() + 1);  // the terminating zero is sent
    // The local copy stays valid for the whole send, because SendMessageW returns only after the
    // receiver has handled the data.
    copy.lpData = data.data();
    sys::SendMessageW(proxy, sys::WM_COPYDATA, kQuitRequestCode, reinterpret_cast<sys::LPARAM>(&copy));
}

}  // namespace

bool PostProgressToProxy(const std::wstring& windowClass, int percentage, long speed) {
    sys::HWND proxy = sys::FindWindowW(windowClass.c_str(), nullptr);
    if (proxy == nullptr) return false;
    // Posting does not wait for the window; false when no window was found or the post failed.
    return sys::PostMessageW(proxy, kProgressMessage, static_cast<sys::WPARAM>(percentage),
                             static_cast<sys::LPARAM>(speed)) != 0;
}

sys::HANDLE SendQuitRequestsToProxy(const std::wstring& windowClass, int pauseMs) {
    sys::HWND proxy = sys::FindWindowW(windowClass.c_str(), nullptr);
    if (proxy == nullptr) return nullptr;
    // Taken before the first request: once the service has quit, its window tells nothing.
    sys::DWORD owner = 0;
    sys::GetWindowThreadProcessId(proxy, &owner);
    // No handle when the owner is unknown or is this process; the pause is then skipped.
    sys::HANDLE process =
        owner != 0 && owner != sys::GetCurrentProcessId() ? sys::OpenProcess(sys::SYNCHRONIZE, 0, owner) : nullptr;
    SendQuitRequest(proxy,
                    R"({"protocol_type":"framework","pass_message":true,"protocol_content":{"op_type":"quit"}})");
    if (process != nullptr && !WaitForProcessesToEnd({process}, pauseMs))
        LogDebug(L"SendQuitRequestsToProxy the service still runs after the pause");
    // Sent whether or not the service ended during the pause.
    SendQuitRequest(proxy, R"({"protocol_type":"framework","protocol_content":{"op_type":"quit"}})");
    // The caller owns the handle and must close it.
    return process;
}
