#include "sys/ini.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "internal.h"
#include "sys/file.h"
#include "sys/text.h"

namespace sys {
namespace {

enum class Encoding { Utf8, Utf8Bom, Utf16LeBom, Ansi };

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Bom = "\xFF\xFE";

// An INI file as lines, with what it takes to write it back in the same form. Every
// line keeps the bytes it was read from: a write re-encodes only the lines it changes,
// so bytes that do not decode (a file not valid in its code page) stay as they were.
struct IniText {
    Encoding encoding = Encoding::Utf8;
    std::wstring eol = L"\r\n";
    std::vector<std::wstring> lines;
    std::vector<std::optional<std::string>> raw;  // the line's bytes with its line end; nullopt: changed

    void Set(std::size_t i, std::wstring line) {
        lines[i] = std::move(line);
        raw[i].reset();
    }
    // A key's line with a new value. The name keeps the bytes the file spells it with
    // (blanks around it dropped), so a name that does not decode still names the same key.
    void SetValue(std::size_t i, const std::wstring& key, const std::wstring& value);
    void Insert(std::size_t at, std::wstring line) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
        raw.insert(raw.begin() + static_cast<std::ptrdiff_t>(at), std::nullopt);
    }
    void Erase(std::size_t i) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        raw.erase(raw.begin() + static_cast<std::ptrdiff_t>(i));
    }
};

// Text in the file's encoding, without a BOM.
std::string EncodeBody(const std::wstring& text, Encoding enc) {
    switch (enc) {
        case Encoding::Utf16LeBom:
            return WideToUtf16Le(text);
        case Encoding::Ansi:
            return WideToAnsi(text);
        case Encoding::Utf8Bom:
        case Encoding::Utf8:
            break;
    }
    return WideToUtf8(text);
}

std::wstring DecodeBody(std::string_view bytes, Encoding enc) {
    switch (enc) {
        case Encoding::Utf16LeBom:
            return Utf16LeToWide(bytes);
        case Encoding::Ansi:
            return AnsiToWide(bytes);
        case Encoding::Utf8Bom:
        case Encoding::Utf8:
            break;
    }
    return Utf8ToWide(bytes);
}

std::string_view Bom(Encoding enc) {
    if (enc == Encoding::Utf16LeBom) return kUtf16Bom;
    if (enc == Encoding::Utf8Bom) return kUtf8Bom;
    return {};
}

Encoding Detect(std::string_view b) {
    if (b.starts_with(kUtf16Bom)) return Encoding::Utf16LeBom;
    if (b.starts_with(kUtf8Bom)) return Encoding::Utf8Bom;
    // Text without a BOM that is not UTF-8 was written in the ANSI code page.
    return WideToUtf8(Utf8ToWide(b)) == b ? Encoding::Utf8 : Encoding::Ansi;
}

void IniText::SetValue(std::size_t i, const std::wstring& key, const std::wstring& value) {
    const std::optional<std::string> kept = raw[i];
    Set(i, key + L"=" + value);
    if (!kept) return;
    const std::string& bytes = *kept;
    const std::size_t unit = encoding == Encoding::Utf16LeBom ? 2 : 1;
    // An ASCII character as a whole unit: in the code pages and UTF-8 no byte of a
    // longer character is ASCII.
    auto is = [&](std::size_t at, char c) { return bytes[at] == c && (unit == 1 || bytes[at + 1] == '\0'); };
    auto blank = [&](std::size_t at) { return is(at, ' ') || is(at, '\t'); };
    std::size_t eq = 0;
    while (eq + unit <= bytes.size() && !is(eq, '=')) eq += unit;
    if (eq + unit > bytes.size()) return;
    std::size_t begin = 0, end = eq;
    while (begin < end && blank(begin)) begin += unit;
    while (end > begin && blank(end - unit)) end -= unit;
    raw[i] = bytes.substr(begin, end - begin) + EncodeBody(L"=" + value + eol, encoding);
}

std::optional<IniText> Load(const std::wstring& file) {
    auto bytes = ReadFile(file);
    if (!bytes) return std::nullopt;
    IniText ini;
    const std::string_view all(*bytes);
    ini.encoding = Detect(all);
    const std::string_view body = all.substr(Bom(ini.encoding).size());
    // A line ends after its line feed: one byte, or a 16-bit unit in UTF-16.
    const std::size_t unit = ini.encoding == Encoding::Utf16LeBom ? 2 : 1;
    bool sawCrLf = false, sawLf = false;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = start;
        while (end + unit <= body.size() && !(body[end] == '\n' && (unit == 1 || body[end + 1] == '\0'))) end += unit;
        const bool terminated = end + unit <= body.size();
        const std::size_t next = terminated ? end + unit : body.size();
        std::wstring line = DecodeBody(body.substr(start, (terminated ? end : body.size()) - start), ini.encoding);
        if (terminated) {
            const bool cr = !line.empty() && line.back() == L'\r';
            (cr ? sawCrLf : sawLf) = true;
            if (cr) line.pop_back();
        }
        ini.lines.push_back(std::move(line));
        ini.raw.emplace_back(std::string(body.substr(start, next - start)));
        start = next;
    }
    if (!sawCrLf && sawLf) ini.eol = L"\n";
    return ini;
}

