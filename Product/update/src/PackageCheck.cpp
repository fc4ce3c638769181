/*
 * Checks a downloaded package's digest and the entry lists it carries. CheckCode hashes the file
 * and compares the result with the expected digest. The list functions decode check.info and
 * exclude.info into lines, then refuse any entry that leaves the program folder or names the
 * updater's BackUp places. ChooseListText picks each list's decoding from its bytes, its archive
 * entry and the files the package holds. ListFilesAreSafe reads both lists from the unpack folder
 * with those decodings.
 */
#include "update/PackageCheck.h"

#include <algorithm>
#include <utility>

#include "hesper/CCodeOperation.h"
#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "sys/text.h"
#include "update/UpdateLog.h"

// shownPath only changes what the log names; the file hashed is always path, and a size not above
// zero fails before any hashing.
bool CheckCode(const std::wstring& path, const std::wstring& expected, const std::wstring& shownPath) {
    const std::wstring& shown = shownPath.empty() ? path : shownPath;
    if (CFileOperation::GetFileSizeW(path) <= 0) {
        LogDebug(L"CheckCode: error, file empty." + shown);
        return false;
    }
    // Hashed as it is read: memory stays small whatever the package's size.
    const std::string digest = CFileOperation::GetFileMD5(path);
    // An empty digest is taken as a failure to hash and logged apart from a digest mismatch.
    if (digest.empty()) {
        LogDebug(L"CheckCode: error, path = " + shown);
        LogUnloadableLibraries(false, true);
        return false;
    }
    const std::wstring local = CCodeOperation::StringToWstring(digest);
    // Hexadecimal digits mean the same in either case; the service is free to send capitals.
    if (!expected.empty() && CStrOperation::CompareUnCase(expected, local) == 0) return true;
    LogDebug(L"CheckCode: error, path = " + shown + L" md5[local] = " + local + L" md5[server] = " + expected);
    return false;
}

bool IsEntryInsideFolder(const std::wstring& entry) {
    // Rooted names and any colon (a drive or a stream) are refused before components are looked
    // at.
    if (entry.empty() || entry[0] == L'\\' || entry[0] == L'/' || entry.find(L':') != std::wstring::npos) return false;
    std::wstring part;
    for (std::size_t i = 0; i <= entry.size(); ++i) {
        // A separator is added past the end so that the last component goes through the same
        // branch as the others.
        const wchar_t c = i < entry.size() ? entry[i] : L'\\';
        if (c == L'\\' || c == L'/') {
            // Windows ignores trailing dots and blanks, so ". ." and ".. " climb like "..".
            const std::wstring trimmed = CStrOperation::trimRightW(part, L". ");
            // A part that trims to nothing is refused only if it held two dots: "." and empty
            // parts from doubled separators pass, while "..", "..." and ".. " do not.
            if (trimmed.empty() && part.find(L"..") != std::wstring::npos) return false;
            part.clear();
        } else if (c < 0x20) {
            return false;
        } else {
            part += c;
        }
    }
    return true;
}

namespace {

constexpr std::wstring_view kBackUp = L"BackUp";
constexpr std::wstring_view kMarker = L".pending";
constexpr std::wstring_view kSetAside = L".unresolved-";

// Takes a head of name equal to word, letter case ignored.
bool TakeWord(std::wstring_view& name, std::wstring_view word) {
    if (name.size() < word.size() || !sys::EqualsNoCase(name.substr(0, word.size()), word)) return false;
    name.remove_prefix(word.size());
    return true;
}

}  // namespace

