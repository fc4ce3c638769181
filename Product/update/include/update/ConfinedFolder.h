// Files below a folder, reached without following links. The program folder, its
// backup folder and the unpack folder may hold links put there by another user of the
// machine; every component below such a folder is opened with O_NOFOLLOW, so an entry
// never leads out of it and a link is never moved in place of a file. The folder itself
// is reached as its path says (its own path may pass through links, as a drive does).
#pragma once
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

class ConfinedFolder {
public:
    ConfinedFolder() = default;
    // The folder at a Windows path; not usable when it is no folder.
    explicit ConfinedFolder(const std::wstring& folder);
    // A folder below this one whose every component below it is a folder and no link;
    // made (with the folders that lead to it) when missing and create is set.
    ConfinedFolder Below(const std::wstring& relative, bool create) const;

    bool Usable() const { return m_fd != nullptr; }
    const std::wstring& Path() const { return m_path; }

    // The place of an entry ("a.txt", "sub\b.txt"): the open folder that holds it and its
    // name there as spelled on disk (the entry's own spelling when it does not exist).
    // Nothing when a component leads out (a link, a file, ".."), errno ENOENT when a
    // folder on the way is missing; with makeFolders the folders that lead to it are made.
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
// Copies the open regular file source into a fresh file of this process beside the
// target and renames that over the target in one step. The copy is owned by this
// process; its mode is the replaced file's (else 0755 for a program, 0644 for another
// file), without set-user-ID or set-group-ID bit and not writable by others. Nothing is
// placed (errno ESTALE) when the source's stamp is not `expected` once the copy is done:
// a file written to while it was copied is never placed.
bool CopyInto(int source, const Stamp& expected, const ConfinedFolder::Place& to);
// Renames a regular file over the target in one step (across file systems: a copy that
// takes the target's name whole, then the source goes). False, with nothing changed,
// when the source is no regular file.
bool MoveReplace(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to);
// A second name (a copy where the file system has none, whole before it takes the
// name) of a regular file. ENOENT in errno when there is no source file, EISDIR when the
// source is a folder.
bool KeepCopy(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to);
// Whether both are regular files with the same bytes.
bool SameBytes(const ConfinedFolder::Place& a, const ConfinedFolder::Place& b);
// The bytes of the regular file at the place (nothing for anything else).
std::optional<std::string> ReadWhole(const ConfinedFolder::Place& place);

}  // namespace confined
