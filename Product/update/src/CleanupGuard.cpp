#include "update/CleanupGuard.h"

#include "hesper/CFileOperation.h"
#include "sys/path.h"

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

void DeleteKeeping(const fs::path& folder, const fs::path& keep) {
    std::error_code ec;
    if (!IsBelow(keep, folder)) {
        fs::remove_all(folder, ec);
        return;
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path p = entry.path();
        if (p == keep) continue;
        if (entry.is_directory(ec) && !entry.is_symlink(ec) && IsBelow(keep, p)) {
            DeleteKeeping(p, keep);
        } else {
            fs::remove_all(p, ec);
        }
    }
    fs::remove(folder, ec);  // only when empty
}

}  // namespace

void DeleteFolderKeeping(const std::wstring& folder, const std::wstring& keep) {
    const auto host = sys::ToHostPath(folder);
    if (!host) return;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(*host, ec))) {
        if (fs::is_symlink(fs::symlink_status(*host, ec))) fs::remove(*host, ec);
        return;
    }
    const fs::path resolvedFolder = fs::weakly_canonical(*host, ec);
    const auto keepResolved = Resolve(keep);
    DeleteKeeping(resolvedFolder, keepResolved.value_or(fs::path()));
}
