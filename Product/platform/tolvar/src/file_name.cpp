/*
 * Turns what a server offers into one file name for the working folder.
 * FileNameFromContentDisposition and FileNameFromUrl each pull out a raw candidate, and
 * CleanFileName makes it a usable Windows path component. ChooseFileName tries the header first,
 * then the address, then falls back to "download". NumberedFileName then builds "(n)" variants of
 * the chosen name. Both extractors decode percent escapes into bytes, which they treat as UTF-8,
 * and ChooseFileName returns only cleaned names.
 */
#include "file_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "sys/text.h"

namespace tolvar {
namespace {

// Well below MAX_PATH, so the working folder and a "(n)" still fit.
constexpr std::size_t kMaxNameChars = 120;

// Decodes each '%' followed by two hex digits into one byte. A '%' without two hex digits after it
// is copied as it is, so "a%zzb" stays "a%zzb" while "%41b" becomes "Ab".
std::string PercentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex(s[i + 1]);
            int lo = hex(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Example: "com1.txt" gives the stem "COM1" and "nul .log" gives "NUL", and both are reserved.
// "COM10" has five characters and "CONSOLE" is not listed, so neither of those is reserved.
bool IsReservedDeviceName(std::wstring_view name) {
    // The part before the first dot decides on Windows ("CON.txt" is CON too).
    std::wstring stem = sys::ToUpper(name.substr(0, name.find(L'.')));
    while (!stem.empty() && (stem.back() == L' ')) stem.pop_back();
    static const std::array<std::wstring_view, 6> kPlain = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
    return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'0' &&
           stem[3] <= L'9';
}

bool EndsWithNoCase(std::wstring_view s, std::wstring_view suffix) {
    return s.size() >= suffix.size() && sys::EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits a header value on ';' outside double quotes.
std::vector<std::string_view> SplitParams(std::string_view value) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Inside quotes a backslash skips the next character, so an escaped quote neither closes
        // the quotes nor lets a ';' split. The text after the last ';' is always pushed, so an
        // empty value yields one empty part.
        if (c == '\\' && quoted) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            parts.push_back(Trim(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(Trim(value.substr(start)));
    return parts;
}

std::string Unquote(std::string_view v) {
    // Anything not wrapped in a pair of double quotes comes back unchanged. Inside, the quotes are
    // dropped and a backslash escape keeps only the escaped character, so a quoted a\"b becomes
    // a"b.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\' && i + 2 < v.size()) ++i;
        out.push_back(v[i]);
    }
    return out;
}

}  // namespace

std::wstring CleanFileName(std::wstring_view raw) {
    std::wstring name;
    name.reserve(raw.size());
    for (wchar_t c : raw) {
        // Control characters are dropped rather than replaced, while the reserved punctuation
        // below becomes '_', so "a/b:c" becomes "a_b_c".
        if (c < 0x20 || c == 0x7f) continue;
        if (std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) c = L'_';
        name.push_back(c);
    }
    // Windows drops trailing dots and blanks, which would let "..." become "" or ".." .
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    while (!name.empty() && name.front() == L' ') name.erase(name.begin());
    // An empty result is returned as is so that ChooseFileName can fall back to the next source.
    if (name.empty()) return name;
    if (IsReservedDeviceName(name)) name.insert(name.begin(), L'_');
    // Appending '_' means "x.tdl" becomes "x.tdl_", so a download can never be mistaken for a
    // partial or metadata file. Both suffixes are checked, because ".tdl.info" does not end in
    // ".tdl".
    if (EndsWithNoCase(name, kPartialSuffix) || EndsWithNoCase(name, kMetadataSuffix)) name += L'_';
    if (name.size() > kMaxNameChars) {
        std::size_t dot = name.rfind(L'.');
        // Only an extension of at most 16 characters, dot included, is kept. A 200-character name
        // ending ".pdf" becomes its first 116 characters plus ".pdf", 120 in all; without such an
        // extension the name is simply cut to 120.
        std::wstring ext = (dot != std::wstring::npos && name.size() - dot <= 16) ? name.substr(dot) : L"";
        name = name.substr(0, kMaxNameChars - ext.size()) + ext;
    }
    return name;
}

// Keys match case-insensitively, and a later parameter with the same key replaces an earlier one.
// filename* wins over filename whatever their order, and an empty candidate counts as none.
std::optional<std::wstring> FileNameFromContentDisposition(std::string_view value) {
    std::optional<std::wstring> plain;
    std::optional<std::wstring> extended;
    for (std::string_view part : SplitParams(value)) {
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(Trim(part.substr(0, eq)));
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view v = Trim(part.substr(eq + 1));
        if (key == "filename*") {
            // charset'language'percent-encoded; only UTF-8 (and its ASCII subset) is taken.
            std::size_t q1 = v.find('\'');
            // The second quote is searched for only when a first one exists, and without both the
            // parameter is skipped. For UTF-8''na%C3%AFve.txt the charset is "UTF-8", the empty
            // language is ignored and the decoded name is "naïve.txt".
            std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
            if (q2 == std::string_view::npos) continue;
            std::string charset(v.substr(0, q1));
            std::transform(charset.begin(), charset.end(), charset.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            if (charset != "utf-8" && charset != "us-ascii") continue;
            extended = sys::Utf8ToWide(PercentDecode(v.substr(q2 + 1)));
        } else if (key == "filename") {
            plain = sys::Utf8ToWide(Unquote(v));
        }
    }
    if (extended && !extended->empty()) return extended;
    if (plain && !plain->empty()) return plain;
    return std::nullopt;
}

std::wstring FileNameFromUrl(std::string_view url) {
    std::size_t end = url.find_first_of("?#");
    if (end != std::string_view::npos) url = url.substr(0, end);
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return L"";
    std::string_view rest = url.substr(scheme + 3);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return L"";
    std::string_view path = rest.substr(slash);
    // rfind always succeeds here, because path starts with the '/' found above.
    return sys::Utf8ToWide(PercentDecode(path.substr(path.rfind('/') + 1)));
}

std::wstring ChooseFileName(std::string_view contentDisposition, std::string_view url) {
    if (!contentDisposition.empty()) {
        if (auto offered = FileNameFromContentDisposition(contentDisposition)) {
            std::wstring name = CleanFileName(*offered);
            // A header name that cleans to nothing falls through to the address instead of ending
            // the choice.
            if (!name.empty()) return name;
        }
    }
    std::wstring name = CleanFileName(FileNameFromUrl(url));
    return name.empty() ? std::wstring(L"download") : name;
}

std::wstring NumberedFileName(const std::wstring& name, int n) {
    if (n == 0) return name;
    std::size_t dot = name.rfind(L'.');
    // A dot at position 0 counts as no extension, so ".env" with n 2 becomes ".env(2)". Otherwise
    // the number goes before the last dot, so "a.tar.gz" with 1 becomes "a.tar(1).gz".
    if (dot == 0 || dot == std::wstring::npos) dot = name.size();
    return name.substr(0, dot) + L"(" + std::to_wstring(n) + L")" + name.substr(dot);
}

}  // namespace tolvar
