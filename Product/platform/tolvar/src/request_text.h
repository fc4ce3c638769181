// Checks of what a caller hands to CreateTask: the address, header lines and cookies.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

enum class AddressCheck { kOk, kMalformed, kSchemeRefused };

// Accepts only absolute http and https addresses. On success *normalised holds the
// address as libcurl will use it (UTF-8).
AddressCheck CheckAddress(std::wstring_view address, std::string* normalised);

// Splits "Name: value" lines separated by CR LF. A line that still holds CR, LF or
// NUL, has no "Name:" (a token before the colon) or a control character in its value
// refuses the whole text. Empty lines are skipped.
bool ParseHeaderLines(std::wstring_view text, std::vector<std::string>* lines);

// One Cookie header value: no CR, LF, NUL or other control character.
bool CheckCookies(std::wstring_view text, std::string* utf8);

}  // namespace tolvar
