// The file-by-file update: the program files listed in the package's "check.info" are
// moved into the backup folder, the package's new files are moved into their places,
// and when one cannot be placed every moved file goes back. Entries listed in
// "exclude.info" are never touched.
#pragma once
#include <set>
#include <string>
#include <vector>

class FileUpdater {
public:
    // programFolder ends with a separator; a program file is programFolder + entry.
    FileUpdater(std::wstring programFolder, std::wstring backupFolder, std::wstring unpackFolder);

    // True when every entry was applied. On a failed entry the moved files are rolled back.
    bool Run();

    // The steps of Run, in their order (after the lists were read).
    bool LoadLists();
    void Backup();
    bool Apply();
    bool Rollback();

    // Whether a rollback could not put every old file back (the backup folder then still
    // holds the files that remain).
    bool RollbackFailed() const { return m_rollbackFailed; }
    const std::vector<std::wstring>& CheckList() const { return m_checkList; }
    const std::vector<std::wstring>& BackedUpList() const { return m_backedUp; }

private:
    bool IsExcluded(const std::wstring& entry) const;
    void MakeFolderOnce(const std::wstring& folder);
    std::wstring ProgramFile(const std::wstring& entry) const;
    std::wstring BackupFile(const std::wstring& entry) const;
    std::wstring NewFile(const std::wstring& entry) const;

    std::wstring m_programFolder;
    std::wstring m_backupFolder;
    std::wstring m_unpackFolder;
    std::vector<std::wstring> m_checkList;
    std::vector<std::wstring> m_excludeList;
    std::vector<std::wstring> m_backedUp;
    std::set<std::wstring> m_madeFolders;
    bool m_rollbackFailed = false;
};
