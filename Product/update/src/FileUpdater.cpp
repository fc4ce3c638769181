#include "update/FileUpdater.h"

#include <algorithm>
#include <utility>

#include "hesper/CFileOperation.h"
#include "sys/file.h"
#include "update/PackageCheck.h"
#include "update/UpdateLog.h"

namespace {

// The folder part of an entry (text up to its last backslash); empty when none.
std::wstring FolderPart(const std::wstring& entry) {
    const std::size_t sep = entry.find_last_of(L"\\/");
    return sep == std::wstring::npos ? std::wstring() : entry.substr(0, sep);
}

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

bool FileUpdater::Run() {
    if (m_programFolder.empty() || !CFileOperation::IsDirExist(m_unpackFolder)) return false;
    if (sys::IsDirectory(m_backupFolder)) sys::RemoveTree(m_backupFolder);
    CFileOperation::MakeLocalDir(m_backupFolder);
    if (!LoadLists()) return false;
    if (m_checkList.empty()) {
        LogDebug(L"本次准备更新文件为0");
        return false;
    }
    Backup();
    if (Apply()) return true;
    Rollback();
    return false;
}

void FileUpdater::Backup() {
    for (const std::wstring& entry : m_checkList) {
        if (IsExcluded(entry)) continue;
        const std::wstring folder = FolderPart(entry);
        if (!folder.empty()) MakeFolderOnce(m_backupFolder + L"\\" + folder);
        if (sys::MoveFile(ProgramFile(entry), BackupFile(entry))) m_backedUp.push_back(entry);
        LogDebug(L"升级前移动到BackUp 文件：" + ProgramFile(entry) + L"->文件；" + BackupFile(entry));
    }
}

bool FileUpdater::Apply() {
    for (const std::wstring& entry : m_checkList) {
        if (IsExcluded(entry)) continue;
        const std::wstring folder = FolderPart(entry);
        if (!folder.empty()) MakeFolderOnce(m_programFolder + folder);
        if (!sys::MoveFile(NewFile(entry), ProgramFile(entry))) {
            LogDebug(L"更新到主程序【失败】 文件：" + NewFile(entry) + L"->文件；" + ProgramFile(entry));
            return false;
        }
        LogDebug(L"更新到主程序 文件：" + NewFile(entry) + L"->文件；" + ProgramFile(entry));
    }
    return true;
}

bool FileUpdater::Rollback() {
    for (const std::wstring& entry : m_backedUp) {
        sys::DeleteFile(ProgramFile(entry));
        if (!sys::MoveFile(BackupFile(entry), ProgramFile(entry))) {
            LogDebug(L"回滚【失败】 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
            m_rollbackFailed = true;
            return false;
        }
        LogDebug(L"回滚 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
    }
    return true;
}
