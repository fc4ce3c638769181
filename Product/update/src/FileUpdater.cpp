#include "update/FileUpdater.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "sys/file.h"
#include "sys/path.h"
#include "update/PackageCheck.h"
#include "sys/text.h"
#include "update/UpdateLog.h"
#include "update/UpdateSettings.h"

namespace {

// The folder part of an entry (text up to its last backslash); empty when none.
std::wstring FolderPart(const std::wstring& entry) {
    const std::size_t sep = entry.find_last_of(L"\\/");
    return sep == std::wstring::npos ? std::wstring() : entry.substr(0, sep);
}

constexpr wchar_t kPhaseBackup[] = L"backup";
constexpr wchar_t kPhaseApply[] = L"apply";
// The apply began with a new file missing: it cannot be finished, only rolled back.
constexpr wchar_t kPhaseApplyIncomplete[] = L"apply-incomplete";

}  // namespace

FileUpdater::FileUpdater(std::wstring programFolder, std::wstring backupFolder, std::wstring unpackFolder)
    : m_programFolder(std::move(programFolder)),
      m_backupFolder(std::move(backupFolder)),
      m_unpackFolder(std::move(unpackFolder)) {}

std::wstring FileUpdater::ProgramFile(const std::wstring& entry) const { return m_programFolder + entry; }
std::wstring FileUpdater::BackupFile(const std::wstring& entry) const { return m_backupFolder + L"\\" + entry; }
std::wstring FileUpdater::NewFile(const std::wstring& entry) const { return m_unpackFolder + L"\\" + entry; }

void FileUpdater::MakeFolderOnce(const std::wstring& folder) {
    // Packages hold many files per folder: each folder is made once per run.
    if (m_madeFolders.insert(folder).second) CFileOperation::MakeLocalDir(folder);
}

bool FileUpdater::IsExcluded(const std::wstring& entry) const {
    if (std::find(m_excludeList.begin(), m_excludeList.end(), entry) == m_excludeList.end()) return false;
    LogDebug(L"Exclude中存在此文件，不进行升级：" + entry);
    return true;
}

bool FileUpdater::LoadLists() {
    m_checkList = ReadEntryList(m_unpackFolder + L"\\check.info");
    m_excludeList = ReadEntryList(m_unpackFolder + L"\\exclude.info");
    // An entry that climbs out of the program folder could replace or move any file of
    // the system: such a package is not applied at all.
    for (const auto* list : {&m_checkList, &m_excludeList}) {
        for (const std::wstring& entry : *list) {
            if (!IsEntryInsideFolder(entry)) {
                LogDebug(L"package list entry outside the program folder: " + entry);
                m_checkList.clear();
                return false;
            }
        }
    }
    return true;
}

std::wstring FileUpdater::MarkerPath(const std::wstring& backupFolder) { return backupFolder + L".pending"; }

bool FileUpdater::MarkerStands() const { return sys::PathExists(MarkerPath(m_backupFolder)); }

bool FileUpdater::WriteMarker(const std::wstring& phase, const std::vector<std::wstring>& entries) const {
    std::wstring text = phase + L"\n" + m_unpackFolder + L"\n";
    for (const std::wstring& entry : entries) text += entry + L"\n";
    return sys::WriteFileAtomic(MarkerPath(m_backupFolder), sys::WideToUtf8(text), true);
}

void FileUpdater::RemoveMarker() const { sys::DeleteFile(MarkerPath(m_backupFolder)); }

bool FileUpdater::Run() {
    if (m_programFolder.empty() || !CFileOperation::IsDirExist(m_unpackFolder)) return false;
    // The backup of an interrupted update is the only copy of the old files: it is never
    // replaced while its marker stands.
    if (MarkerStands()) {
        LogDebug(L"an interrupted update is not resolved, nothing is applied: " + MarkerPath(m_backupFolder));
        return false;
    }
    if (sys::IsDirectory(m_backupFolder)) sys::RemoveTree(m_backupFolder);
    CFileOperation::MakeLocalDir(m_backupFolder);
    if (!LoadLists()) return false;
    if (m_checkList.empty()) {
        LogDebug(L"本次准备更新文件为0");
        return false;
    }
    std::vector<std::wstring> entries;
    for (const std::wstring& entry : m_checkList) {
        if (std::find(m_excludeList.begin(), m_excludeList.end(), entry) == m_excludeList.end())
            entries.push_back(entry);
    }
    if (!WriteMarker(kPhaseBackup, entries)) {
        LogDebug(L"the update marker cannot be written, nothing is applied: " + MarkerPath(m_backupFolder));
        return false;
    }
    if (!Backup()) {
        RemoveMarker();
        return false;
    }
    if (WriteMarker(NewFilesPresent(entries) ? kPhaseApply : kPhaseApplyIncomplete, entries) && Apply()) {
        RemoveMarker();
        return true;
    }
    if (Rollback()) RemoveMarker();
    return false;
}

FileUpdater::BackupResult FileUpdater::BackUpOne(const std::wstring& entry) {
    const std::wstring from = ProgramFile(entry);
    const std::wstring to = BackupFile(entry);
    // A second name of the old file: the program file itself stays where it is.
    if (sys::CreateHardLink(to, from)) return BackupResult::kKept;
    const sys::DWORD error = sys::GetLastError();
    // A file the package adds has no old file to keep (nor has a folder of that name).
    if (error == sys::ERROR_FILE_NOT_FOUND || error == sys::ERROR_PATH_NOT_FOUND ||
        (error == sys::ERROR_ACCESS_DENIED && sys::IsDirectory(from)))
        return BackupResult::kNoOldFile;
    // Where there is no second name, a copy, whole before it takes the backup's name.
    const std::wstring partial = to + L".partial";
    sys::DeleteFile(partial);
    if (sys::CopyFile(from, partial, false) && sys::MoveFileReplace(partial, to)) return BackupResult::kKept;
    sys::DeleteFile(partial);
    return BackupResult::kFailed;
}

