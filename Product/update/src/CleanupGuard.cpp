#include "update/CleanupGuard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "hesper/CFileOperation.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/TestSeams.h"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> Resolve(const std::wstring& windowsPath) {
    if (windowsPath.empty()) return std::nullopt;
    const std::wstring full = sys::GetFullPathName(windowsPath);
    if (full.empty()) return std::nullopt;
    auto host = sys::ToHostPath(full);
    if (!host) return std::nullopt;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(*host, ec);
    if (ec) return std::nullopt;
    return resolved;
}

// A drive root in Windows form ("C:\") or the folder a drive root resolves to.
bool IsDriveRoot(const std::wstring& windowsPath, const fs::path& resolved) {
    const std::wstring full = sys::GetFullPathName(windowsPath);
    if (full.size() <= 3) return true;
    if (resolved == resolved.root_path()) return true;
    const auto driveRoot = Resolve(full.substr(0, 3));
    return driveRoot && *driveRoot == resolved;
}

bool IsBelow(const fs::path& child, const fs::path& parent) {
    const fs::path rel = child.lexically_relative(parent);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

CleanupGuard::CleanupGuard(const std::wstring& workFolder, const std::wstring& programFolder) {
    const std::wstring root = CFileOperation::GetParentDir(workFolder);
    if (auto resolved = Resolve(root); resolved && !IsDriveRoot(root, *resolved)) m_updateRoot = resolved;
    m_programFolder = Resolve(programFolder);
}

bool CleanupGuard::MayDelete(const std::wstring& path) const {
    const auto target = Resolve(path);
    if (!target || IsDriveRoot(path, *target)) return false;
    if (m_programFolder && (*target == *m_programFolder || IsBelow(*m_programFolder, *target))) return false;
    return (m_updateRoot && IsBelow(*target, *m_updateRoot)) || (m_programFolder && IsBelow(*target, *m_programFolder));
}

namespace {

// The full Windows path without a separator at its end (a drive root keeps its own).
std::wstring FullPath(const std::wstring& path) {
    std::wstring full = path.empty() ? path : sys::GetFullPathName(path);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full;
}

bool IsRootOrEmpty(const std::wstring& full) { return full.size() <= 3; }

}  // namespace

CleanupFolders::CleanupFolders(const std::wstring& workFolder, const std::wstring& programFolder, KeptEntries keep)
    : m_workPath(FullPath(workFolder)), m_programPath(FullPath(programFolder)), m_keep(std::move(keep)) {
    if (!IsRootOrEmpty(m_workPath)) {
        // The parent is opened without following a link at its own name; a drive root is
        // reached as the drive says.
        const std::wstring parent = sys::PathParent(m_workPath);
        m_parent = IsRootOrEmpty(parent)
                       ? ConfinedFolder(parent)
                       : ConfinedFolder(sys::PathParent(parent)).Below(sys::PathFileName(parent), false);
        m_work = m_parent.Below(sys::PathFileName(m_workPath), false);
    }
    if (!programFolder.empty()) m_program = ConfinedFolder(programFolder);
    struct stat st;
    if (m_program.Usable() && ::fstat(*m_program.Descriptor(), &st) == 0) m_keep.insert({st.st_dev, st.st_ino});
}

bool CleanupFolders::Remove(const std::wstring& path) const {
    const std::wstring full = FullPath(path);
    if (IsRootOrEmpty(full)) return false;
    std::optional<ConfinedFolder::Place> place;
    const std::wstring parent = sys::PathParent(full);
    if (sys::EqualsNoCase(full, m_workPath)) {
        place = m_parent.Resolve(sys::PathFileName(full), false);
    } else if (sys::EqualsNoCase(parent, m_workPath)) {
        place = m_work.Resolve(sys::PathFileName(full), false);
    } else if (sys::EqualsNoCase(parent, m_programPath)) {
        place = m_program.Resolve(sys::PathFileName(full), false);
    }
    struct stat st;
    if (!place || ::fstatat(*place->folder, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    update_settings::HoldIfAsked(L"cleanup", path);
    return RemoveEntryAt(*place->folder, place->name, m_keep);
}

void DeleteFolderKeeping(const std::wstring& folder, const std::wstring& keep) {
    KeptEntries kept;
    const auto host = keep.empty() ? std::nullopt : sys::ToHostPath(keep);
    struct stat st;
    if (host && ::lstat(host->c_str(), &st) == 0) kept.insert({st.st_dev, st.st_ino});
    CleanupFolders(folder, L"", std::move(kept)).Remove(folder);
}