// The file's bytes.
std::string Render(const IniText& ini) {
    std::string out(Bom(ini.encoding));
    const std::string eol = EncodeBody(ini.eol, ini.encoding);
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        if (!ini.raw[i]) {
            out += EncodeBody(ini.lines[i], ini.encoding) + eol;
            continue;
        }
        std::string_view kept(*ini.raw[i]);
        const bool last = i + 1 == ini.lines.size();
        // Half a UTF-16 unit at the end of the file is no text; a line written after it
        // would be read out of step, so it goes.
        if (ini.encoding == Encoding::Utf16LeBom && kept.size() % 2 != 0 && !last) kept.remove_suffix(1);
        out += kept;
        // The file's last line may lack its line end; a line written after it needs one.
        // A carriage return it ends with stays part of it: the reader drops only the one
        // before a line feed.
        const bool utf16 = ini.encoding == Encoding::Utf16LeBom;
        const bool ends = utf16 ? kept.ends_with(std::string_view("\n\0", 2)) : kept.ends_with('\n');
        const bool endsInCr = utf16 ? kept.ends_with(std::string_view("\r\0", 2)) : kept.ends_with('\r');
        if (!ends && !last) out += endsInCr ? EncodeBody(L"\r\n", ini.encoding) : eol;
    }
    return out;
}

bool Save(const IniText& ini, const std::wstring& file) {
    // Settings files change often (the task centre counts every finished download) and
    // Windows does not flush profile writes either: the rename alone keeps readers
    // from ever seeing half a file.
    return WriteFileAtomic(file, Render(ini), /*flushToDisk=*/false);
}

std::wstring Trim(std::wstring_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
    while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t')) --e;
    return std::wstring(s.substr(b, e - b));
}

// "[name]" -> name (trimmed); nullopt for any other line.
std::optional<std::wstring> SectionName(const std::wstring& line) {
    std::wstring t = Trim(line);
    if (t.empty() || t[0] != L'[') return std::nullopt;
    std::size_t close = t.find(L']');
    return Trim(std::wstring_view(t).substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
}

struct KeyLine {
    std::wstring key;
    std::wstring value;
};

std::optional<KeyLine> ParseKey(const std::wstring& line) {
    std::wstring t = Trim(line);
    if (t.empty() || t[0] == L';' || t[0] == L'[') return std::nullopt;
    std::size_t eq = t.find(L'=');
    if (eq == std::wstring::npos) return std::nullopt;
    KeyLine k{Trim(std::wstring_view(t).substr(0, eq)), Trim(std::wstring_view(t).substr(eq + 1))};
    // A value in matching quotes is given without them.
    if (k.value.size() >= 2 && (k.value.front() == L'"' || k.value.front() == L'\'') &&
        k.value.back() == k.value.front())
        k.value = k.value.substr(1, k.value.size() - 2);
    return k;
}

// Line range [begin, end) of the first section of this name: begin is the header.
struct SectionRange {
    std::size_t begin, end;
};

std::optional<SectionRange> FindSection(const IniText& ini, const std::wstring& section) {
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        auto name = SectionName(ini.lines[i]);
        if (!name || !EqualsNoCase(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < ini.lines.size() && !SectionName(ini.lines[end])) ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const IniText& ini, const SectionRange& r, const std::wstring& key) {
    for (std::size_t i = r.begin + 1; i < r.end; ++i) {
        auto k = ParseKey(ini.lines[i]);
        if (k && EqualsNoCase(k->key, key)) return i;
    }
    return std::nullopt;
}

std::optional<std::wstring> Lookup(const std::wstring& section, const std::wstring& key, const std::wstring& file) {
    auto ini = Load(file);
    if (!ini) return std::nullopt;
    auto r = FindSection(*ini, section);
    if (!r) return std::nullopt;
    auto line = FindKey(*ini, *r, key);
    if (!line) return std::nullopt;
    return ParseKey(ini->lines[*line])->value;
}

bool HasLineBreak(const std::wstring& s) { return s.find_first_of(L"\r\n") != std::wstring::npos; }

// A line break or a bracket in a name, or a line break in a value, would write lines
// the caller did not mean (a section or key of someone else's choosing).
bool WritableNames(const std::wstring& section, const std::wstring& key, const std::wstring* value) {
    return !section.empty() && !key.empty() && !HasLineBreak(section) && section.find(L']') == std::wstring::npos &&
           !HasLineBreak(key) && key.find(L'=') == std::wstring::npos && Trim(key) == key &&
           !(value && HasLineBreak(*value));
}

// A new section holding the one key, at the end of the file.
void AppendSection(IniText& ini, const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    ini.Insert(ini.lines.size(), L"[" + section + L"]");
    ini.Insert(ini.lines.size(), key + L"=" + value);
}

std::mutex& WriteLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::wstring GetPrivateProfileString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue, const std::wstring& file, std::size_t maxChars) {
    auto found = Lookup(section, key, file);
    std::wstring value = found ? *found : defaultValue;
    SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    if (maxChars > 0 && Utf16Length(value) > maxChars - 1) {
        // The caller's buffer holds maxChars UTF-16 units with the terminator; never cut
        // a surrogate pair in half.
        std::size_t units = 0, keep = 0;
        while (keep < value.size()) {
            std::size_t u = static_cast<std::uint32_t>(value[keep]) >= 0x10000 ? 2 : 1;
            if (units + u > maxChars - 1) break;
            units += u;
            ++keep;
        }
        value.resize(keep);
        SetLastError(ERROR_MORE_DATA);
    }
    return value;
}

int GetPrivateProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                         const std::wstring& file) {
    auto found = Lookup(section, key, file);
    if (!found) return defaultValue;
    // Leading number only, as the Windows call reads it: "12abc" is 12, "abc" is 0.
    std::string s = WideToUtf8(*found);
    const char* p = s.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    unsigned long long v = std::strtoull(p, nullptr, base);
    if (*p == '-' || *p == '+' || *p == ' ') v = 0;
    auto u = static_cast<std::uint32_t>(v);
    return static_cast<int>(negative ? 0u - u : u);
}

