// Files, folders, paths and INI values (unit FileSystem) and the free text helpers.
#include "setupbase/file_system.h"

#include <filesystem>
#include <mutex>

#include "setupbase/code_change.h"
#include "setupbase/log_bridge.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/ini.h"
#include "sys/module.h"
#include "sys/path.h"
#include "sys/text.h"

namespace setup {
namespace {

constexpr const char* kUnit = "FileSystem";

// Function-local statics give the test override and its mutex one instance each, created on first
// use.
std::mutex& ModulePathLock() {
    static std::mutex lock;
    return lock;
}
std::wstring& ModulePathOverride() {
    static std::wstring path;
    return path;
}

template <typename S>
S TrimLeftT(const S& text, const S& set) {
    // When every character is in the set, the result is empty: TrimLeft("xx", "x") gives "".
    auto pos = text.find_first_not_of(set);
    return pos == S::npos ? S() : text.substr(pos);
}

template <typename S>
S TrimRightT(const S& text, const S& set) {
    auto pos = text.find_last_not_of(set);
    return pos == S::npos ? S() : text.substr(0, pos + 1);
}

template <typename S>
S ReplaceAllT(S text, const S& from, const S& to) {
    // An empty pattern would match at every position without advancing, so the text is returned
    // unchanged.
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != S::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();  // never search the inserted text again
    }
    return text;
}

template <typename S>
S CleanInstallPathT(const S& path, const std::vector<S>& tokens, typename S::value_type colon,
                    typename S::value_type backslash) {
    // Only a path whose last colon sits at index 1, as in "C:...", is cleaned; "D:\a:b" and
    // relative paths come back untouched.
    auto last = path.rfind(colon);
    if (last != 1) return path;
    S text = path;
    // Each token removes only its first occurrence, in list order, case-sensitively and inside
    // names too: the ':' token takes the drive colon, and "con" turns "C:\icons\app" into
    // "C:\is\app".
    for (const S& token : tokens) {
        auto pos = text.find(token);
        if (pos != S::npos) text.erase(pos, token.size());
    }
    // Puts back the drive colon that the ':' token removed; an emptied text gets it at 0.
    text.insert(text.size() < 1 ? text.size() : 1, 1, colon);
    // Trailing backslashes go last: "C:\con\x\" becomes "C\\x\" after the tokens, "C:\\x\" with
    // its colon and "C:\\x" here.
    auto end = text.find_last_not_of(backslash);
    text.resize(end == S::npos ? 0 : end + 1);
    return text;
}

}  // namespace

// Reads through the long path form; a missing or unreadable file gives empty text, the same as an
// empty file.
std::string ReadFileToString(const std::wstring& path, bool /*binary*/) {
    // Text and binary reads are the same here: files carry no CR/LF translation.
    std::optional<std::string> bytes = sys::ReadFile(ToShortPath(path));
    return bytes ? *bytes : std::string();
}

std::size_t WriteStringToFile(const std::wstring& path, const std::string& bytes) {
    // Returns the byte count, or 0 when the write fails; an empty input also gives 0.
    return sys::WriteFile(path, bytes) ? bytes.size() : 0;
}

long WriteBufferToFile(const std::wstring& path, const void* data, std::size_t size) {
    if (path.empty() || path[0] == L'\0') {
        SETUP_ASSERT_FAILED(kUnit, "pszFile && pszFile[0]");
        return E_INVALIDARG;
    }
    // A null buffer is written as zero bytes, whatever size says.
    std::string_view bytes(static_cast<const char*>(data), data ? size : 0);
    // A missing file is first created empty. An existing one is kept, so writing at offset 0
    // replaces only the first size bytes: "abcdef" then "XY" reads "XYcdef".
    if (!sys::PathExists(path) && !sys::WriteFile(path, std::string_view())) {
        SETUP_ASSERT_FAILED(kUnit, "hFile != INVALID_HANDLE_VALUE");
        return E_FAIL;
    }
    if (!sys::WriteFileAt(path, 0, bytes)) {
        SETUP_ASSERT_FAILED(kUnit, "::WriteFile(hFile, pvData, uSize, &uWrite, 0) && uWrite == uSize");
        return E_FAIL;
    }
    return S_OK;
}

