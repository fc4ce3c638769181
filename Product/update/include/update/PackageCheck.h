// Checks on what a package brings: its MD5 and the entries of its list files.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hesper/ZipNames.h"

// How a list file's text is read.
enum class ListText { kAnsiCodePage, kUtf8 };

// How a package's list files are read (the default: in the ANSI code page). Both are
// read as "check.info" is (ChooseListText).
struct ListOrigins {
    ListText check = ListText::kAnsiCodePage;    // "check.info"
    ListText exclude = ListText::kAnsiCodePage;  // "exclude.info"
};

// How the bytes of a package's "check.info" are read, its archive entry's origin given.
// Text that is not valid UTF-8 has one reading: the ANSI code page (a packer may flag
// every name UTF-8 while its lists stay in the code page). Where both readings are
// possible and differ, the one under which every entry names a file the package holds
// (held: whether an entry does), when only one of them does; otherwise as the entry's
// own name would be read (ZipTextOf).
ListText ChooseListText(std::string_view bytes, const ZipEntryOrigin& origin,
                        const std::function<bool(const std::wstring&)>& held);

// True when the file's MD5 text equals the expected one (hexadecimal digits compared
// without regard to case). A missing or empty file, or an empty expected text, fails.
// The log names the file shownPath (path when empty).
bool CheckCode(const std::wstring& path, const std::wstring& expected, const std::wstring& shownPath = L"");

// Whether a list entry names a place below its folder: relative, no drive letter or
// colon, no ".." component, no control characters, not empty.
bool IsEntryInsideFolder(const std::wstring& entry);

// Whether a list entry names one of the updater's own places in the program folder: the
// backup folder "BackUp" or a set-aside one "BackUp.unresolved-N", or their markers
// "BackUp.pending" and "BackUp.unresolved-N.pending", or anything below them. Judged on
// the entry's components as the lookup takes them (empty and "." ones dropped), letters
// compared without regard to case.
bool NamesUpdatersOwnPlace(const std::wstring& entry);

// Why a package's list may not hold the entry (for the log): empty when it may.
std::wstring WhyListEntryRefused(const std::wstring& entry);

// The entries of a list file ("check.info", "exclude.info"): text read as said, one
// entry a line, empty lines skipped, a line end of CR LF read as LF. A missing file gives
// an empty list.
std::vector<std::wstring> ReadEntryList(const std::wstring& path, ListText text = ListText::kAnsiCodePage);
// The same from the list file's bytes.
std::vector<std::wstring> ParseEntryList(std::string_view bytes, ListText text = ListText::kAnsiCodePage);

// Whether every entry of both list files in the folder may stand in a package's list
// (WhyListEntryRefused). unsafe, when given, receives the first entry that may not.
bool ListFilesAreSafe(const std::wstring& unpackFolder, std::wstring* unsafe = nullptr,
                      const ListOrigins& origins = {});