bool WritePrivateProfileString(const std::wstring& section, const std::wstring& key, const std::wstring* value,
                               const std::wstring& file) {
    if (!WritableNames(section, key, value)) return internal::Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(WriteLock());
    IniText ini;
    if (auto loaded = Load(file)) {
        ini = std::move(*loaded);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    auto r = FindSection(ini, section);
    if (!value) {
        if (!r) return true;
        auto line = FindKey(ini, *r, key);
        if (!line) return true;
        ini.Erase(*line);
        return Save(ini, file);
    }
    if (!r) {
        AppendSection(ini, section, key, *value);
        return Save(ini, file);
    }
    if (auto line = FindKey(ini, *r, key)) {
        // Keep the key as the file spells it.
        ini.SetValue(*line, ParseKey(ini.lines[*line])->key, *value);
    } else {
        // After the section's last non-blank line, so blank lines between sections stay.
        std::size_t at = r->end;
        while (at > r->begin + 1 && Trim(ini.lines[at - 1]).empty()) --at;
        ini.Insert(at, key + L"=" + *value);
    }
    return Save(ini, file);
}

std::optional<std::string> NewProfileText(const std::wstring& section, const std::wstring& key,
                                          const std::wstring& value) {
    if (!WritableNames(section, key, &value)) return std::nullopt;
    IniText ini;
    AppendSection(ini, section, key, value);
    return Render(ini);
}

std::vector<std::wstring> GetPrivateProfileSectionNames(const std::wstring& file) {
    std::vector<std::wstring> out;
    auto ini = Load(file);
    if (!ini) return out;
    for (const auto& line : ini->lines) {
        auto name = SectionName(line);
        if (!name) continue;
        if (std::none_of(out.begin(), out.end(), [&](const std::wstring& s) { return EqualsNoCase(s, *name); }))
            out.push_back(*name);
    }
    return out;
}

std::vector<std::wstring> GetPrivateProfileKeys(const std::wstring& section, const std::wstring& file) {
    std::vector<std::wstring> out;
    auto ini = Load(file);
    if (!ini) return out;
    auto r = FindSection(*ini, section);
    if (!r) return out;
    for (std::size_t i = r->begin + 1; i < r->end; ++i) {
        auto k = ParseKey(ini->lines[i]);
        if (!k) continue;
        if (std::none_of(out.begin(), out.end(), [&](const std::wstring& s) { return EqualsNoCase(s, k->key); }))
            out.push_back(k->key);
    }
    return out;
}

}  // namespace sys
