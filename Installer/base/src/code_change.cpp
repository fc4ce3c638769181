/*
 * Converts text between UTF-8, wide and ANSI forms through the sys text layer. The string
 * overloads measure with strlen/wcslen and so stop at the first NUL. UTF8toUTF16 and UTF16toUTF8
 * also cut their converted result at its first NUL, and ANSItoUTF16 cuts its input the same way.
 */
#include "setupbase/code_change.h"

#include <cstring>

#include "sys/text.h"

std::wstring CCodeChange::UTF8toUTF16(const std::string& utf8) {
    return UTF8toUTF16(utf8.c_str(), std::strlen(utf8.c_str()));
}

std::wstring CCodeChange::UTF8toUTF16(const char* data, std::size_t count) {
    // A null pointer or a zero count gives empty text.
    if (data == nullptr || count == 0) return {};
    std::wstring wide = sys::Utf8ToWide(std::string_view(data, count));
    std::size_t nul = wide.find(L'\0');
    if (nul != std::wstring::npos) wide.resize(nul);
    return wide;
}

std::string CCodeChange::UTF16toUTF8(const std::wstring& wide) {
    return UTF16toUTF8(wide.c_str(), std::wcslen(wide.c_str()));
}

std::string CCodeChange::UTF16toUTF8(const wchar_t* data, std::size_t count) {
    if (data == nullptr || count == 0) return {};
    std::string utf8 = sys::WideToUtf8(std::wstring_view(data, count));
    std::size_t nul = utf8.find('\0');
    if (nul != std::string::npos) utf8.resize(nul);
    return utf8;
}

std::string CCodeChange::UTF16toANSI(const std::wstring& wide) {
    if (wide.empty()) return {};
    return sys::WideToAnsi(wide);
}

std::wstring CCodeChange::ANSItoUTF16(const std::string& ansi) {
    std::string cut(ansi.c_str());
    if (cut.empty()) return {};
    return sys::AnsiToWide(cut);
}
