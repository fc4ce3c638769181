#include "update/UpdateLog.h"

#include <atomic>
#include <mutex>

#include "lazylib/lazylib.h"
#include "sys/text.h"

namespace {

constexpr wchar_t kPrefix[] = L"Update.exe=>";

// Logs once why a library cannot be loaded (nothing when it can). The loader already
// said so on the debugger output, so the line goes to the file alone.
void LogOnceIfUnloadable(const wchar_t* what, bool (*load)(std::string*), std::atomic<bool>& logged) {
    std::string why;
    if (load(&why) || logged.exchange(true)) return;
    UpdateLog()->WriteLine(LOG_LEVEL_DEBUG,
                           kPrefix + std::wstring(what) + L" cannot be loaded: " + sys::Utf8ToWide(why));
}

}  // namespace

LogHelper* UpdateLog() {
    static std::once_flag once;
    LogHelper* log = LogHelper::GetInstance();
    std::call_once(once, [log] { log->SetDebugPrefix(kPrefix); });
    return log;
}

void LogDebug(const std::wstring& text) { UpdateLog()->WriteDebug(text); }

void LogUnloadableLibraries(bool curl, bool crypto) {
    static std::atomic<bool> curlLogged{false};
    static std::atomic<bool> cryptoLogged{false};
    if (curl) LogOnceIfUnloadable(L"libcurl", &lazylib::LoadCurl, curlLogged);
    if (crypto) LogOnceIfUnloadable(L"libcrypto", &lazylib::LoadCrypto, cryptoLogged);
}