bool CreateDirectoryRecursive(const std::wstring& path) {
    // Three characters or fewer, such as the root "C:\", are refused rather than created.
    if (path.size() <= 3) return false;
    if (sys::IsDirectory(path)) return true;
    std::wstring longForm = ToLongPathForm(path);
    if (sys::CreateDirectory(longForm)) return true;
    sys::DWORD error = sys::GetLastError();
    if (error == sys::ERROR_ALREADY_EXISTS) return true;
    // Only a missing parent is worth walking up for; any other failure ends here.
    if (error != sys::ERROR_PATH_NOT_FOUND) return false;
    // Skips one trailing backslash, so "...\y\z\" and "...\y\z" both cut before "z".
    std::size_t cut = longForm.rfind(L'\\');
    if (cut != std::wstring::npos && cut + 1 == longForm.size())
        cut = cut == 0 ? std::wstring::npos : longForm.rfind(L'\\', cut - 1);
    if (cut == std::wstring::npos || cut == 0) return false;
    // Creates the parents top-down, then retries this folder: for C:\x\y\z with nothing present,
    // C:\x is made first, then y, then z.
    if (!CreateDirectoryRecursive(longForm.substr(0, cut))) return false;
    return sys::CreateDirectory(longForm);
}

// Set under the same mutex that GetModulePath reads under.
void SetModulePathForTest(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(ModulePathLock());
    ModulePathOverride() = path;
}

std::wstring GetModulePath() {
    {
        std::lock_guard<std::mutex> guard(ModulePathLock());
        if (!ModulePathOverride().empty()) return ModulePathOverride();
    }
    return sys::GetCurrentModulePath();
}

std::wstring GetModuleDir() {
    std::wstring path = GetModulePath();
    // The folder keeps its trailing backslash; a path without any gives empty text.
    auto cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

std::wstring GetProgramFilesDir() {
    return TrimRight(sys::GetSpecialFolderPath(sys::CSIDL_PROGRAM_FILES), std::wstring(L"\\"));
}

std::string GetProgramFilesDirA() { return CCodeChange::UTF16toANSI(GetProgramFilesDir()); }

std::wstring GetFileName(const std::wstring& path) {
    if (path.empty() || path[0] == L'\0') {
        SETUP_ASSERT_FAILED(kUnit, "pszFilePath && pszFilePath[0]");
        return {};
    }
    // Both separators count, so "C:\a/b.txt" gives "b.txt"; a bare name is returned whole.
    auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring GetParentDir(const std::wstring& path) {
    if (path.empty() || path[0] == L'\0') {
        SETUP_ASSERT_FAILED(kUnit, "pszPath && pszPath[0]");
        return {};
    }
    // Trailing separators are ignored first, so "C:\a\b\\" gives "C:\a\". A text of separators
    // only is returned as it is.
    auto last = path.find_last_not_of(L"\\/");
    if (last == std::wstring::npos) return path;
    std::wstring text = path.substr(0, last + 1);
    auto sep = text.find_last_of(L"\\/");
    // The parent keeps its separator; with none left, the trimmed text itself is returned ("abc/"
    // gives "abc").
    return sep == std::wstring::npos ? text : text.substr(0, sep + 1);
}

std::wstring ToLongPathForm(const std::wstring& path) {
    std::wstring text = path;
    if (text.rfind(L"\\\\?\\", 0) == 0) text.erase(0, 4);
    // Each pass collapses pairs once without rescanning, so three backslashes become two; "//"
    // becomes one backslash, while a lone '/' stays.
    text = ReplaceAll(text, L"\\\\", L"\\");
    text = ReplaceAll(text, L"//", L"\\");
    return L"\\\\?\\" + text;
}

std::wstring SingleSeparators(std::wstring path) {
    while (path.find(L"\\\\") != std::wstring::npos) path = ReplaceAll(path, L"\\\\", L"\\");
    return path;
}

std::wstring ToShortPath(const std::wstring& path) {
    // There are no 8.3 names here; a long form that is too long stays as it is.
    return ToLongPathForm(path);
}

std::wstring ReadIniString(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
    return sys::GetPrivateProfileString(section, key, L"", file, 1048);
}

std::string TrimLeft(const std::string& text, const std::string& set) { return TrimLeftT(text, set); }
std::wstring TrimLeft(const std::wstring& text, const std::wstring& set) { return TrimLeftT(text, set); }
std::string TrimRight(const std::string& text, const std::string& set) { return TrimRightT(text, set); }
std::wstring TrimRight(const std::wstring& text, const std::wstring& set) { return TrimRightT(text, set); }
// Only spaces are trimmed, not tabs or line breaks.
std::string Trim(const std::string& text) { return TrimLeft(TrimRight(text, " "), " "); }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    return ReplaceAllT(std::move(text), from, to);
}
std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    return ReplaceAllT(std::move(text), from, to);
}

