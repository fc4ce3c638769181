/*
 * Builds SQL text from a printf-like format with typed arguments, and turns decimal wide text into
 * integers, clamping to the 32-bit range.
 */
#include "SqlText.h"

#include <cwchar>
#include <limits>

namespace taskdb {

std::wstring FormatSql(std::wstring_view format, std::initializer_list<SqlArg> args) {
    std::wstring out;
    out.reserve(format.size() + 64 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        wchar_t c = format[i];
        // A lone '%' at the very end of the format is copied as plain text.
        if (c != L'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        wchar_t spec = format[++i];
        if (spec == L'%') {
            out += L'%';
            continue;
        }
        // Each specifier other than %% uses up one argument; with none left, or unless it is %d
        // with an integer or %s with a string, the specifier emits nothing.
        if (next == args.end()) continue;
        const SqlArg& arg = *next++;
        if (spec == L'd' && std::holds_alternative<std::int64_t>(arg)) {
            out += std::to_wstring(std::get<std::int64_t>(arg));
        } else if (spec == L's' && std::holds_alternative<std::wstring>(arg)) {
            out += std::get<std::wstring>(arg);
        }
    }
    return out;
}

std::int64_t WideToInt64(const std::wstring& text) { return std::wcstoll(text.c_str(), nullptr, 10); }

std::int32_t WideToInt32(const std::wstring& text) {
    std::int64_t v = WideToInt64(text);
    // Out-of-range text saturates: "3000000000" gives 2147483647.
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

}  // namespace taskdb
