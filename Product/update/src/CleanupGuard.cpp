#include "update/CleanupGuard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// Judged on resolved names, removed through opened folders: a name changed after the judgement leads nowhere else.
CleanupFolders::CleanupFolders(const std::wstring& workFolder, const std::wstring& programFolder, KeptEntries keep)
    : m_workPath(FullPath(workFolder)), m_programPath(FullPath(programFolder)), m_keep(std::move(keep)) {
    if (!IsRootOrEmpty(m_workPath)) {
        // The parent is opened without following a link at its own name; a drive root is
        // reached as the drive says.
        m_parent = ConfinedFolder::NoLinkAtItsName(sys::PathParent(m_workPath));
        m_work = m_parent.Below(sys::PathFileName(m_workPath), false);
    }
    if (!programFolder.empty()) m_program = ConfinedFolder(programFolder);
    struct stat st;
    if (m_program.Usable() && ::fstat(*m_program.Descriptor(), &st) == 0) m_keep.insert({st.st_dev, st.st_ino});
}

CleanupFolders::Outcome CleanupFolders::Remove(const std::wstring& path, std::vector<std::wstring>* left) const {
    const std::wstring full = FullPath(path);
    if (IsRootOrEmpty(full)) return Outcome::kAbsent;
    const ConfinedFolder* holder = nullptr;
    const std::wstring parent = sys::PathParent(full);
    if (sys::EqualsNoCase(full, m_workPath)) {
        holder = &m_parent;
    } else if (sys::EqualsNoCase(parent, m_workPath)) {
        holder = &m_work;
    } else if (sys::EqualsNoCase(parent, m_programPath)) {
        holder = &m_program;
    }
    const auto place = holder != nullptr ? holder->Resolve(sys::PathFileName(full), false) : std::nullopt;
    struct stat st;
    if (!place || ::fstatat(*place->folder, place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // What stands behind a folder that could not be opened without following a link
        // (the work folder's parent) stays as it is.
        const auto host = sys::ToHostPath(full);
        if (holder == nullptr || holder->Usable() || !host || ::lstat(host->c_str(), &st) != 0) return Outcome::kAbsent;
        if (left != nullptr) left->push_back(full + L": its folder cannot be reached without following a link");
        return Outcome::kLeft;
    }
    update_settings::HoldIfAsked(L"cleanup", path);
    LeftEntries stayed;
    const bool removed = RemoveEntryAt(*place->folder, place->name, m_keep, &stayed,
                                       [&path] { update_settings::HoldIfAsked(L"cleanup-looked", path); });
    if (left != nullptr) {
        for (const LeftEntry& entry : stayed) {
            std::wstring relative = sys::Utf8ToWide(entry.relative);
            std::replace(relative.begin(), relative.end(), L'/', L'\\');
            left->push_back(parent + L"\\" + relative + L": " + WhyLeft(entry.why));
        }
    }
    return removed ? Outcome::kRemoved : Outcome::kLeft;
}
