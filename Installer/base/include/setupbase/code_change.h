// Code-page conversions of the setup program, used at every boundary between UTF-8
// script or JSON text and wide text. Wide text is UTF-32 here; UTF-16 units are
// counted explicitly where a limit is given in them.
#pragma once
#include <cstddef>
#include <string>

class CCodeChange {
public:
    static std::wstring UTF8toUTF16(const std::string& utf8);              // up to the first NUL
    static std::wstring UTF8toUTF16(const char* data, std::size_t count);  // cut at the first NUL
    static std::string UTF16toUTF8(const std::wstring& wide);              // up to the first NUL
    static std::string UTF16toUTF8(const wchar_t* data, std::size_t count);
    static std::string UTF16toANSI(const std::wstring& wide);
    static std::wstring ANSItoUTF16(const std::string& ansi);
};
