/*
 * Appends a time-stamped line to Download.log in a folder, but only when that file is already
 * there, so creating the file is what switches logging on; the mutex keeps lines from concurrent
 * threads whole.
 */
#include "engine_log.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "sys/file.h"
#include "sys/path.h"

namespace tolvar {

void EngineLog(const std::wstring& folder, const std::string& line) {
    if (folder.empty()) return;
    std::wstring path = sys::PathCombine(folder, L"Download.log");
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!sys::PathExists(path)) return;
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d ", static_cast<int>(ms));
    sys::AppendFile(path, std::string(stamp) + millis + line + "\r\n");
}

std::string AddressForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace tolvar
