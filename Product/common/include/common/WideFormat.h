// printf-style formatting of wide text with the rules of the platform the programs were
// written for (in a wide format %s takes a wide text), type-safe: every value carries
// its type, so a wrong conversion prints something sensible instead of reading garbage.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// One value for a printf-style format. Wide and narrow texts both print with %s
// and %S (narrow texts are UTF-8); numbers with the usual conversions.
struct FormatArg {
    enum class Kind { Signed, Unsigned, Float, Text };
    Kind kind = Kind::Signed;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::wstring text;

    template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T> FormatArg(T v) {  // NOLINT: implicit by design
        if constexpr (std::is_enum_v<T>) {
            i = static_cast<std::int64_t>(v);
        } else if constexpr (std::is_signed_v<T>) {
            i = v;
        } else {
            kind = Kind::Unsigned;
            u = v;
        }
    }
    FormatArg(double v) : kind(Kind::Float), f(v) {}
    FormatArg(float v) : kind(Kind::Float), f(v) {}
    FormatArg(const wchar_t* v) : kind(Kind::Text), text(v != nullptr ? v : L"(null)") {}
    FormatArg(const std::wstring& v) : kind(Kind::Text), text(v) {}
    FormatArg(std::wstring_view v) : kind(Kind::Text), text(v) {}
    FormatArg(const char* v);
    FormatArg(const std::string& v);
    FormatArg(const void* p) : kind(Kind::Unsigned), u(reinterpret_cast<std::uintptr_t>(p)) {}
};

// Formats with the wide printf rules of the platform the programs were written for:
// %s takes a text, %d/%i/%u/%x/%X/%o/%c/%f/%e/%g/%p with flags, width and precision,
// the l, ll, h and I64 size prefixes, %% a percent sign. A conversion without a value
// prints nothing; values left over are ignored.
std::wstring FormatWide(std::wstring_view format, const std::vector<FormatArg>& args);

// Format with any values: FormatWideArgs(L"%s: %d", name, count).
template <typename... Args>
std::wstring FormatWideArgs(std::wstring_view format, const Args&... args) {
    return FormatWide(format, std::vector<FormatArg>{FormatArg(args)...});
}