std::wstring ReplaceFirst(std::wstring text, const std::wstring& from, const std::wstring& to) {
    if (text.empty() || from.empty()) return text;
    auto pos = text.find(from);
    if (pos != std::wstring::npos) text.replace(pos, from.size(), to);
    return text;
}

std::string NextToken(const std::string& text, const std::string& delimiter, std::size_t& pos) {
    // Past the end, pos is pinned to the size and an empty token ends the walk.
    if (pos >= text.size()) {
        pos = text.size();
        return {};
    }
    // The token includes its delimiter and pos moves past it. With no delimiter left, or an empty
    // one, the rest of the text is the token.
    std::size_t found = delimiter.empty() ? std::string::npos : text.find(delimiter, pos);
    std::size_t end = found == std::string::npos ? text.size() : found + delimiter.size();
    std::string token = text.substr(pos, end - pos);
    pos = end;
    return token;
}

void Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& out) {
    // Empty text adds nothing; parts are appended to out, which is not cleared.
    if (text.empty()) return;
    std::size_t pos = 0;
    do {
        // TrimRight treats the delimiter as a set of characters: "a;;b" yields "a;", ";", "b" and
        // so "a", "", "b". "a;b;" stops at its end with no empty last part.
        out.push_back(TrimRight(NextToken(text, delimiter, pos), delimiter));
    } while (pos < text.size());
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    auto fold = [](wchar_t c) {
        unsigned low = static_cast<unsigned>(c) & 0xFF;
        return low >= 'A' && low <= 'Z' ? low + 32 : low;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
    // Only ASCII A to Z are folded; a text that is a prefix of the other sorts first.
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; };
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        wchar_t x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::wstring IntToWString(std::int32_t value) { return std::to_wstring(value); }

std::string CleanInstallPath(const std::string& path) {
    static const std::vector<std::string> tokens = {".", "..", "*",   "|",   ":",   "\"",   "<",    ">",   "?",
                                                    "/", ";",  "nul", "aux", "con", "com1", "com2", "lpt1"};
    return CleanInstallPathT(path, tokens, ':', '\\');
}

std::wstring CleanInstallPath(const std::wstring& path) {
    static const std::vector<std::wstring> tokens = {L".",   L"..",  L"*",    L"|",    L":",   L"\"",
                                                     L"<",   L">",   L"?",    L"/",    L";",   L"nul",
                                                     L"aux", L"con", L"com1", L"com2", L"lpt1"};
    return CleanInstallPathT(path, tokens, L':', L'\\');
}

std::wstring LanguageNameForId(unsigned id) {
    switch (id) {
        case 0x0404:
            return L"zh_TW";
        case 0x0804:
            return L"zh_CN";
        case 0x0411:
            return L"ja_JP";
        case 0x041E:
            return L"th_TH";
        case 0x042A:
            return L"vi_VN";
        case 0x0421:
            return L"id_ID";
        default:
            break;
    }
    // Other ids split into a low 10-bit primary part and the bits above it. 0x1407 is primary
    // 0x07, sub 5, giving de_DE; 0x1807 has sub 6 and 0x540A has sub 21, both giving en_US.
    unsigned primary = id & 0x3FF, sub = id >> 10;
    if (primary == 0x07 && sub >= 1 && sub <= 5) return L"de_DE";
    if (primary == 0x0A && sub >= 1 && sub <= 20) return L"es_ES";
    return L"en_US";
}

std::wstring GetSystemLanguageName() { return LanguageNameForId(sys::GetSystemDefaultLangID()); }

// Must list exactly the names LanguageNameForId can return.
bool IsLanguageName(const std::wstring& name) {
    for (const wchar_t* known :
         {L"zh_TW", L"zh_CN", L"ja_JP", L"th_TH", L"vi_VN", L"id_ID", L"de_DE", L"es_ES", L"en_US"})
        if (name == known) return true;
    return false;
}

bool IsVistaOrLater() { return sys::GetVersionEx().major >= 6; }

}  // namespace setup
