/*
 * String helpers for narrow and wide text: number formatting, case-insensitive comparison,
 * trimming, splitting, replacing, file-name cleaning, size formatting and MD5. Narrow case
 * functions fold only ASCII A-Z, while the wide ones delegate to sys::ToLower and sys::ToUpper.
 * Split and StartsWith are templates shared by both character widths.
 */
#include "hesper/CStrOperation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>

#include "Md5.h"
#include "sys/text.h"

namespace {

// Cuts at every occurrence of the separator. For example, "a,,b," with "," gives "a", "", "b", "".
// With skipEmpty this becomes "a", "b". An empty separator yields the whole text as one part.
template <typename Char>
std::vector<std::basic_string<Char>> Split(const std::basic_string<Char>& text,
                                           const std::basic_string<Char>& separator, bool skipEmpty) {
    std::vector<std::basic_string<Char>> parts;
    if (separator.empty()) {
        if (!(skipEmpty && text.empty())) parts.push_back(text);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(separator, start);
        auto part =
            text.substr(start, pos == std::basic_string<Char>::npos ? std::basic_string<Char>::npos : pos - start);
        if (!(skipEmpty && part.empty())) parts.push_back(std::move(part));
        if (pos == std::basic_string<Char>::npos) break;
        // Moves past the whole separator, so a multi-character separator is never matched inside
        // itself.
        start = pos + separator.size();
    }
    return parts;
}

template <typename Char>
bool StartsWith(const std::basic_string<Char>& text, const std::basic_string<Char>& prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

// Bytes outside A-Z are untouched, so UTF-8 multi-byte sequences pass through unchanged.
std::string AsciiLower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

std::wstring CStrOperation::IntToWString(int value) { return std::to_wstring(value); }

std::wstring CStrOperation::Int64ToWString(std::int64_t value) { return std::to_wstring(value); }

std::string CStrOperation::Int2string(int value) { return std::to_string(value); }

// Returns the sign-carrying result of std::wstring::compare on the lowered texts, not just -1, 0
// or 1.
int CStrOperation::CompareUnCase(const std::wstring& a, const std::wstring& b) {
    return sys::ToLower(a).compare(sys::ToLower(b));
}

int CStrOperation::CompareUnCase(const std::string& a, const std::string& b) {
    return AsciiLower(a).compare(AsciiLower(b));
}

std::wstring CStrOperation::toLowerW(const std::wstring& text) { return sys::ToLower(text); }

std::wstring CStrOperation::toUpperW(const std::wstring& text) { return sys::ToUpper(text); }

std::string CStrOperation::toLower(const std::string& text) { return AsciiLower(text); }

// characters is a set, not a sequence. Text made only of those characters gives an empty string.
std::wstring CStrOperation::trimLeftW(const std::wstring& text, const std::wstring& characters) {
    std::size_t pos = text.find_first_not_of(characters);
    return pos == std::wstring::npos ? std::wstring() : text.substr(pos);
}

std::wstring CStrOperation::trimRightW(const std::wstring& text, const std::wstring& characters) {
    std::size_t pos = text.find_last_not_of(characters);
    return pos == std::wstring::npos ? std::wstring() : text.substr(0, pos + 1);
}

bool CStrOperation::startsWith(const std::wstring& text, const std::wstring& prefix) {
    return StartsWith(text, prefix);
}

bool CStrOperation::startsWith(const std::string& text, const std::string& prefix) { return StartsWith(text, prefix); }

std::vector<std::wstring> CStrOperation::parseStringsW(const std::wstring& text, const std::wstring& separator,
                                                       bool skipEmpty) {
    return Split(text, separator, skipEmpty);
}

std::vector<std::string> CStrOperation::parseStrings(const std::string& text, const std::string& separator,
                                                     bool skipEmpty) {
    return Split(text, separator, skipEmpty);
}

// Replaces matches left to right without overlap and never rescans inserted text. For example,
// "aaa" with "aa" to "b" gives "ba". An empty pattern returns the text unchanged, since it would
// match at every position without advancing.
std::wstring CStrOperation::ReplaceW(const std::wstring& text, const std::wstring& from, const std::wstring& to) {
    if (from.empty()) return text;
    std::wstring out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(from, start)) != std::wstring::npos; start = pos + from.size()) {
        out.append(text, start, pos - start);
        out += to;
    }
    out.append(text, start, std::wstring::npos);
    return out;
}

std::wstring CStrOperation::CheckAndReplaceFileName(const std::wstring& name, wchar_t replacement) {
    static constexpr std::wstring_view kForbidden = L"\\/:*?\"<>|";
    std::wstring out = name;
    for (wchar_t& c : out) {
        if (c < 0x20 || kForbidden.find(c) != std::wstring_view::npos) c = replacement;
    }
    return out;
}

// Divides by 1024 until the value is below 1024 or the unit is TB. Bytes are printed as a whole
// number and larger units with two decimals. For example, 1023 gives "1023B", 1536 gives "1.50KB"
// and -2048 gives "-2.00KB". Zero gives "0" with no unit.
std::wstring CStrOperation::FormatFileSize(std::int64_t bytes) {
    if (bytes == 0) return L"0";
    static constexpr std::array<const wchar_t*, 5> kUnits = {L"B", L"KB", L"MB", L"GB", L"TB"};
    const bool negative = bytes < 0;
    // The value is negated as a double, so the most negative int64 does not overflow.
    double value = negative ? -static_cast<double>(bytes) : static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    wchar_t buf[64];
    if (unit == 0) {
        std::swprintf(buf, 64, L"%ls%lld%ls", negative ? L"-" : L"", static_cast<long long>(value), kUnits[unit]);
    } else {
        std::swprintf(buf, 64, L"%ls%.2f%ls", negative ? L"-" : L"", value, kUnits[unit]);
    }
    return buf;
}

// Gives the digest as lower-case hex, or an empty string when OpenSSL failed.
std::string CStrOperation::GetMD5(const std::string& bytes) {
    hesper_detail::Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.Hex();
}
