// Windows path <-> host path. Inside the programs every path is a Windows path;
// this is the one place that turns one into a host path.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sys {

// Maps a Windows path (C:\..., Z:\..., relative to the current folder, "\\?\" prefixed,
// either separator) to a host path. Existing components are matched without regard to
// case when the exact name does not exist. Returns nullopt (and sets the last error to
// ERROR_BAD_PATHNAME / ERROR_PATH_NOT_FOUND / ERROR_INVALID_NAME) when the path is not
// valid: ".." above a drive root, an unknown drive, an empty path; and with
// ERROR_SHARING_VIOLATION (a line on the debugger output) for a name missing as spelled
// in a folder that kept changing while it was listed, as it may be there in another case.
std::optional<std::filesystem::path> ToHostPath(const std::wstring& windowsPath);

// Maps a host path to a Windows path: inside drive_c -> C:\..., inside a dosdevices
// drive -> that letter, anything else -> Z:\... . Relative host paths are made absolute.
std::wstring ToWindowsPath(const std::filesystem::path& hostPath);

// Full Windows path of a possibly relative Windows path (GetFullPathNameW), with "."
// and ".." folded; empty when it would climb above the drive root.
std::wstring GetFullPathName(const std::wstring& windowsPath);

// Current folder of the process, as a Windows path; setting it changes the host cwd.
std::wstring GetCurrentDirectory();
bool SetCurrentDirectory(const std::wstring& windowsPath);

// Path string helpers on Windows paths (no file system access).
std::wstring PathCombine(const std::wstring& dir, const std::wstring& name);  // one '\' between
std::wstring PathParent(const std::wstring& path);                            // "C:\a\b.txt" -> "C:\a"
std::wstring PathFileName(const std::wstring& path);                          // "C:\a\b.txt" -> "b.txt"

// Tests: how many times a folder's entries were listed to find a name without regard
// to case.
std::uint64_t FolderReadsForTest();
// Tests: how many of those listings were made only because the clock tick of a change
// of this process had passed (another process's change in that same tick would not show
// in the folder's stamp). Their number depends on the machine's speed: on a loaded
// machine such a tick can pass between any two changes; the other listings' does not.
std::uint64_t FolderSettleReadsForTest();
// Tests: how many times the path layer looked at an entry or a folder on the host (an
// lstat or stat) to turn Windows paths into host paths and keep its folder indexes.
std::uint64_t EntryProbesForTest();

// Forgets every folder index, so the next look-up in a folder reads it whole (benches).
void DropFolderIndexesForTest();

}  // namespace sys
