#include "update/ProxyWindow.h"

#include "sys/window.h"
#include "update/UpdateSettings.h"

namespace {

void SendQuitRequest(sys::HWND proxy, const std::string& json) {
  std::string data = json;
  sys::COPYDATASTRUCT copy;
  copy.dwData = 0;
  copy.cbData = static_cast<sys::DWORD>(data.size() + 1);  // the terminating zero is sent
  copy.lpData = data.data();
  sys::SendMessageW(proxy, sys::WM_COPYDATA, kQuitRequestCode, reinterpret_cast<sys::LPARAM>(&copy));
}

}  // namespace

bool PostProgressToProxy(const std::wstring& windowClass, int percentage, long speed) {
  sys::HWND proxy = sys::FindWindowW(windowClass.c_str(), nullptr);
  if (proxy == nullptr) return false;
  return sys::PostMessageW(proxy, kProgressMessage, static_cast<sys::WPARAM>(percentage),
                           static_cast<sys::LPARAM>(speed)) != 0;
}

bool SendQuitRequestsToProxy(const std::wstring& windowClass) {
  sys::HWND proxy = sys::FindWindowW(windowClass.c_str(), nullptr);
  if (proxy == nullptr) return false;
  SendQuitRequest(proxy, R"({"protocol_type":"framework","pass_message":true,"protocol_content":{"op_type":"quit"}})");
  update_settings::Pause(1000);
  SendQuitRequest(proxy, R"({"protocol_type":"framework","protocol_content":{"op_type":"quit"}})");
  return true;
}
