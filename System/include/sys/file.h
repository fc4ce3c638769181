// File operations on Windows paths. Failures return false / empty and set the last
// error (sys::GetLastError) to the Win32 number Windows would give.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/wintypes.h"

namespace sys {

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

bool PathExists(const std::wstring& path);  // file or folder (PathFileExistsW)
bool IsDirectory(const std::wstring& path);
// GetFileAttributesW: INVALID_FILE_ATTRIBUTES when missing. Attributes set with
// SetFileAttributes are reported as set; a file that never had any is archive (a
// dot-name is hidden), FILE_ATTRIBUTE_NORMAL when none is set at all.
DWORD GetFileAttributes(const std::wstring& path);
// SetFileAttributesW for read-only, hidden, system and archive (other bits are ignored,
// FILE_ATTRIBUTE_NORMAL clears them). Read-only of a file is its write permission; the
// rest is kept in the user extended attribute "user.corvalo.attributes", or in the
// prefix where the file system has no extended attributes.
bool SetFileAttributes(const std::wstring& path, DWORD attributes);
// Makes this process behave as on a file system without extended attributes (tests).
void SetExtendedAttributesUnavailableForTest(bool unavailable);
std::optional<std::uint64_t> GetFileSize(const std::wstring& path);

bool CreateDirectory(const std::wstring& path);    // parent must exist; ERROR_ALREADY_EXISTS
bool CreateDirectories(const std::wstring& path);  // with parents (SHCreateDirectoryEx)
// Copies a regular file only: a folder, FIFO, socket or device as the source fails at
// once with ERROR_ACCESS_DENIED (nothing waits on a pipe without a writer).
bool CopyFile(const std::wstring& from, const std::wstring& to, bool failIfExists);
// CopyFile between host paths that were mapped once (sys::ToHostPath), for copying many
// files of one folder without mapping every path again. Same results and last error.
bool CopyHostFile(const std::filesystem::path& from, const std::filesystem::path& to, bool failIfExists);
// Refuses an existing target (ERROR_ALREADY_EXISTS) like MoveFileW, also one in another
// case made at the same moment by another process of the prefix (the target's look-up
// and the rename are one step among them); across file systems it copies then deletes.
// A target folder whose listing never comes out free of a change (another program keeps
// renaming in it) fails the move with ERROR_SHARING_VIOLATION.
bool MoveFile(const std::wstring& from, const std::wstring& to);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING.
bool MoveFileReplace(const std::wstring& from, const std::wstring& to);
// CreateHardLinkW(link, existing): a second name for an existing file (not a folder);
// refuses an existing link name (ERROR_ALREADY_EXISTS). Fails where the file system has
// no hard links or the two names lie on different drives (ERROR_NOT_SAME_DEVICE).
bool CreateHardLink(const std::wstring& link, const std::wstring& existing);
bool DeleteFile(const std::wstring& path);
bool RemoveDirectory(const std::wstring& path);  // only an empty folder
bool RemoveTree(const std::wstring& path);       // never follows links

struct FindData {
    std::wstring name;  // file name only
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::int64_t lastWriteUnix = 0;
};
// FindFirstFile/FindNextFile: "C:\dir\*.txt"; '*' and '?' without regard to case.
// "." and ".." are not listed.
std::vector<FindData> FindFiles(const std::wstring& pattern);

// The whole of a regular file; anything else is refused with ERROR_ACCESS_DENIED.
std::optional<std::string> ReadFile(const std::wstring& path);
// The bytes of the regular file at a host path when it holds at most `limit` bytes;
// nothing for a FIFO, a device, a folder, a larger file or one that cannot be opened.
// Opened without blocking and checked on the descriptor, so nothing stalls the caller
// and the file checked is the file read. For files that another user may have put in
// place of the expected one.
std::optional<std::string> ReadBoundedRegularFile(const std::filesystem::path& hostPath, std::size_t limit);
bool WriteFile(const std::wstring& path, std::string_view bytes);                          // create/truncate
bool WriteFileAt(const std::wstring& path, std::uint64_t offset, std::string_view bytes);  // no truncation
bool AppendFile(const std::wstring& path, std::string_view bytes);
// Replaces the whole file in one step (temporary file beside it, then rename): a reader
// sees the old or the new content, never a half-written one. Keeps the file's mode.
// flushToDisk also waits until the new content is on the disk before the rename.
bool WriteFileAtomic(const std::wstring& path, std::string_view bytes, bool flushToDisk = true);

// Free bytes available to the caller on the drive that holds path.
std::optional<std::uint64_t> GetDiskFreeSpace(const std::wstring& path);

// Unique private (0700 / 0600) temporary folder or file inside dir (default: the
// user's temp folder). Returns the Windows path, empty on failure.
std::wstring CreateTempDirectory(const std::wstring& prefix, const std::wstring& dir = L"");
std::wstring CreateTempFile(const std::wstring& prefix, const std::wstring& dir = L"");
std::wstring GetTempPath();  // with trailing '\'

}  // namespace sys
