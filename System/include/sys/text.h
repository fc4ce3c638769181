// Text conversions. Wide text is std::wstring (UTF-32 here, UTF-16 on Windows):
// where UTF-16 units or bytes matter, convert explicitly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

std::wstring Utf8ToWide(std::string_view utf8);  // invalid bytes become U+FFFD
std::string WideToUtf8(std::wstring_view wide);

std::string WideToUtf16Le(std::wstring_view wide);   // bytes, no terminator, no BOM
std::wstring Utf16LeToWide(std::string_view bytes);  // stops at an odd trailing byte

// Number of UTF-16 units the text takes on Windows (surrogate pairs count 2).
std::size_t Utf16Length(std::wstring_view wide);

// The ANSI code page of the system and GB2312, via iconv. The code page is the
// CORVALO_ACP setting (a number such as 936 or 1252, read on first use), default 936.
unsigned AnsiCodePage();
// Tests: replaces the code page; 0 reads the setting again.
void SetAnsiCodePage(unsigned codePage);
std::string WideToAnsi(std::wstring_view wide);
std::wstring AnsiToWide(std::string_view ansi);
std::string WideToGb2312(std::wstring_view wide);
std::wstring Gb2312ToWide(std::string_view gb);
// Any code page iconv knows by number (936, 65001, 1252, ...).
std::string WideToCodePage(std::wstring_view wide, unsigned codePage);
std::wstring CodePageToWide(std::string_view bytes, unsigned codePage);
// From one code page straight to another (65001 is UTF-8), with no wide copy of the
// whole text in between; what the target lacks, or the source does not hold, becomes
// "?". For texts too large to hold four bytes a character.
std::string ConvertCodePage(std::string_view bytes, unsigned fromCodePage, unsigned toCodePage);

// Case helpers with the Windows idea of case-insensitive comparison.
std::wstring ToLower(std::wstring_view s);
std::wstring ToUpper(std::wstring_view s);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace sys