bool FileUpdater::Backup() {
    for (const std::wstring& entry : m_checkList) {
        if (IsExcluded(entry)) continue;
        update_settings::HoldIfAsked(L"backup", entry);
        const std::wstring folder = FolderPart(entry);
        if (!folder.empty()) MakeFolderOnce(m_backupFolder + L"\\" + folder);
        const BackupResult result = BackUpOne(entry);
        if (result == BackupResult::kKept) m_backedUp.push_back(entry);
        LogDebug(L"升级前移动到BackUp 文件：" + ProgramFile(entry) + L"->文件；" + BackupFile(entry));
        if (result == BackupResult::kFailed) {
            LogDebug(L"backup failed, nothing is applied: " + ProgramFile(entry));
            return false;
        }
    }
    return true;
}

bool FileUpdater::NewFilesPresent(const std::vector<std::wstring>& entries) const {
    // Looked at in the host folder once mapped (the entries are the package's own names);
    // a name spelled in another case there goes through the full look-up.
    const auto unpack = sys::ToHostPath(m_unpackFolder);
    for (const std::wstring& entry : entries) {
        if (unpack) {
            std::wstring relative = entry;
            std::replace(relative.begin(), relative.end(), L'\\', L'/');
            std::error_code ec;
            if (std::filesystem::exists(*unpack / sys::WideToUtf8(relative), ec)) continue;
        }
        if (!sys::PathExists(NewFile(entry))) return false;
    }
    return true;
}

bool FileUpdater::Apply() {
    for (const std::wstring& entry : m_checkList) {
        if (IsExcluded(entry)) continue;
        update_settings::HoldIfAsked(L"apply", entry);
        const std::wstring folder = FolderPart(entry);
        if (!folder.empty()) MakeFolderOnce(m_programFolder + folder);
        // Renamed over the old file in one step: the program file is never missing.
        if (!sys::MoveFileReplace(NewFile(entry), ProgramFile(entry))) {
            LogDebug(L"更新到主程序【失败】 文件：" + NewFile(entry) + L"->文件；" + ProgramFile(entry));
            return false;
        }
        LogDebug(L"更新到主程序 文件：" + NewFile(entry) + L"->文件；" + ProgramFile(entry));
    }
    return true;
}

bool FileUpdater::RestoreBackups(const std::vector<std::wstring>& entries, bool allBackedUp) {
    for (const std::wstring& entry : entries) {
        // The marker lists files the package adds too: those have no backup.
        if (!allBackedUp && !sys::PathExists(BackupFile(entry))) continue;
        if (!sys::MoveFileReplace(BackupFile(entry), ProgramFile(entry))) {
            LogDebug(L"回滚【失败】 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
            m_rollbackFailed = true;
            return false;
        }
        LogDebug(L"回滚 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
    }
    return true;
}

bool FileUpdater::Rollback() { return RestoreBackups(m_backedUp, true); }

FileUpdater::Recovery FileUpdater::RecoverInterruptedApply() {
    if (m_backupFolder.empty() || m_programFolder.empty() || !MarkerStands()) return Recovery::kNone;
    const std::wstring text = sys::Utf8ToWide(sys::ReadFile(MarkerPath(m_backupFolder)).value_or(std::string()));
    std::vector<std::wstring> lines;
    for (const std::wstring& line : CStrOperation::parseStringsW(text, L"\n", true)) {
        if (!line.empty()) lines.push_back(line);
    }
    const std::wstring phase = lines.empty() ? std::wstring() : lines[0];
    const std::wstring unpack = lines.size() < 2 ? std::wstring() : lines[1];
    std::vector<std::wstring> entries;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (IsEntryInsideFolder(lines[i])) entries.push_back(lines[i]);
    }
    LogDebug(L"interrupted update found (" + phase + L"): " + MarkerPath(m_backupFolder));
    // Finished only from this run's own unpack folder, with the package whole when the
    // apply began: a new file missing from it now was placed already.
    if (phase == kPhaseApply && unpack == m_unpackFolder && CFileOperation::IsDirExist(m_unpackFolder)) {
        bool placed = true;
        for (const std::wstring& entry : entries) {
            if (!sys::PathExists(NewFile(entry))) continue;
            const std::wstring folder = FolderPart(entry);
            if (!folder.empty()) MakeFolderOnce(m_programFolder + folder);
            if (!sys::MoveFileReplace(NewFile(entry), ProgramFile(entry))) {
                LogDebug(L"更新到主程序【失败】 文件：" + NewFile(entry) + L"->文件；" + ProgramFile(entry));
                placed = false;
                break;
            }
            LogDebug(L"更新到主程序 文件：" + NewFile(entry) + L"->文件；" + ProgramFile(entry));
        }
        if (placed) {
            RemoveMarker();
            LogDebug(L"interrupted update finished.");
            return Recovery::kFinished;
        }
    }
    if (!RestoreBackups(entries, false)) {
        LogDebug(L"interrupted update could not be rolled back; BackUp and its marker stay.");
        return Recovery::kFailed;
    }
    RemoveMarker();
    LogDebug(L"interrupted update rolled back.");
    return Recovery::kRolledBack;
}
