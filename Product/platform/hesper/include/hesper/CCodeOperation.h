// Conversions between the programs' wide text, UTF-8, the ANSI code page, GB2312 and
// GB18030.
#pragma once
#include <cstddef>
#include <string>

class CCodeOperation {
public:
    static std::string UnicodeToUTF_8(const std::wstring& text);
    static std::wstring UTF_8ToUnicode(const std::string& utf8);
    static std::wstring UTF_8ToUnicode(const char* utf8, std::size_t length);

    // Wide text <-> the ANSI code page of the system.
    static std::string WstringToString(const std::wstring& text);
    static std::wstring StringToWstring(const std::string& ansi);
    static std::string ws2s(const std::wstring& text);
    static std::wstring s2ws(const std::string& ansi);

    static std::string UnicodeToGB2312(const std::wstring& text);
    static std::string UTF_8ToGB2312(const std::string& utf8);

    // GB18030, the Chinese code page that holds every character.
    static std::string UTF_8ToGB18030(const std::string& utf8);
    static std::wstring GB18030ToUnicode(const std::string& gb18030);

    static std::wstring IntToWString(int value);
};
