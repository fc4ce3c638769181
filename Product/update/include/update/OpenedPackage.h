// The downloaded package as one opened file. Its digest, its unpacking and the check of
// an unpack folder against it all read this one open file, so a file put in the
// package's place by name after it was opened is never the one used.
//
// An install runs elevated from what an earlier, unelevated run left in the work
// folder. Before it moves a file or starts a program it checks that the unpack folder
// holds the package's files and nothing else (FolderMatches), and it keeps each file's
// stamp so that a file replaced after that check is refused where it is used.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "update/ConfinedFolder.h"
#include "update/PackageCheck.h"

// The files of an unpack folder found to be the package's own, by their place below the
// folder (ConfinedFolder::Place::relative), each with its stamp at that moment.
using VerifiedFiles = std::map<std::string, confined::Stamp>;

// Whether the file at the place is the one verified there and unchanged since, with no
// second name. Always true when files is null (nothing was verified).
bool StillVerified(const VerifiedFiles* files, const ConfinedFolder::Place& place);
// Whether stamp, the state of a file opened at the place, is the one verified there.
// Always true when files is null.
bool StillVerified(const VerifiedFiles* files, const ConfinedFolder::Place& place, const confined::Stamp& stamp);

// A file of a folder checked against the package, opened once and compared there with the
// state it was verified in. From then on it is used only through this descriptor (copied
// from, started), so a file put at its name, or written to, after the comparison is never
// the one used. Refused (not Usable) when the place holds no regular file of its own (a
// link, a folder, nothing), a file with a second name, or not the file verified.
class ComparedFile {
public:
    ComparedFile() = default;  // refused: nothing at all
    // verified: as StillVerified takes it (null: any regular file of one name).
    ComparedFile(const ConfinedFolder::Place& place, const VerifiedFiles* verified);
    ~ComparedFile();
    ComparedFile(const ComparedFile&) = delete;
    ComparedFile& operator=(const ComparedFile&) = delete;

    bool Usable() const { return m_refusal == Refusal::kNone; }
    // Valid while Usable.
    int Descriptor() const { return m_fd; }
    const confined::Stamp& Stamp() const { return m_stamp; }
    // The log line of a refused file at path (what is wrong with it).
    std::wstring Refused(const std::wstring& path) const;

private:
    enum class Refusal { kNone, kNoFile, kSecondName, kNotVerified };
    int m_fd = -1;
    confined::Stamp m_stamp;
    Refusal m_refusal = Refusal::kNoFile;
};

class OpenedPackage {
public:
    // The regular file at path, opened without following a link at its last component;
    // null when there is none.
    static std::unique_ptr<OpenedPackage> Open(const std::wstring& path);
    ~OpenedPackage();
    OpenedPackage(const OpenedPackage&) = delete;
    OpenedPackage& operator=(const OpenedPackage&) = delete;

    // The name the package was opened by, for logs.
    const std::wstring& Path() const { return m_path; }
    // A name that leads to the opened file itself, whatever lies at Path() by now, for
    // readers that open by name (the digest, the unzip).
    const std::wstring& OpenedName() const { return m_openedName; }
    // Whether the opened file is as it was when opened: not written to, renamed or
    // otherwise changed since.
    bool Unchanged() const;

    // Whether the folder holds exactly the package's files: for each file entry (the last
    // one of a name, as unpacking leaves it) a regular file with one name and the same
    // bytes, and besides them nothing but the folders that hold them: no other file, no
    // link, no other folder. files receives the stamps of the files checked; mismatch, the
    // first difference (a Windows path and what is wrong with it).
    bool FolderMatches(const std::wstring& folder, VerifiedFiles& files, std::wstring& mismatch) const;

    // How the package's list files are read: the origins of the entries that unpacking
    // leaves at "check.info" and "exclude.info" (the default for a list it lacks).
    ListOrigins ListFileOrigins() const;

private:
    OpenedPackage(int fd, std::wstring path, std::wstring openedName, confined::Stamp stamp);
    int m_fd;
    std::wstring m_path;
    std::wstring m_openedName;
    confined::Stamp m_stamp;
};
