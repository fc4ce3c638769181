// The file-by-file update: the program files listed in the package's "check.info" are
// backed up into the backup folder, the package's new files are put in their places,
// and when one cannot be placed every backed-up file goes back. Entries listed in
// "exclude.info" are never touched.
//
// No program file is ever missing, whenever the process ends: the backup is a second
// name of the old file (a copy where the file system has none), and each new file is
// renamed over the old one in one step. A marker beside the backup folder stands from
// before the backup until Apply or Rollback is done; the next run finds it and finishes
// or restores the interrupted change (RecoverInterruptedApply).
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
    // False when an existing program file could not be backed up (nothing is changed then).
    bool Backup();
    bool Apply();
    bool Rollback();

    enum class Recovery { kNone, kFinished, kRolledBack, kFailed };
    // When a marker stands, an earlier apply was interrupted: with the package still
    // complete in this run's unpack folder and the apply begun, the files not yet placed
    // are placed; otherwise every backed-up file goes back. The marker goes once that
    // is done; on kFailed it stays, and so does the backup folder.
    Recovery RecoverInterruptedApply();
    bool MarkerStands() const;
    // The marker of a backup folder.
    static std::wstring MarkerPath(const std::wstring& backupFolder);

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
    enum class BackupResult { kKept, kNoOldFile, kFailed };
    BackupResult BackUpOne(const std::wstring& entry);
    // Whether the package holds a new file for every entry.
    bool NewFilesPresent(const std::vector<std::wstring>& entries) const;
    // Writes the marker: the phase, the unpack folder and the entries being changed.
    bool WriteMarker(const std::wstring& phase, const std::vector<std::wstring>& entries) const;
    void RemoveMarker() const;
    // Renames each entry's backup over its program file. allBackedUp: every entry has a
    // backup, and a missing one is a failure.
    bool RestoreBackups(const std::vector<std::wstring>& entries, bool allBackedUp);

    std::wstring m_programFolder;
    std::wstring m_backupFolder;
    std::wstring m_unpackFolder;
    std::vector<std::wstring> m_checkList;
    std::vector<std::wstring> m_excludeList;
    std::vector<std::wstring> m_backedUp;
    std::set<std::wstring> m_madeFolders;
    bool m_rollbackFailed = false;
};
