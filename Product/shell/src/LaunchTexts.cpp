/*
 * Pure text helpers: unquoting an argument, pulling the path out of an -appbind= switch, sorting a
 * file into an upload or install class by extension and phone platform, filling %s placeholders of
 * a packed text, and checking that a folder can serve as a download path. None keeps state; each
 * works only on its arguments and the string and file helpers it calls.
 */
#include "shell/LaunchTexts.h"

#include <cwctype>
#include <vector>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "sys/text.h"
#include "taskcenter/TaskEnums.h"

namespace shell {

// Needs at least two characters, so a lone quote is returned as is; only the outermost pair goes,
// so ""a"" becomes "a".
std::wstring StripOnePairOfQuotes(const std::wstring& text) {
    if (text.size() > 1 && text.front() == L'"' && text.back() == L'"') return text.substr(1, text.size() - 2);
    return text;
}

// The switch may follow spaces or tabs and matches in any letter case, so `  -AppBind="C:\a b"`
// gives C:\a b; without a leading quote the remainder is taken whole, less trailing blanks. Text
// without the switch gives an empty result.
std::wstring AppBindPath(const std::wstring& text) {
    static const std::wstring kSwitch = L"-appbind=";
    std::size_t start = 0;
    while (start < text.size() && (text[start] == L' ' || text[start] == L'\t')) ++start;
    if (sys::ToLower(text.substr(start, kSwitch.size())) != kSwitch) return std::wstring();
    std::wstring rest = text.substr(start + kSwitch.size());
    if (!rest.empty() && rest.front() == L'"') {
        // Up to the closing quote, or to the end when the quote was stripped.
        const std::size_t close = rest.find(L'"', 1);
        return rest.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    return CStrOperation::trimRightW(rest);
}

// The first matching rule wins, so the order matters. MP3, pictures, MP4 and books match on every
// platform, while WAV, most video formats and APT need Android or no platform, and M4V needs iOS.
// The fourth field is the platform the class is for, None when any fits; a folder keeps p as
// given. Extensions are compared after upper-casing, so letter case does not matter.
UploadClass ClassifyUpload(const std::wstring& path, bool isFolder, int p, bool hasKey) {
    if (isFolder) return {"folder", eResType_Folder, eTaskType_Upload, p};
    const std::wstring ext = CStrOperation::toUpperW(CFileOperation::GetFileExt(path));
    auto is = [&ext](std::initializer_list<const wchar_t*> list) {
        for (const wchar_t* e : list) {
            if (ext == e) return true;
        }
        return false;
    };
    const bool androidOrNone = p == ePhoneOS_Android || p == ePhoneOS_None;
    if (is({L"MP3"})) return {"music", eResType_Music, eTaskType_Upload, ePhoneOS_None};
    if (is({L"WAV"}) && androidOrNone) return {"music", eResType_Music, eTaskType_Upload, ePhoneOS_Android};
    if (is({L"M4A", L"M4R"}) && (p == ePhoneOS_IOS || p == ePhoneOS_None))
        return {"music", eResType_Music, eTaskType_Upload, ePhoneOS_IOS};
    if (is({L"JPG", L"JPEG", L"PNG", L"BMP"})) return {"pic", eResType_Photo, eTaskType_Upload, ePhoneOS_None};
    if (is({L"MP4"})) return {"video", eResType_Video, eTaskType_Upload, ePhoneOS_None};
    if (is({L"WMV", L"FLV", L"RMVB", L"MKV", L"AVI", L"3GP"}) && androidOrNone)
        return {"video", eResType_Video, eTaskType_Upload, ePhoneOS_Android};
    if (is({L"M4V"}) && p == ePhoneOS_IOS) return {"video", eResType_Video, eTaskType_Upload, ePhoneOS_IOS};
    // With no platform an APK counts as an install only when hasKey is false; an IPA, PXL or DEB
    // then counts on any platform, otherwise only on iOS.
    if (is({L"NPK", L"APK"}) && (p == ePhoneOS_Android || (p == ePhoneOS_None && !hasKey)))
        return {"apk", eResType_App, eTaskType_Install, ePhoneOS_Android};
    if (is({L"IPA", L"PXL", L"DEB"}) && (!hasKey || p == ePhoneOS_IOS))
        return {"ipa", eResType_App, eTaskType_Install, ePhoneOS_IOS};
    if (is({L"NDL", L"NDZ", L"NDB", L"EPUB"})) return {"book", eResType_EBook, eTaskType_Upload, ePhoneOS_None};
    if (is({L"APT"}) && androidOrNone) return {"apt", eResType_Theme, eTaskType_Upload, ePhoneOS_Android};
    return {"other", eResType_File, eTaskType_Upload, ePhoneOS_None};
}

// Each %s takes the next value in order, a %s beyond the last value gives nothing, %% gives one %,
// and any other % is copied as it stands. The cut to maxChars comes after filling: "%s of %s
// (100%%)" with 3 and 5 gives "3 of 5 (100%)".
std::wstring FillPackText(const std::wstring& text, std::initializer_list<std::wstring> values, std::size_t maxChars) {
    std::wstring out;
    auto next = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L's') {
            if (next != values.end()) out += *next++;
            ++i;
        } else if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L'%') {
            out += L'%';
            ++i;
        } else {
            out += text[i];
        }
    }
    if (out.size() > maxChars) out.resize(maxChars);
    return out;
}

// Accepts only a drive path such as C:\dir or a share path such as \\server\share\dir. Its length
// is measured in UTF-16 units, and it may hold no control character, no wildcard or other
// character Windows forbids in names, no .. element and no colon but the drive's.
bool IsAcceptableDownloadPath(const std::wstring& path) {
    // MAX_PATH less its terminating NUL: a longer folder is no Windows path at all.
    constexpr std::size_t kMaxPathUnits = 259;
    if (sys::Utf16Length(path) > kMaxPathUnits) return false;
    for (wchar_t c : path) {
        if (c < 0x20 || c == 0x7F || c == L'/' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
            c == L'|') {
            return false;
        }
    }
    const bool onDrive = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && path[2] == L'\\';
    // A network folder: "\\server\share" and below, both names present.
    const bool onShare = path.size() > 2 && path[0] == L'\\' && path[1] == L'\\';
    if (!onDrive && !onShare) return false;
    const std::vector<std::wstring> parts = CStrOperation::parseStringsW(path.substr(onDrive ? 3 : 2), L"\\", false);
    // A share needs both a server and a share name, neither empty nor a dot element.
    if (onShare && (parts.size() < 2 || parts[0].empty() || parts[1].empty() || parts[0] == L"." || parts[1] == L"." ||
                    parts[0] == L".." || parts[1] == L"..")) {
        return false;
    }
    for (const std::wstring& part : parts) {
        if (part == L"..") return false;
    }
    // On a drive path the search starts past the drive colon, so C:\a:b is refused while C:\a
    // passes.
    return path.find(L':', onDrive ? 2 : 0) == std::wstring::npos;
}

}  // namespace shell
