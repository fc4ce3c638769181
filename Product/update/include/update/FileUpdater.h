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
//
// Every file below the program, backup and unpack folders is reached without following
// links (ConfinedFolder): an entry that leads out of its folder is refused, and so is a
// new file with a second name (a hard link would make a file outside the product one of
// its files).
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "update/ConfinedFolder.h"
#include "update/OpenedPackage.h"

class FileUpdater {
public:
    // programFolder ends with a separator; a program file is programFolder + entry.
    FileUpdater(std::wstring programFolder, std::wstring backupFolder, std::wstring unpackFolder);

    // True when every entry was applied. On a failed entry the moved files are rolled back.
    bool Run();
    // The unpack folder's files as they were found to be the package's own: the lists and
    // the new files are then used only while they are still those files. Null (the
    // default): whatever the unpack folder holds.
    void SetVerified(const VerifiedFiles* files) { m_verified = files; }

    // The steps of Run, in their order. LoadLists also opens the three folders (making
    // the backup folder); false when one cannot be used or an entry leaves its folder.
    bool LoadLists();
    // False when an existing program file could not be backed up (nothing is changed then).
    bool Backup();
    bool Apply();
    bool Rollback();

    enum class Recovery { kNone, kFinished, kRolledBack, kFailed };
    // When a marker stands, an earlier apply was interrupted. With the apply begun from
    // this run's unpack folder, the package is unpacked again (unpackPackageAgain: the
    // folder it went to, after its digest was checked again; empty when it cannot be),
    // and when every file still waiting in the unpack folder, every file already placed
    // and the follow-up program are the package's own, the waiting files are placed
    // from that fresh copy. Otherwise every backed-up file goes back. The marker goes
    // once that is done; on kFailed it stays, and so does the backup folder.
    Recovery RecoverInterruptedApply(const std::function<std::wstring()>& unpackPackageAgain = {});
    bool MarkerStands() const;
    // The marker of a backup folder.
    static std::wstring MarkerPath(const std::wstring& backupFolder);
    // The largest marker read; a larger one, or one that is no regular file, is corrupt.
    static constexpr std::size_t kMaxMarkerBytes = 4 << 20;

    // Whether a rollback could not put every old file back (the backup folder then still
    // holds the files that remain).
    bool RollbackFailed() const { return m_rollbackFailed; }
    const std::vector<std::wstring>& CheckList() const { return m_checkList; }
    const std::vector<std::wstring>& BackedUpList() const { return m_backedUp; }

private:
    struct Marker {
        std::wstring phase;
        std::wstring unpack;
        std::vector<std::wstring> entries;
    };
    Marker ReadMarker() const;
    // Opens the three folders; false when one cannot be used (the backup folder is a link).
    bool OpenFolders(bool makeBackupFolder);
    bool IsExcluded(const std::wstring& entry) const;
    std::wstring ProgramFile(const std::wstring& entry) const;
    std::wstring BackupFile(const std::wstring& entry) const;
    std::wstring NewFile(const std::wstring& entry) const;
    enum class BackupResult { kKept, kNoOldFile, kFailed };
    BackupResult BackUpOne(const std::wstring& entry);
    // A list file of the unpack folder; ok turns false when it is there but no longer
    // the file verified.
    std::vector<std::wstring> ReadList(const wchar_t* name, bool& ok) const;
    // Whether the package holds a new file for every entry.
    bool NewFilesPresent(const std::vector<std::wstring>& entries) const;
    // Renames the entry's file of `from` over its program file; verified: the stamps it
    // must still have (null: none asked).
    bool PlaceNewFile(const ConfinedFolder& from, const std::wstring& entry, const VerifiedFiles* verified);
    // Whether the interrupted apply's files agree with the package unpacked again;
    // pending receives the entries still waiting in the unpack folder.
    bool PackageAgrees(const ConfinedFolder& package, const std::vector<std::wstring>& entries,
                       std::vector<std::wstring>& pending) const;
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
    const VerifiedFiles* m_verified = nullptr;
    ConfinedFolder m_program;
    ConfinedFolder m_backup;
    ConfinedFolder m_unpack;
    bool m_rollbackFailed = false;
};
