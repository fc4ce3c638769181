// A folder that the run makes itself, for what it unpacks. The work folder it lies in may
// be written by others (the user whose unelevated run downloaded the package), so what
// stands at the folder's name is never trusted, never followed and never reused: it is
// removed, and the folder made afresh in one step that fails when anything stands there.
#pragma once
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The folder at the Windows path, made by this call (mkdir, which fails when anything
// stands at its name, and whatever stood there removed first, nothing followed), opened
// without following a link and owned by this process: its descriptor (the caller closes
// it), or -1 when it could not be made so within a bounded number of tries (someone
// keeps putting something at its name). The name is made as the path spells it.
int MakeOwnFolder(const std::wstring& folder);

// Files and folders that a removal leaves standing, known by device and inode.
using KeptEntries = std::set<std::pair<unsigned long long, unsigned long long>>;

// What a removal left standing, and why.
enum class LeftBecause {
    kKept,        // an entry of the keep set
    kOtherDrive,  // another file system, or a mount, than the folder it lies in
    kTooDeep,     // below the depth a removal goes
    kChanged,     // a folder other than the one looked at stood at its name when opened
    kNotRemoved,  // it could not be looked at or removed
};
struct LeftEntry {
    std::string relative;  // below the open folder, the name first, components joined by '/'
    LeftBecause why;
};
using LeftEntries = std::vector<LeftEntry>;
// A few words for a log line ("on another drive or mount").
const wchar_t* WhyLeft(LeftBecause why);

// Removes what stands at name in the open folder parent: a file or a link by its name, a
// folder with everything below it, each reached through its folder's descriptor and
// never through a link. What keep holds stays, and so does every entry on another file
// system or mount than the folder it lies in (a drive mounted there keeps its content);
// the folders that lead to what stays stay too (they never end empty). left, when
// given, gets each entry that stayed with why (not the folders that lead to it). looked,
// when given, runs once the entry at name was looked at, before anything is opened or
// removed. True when nothing stands there any more.
bool RemoveEntryAt(int parent, const std::string& name, const KeptEntries& keep = {}, LeftEntries* left = nullptr,
                   const std::function<void()>& looked = {});

// Removes the folder at the Windows path with everything in it, as RemoveEntryAt does
// (its parent reached as the path says). True when nothing stands there any more.
bool RemoveOwnFolder(const std::wstring& folder);

// Whether what stands at the Windows path's own name is a symbolic link, looked at
// without following it (the folders above it are reached as the path says). False when
// nothing stands there.
bool IsLinkAt(const std::wstring& path);
