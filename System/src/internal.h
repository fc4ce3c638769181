// Pieces shared by the System sources (not a public header).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// ---- Files (file.cpp) ----
bool Exists(const std::filesystem::path& path);  // as lstat sees it
// Fails with the Windows error of `err` met at `host` (for a missing entry, Windows tells
// a missing file, its folder there, from a missing folder on the way).
bool FailFor(int err, const std::filesystem::path& host);
// Copies a file, a symlink or a whole folder (links are copied as links). 0 or an errno.
int CopyAny(const std::filesystem::path& from, const std::filesystem::path& to);
// ".<name><suffix>": a hidden name beside a file, for work in progress on it.
std::string HiddenSibling(const std::filesystem::path& file, const std::string& suffix);

// The user's profile folder name under C:\users (the user name, made safe as a file name).
std::wstring ProfileName();

// Creates the usual C:\ folders inside drive_c of a prefix.
void CreateStandardFolders(const std::filesystem::path& driveC);

// Host path of the running executable: the path it was started by when its parent
// started it from an open file (kModulePathEnv) and that statement stands for this very
// image, else the file the kernel runs.
std::filesystem::path SelfExecutable();
// The file the kernel runs (/proc/self/exe), for reading the image itself.
std::filesystem::path RunningImage();
// Through these variables a parent passes the module path of a child started from an
// open file, and which file that is ("device:inode" of the descriptor started).
inline constexpr const char* kModulePathEnv = "CORVALO_MODULE_PATH";
inline constexpr const char* kModuleIdEnv = "CORVALO_MODULE_ID";
// The "device:inode" text of kModuleIdEnv for a file's state.
std::string ModuleIdOf(const struct stat& st);
// Takes both variables out of the environment, keeping what SelfExecutable believes of
// them. Called at the start, before any thread (InitCommandLine).
void TakeModulePathFromEnvironment();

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
// What a look-up in a folder's index saw of the folder.
struct FolderLook {
    FolderStamp stamp;  // the folder's, as it was looked at (not valid when it is no folder)
    // The state of the index that answered: every change the index takes on gives it a
    // new version (0: no index answered).
    std::uint64_t version = 0;
    // The folder kept changing while it was listed, so the name may be there under another
    // spelling: nothing is answered.
    bool busy = false;
};
// The entry of dir whose name equals name without regard to case, from the folder's index.
std::optional<std::string> FindNoCase(const std::filesystem::path& dir, const std::wstring& name,
                                      FolderLook* look = nullptr);
// Whether what the folder's index answered at `version` still holds, the folder's turn
// having counted `moves` moves: the index is unchanged since, and was current after that
// many moves (NoteFolderMoves). When another process moved into the folder since, an index
// that does not follow the kernel's word of every change is dropped, so that the next
// look-up reads the folder afresh.
bool LookUpStillHolds(const std::filesystem::path& dir, std::uint32_t moves, std::uint64_t version);
void NoteFolderMoves(const std::filesystem::path& dir, std::uint32_t moves);
// This process's id, asked of the kernel again only in a forked child.
pid_t CurrentPid();

// Moves into one folder take turns among the processes of the prefix and the threads of
// each, so that looking a new name up and making it are one step: two moves never both
// find a name free and make two spellings of it. A turn is a slot of a table that the
// prefix's processes share (run/.folder-moves), chosen by the folder's identity; it also
// counts the moves made under it, so that a process can tell that another moved into
// the folder since it last looked. A turn held longer than kSharedLockWaitLimit (a
// holder stopped or gone) is taken over, with a line on the debugger output. Without the
// table (it cannot be made) moves go on without turns.
class FolderTurn {
public:
    // folder: the target folder; seen: its stamp, when the caller has it.
    FolderTurn(const std::filesystem::path& folder, const FolderStamp& seen);
    ~FolderTurn();
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;
    // Whether a look-up made before the turn, at the index version given (HostEntry),
    // still holds: nobody moved into the folder, nor changed its index, since.
    bool Current(std::uint64_t lookedAt) const;
    // The target was looked up again under the turn.
    void Looked();
    // A move into the folder was made under the turn.
    void Moved();

private:
    struct Held;
    std::unique_ptr<Held> held_;
    std::filesystem::path folder_;
};

// A Windows path turned into a host path, with what the look-up learnt on the way:
// the entry's own lstat when it exists as spelled, or that it does not exist, and the
// stamp of its folder when the folder's index was asked.
struct HostEntry {
    enum State { kUnknown, kExists, kMissing };
    std::filesystem::path path;
    State state = kUnknown;
    struct stat st {};
    FolderStamp folder;
    std::uint64_t folderVersion = 0;  // FolderLook::version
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
