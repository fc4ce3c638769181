// String helpers on wide and narrow text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CStrOperation {
public:
    // Decimal text, minus sign for negatives.
    static std::wstring IntToWString(int value);
    static std::wstring Int64ToWString(std::int64_t value);
    static std::string Int2string(int value);

    // 0 when equal ignoring case, otherwise <0 or >0 like a lower-cased comparison.
    static int CompareUnCase(const std::wstring& a, const std::wstring& b);
    static int CompareUnCase(const std::string& a, const std::string& b);

    static std::wstring toLowerW(const std::wstring& text);
    static std::wstring toUpperW(const std::wstring& text);
    static std::string toLower(const std::string& text);

    // Leading / trailing characters that belong to the set are removed.
    static std::wstring trimLeftW(const std::wstring& text, const std::wstring& characters = L" \t\r\n");
    static std::wstring trimRightW(const std::wstring& text, const std::wstring& characters = L" \t\r\n");

    static bool startsWith(const std::wstring& text, const std::wstring& prefix);
    static bool startsWith(const std::string& text, const std::string& prefix);

    // The parts between separators. With skipEmpty, empty parts are left out;
    // otherwise "a,,b" gives three parts. An empty separator gives the whole text.
    static std::vector<std::wstring> parseStringsW(const std::wstring& text, const std::wstring& separator,
                                                   bool skipEmpty);
    static std::vector<std::string> parseStrings(const std::string& text, const std::string& separator, bool skipEmpty);

    // Every occurrence of from replaced, left to right, continuing after the inserted text.
    static std::wstring ReplaceW(const std::wstring& text, const std::wstring& from, const std::wstring& to);

    // Characters a Windows file name may not hold (\ / : * ? " < > | and control
    // characters) replaced by the given character.
    static std::wstring CheckAndReplaceFileName(const std::wstring& name, wchar_t replacement);

    // Size for people: "0", "512B", "1.50KB", "2.00MB", "3.25GB", "1.00TB".
    static std::wstring FormatFileSize(std::int64_t bytes);

    // MD5 of the bytes as 32 lower-case hexadecimal digits.
    static std::string GetMD5(const std::string& bytes);
};
