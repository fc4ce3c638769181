#include "installer/install_journal.h"

#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

// The name every folder of copies begins with, in the user's temporary folder.
constexpr const wchar_t* kCopiesPrefix = L"SetupJournal";

// One spelling per file, as Windows compares names.
std::wstring Folded(const std::wstring& path) { return sys::ToLower(sys::GetFullPathName(path)); }

}  // namespace

InstallJournal::~InstallJournal() { Keep(); }

bool InstallJournal::BeforeWrite(const std::wstring& file) {
    const std::wstring key = Folded(file);
    if (m_known.count(key) != 0) return true;
    if (!sys::PathExists(file)) {
        m_files.push_back({file, std::wstring()});
        m_known.insert(key);
        return true;
    }
    // A folder or anything else the write cannot replace is left to the write to refuse.
    if (sys::IsDirectory(file)) return true;
    if (m_copies.Path().empty()) m_copies.Make(kCopiesPrefix);
    const std::wstring& copies = m_copies.Path();
    if (copies.empty()) {
        setup::Trace(L"Dorrin.exe=>InstallJournal no folder for the copies, " + file + L" is not written");
        return false;
    }
    const std::wstring copy = copies + L"\\" + std::to_wstring(m_files.size());
    if (!sys::CopyFile(file, copy, true)) {
        setup::Trace(L"Dorrin.exe=>InstallJournal no copy of " + file + L", it is not written");
        return false;
    }
    m_files.push_back({file, copy});
    m_known.insert(key);
    return true;
}

void InstallJournal::BeforeMakeFolder(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    for (std::wstring at = setup::TrimRight(folder, std::wstring(L"\\/")); !at.empty() && !sys::PathExists(at);) {
        missing.push_back(at);
        const std::wstring parent = sys::PathParent(at);
        if (parent == at) break;
        at = parent;
    }
    // Outermost first: the order in which they will be made.
    m_folders.insert(m_folders.end(), missing.rbegin(), missing.rend());
}

std::vector<std::wstring> InstallJournal::RollBack() {
    std::vector<std::wstring> failed;
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
        const bool back = it->copy.empty() ? !sys::PathExists(it->path) || sys::DeleteFile(it->path)
                                           : sys::MoveFileReplace(it->copy, it->path);
        if (!back) failed.push_back(it->path);
    }
    // Innermost first; a folder that still holds something stays.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
        if (sys::IsDirectory(*it)) sys::RemoveDirectory(*it);
    m_files.clear();
    m_known.clear();
    m_folders.clear();
    Keep();
    return failed;
}

void InstallJournal::Keep() {
    m_files.clear();
    m_known.clear();
    m_folders.clear();
    // Removed while still marked as this run's, so no other run's sweep meets it half gone.
    if (!m_copies.Path().empty()) sys::RemoveTree(m_copies.Path());
    m_copies.Release();
}

void InstallJournal::RemoveLeftovers() {
    for (const std::wstring& folder : setup::platform::RemoveEndedOwnersFolders(kCopiesPrefix))
        setup::Trace(L"Dorrin.exe=>InstallJournal removed the copies a setup that ended mid-install left: " + folder);
}
