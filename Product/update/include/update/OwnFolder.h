// A folder that the run makes itself, for what it unpacks. The work folder it lies in may
// be written by others (the user whose unelevated run downloaded the package), so what
// stands at the folder's name is never trusted, never followed and never reused: it is
// removed, and the folder made afresh in one step that fails when anything stands there.
#pragma once
#include <set>
#include <string>
#include <utility>

// The folder at the Windows path, made by this call (mkdir, which fails when anything
// stands at its name, and whatever stood there removed first, nothing followed), opened
// without following a link and owned by this process: its descriptor (the caller closes
// it), or -1 when it could not be made so within a bounded number of tries (someone
// keeps putting something at its name). The name is made as the path spells it.
int MakeOwnFolder(const std::wstring& folder);

// Files and folders that a removal leaves standing, known by device and inode.
using KeptEntries = std::set<std::pair<unsigned long long, unsigned long long>>;

// Removes what stands at name in the open folder parent: a file or a link by its name, a
// folder with everything below it, each reached through its folder's descriptor and
// never through a link. What keep holds stays, and so do the folders that lead to it
// (they never end empty). True when nothing stands there any more.
bool RemoveEntryAt(int parent, const std::string& name, const KeptEntries& keep = {});

// Removes the folder at the Windows path with everything in it, as RemoveEntryAt does
// (its parent reached as the path says). True when nothing stands there any more.
bool RemoveOwnFolder(const std::wstring& folder);
