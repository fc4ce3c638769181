// Files below a folder, reached without following links. The program folder, its
// backup folder and the unpack folder may hold links put there by another user of the
// machine; every component below such a folder is opened with O_NOFOLLOW, so an entry
// never leads out of it and a link is never moved in place of a file. The folder itself
// is reached as its path says (its own path may pass through links, as a drive does).
#pragma once
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ConfinedFolder {
public:
    ConfinedFolder() = default;
    // The folder at a Windows path; not usable when it is no folder.
    explicit ConfinedFolder(const std::wstring& folder);
    // The folder at a Windows path, never reached through a link at its own name (the
    // folders above it are reached as the path says, a drive root as the drive says);
    // not usable when it is a link or no folder.
    static ConfinedFolder NoLinkAtItsName(const std::wstring& folder);
    // A folder below this one whose every component below it is a folder and no link;
    // made (with the folders that lead to it) when missing and create is set. A folder
    // made here is 0755 whatever the process's umask: readable by every user of the
    // product, writable by its maker only.
    ConfinedFolder Below(const std::wstring& relative, bool create) const;

    bool Usable() const { return m_fd != nullptr; }
    const std::wstring& Path() const { return m_path; }
    // The open folder (null when not usable).
    const std::shared_ptr<const int>& Descriptor() const { return m_fd; }

    // The place of an entry ("a.txt", "sub\b.txt"): the open folder that holds it and its
    // name there as spelled on disk (the entry's own spelling when it does not exist).
    // Nothing when a component leads out (a link, a file, ".."), errno ENOENT when a
    // folder on the way is missing; with makeFolders the folders that lead to it are made
    // (0755, as Below makes them).
    struct Place {
        std::shared_ptr<const int> folder;  // descriptor of the holding folder
        std::string name;
        std::wstring path;     // Windows path, for logs
        std::string relative;  // below the folder, as spelled on disk, components joined by '/'
    };
    std::optional<Place> Resolve(const std::wstring& entry, bool makeFolders) const;

private:
    ConfinedFolder(std::shared_ptr<const int> fd, std::string host, std::wstring path);
    std::shared_ptr<const int> m_fd;
    std::string m_host;  // host path the folder was opened by (for the spelling of entries)
    std::wstring m_path;
};

namespace confined {

enum class Kind { kMissing, kFile, kOther };  // other: a folder, a link, a device...
Kind KindOf(const ConfinedFolder::Place& place);

// What tells one state of a file from another: which file it is and when its content or
// its names last changed.
struct Stamp {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    unsigned long long links = 0;
    bool operator==(const Stamp&) const = default;
};
// The stamp of the regular file at the place (its link count included); nothing for
// anything else, a link included.
std::optional<Stamp> StampOf(const ConfinedFolder::Place& place);
// The stamp of an open file.
std::optional<Stamp> StampOf(int fd);
// The regular file of the place opened to read (st: its state), never through a link;
// -1 for anything else.
int OpenFile(const ConfinedFolder::Place& place, struct stat& st);
// How a copy is made and whose it is.
enum class CopyAs {
    // A new program file: the run's own, with the mode of the file it replaces (else 0755
    // for a program, 0644 for another file), never a set-user-ID or set-group-ID bit, never
    // writable by others; it replaces what stands at the target.
    kPlaced,
    // An old file kept: the source's own mode and owner (where this process may give a
    // file away; otherwise its own, without set-user-ID or set-group-ID bit); it takes
    // the target's name only when nothing stands there (EEXIST otherwise).
    kKept,
    // An old file put back: as kKept, but it replaces what stands at the target.
    kPutBack,
};
// Copies the open regular file source to the target. The copy is made as a file of no
// name in the target's folder (where the file system has none, under a temporary name
// made exclusively) and is whole, with its mode and owner, before it takes the target's
// name in one step: so the target is the old file or the whole copy, never a part.
// Where the copy replaces the target it first takes a temporary name of its own: a
// short name of fixed length that no entry of a package can have (it holds a colon), so
// every name that can be placed can be copied and no file of the product is ever taken
// for one. Nothing but the copy's own temporary name is ever removed, and that only
// when the copy fails. unchanged, when given: the stamp the source must still have
// once it is copied; otherwise nothing is placed (errno ESTALE). whileNamed, when given,
// runs while the whole copy has its temporary name. The data is not synced here (see
// WrittenFileSystems).
bool CopyInto(int source, const ConfinedFolder::Place& to, CopyAs as, const Stamp* unchanged = nullptr,
              const std::function<void()>& whileNamed = {});
// Writes bytes as a new file at the place: whatever stands at the name is removed first
// (a link or a FIFO as itself, never followed or opened), then the file is made in one
// step that fails when anything stands there again, so nothing put at the name can stand
// in for it; 0644. It takes no temporary name, so it works where names may not hold a
// colon (FAT) and where a file of no name cannot be made. A folder at the name stays,
// and nothing is written.
bool WriteAnew(std::string_view bytes, const ConfinedFolder::Place& to);
// Removes the copy routine's own temporary names in the folder (left by a process that
// was ended while a copy had one); nothing else is touched. How many went.
int RemoveTemporaries(const ConfinedFolder& folder);
// Renames a regular file over the target in one step (across file systems: a copy, as
// CopyInto with kPutBack, then the source goes). False, with nothing changed, when the
// source is no regular file.
bool MoveReplace(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to);
// A second name of a regular file (a copy, as CopyInto with kKept, where the file system
// has none); never over a name that is there. ENOENT in errno when there is no source
// file, EISDIR when the source is a folder. copied, when given, tells whether the bytes
// were copied (and so are not on disk until the file system is synced).
bool KeepCopy(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to, bool* copied = nullptr);

// The file systems a change wrote to, synced together once before the change is
// declared done: one syncfs(2) for each, not an fsync(2) for each file. Each is synced
// through the first folder of it that was added, so an error writing back any of its
// data since that folder was opened is seen.
class WrittenFileSystems {
public:
    // A folder that is written into (or that stands for its file system).
    void Add(const std::shared_ptr<const int>& folder);
    // False, with errno set, when a file system could not be synced or reported an error
    // writing back.
    bool Sync() const;

    // Test seam: what stands in for syncfs(2) (null: syncfs itself). For tests only.
    static void SetSyncForTesting(int (*sync)(int));

private:
    std::vector<std::pair<unsigned long long, std::shared_ptr<const int>>> m_folders;  // by device
};

// Whether both are regular files with the same bytes.
bool SameBytes(const ConfinedFolder::Place& a, const ConfinedFolder::Place& b);
// Whether the regular file at the place stands as the kept file would stand put back:
// its bytes, owner and mode (the set-user-ID, set-group-ID and sticky bits included). A
// file of this process's own with one name and the kept file's bytes is given the owner
// and mode a put-back copy would have (given, when given, says so): that needs no room
// on its drive, where a copy does.
bool StandsAsKept(const ConfinedFolder::Place& file, const ConfinedFolder::Place& kept, bool* given = nullptr);
// The bytes of the regular file at the place (nothing for anything else).
std::optional<std::string> ReadWhole(const ConfinedFolder::Place& place);

}  // namespace confined
