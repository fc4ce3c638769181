// Building SQL statement texts without a length limit, and reading numbers from
// field texts the way the standard wide-text conversions do.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace taskdb {

using SqlArg = std::variant<std::int64_t, std::wstring>;

// printf-style: "%d" takes the next integer argument (64-bit), "%s" the next text,
// "%%" is a percent sign. Arguments of the wrong kind or missing ones are written
// as nothing, so a mistake shows in the statement instead of crashing.
std::wstring FormatSql(std::wstring_view format, std::initializer_list<SqlArg> args);

// Leading blanks, an optional sign, the leading digits; 0 when there are none.
std::int64_t WideToInt64(const std::wstring& text);
// The same, clamped to 32 bits.
std::int32_t WideToInt32(const std::wstring& text);

}  // namespace taskdb
