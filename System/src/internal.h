// Pieces shared by the System sources (not a public header).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "sys/wintypes.h"

namespace sys::internal {

// Win32 error number for an errno value.
DWORD ErrorFromErrno(int err);
// Sets the last error from errno (or the given value) and returns false.
bool FailErrno(int err);
bool Fail(DWORD error);

// How long a process waits for a lock on a shared file of the prefix (the table of
// registered names, the named-object folder) that another process holds.
inline constexpr std::chrono::seconds kSharedLockWaitLimit{5};

// Takes an open-file-description lock of `type` (F_RDLCK, F_WRLCK) on `length` bytes
// from `start` (0: to the end), trying until it is free or `limit` has passed: a holder
// that never lets go costs the caller this long once, never for ever. The kernel offers
// no waiting lock with a time limit, so the tries back off up to a few milliseconds
// apart. On failure errno says why (ETIMEDOUT: still held).
bool LockWithin(int fd, short type, off_t start, off_t length, std::chrono::milliseconds limit);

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

// The folder's stamp as it is now (not valid when dir is no folder).
FolderStamp StampOf(const std::filesystem::path& dir);
// Whether the folder changed within the last clock tick: a further change in that same
// tick may leave its stamp as it is.
bool WithinLastTick(const FolderStamp& stamp);
// lstat of a host entry, counted for the tests.
bool ProbeEntry(const std::filesystem::path& path, struct stat* st);
// The entry of dir whose name equals name without regard to case, from the folder's
// index. *seen receives the folder's stamp as it was looked at (not valid when dir is no
// folder).
std::optional<std::string> FindNoCase(const std::filesystem::path& dir, const std::wstring& name,
                                      FolderStamp* seen = nullptr);

// A Windows path turned into a host path, with what the look-up learnt on the way:
// the entry's own lstat when it exists as spelled, or that it does not exist, and the
// stamp of its folder when the folder's index was asked.
struct HostEntry {
    enum State { kUnknown, kExists, kMissing };
    std::filesystem::path path;
    State state = kUnknown;
    struct stat st {};
    FolderStamp folder;
};
// newName: the caller expects a new name (the target of a move), so the folder's index
// is asked first instead of the entry itself; a name that exists after all shows when
// the caller creates it without replacing.
std::optional<HostEntry> LookUpHost(const std::wstring& windowsPath, bool newName = false);
// The host path of a Windows path with every component as spelled, without looking at
// the host: right whenever the entry exists as spelled (then LookUpHost answers the
// same), so a caller may try it first and look the name up only when it is missing.
std::optional<std::filesystem::path> SpelledHostPath(const std::wstring& windowsPath);

// Keeps the folder name index (the case-insensitive lookup of paths) current across a
// change this process makes: made before the change, told after it succeeded. Without
// it the index is simply read again at the next lookup in that folder.
class FolderChange {
public:
    explicit FolderChange(const std::filesystem::path& entry, const FolderStamp& seen = {});
    void Added();
    void Removed();

private:
    void Apply(bool added);
    std::filesystem::path dir_;
    std::string name_;
    FolderStamp before_;
};

}  // namespace sys::internal
