/*
 * Writes each task-database log line to LogHelper, debug level as debug and every other level as
 * an error, then passes it to the one optional observer, which is set and called under the same
 * lock.
 */
#include "taskcenter/TaskDBLog.h"

#include <mutex>

#include "ovlin/LogHelper.h"

namespace {

std::mutex g_observerLock;
std::function<void(TaskDBLogLevel, const std::wstring&)> g_observer;

}  // namespace

void TaskDBLog(TaskDBLogLevel level, const std::wstring& text) {
    if (level == TaskDBLog_Debug) {
        LogHelper::GetInstance()->WriteDebug(text);
    } else {
        LogHelper::GetInstance()->WriteError(text);
    }
    std::lock_guard lock(g_observerLock);
    if (g_observer) g_observer(level, text);
}

void SetTaskDBLogObserver(std::function<void(TaskDBLogLevel, const std::wstring&)> observer) {
    std::lock_guard lock(g_observerLock);
    g_observer = std::move(observer);
}
