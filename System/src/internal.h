// Pieces shared by the System sources (not a public header).
#pragma once
#include <filesystem>
#include <string>

#include "sys/wintypes.h"

namespace sys::internal {

// Win32 error number for an errno value.
DWORD ErrorFromErrno(int err);
// Sets the last error from errno (or the given value) and returns false.
bool FailErrno(int err);
bool Fail(DWORD error);

// The user's profile folder name under C:\users (the user name, made safe as a file name).
std::wstring ProfileName();

// Creates the usual C:\ folders inside drive_c of a prefix.
void CreateStandardFolders(const std::filesystem::path& driveC);

// Host path of the running executable.
std::filesystem::path SelfExecutable();

}  // namespace sys::internal
