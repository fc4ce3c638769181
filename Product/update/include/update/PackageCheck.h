// Checks on what a package brings: its MD5 and the entries of its list files.
#pragma once
#include <string>
#include <vector>

#include "hesper/ZipNames.h"

// How a package's list files are read: each as the text of its own archive entry
// (ZipTextOf), so a list names its files as the unpacking names them. The default reads
// both in the ANSI code page.
struct ListOrigins {
    ZipEntryOrigin check;    // of "check.info"
    ZipEntryOrigin exclude;  // of "exclude.info"
};

// True when the file's MD5 text equals the expected one (hexadecimal digits compared
// without regard to case). A missing or empty file, or an empty expected text, fails.
// The log names the file shownPath (path when empty).
bool CheckCode(const std::wstring& path, const std::wstring& expected, const std::wstring& shownPath = L"");

// Whether a list entry names a place below its folder: relative, no drive letter or
// colon, no ".." component, no control characters, not empty.
bool IsEntryInsideFolder(const std::wstring& entry);

// The entries of a list file ("check.info", "exclude.info"): text read as its archive
// entry's origin says (ZipTextOf), one entry a line, empty lines skipped, a line end of
// CR LF read as LF. A missing file gives an empty list.
std::vector<std::wstring> ReadEntryList(const std::wstring& path, const ZipEntryOrigin& origin = {});
// The same from the list file's bytes.
std::vector<std::wstring> ParseEntryList(const std::string& bytes, const ZipEntryOrigin& origin = {});

// Whether every entry of both list files in the folder stays inside the program folder.
// unsafe, when given, receives the first entry that does not.
bool ListFilesAreSafe(const std::wstring& unpackFolder, std::wstring* unsafe = nullptr,
                      const ListOrigins& origins = {});
