// What the clean-up may delete. Its targets come from the command line ("/path=") and
// the registry, so each is checked before anything goes: never a drive root, never the
// program folder itself or a folder that holds it, and only places below the update
// root (the folder that holds the work folder) or below the program folder.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

class CleanupGuard {
public:
    CleanupGuard(const std::wstring& workFolder, const std::wstring& programFolder);
    bool MayDelete(const std::wstring& path) const;

private:
    std::optional<std::filesystem::path> m_updateRoot;     // resolved; none when unusable
    std::optional<std::filesystem::path> m_programFolder;  // resolved; none when not set
};

// Deletes the folder with its content, except the file keep (and the folders that lead
// to it), which stays; the folder itself goes only when it ends up empty. Links are
// removed, never followed.
void DeleteFolderKeeping(const std::wstring& folder, const std::wstring& keep);
