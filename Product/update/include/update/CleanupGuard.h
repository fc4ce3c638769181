// What the clean-up may delete. Its targets come from the command line ("/path=") and
// the registry, so each is checked before anything goes: never a drive root, never the
// program folder itself or a folder that holds it, and only places below the update
// root (the folder that holds the work folder) or below the program folder.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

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
    // Removes what stands at path with everything below it, where path is the work folder,
    // a name in it or a name in the program folder (nothing goes for any other path). True
    // when something stood there and nothing does any more.
    bool Remove(const std::wstring& path) const;

private:
    std::wstring m_workPath;     // full, without a separator at its end
    std::wstring m_programPath;  // the same
    ConfinedFolder m_parent;     // the work folder's parent
    ConfinedFolder m_work;
    ConfinedFolder m_program;
    KeptEntries m_keep;
};

// Deletes the folder with its content as the clean-up does, except the file keep (the
// one at that name when this is called, never followed) and the folders that lead to it,
// which stay; the folder itself goes only when it ends up empty.
void DeleteFolderKeeping(const std::wstring& folder, const std::wstring& keep);
