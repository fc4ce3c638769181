#include "update/UpdateLog.h"

#include <mutex>

LogHelper* UpdateLog() {
    static std::once_flag once;
    LogHelper* log = LogHelper::GetInstance();
    std::call_once(once, [log] { log->SetDebugPrefix(L"Update.exe=>"); });
    return log;
}

void LogDebug(const std::wstring& text) { UpdateLog()->WriteDebug(text); }
