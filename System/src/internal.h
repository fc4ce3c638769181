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

// What identifies one state of a folder's entries: the folder itself and its change
// times (every entry added, removed or renamed changes them).
struct FolderStamp {
  unsigned long long dev = 0, ino = 0;
  long long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
  bool valid = false;
  bool operator==(const FolderStamp& o) const {
    return valid && o.valid && dev == o.dev && ino == o.ino && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec &&
           ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
  }
};

// Keeps the folder name index (the case-insensitive lookup of paths) current across a
// change this process makes: made before the change, told after it succeeded. Without
// it the index is simply read again at the next lookup in that folder.
class FolderChange {
 public:
  explicit FolderChange(const std::filesystem::path& entry);
  void Added();
  void Removed();

 private:
  void Apply(bool added);
  std::filesystem::path dir_;
  std::string name_;
  FolderStamp before_;
};

}  // namespace sys::internal
