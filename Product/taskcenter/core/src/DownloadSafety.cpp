/*
 * Reduces outside text to forms a download may use: file names, drive-letter folder paths, HTTP
 * header lines and single log lines. SafeFileName has CheckAndReplaceFileName put '_' for the
 * characters it rejects, trims, falls back to "download" and caps the length. BuildFinalFileName
 * assembles a name from the engine's name and an optional base and extension, then passes it
 * through SafeFileName. NormalizeFolder resolves "." and ".." and refuses to climb above the
 * drive, and IsInsideFolder compares two normalised paths by case-insensitive prefix. The header
 * helpers drop malformed lines or CR, LF and NUL, and no function keeps state between calls.
 */
#include "taskcenter/core/DownloadSafety.h"

#include <cwctype>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"

namespace download_safety {

namespace {

// Length cap in wchar_t units; the cut in SafeFileName keeps a short extension within it.
constexpr std::size_t kMaxNameChars = 200;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// RFC 7230 token characters.
bool IsTokenChar(wchar_t c) {
    // Rejects control characters, space, DEL and every non-ASCII character, so a header name
    // holding U+00E9 fails.
    if (c >= 0x7f || c <= 0x20) {
        return false;
    }
    static const std::wstring kSeparators = L"()<>@,;:\\\"/[]?={}";
    return kSeparators.find(c) == std::wstring::npos;
}

// Any CR or LF ends a line and empty lines are dropped, so "a\r\n\r\nb" gives {"a", "b"}. A last
// line without a break is still kept.
std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring current;
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n') {
            if (!current.empty()) {
                lines.push_back(current);
            }
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

}  // namespace

std::wstring SafeFileName(const std::wstring& name) {
    std::wstring safe = CStrOperation::CheckAndReplaceFileName(name, L'_');
    safe = CStrOperation::trimRightW(safe, L". ");
    safe = CStrOperation::trimLeftW(safe, L" ");
    // A name that is empty or made only of dots and spaces becomes "download".
    if (safe.empty() || safe.find_first_not_of(L". ") == std::wstring::npos) {
        return L"download";
    }
    // Long names keep an extension of at most 16 characters, counting its dot. A 250-character
    // name ending ".mp3" keeps its first 196 characters plus ".mp3", exactly 200. Without such an
    // extension the name is simply cut to 200.
    if (safe.size() > kMaxNameChars) {
        const std::size_t dot = safe.rfind(L'.');
        std::wstring ext = (dot != std::wstring::npos && safe.size() - dot <= 16) ? safe.substr(dot) : L"";
        safe = safe.substr(0, kMaxNameChars - ext.size()) + ext;
    }
    return safe;
}

std::wstring BuildFinalFileName(const std::wstring& engineName, const std::wstring& fileName,
                                const std::wstring& fileExt) {
    // The engine's name is taken as a name only, whatever folders it may mention.
    std::wstring engineOnly = engineName;
    const std::size_t cut = engineOnly.find_last_of(L"\\/");
    if (cut != std::wstring::npos) {
        engineOnly = engineOnly.substr(cut + 1);
    }
    // With neither part given, the engine's last path part is used whole. Otherwise each missing
    // part is taken from it, so fileName "Song" with fileExt "..mp3" gives "Song.mp3".
    if (fileName.empty() && fileExt.empty()) {
        return SafeFileName(engineOnly);
    }
    const std::wstring base = fileName.empty() ? CFileOperation::GetFileNameNoExt(engineOnly) : fileName;
    std::wstring ext = fileExt.empty() ? CFileOperation::GetFileExt(engineOnly) : fileExt;
    // An extension is one name part: no dots of its own in front.
    ext = CStrOperation::trimLeftW(ext, L".");
    return SafeFileName(ext.empty() ? base : base + L"." + ext);
}

std::wstring NormalizeFolder(const std::wstring& folder) {
    std::wstring text = folder;
    // The long-path prefix is dropped first, so "\\?\C:\a" is judged as "C:\a".
    if (text.rfind(L"\\\\?\\", 0) == 0) {
        text = text.substr(4);
    }
    // Only a letter and colon, alone or followed by a separator, is accepted; relative and UNC
    // paths give "".
    if (text.size() < 2 || text[1] != L':' || !std::iswalpha(text[0]) || (text.size() > 2 && !IsSeparator(text[2]))) {
        return L"";
    }
    std::vector<std::wstring> parts;
    std::wstring current;
    // Empty and "." parts vanish, which folds doubled separators. The lambda fails only when ".."
    // would climb above the drive root.
    auto flush = [&]() -> bool {
        if (current.empty() || current == L".") {
        } else if (current == L"..") {
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else {
            parts.push_back(current);
        }
        current.clear();
        return true;
    };
    for (std::size_t i = 2; i < text.size(); ++i) {
        if (IsSeparator(text[i])) {
            if (!flush()) {
                return L"";
            }
        } else {
            current.push_back(text[i]);
        }
    }
    // The last part has no separator after it, so it is flushed here.
    if (!flush()) {
        return L"";
    }
    std::wstring result = text.substr(0, 2);
    // Output uses backslashes with no trailing one except at the root. "C:/a//b/./../c/" gives
    // "C:\a\c", "C:" gives "C:\", and "C:\.." gives "".
    if (parts.empty()) {
        return result + L"\\";
    }
    for (const std::wstring& part : parts) {
        result += L"\\" + part;
    }
    return result;
}

bool IsInsideFolder(const std::wstring& folder, const std::wstring& root) {
    std::wstring f = NormalizeFolder(folder);
    std::wstring r = NormalizeFolder(root);
    if (f.empty() || r.empty()) {
        return false;
    }
    f = CStrOperation::toLowerW(f);
    r = CStrOperation::toLowerW(r);
    // Both sides end in a backslash, so folder "C:\Downloads" is not inside root "C:\Down":
    // "c:\downloads\" does not start with "c:\down\". A folder equal to the root counts as inside.
    if (!r.empty() && r.back() != L'\\') {
        r.push_back(L'\\');
    }
    if (f.back() != L'\\') {
        f.push_back(L'\\');
    }
    return f.compare(0, r.size(), r) == 0;
}

// Keeps a line only when the text before its first colon is a non-empty token and the line has no
// NUL, and ends each kept line with CRLF. "X-A: 1\nbroken line" gives "X-A: 1\r\n".
std::wstring SanitizeHeaderLines(const std::wstring& text) {
    std::wstring result;
    for (const std::wstring& line : SplitLines(text)) {
        const std::size_t colon = line.find(L':');
        if (colon == std::wstring::npos || colon == 0) {
            continue;
        }
        bool token = true;
        for (std::size_t i = 0; i < colon; ++i) {
            token = token && IsTokenChar(line[i]);
        }
        if (!token || line.find(L'\0') != std::wstring::npos) {
            continue;
        }
        result += line + L"\r\n";
    }
    return result;
}

// Removes CR, LF and NUL without putting anything in their place, so "a=1\r\nX" becomes "a=1X".
std::wstring SanitizeHeaderValue(const std::wstring& text) {
    std::wstring result;
    for (wchar_t c : text) {
        if (c != L'\r' && c != L'\n' && c != L'\0') {
            result.push_back(c);
        }
    }
    return result;
}

// Each CR or LF becomes one space, so the length is kept and "\r\n" turns into two spaces.
std::wstring OneLogLine(const std::wstring& text) {
    std::wstring result = text;
    for (wchar_t& c : result) {
        if (c == L'\r' || c == L'\n') {
            c = L' ';
        }
    }
    return result;
}

}  // namespace download_safety