bool NamesUpdatersOwnPlace(const std::wstring& entry) {
    // The first component the lookup sees decides: everything the updater keeps in the
    // program folder lies at its top.
    std::wstring_view name;
    // Empty components and "." are skipped, so ".\BackUp" and "/BackUp" are both judged by
    // "BackUp".
    for (std::size_t start = 0; start <= entry.size() && name.empty();) {
        const std::size_t end = std::min(entry.find_first_of(L"\\/", start), entry.size());
        const std::wstring_view part = std::wstring_view(entry).substr(start, end - start);
        if (part != L".") name = part;
        start = end + 1;
    }
    // "BackUp" or "BackUp.unresolved-N", each alone or with ".pending".
    if (!TakeWord(name, kBackUp)) return false;
    // Example: "backup.unresolved-12.PENDING" takes "backup", then ".unresolved-", then two
    // digits, leaving ".PENDING", which matches the marker.
    if (TakeWord(name, kSetAside)) {
        const std::size_t digits = std::min(name.find_first_not_of(L"0123456789"), name.size());
        // At least one digit must follow the set-aside word.
        if (digits == 0) return false;
        name.remove_prefix(digits);
    }
    return name.empty() || sys::EqualsNoCase(name, kMarker);
}

std::wstring WhyListEntryRefused(const std::wstring& entry) {
    // An empty result means the entry is accepted.
    if (!IsEntryInsideFolder(entry)) return L"outside the program folder";
    if (NamesUpdatersOwnPlace(entry)) return L"naming the updater's own place in the program folder";
    return std::wstring();
}

std::vector<std::wstring> ReadEntryList(const std::wstring& path, ListText text) {
    return ParseEntryList(CFileOperation::ReadFile(path).value_or(std::string()), text);
}

std::vector<std::wstring> ParseEntryList(std::string_view bytes, ListText text) {
    const std::wstring decoded = text == ListText::kUtf8 ? sys::Utf8ToWide(bytes) : sys::AnsiToWide(bytes);
    std::vector<std::wstring> entries;
    // A trailing \r is dropped so that CRLF lists give the same entries, and empty lines are left
    // out.
    for (std::wstring entry : CStrOperation::parseStringsW(decoded, L"\n", true)) {
        if (!entry.empty() && entry.back() == L'\r') entry.pop_back();
        if (!entry.empty()) entries.push_back(entry);
    }
    return entries;
}

ListText ChooseListText(std::string_view bytes, const ZipEntryOrigin& origin,
                        const std::function<bool(const std::wstring&)>& held) {
    // Bytes that are not valid UTF-8 can only be read with the code page.
    if (!IsValidUtf8(bytes)) return ListText::kAnsiCodePage;
    const ListText byEntry = ZipTextReadsAsUtf8(bytes, origin) ? ListText::kUtf8 : ListText::kAnsiCodePage;
    const auto utf8 = ParseEntryList(bytes, ListText::kUtf8);
    const auto ansi = ParseEntryList(bytes, ListText::kAnsiCodePage);
    // When both decodings give the same entries, as plain ASCII does, the entry's own flag
    // decides.
    if (utf8 == ansi) return byEntry;
    const bool utf8Held = std::all_of(utf8.begin(), utf8.end(), held);
    const bool ansiHeld = std::all_of(ansi.begin(), ansi.end(), held);
    // Otherwise the decoding under which every entry names a file the package holds wins; if both
    // or neither do, the entry's flag decides.
    if (utf8Held == ansiHeld) return byEntry;
    return utf8Held ? ListText::kUtf8 : ListText::kAnsiCodePage;
}

bool ListFilesAreSafe(const std::wstring& unpackFolder, std::wstring* unsafe, const ListOrigins& origins) {
    // Each list gets its own decoding from origins; an unreadable list gives no entries and so
    // passes.
    const std::pair<const wchar_t*, ListText> lists[] = {{L"check.info", origins.check},
                                                         {L"exclude.info", origins.exclude}};
    for (const auto& [name, text] : lists) {
        for (const std::wstring& entry : ReadEntryList(CFileOperation::MakeFilePath(unpackFolder, name), text)) {
            if (WhyListEntryRefused(entry).empty()) continue;
            // The first refused entry is handed back through unsafe when it is given, and checking
            // stops there.
            if (unsafe != nullptr) *unsafe = entry;
            return false;
        }
    }
    return true;
}
