// The file-by-file update: the program files listed in the package's "check.info" are
// backed up into the backup folder, the package's new files are put in their places,
// and when one cannot be placed every backed-up file goes back. Entries listed in
// "exclude.info" are never touched.
//
// No program file is ever missing, whenever the process ends: the backup is a second
// name of the old file (a copy where the file system has none), and each new file is
// renamed over the old one in one step. A marker beside the backup folder stands from
// before the backup until Apply or Rollback is done; the next run finds it and finishes
// or restores the interrupted change (RecoverInterruptedApply). The marker records which
// entries had an old file kept, and which file that is, so that a kept file that has
// gone is told from one already put back and from an entry the package adds.
//
// Every file below the program, backup and unpack folders is reached without following
// links (ConfinedFolder): an entry that leads out of its folder is refused, and so is a
// new file with a second name (a hard link would make a file outside the product one of
// its files).
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/ConfinedFolder.h"
#include "update/OpenedPackage.h"
#include "update/PackageCheck.h"
#include "update/UpdateMarker.h"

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
    // How the list files are read (the default: in the ANSI code page).
    void SetListOrigins(const ListOrigins& origins) { m_listOrigins = origins; }

    // The steps of Run, in their order. LoadLists also opens the three folders (making
    // the backup folder); false when one cannot be used or an entry leaves its folder.
    bool LoadLists();
    // False when an existing program file could not be backed up (nothing is changed then).
    bool Backup();
    bool Apply();
    // Puts the kept old files back, in the order kept, and stops at the first that cannot
    // go back; what remains stays recorded for the next start.
    bool Rollback();

    enum class Recovery { kNone, kFinished, kRolledBack, kFailed };
    // When a marker stands, an earlier apply was interrupted. Interrupted in the backup,
    // nothing of the product had changed: the backup folder and the marker go. With the
    // apply begun from this run's unpack folder, the package is unpacked again
    // (unpackPackageAgain: the folder it went to, after its digest was checked again,
    // empty when it cannot be; it fills the stamps of that folder's files as checked
    // against the package), and when every file still waiting in the unpack folder, every
    // file already placed and the follow-up program are the package's own, the waiting
    // files are placed from that fresh copy, each only while it is the file checked. Otherwise every kept old file goes
    // back. The marker and the backup folder go once that is done. A kept file that is
    // refused (a link, a FIFO, a folder, not the file kept) or gone is logged and the
    // change stays unresolved (kFailed): the marker stays with the entries still to go
    // back, and so does the backup folder, for the next start. With no marker standing
    // (kNone), a backup folder left by an install ended between its marker's removal and
    // its clean-up goes. A corrupt marker is a failed recovery too (kFailed): nothing is
    // put back and nothing deleted; the backup folder and then the marker are set aside
    // ("BackUp.unresolved-N", "BackUp.unresolved-N.pending"), or both stay where that fails.
    Recovery RecoverInterruptedApply(const std::function<std::wstring(VerifiedFiles&)>& unpackPackageAgain = {});
    bool MarkerStands() const;
    static bool MarkerStands(const std::wstring& backupFolder);
    // The marker of a backup folder.
    static std::wstring MarkerPath(const std::wstring& backupFolder);

    // Whether a rollback could not put every old file back (the backup folder then still
    // holds the files that remain).
    bool RollbackFailed() const { return m_rollbackFailed; }
    const std::vector<std::wstring>& CheckList() const { return m_checkList; }
    const std::vector<std::wstring>& BackedUpList() const { return m_backedUp; }

private:
    using FileId = update_marker::FileId;
    using Marker = update_marker::Marker;
    // The marker as it stands; false (why: what made it corrupt) for a corrupt one.
    bool ReadMarker(Marker& marker, std::wstring& why) const;
    // A corrupt marker is a change nothing can be told of: nothing is put back by guess and
    // nothing is deleted. The backup folder and the marker are set aside under names of
    // their own; where they cannot be, both stay (and no package goes over them).
    void SetAsideCorrupt(const std::wstring& why) const;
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
    // Copies the entry's file of `from` into a fresh file that takes the program file's
    // name in one step, then removes it from `from`; verified: the stamps it must still
    // have (null: none asked), before and after the copy.
    bool PlaceNewFile(const ConfinedFolder& from, const std::wstring& entry, const VerifiedFiles* verified);
    // Whether the interrupted apply's files agree with the package unpacked again;
    // pending receives the entries still waiting in the unpack folder.
    bool PackageAgrees(const ConfinedFolder& package, const std::vector<std::wstring>& entries,
                       std::vector<std::wstring>& pending) const;
    // Syncs the file systems the change wrote to; false, logged, on an error.
    bool SyncWritten();
    // Removes the copies' temporary names that a process ended during a copy left in the
    // entries' folders of the product and of the backup.
    void RemoveTemporaries(const std::vector<std::wstring>& entries) const;
    // Writes the marker: the phase, the unpack folder, the package's entry count, the
    // entries being changed and which old file of them was kept.
    bool WriteMarker(const Marker& marker) const;
    Marker MarkerOf(const std::wstring& phase, const std::vector<std::wstring>& entries) const;
    void RemoveMarker() const;
    enum class Restored { kBack, kNothingToDo, kFailed };
    // Puts back the old file of one entry. kept: the file kept for it, none when the
    // package adds it; unknown: the marker does not say (a missing backup is then taken
    // as a file the package adds).
    Restored RestoreOne(const std::wstring& entry, const std::optional<FileId>& kept, bool unknown);
    // The rollback of an interrupted change: every entry, each one that cannot go back
    // logged; those stay in a rewritten marker. True when all are back.
    bool RestoreAll(const Marker& marker);
    // Logs the backups that are not files of the backup folder (interrupted in the
    // backup, nothing is put back).
    void LogForeignBackups(const std::vector<std::wstring>& entries) const;

    std::wstring m_programFolder;
    std::wstring m_backupFolder;
    std::wstring m_unpackFolder;
    std::vector<std::wstring> m_checkList;
    std::vector<std::wstring> m_excludeList;
    std::vector<std::wstring> m_backedUp;
    std::vector<FileId> m_keptIds;  // of m_backedUp, in its order
    const VerifiedFiles* m_verified = nullptr;
    ListOrigins m_listOrigins;
    ConfinedFolder m_program;
    ConfinedFolder m_backup;
    ConfinedFolder m_unpack;
    bool m_rollbackFailed = false;
    confined::WrittenFileSystems m_written;
    bool m_keptByCopy = false;  // an old file was kept as a copy, not as a second name
};
