#include "taskcenter/UtcTime.h"

#include <ctime>

#include "hesper/CCodeOperation.h"

std::wstring FormatUtcTime(int64_t seconds) {
    // The same range the Windows conversion accepts: 1970 up to the end of year 3000.
    constexpr int64_t kLast = 32535215999LL;
    if (seconds < 0 || seconds > kLast) {
        return std::wstring();
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr) {
        return std::wstring();
    }
    char buffer[128] = {};
    if (std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &parts) == 0) {
        return std::wstring();
    }
    return CCodeOperation::UTF_8ToUnicode(buffer);
}
