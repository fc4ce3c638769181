/*
 * Every conversion except IntToWString hands its text to the sys text layer unchanged and returns
 * what that layer gives. The GB2312 conversion from UTF-8 goes through wide text first, while the
 * GB18030 conversion from UTF-8 goes from one code page to the other in a single call.
 */
#include "hesper/CCodeOperation.h"

#include "sys/text.h"

std::string CCodeOperation::UnicodeToUTF_8(const std::wstring& text) { return sys::WideToUtf8(text); }

std::wstring CCodeOperation::UTF_8ToUnicode(const std::string& utf8) { return sys::Utf8ToWide(utf8); }

std::wstring CCodeOperation::UTF_8ToUnicode(const char* utf8, std::size_t length) {
    // A null pointer gives empty text and its length is then ignored; otherwise exactly length
    // bytes are read, so the text need not end in a null byte.
    if (!utf8) return {};
    return sys::Utf8ToWide(std::string_view(utf8, length));
}

std::string CCodeOperation::WstringToString(const std::wstring& text) { return sys::WideToAnsi(text); }

std::wstring CCodeOperation::StringToWstring(const std::string& ansi) { return sys::AnsiToWide(ansi); }

// Same conversion as WstringToString; s2ws likewise matches StringToWstring.
std::string CCodeOperation::ws2s(const std::wstring& text) { return sys::WideToAnsi(text); }

std::wstring CCodeOperation::s2ws(const std::string& ansi) { return sys::AnsiToWide(ansi); }

std::string CCodeOperation::UnicodeToGB2312(const std::wstring& text) { return sys::WideToGb2312(text); }

std::string CCodeOperation::UTF_8ToGB2312(const std::string& utf8) { return sys::WideToGb2312(sys::Utf8ToWide(utf8)); }

std::string CCodeOperation::UTF_8ToGB18030(const std::string& utf8) { return sys::ConvertCodePage(utf8, 65001, 54936); }

std::wstring CCodeOperation::GB18030ToUnicode(const std::string& gb18030) {
    return sys::CodePageToWide(gb18030, 54936);
}

std::wstring CCodeOperation::IntToWString(int value) { return std::to_wstring(value); }
