// What the clean-up may delete. Its targets come from the command line ("/path=") and
// the registry, so each is checked before anything goes: never a drive root, never the
// program folder itself or a folder that holds it, and only places below the update
// root (the folder that holds the work folder) or below the program folder.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/ConfinedFolder.h"
#include "update/OwnFolder.h"

class CleanupGuard {
public:
    CleanupGuard(const std::wstring& workFolder, const std::wstring& programFolder);
    bool MayDelete(const std::wstring& path) const;

private:
    std::optional<std::filesystem::path> m_updateRoot;     // resolved; none when unusable
    std::optional<std::filesystem::path> m_programFolder;  // resolved; none when not set
};

// The folders the clean-up works in, each opened once: the work folder's parent (never
// through a link at its own name) with the work folder below it, and the program folder
// as the install opens it. The work folder's owner may change what stands in it at any
// moment, so everything below these folders is found and removed through their
// descriptors (RemoveEntryAt): a link at any level goes as a link, never followed, and
// what stays (the program folder, and what the caller keeps) is known by device and
// inode, not by a name.
class CleanupFolders {
public:
    CleanupFolders(const std::wstring& workFolder, const std::wstring& programFolder, KeptEntries keep);
    enum class Outcome { kRemoved, kAbsent, kLeft };
    // Removes what stands at path with everything below it, where path is the work folder,
    // a name in it or a name in the program folder (nothing goes for any other path).
    // kLeft when something stays there; left then gets each entry that stayed (a Windows
    // path) with why, or path itself when its folder cannot be reached without following
    // a link.
    Outcome Remove(const std::wstring& path, std::vector<std::wstring>* left = nullptr) const;

private:
    std::wstring m_workPath;     // full, without a separator at its end
    std::wstring m_programPath;  // the same
    ConfinedFolder m_parent;     // the work folder's parent
    ConfinedFolder m_work;
    ConfinedFolder m_program;
    KeptEntries m_keep;
};
