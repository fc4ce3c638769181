#include "update/FileUpdater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <set>
#include <unordered_map>
#include <stdexcept>
#include <utility>

#include "hesper/CFileOperation.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/PackageCheck.h"
#include "update/UpdateLog.h"
#include "update/UpdateSettings.h"

namespace {

using update_marker::kPhaseApply;
using update_marker::kPhaseApplyIncomplete;
using update_marker::kPhaseBackup;
using update_marker::kPhaseRollback;
constexpr wchar_t kAfterUpdate[] = L"afterupdate.exe";

// The last component of a folder path, and the folder that holds it.
std::pair<std::wstring, std::wstring> SplitLast(std::wstring folder) {
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    const std::size_t sep = folder.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return {std::wstring(), folder};
    return {folder.substr(0, sep + 1), folder.substr(sep + 1)};
}

void LogRefused(const std::wstring& path) {
    LogDebug(L"refused, a link or no folder on the way out of its folder: " + path);
}

}  // namespace

FileUpdater::FileUpdater(std::wstring programFolder, std::wstring backupFolder, std::wstring unpackFolder)
    : m_programFolder(std::move(programFolder)),
      m_backupFolder(std::move(backupFolder)),
      m_unpackFolder(std::move(unpackFolder)) {}

std::wstring FileUpdater::ProgramFile(const std::wstring& entry) const { return m_programFolder + entry; }
std::wstring FileUpdater::BackupFile(const std::wstring& entry) const { return m_backupFolder + L"\\" + entry; }
std::wstring FileUpdater::NewFile(const std::wstring& entry) const { return m_unpackFolder + L"\\" + entry; }

bool FileUpdater::OpenFolders(bool makeBackupFolder) {
    m_program = ConfinedFolder(m_programFolder);
    const auto [parent, name] = SplitLast(m_backupFolder);
    // The backup folder is a folder of its own, not a link to one elsewhere.
    m_backup = ConfinedFolder(parent).Below(name, makeBackupFolder);
    m_unpack = ConfinedFolder(m_unpackFolder);
    // Opened before anything is written: their file systems' sync sees every error
    // writing back what the change wrote.
    m_written.Add(m_program.Descriptor());
    m_written.Add(m_backup.Descriptor());
    if (!m_backup.Usable()) LogRefused(m_backupFolder);
    return m_program.Usable() && m_backup.Usable() && m_unpack.Usable();
}

bool FileUpdater::IsExcluded(const std::wstring& entry) const {
    if (std::find(m_excludeList.begin(), m_excludeList.end(), entry) == m_excludeList.end()) return false;
    LogDebug(L"Exclude中存在此文件，不进行升级：" + entry);
    return true;
}

std::vector<std::wstring> FileUpdater::ReadList(const wchar_t* name, bool& ok) const {
    const auto place = m_unpack.Resolve(name, false);
    const confined::Kind kind = place ? confined::KindOf(*place) : confined::Kind::kOther;
    // A list the package does not have is an empty one.
    if (kind == confined::Kind::kMissing && (m_verified == nullptr || m_verified->count(place->relative) == 0))
        return {};
    const auto bytes = place && StillVerified(m_verified, *place) ? confined::ReadWhole(*place) : std::nullopt;
    if (!bytes) {
        LogDebug(L"refused, not the package's own file: " + NewFile(name));
        ok = false;
        return {};
    }
    return ParseEntryList(*bytes, std::wstring(name) == L"check.info" ? m_listOrigins.check : m_listOrigins.exclude);
}

bool FileUpdater::LoadLists() {
    if (!OpenFolders(true)) return false;
    bool ok = true;
    m_checkList = ReadList(L"check.info", ok);
    m_excludeList = ReadList(L"exclude.info", ok);
    if (!ok) {
        m_checkList.clear();
        return false;
    }
    // An entry that climbs out of the program folder could replace or move any file of
    // the system, and one that names the updater's own places there could take the place
    // of its backup or its marker: such a package is not applied at all.
    for (const auto* list : {&m_checkList, &m_excludeList}) {
        for (const std::wstring& entry : *list) {
            const std::wstring why = WhyListEntryRefused(entry);
            if (!why.empty()) {
                LogDebug(L"package list entry " + why + L": " + entry);
                m_checkList.clear();
                return false;
            }
        }
    }
    return true;
}

std::wstring FileUpdater::MarkerPath(const std::wstring& backupFolder) { return update_marker::PathOf(backupFolder); }

bool FileUpdater::MarkerStands() const { return MarkerStands(m_backupFolder); }

bool FileUpdater::MarkerStands(const std::wstring& backupFolder) {
    if (backupFolder.empty()) return false;
    const auto host = sys::ToHostPath(MarkerPath(backupFolder));
    std::error_code ec;
    return host && std::filesystem::symlink_status(*host, ec).type() != std::filesystem::file_type::not_found && !ec;
}

FileUpdater::Marker FileUpdater::MarkerOf(const std::wstring& phase, const std::vector<std::wstring>& entries) const {
    Marker marker;
    marker.phase = phase;
    marker.unpack = m_unpackFolder;
    marker.checkEntries = m_checkList.size();
    marker.entries = entries;
    std::unordered_map<std::wstring, FileId> kept;
    for (std::size_t i = 0; i < m_backedUp.size(); ++i) kept.emplace(m_backedUp[i], m_keptIds[i]);
    marker.kept.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto found = kept.find(entries[i]);
        if (found != kept.end()) marker.kept[i] = found->second;
    }
    return marker;
}

bool FileUpdater::WriteMarker(const Marker& marker) const {
    std::wstring why;
    if (update_marker::Write(MarkerPath(m_backupFolder), marker, why)) return true;
    LogDebug(L"the update marker cannot be written, " + why + L": " + MarkerPath(m_backupFolder));
    return false;
}

void FileUpdater::RemoveMarker() const { sys::DeleteFile(MarkerPath(m_backupFolder)); }

bool FileUpdater::ReadMarker(Marker& marker, std::wstring& why) const {
    try {
        const auto host = sys::ToHostPath(MarkerPath(m_backupFolder));
        if (!host) {
            why = L"its path cannot be reached";
            return false;
        }
        return update_marker::ReadFrom(*host, marker, why);
    } catch (const std::exception& e) {
        why = L"it cannot be read: " + sys::Utf8ToWide(e.what());
        return false;
    }
}

void FileUpdater::SetAsideCorrupt(const std::wstring& why) const {
    LogDebug(L"interrupted update could not be rolled back: its marker is corrupt (" + why +
             L"); nothing is put back and nothing is deleted: " + MarkerPath(m_backupFolder));
    const update_marker::SetAsideResult aside = update_marker::SetAside(m_backupFolder);
    if (!aside.done) {
        LogDebug(L"BackUp and its marker cannot be set aside (" + aside.why + L"); they stay: " + m_backupFolder);
        return;
    }
    // Both stay for a person to compare with the product and delete (no start removes them).
    LogDebug(L"BackUp and its marker set aside: " + (aside.folder.empty() ? L"(no BackUp)" : aside.folder) + L", " +
             (aside.marker.empty() ? L"(no marker)" : aside.marker));
}

bool FileUpdater::Run() {
    if (m_programFolder.empty() || !CFileOperation::IsDirExist(m_unpackFolder)) return false;
    // The backup of an interrupted update is the only copy of the old files: it is never
    // replaced while its marker stands.
    if (MarkerStands()) {
        LogDebug(L"an interrupted update is not resolved, nothing is applied: " + MarkerPath(m_backupFolder));
        return false;
    }
    // Whatever stands in the backup folder's place goes (a link itself, not what it leads to).
    sys::RemoveTree(m_backupFolder);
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
    if (!WriteMarker(MarkerOf(kPhaseBackup, entries))) {
        LogDebug(L"the update marker cannot be written, nothing is applied: " + MarkerPath(m_backupFolder));
        return false;
    }
    if (!Backup()) {
        RemoveMarker();
        return false;
    }
    // Declared done only once what was placed is on disk: until the marker goes, an
    // interrupted apply can still be finished from the package or undone.
    if (WriteMarker(MarkerOf(NewFilesPresent(entries) ? kPhaseApply : kPhaseApplyIncomplete, entries)) && Apply() &&
        SyncWritten()) {
        RemoveMarker();
        return true;
    }
    Rollback();
    return false;
}

FileUpdater::BackupResult FileUpdater::BackUpOne(const std::wstring& entry) {
    const auto from = m_program.Resolve(entry, false);
    // A file the package adds in a folder it adds has no old file to keep.
    if (!from) {
        if (errno == ENOENT) return BackupResult::kNoOldFile;
        LogRefused(ProgramFile(entry));
        return BackupResult::kFailed;
    }
    const auto to = m_backup.Resolve(entry, true);
    if (!to) {
        LogRefused(BackupFile(entry));
        return BackupResult::kFailed;
    }
    // A second name of the old file: the program file itself stays where it is.
    bool copied = false;
    if (confined::KeepCopy(*from, *to, &copied)) {
        m_keptByCopy = m_keptByCopy || copied;
        m_written.Add(to->folder);
        // Which file was kept, so a later rollback knows it (and knows it back in place).
        const auto kept = confined::StampOf(*to);
        if (!kept) return BackupResult::kFailed;
        m_keptIds.push_back(FileId{kept->device, kept->inode});
        return BackupResult::kKept;
    }
    // A file the package adds has no old file to keep (nor has a folder of that name).
    if (errno == ENOENT || errno == EISDIR) return BackupResult::kNoOldFile;
    if (confined::KindOf(*from) == confined::Kind::kOther) LogRefused(ProgramFile(entry));
    return BackupResult::kFailed;
}

bool FileUpdater::Backup() {
    for (const std::wstring& entry : m_checkList) {
        if (IsExcluded(entry)) continue;
        update_settings::HoldIfAsked(L"backup", entry);
        const BackupResult result = BackUpOne(entry);
        if (result == BackupResult::kKept) m_backedUp.push_back(entry);
        LogDebug(L"升级前移动到BackUp 文件：" + ProgramFile(entry) + L"->文件；" + BackupFile(entry));
        if (result == BackupResult::kFailed) {
            LogDebug(L"backup failed, nothing is applied: " + ProgramFile(entry));
            return false;
        }
    }
    // An old file kept as a copy (where it could have no second name) is its only copy
    // once its place is taken: on disk before that.
    if (m_keptByCopy && !SyncWritten()) {
        LogDebug(L"backup failed, nothing is applied: " + m_backupFolder);
        return false;
    }
    return true;
}

bool FileUpdater::SyncWritten() {
    if (m_written.Sync()) return true;
    LogDebug(L"what the update wrote could not be written to disk (" + sys::Utf8ToWide(std::strerror(errno)) + L"): " +
             m_programFolder);
    return false;
}

void FileUpdater::RemoveTemporaries(const std::vector<std::wstring>& entries) const {
    // A copy has its temporary name in its target's folder: the product's or the backup's.
    std::set<std::wstring> folders{std::wstring()};
    for (const std::wstring& entry : entries) {
        const std::size_t sep = entry.find_last_of(L"\\/");
        if (sep != std::wstring::npos) folders.insert(entry.substr(0, sep));
    }
    int removed = 0;
    for (const std::wstring& folder : folders) {
        for (const ConfinedFolder* root : {&m_program, &m_backup}) {
            if (root->Usable())
                removed += confined::RemoveTemporaries(folder.empty() ? *root : root->Below(folder, false));
        }
    }
    if (removed > 0) LogDebug(L"temporary copies of the interrupted update removed: " + std::to_wstring(removed));
}

bool FileUpdater::NewFilesPresent(const std::vector<std::wstring>& entries) const {
    for (const std::wstring& entry : entries) {
        const auto place = m_unpack.Resolve(entry, false);
        if (!place || confined::KindOf(*place) != confined::Kind::kFile) return false;
    }
    return true;
}

bool FileUpdater::PlaceNewFile(const ConfinedFolder& from, const std::wstring& entry, const VerifiedFiles* verified) {
    const std::wstring newFile = from.Path() + L"\\" + entry;
    const auto source = from.Resolve(entry, false);
    // Only a file of its own is placed, never a link to one elsewhere, nor a file with a
    // second name (through which someone else could change a program file), nor one
    // that is no longer the file verified. What is checked is the opened file, and the
    // copy is made from that descriptor.
    const ComparedFile file = source ? ComparedFile(*source, verified) : ComparedFile();
    const bool usable = file.Usable();
    if (!usable) LogDebug(file.Refused(newFile));
    const auto target = usable ? m_program.Resolve(entry, true) : std::nullopt;
    if (usable && !target) LogRefused(ProgramFile(entry));
    if (target) {
        update_settings::HoldIfAsked(L"place", entry);
        m_written.Add(target->folder);
    }
    // A fresh file of this run, copied from the descriptor checked and renamed over the
    // old file in one step: the program file is never missing, belongs to the installing
    // run, and nobody who could write the unpack folder holds it open.
    const bool placed =
        target && confined::CopyInto(file.Descriptor(), *target, confined::CopyAs::kPlaced, &file.Stamp(),
                                     [&entry] { update_settings::HoldIfAsked(L"copied", entry); });
    const bool changed = target && !placed && errno == ESTALE;
    if (!placed) {
        if (changed) LogDebug(L"refused, changed while it was placed: " + newFile);
        LogDebug(L"更新到主程序【失败】 文件：" + newFile + L"->文件；" + ProgramFile(entry));
        return false;
    }
    // The unpacked file stays until the clean-up: a start after an interruption places
    // it again from the package, whether or not its copy reached the disk.
    LogDebug(L"更新到主程序 文件：" + newFile + L"->文件；" + ProgramFile(entry));
    return true;
}

bool FileUpdater::Apply() {
    for (const std::wstring& entry : m_checkList) {
        if (IsExcluded(entry)) continue;
        update_settings::HoldIfAsked(L"apply", entry);
        if (!PlaceNewFile(m_unpack, entry, m_verified)) return false;
    }
    return true;
}

FileUpdater::Restored FileUpdater::RestoreOne(const std::wstring& entry, const std::optional<FileId>& kept,
                                              bool unknown) {
    const auto from = m_backup.Resolve(entry, false);
    const int resolveError = errno;
    confined::Kind kind = confined::Kind::kOther;
    if (from) {
        kind = confined::KindOf(*from);
    } else if (resolveError == ENOENT) {
        kind = confined::Kind::kMissing;
    }
    const bool added = !kept && !unknown;  // the package adds it: no old file was kept
    const auto placed = added ? std::nullopt : m_program.Resolve(entry, false);
    std::optional<confined::Stamp> placedStamp;
    if (placed) placedStamp = confined::StampOf(*placed);
    // The program file is the kept one: never replaced, or already put back.
    if (kept && placedStamp && FileId{placedStamp->device, placedStamp->inode} == *kept) return Restored::kNothingToDo;
    if (kind == confined::Kind::kMissing) {
        if (added || unknown) return Restored::kNothingToDo;
        LogDebug(L"回滚【失败】 the kept old file is gone: " + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
        return Restored::kFailed;
    }
    const auto stamp = kind == confined::Kind::kFile ? confined::StampOf(*from) : std::nullopt;
    const bool ours = stamp && (unknown || (kept && FileId{stamp->device, stamp->inode} == *kept));
    // A file kept by copy (another file system than the product's) never shares the
    // program file's inode. A program file with its bytes, owner and mode was never
    // replaced; one the package placed with the same bytes only lacks the old owner and
    // mode, which it is given where it stands. Copying either back could only fail (on
    // a full drive) or change nothing.
    bool given = false;
    if (ours && placedStamp && placedStamp->device != stamp->device && confined::StandsAsKept(*placed, *from, &given)) {
        if (!given) return Restored::kNothingToDo;
        LogDebug(L"回滚 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
        return Restored::kBack;
    }
    if (added) {
        // Nothing was kept for it: what stands there is not the updater's and stays.
        LogDebug(L"left alone, no old file was kept for it: " + BackupFile(entry));
        return Restored::kNothingToDo;
    }
    // Nothing but the kept file of the backup folder is moved into the product, and only
    // to a place inside it; the program file stays as it is.
    const auto to = ours ? m_program.Resolve(entry, true) : std::nullopt;
    if (!ours || !to) {
        if (stamp && !ours) {
            LogDebug(L"refused, not the old file kept: " + BackupFile(entry));
        } else {
            LogRefused(!ours ? BackupFile(entry) : ProgramFile(entry));
        }
        LogDebug(L"回滚【失败】 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
        return Restored::kFailed;
    }
    if (!confined::MoveReplace(*from, *to)) {
        LogDebug(L"回滚【失败】 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
        return Restored::kFailed;
    }
    LogDebug(L"回滚 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
    return Restored::kBack;
}

bool FileUpdater::Rollback() {
    // From here the change is only undone: a start after an interruption goes on with that.
    Marker marker = MarkerOf(kPhaseRollback, m_backedUp);
    // The rollback needs no room: it goes on, and a start after an interruption finds
    // the marker as it stood.
    if (!WriteMarker(marker))
        LogDebug(L"the update marker cannot be written, the rollback goes on: " + MarkerPath(m_backupFolder));
    for (std::size_t i = 0; i < m_backedUp.size(); ++i) {
        if (RestoreOne(m_backedUp[i], m_keptIds[i], false) == Restored::kFailed) {
            m_rollbackFailed = true;
            return false;
        }
    }
    RemoveMarker();
    return true;
}

bool FileUpdater::RestoreAll(const Marker& marker) {
    const bool unknown = marker.kept.size() != marker.entries.size();
    // What could not go back, under the same header (not a copy of every entry).
    Marker remaining;
    remaining.phase = kPhaseRollback;
    remaining.unpack = marker.unpack;
    remaining.checkEntries = marker.checkEntries;
    for (std::size_t i = 0; i < marker.entries.size(); ++i) {
        const std::optional<FileId> kept = unknown ? std::nullopt : marker.kept[i];
        if (RestoreOne(marker.entries[i], kept, unknown) != Restored::kFailed) continue;
        remaining.entries.push_back(marker.entries[i]);
        remaining.kept.push_back(kept);
    }
    if (remaining.entries.empty()) return true;
    // What could not go back stays recorded for the next start (a marker that states no
    // kept files is kept as it is: its entries cannot be told apart any better).
    if (!unknown) WriteMarker(remaining);
    return false;
}

void FileUpdater::LogForeignBackups(const std::vector<std::wstring>& entries) const {
    for (const std::wstring& entry : entries) {
        const auto place = m_backup.Resolve(entry, false);
        if (place ? confined::KindOf(*place) == confined::Kind::kOther : errno != ENOENT) LogRefused(BackupFile(entry));
    }
}

bool FileUpdater::PackageAgrees(const ConfinedFolder& package, const std::vector<std::wstring>& entries,
                                std::vector<std::wstring>& pending) const {
    auto differs = [](const std::wstring& what) {
        LogDebug(L"interrupted update: differs from its package, not finished: " + what);
        return false;
    };
    for (const std::wstring& entry : entries) {
        const auto original = package.Resolve(entry, false);
        if (!original || confined::KindOf(*original) != confined::Kind::kFile) return differs(entry);
        const auto waiting = m_unpack.Resolve(entry, false);
        const confined::Kind kind = waiting ? confined::KindOf(*waiting) : confined::Kind::kOther;
        if (kind == confined::Kind::kFile) {
            if (!confined::SameBytes(*waiting, *original)) return differs(NewFile(entry));
            pending.push_back(entry);
        } else if (kind == confined::Kind::kMissing) {
            // Placed before the interruption: the program file is the package's.
            const auto placed = m_program.Resolve(entry, false);
            if (!placed || !confined::SameBytes(*placed, *original)) return differs(ProgramFile(entry));
        } else {
            return differs(NewFile(entry));
        }
    }
    // The follow-up program that the finished install starts.
    const auto after = m_unpack.Resolve(kAfterUpdate, false);
    const auto afterOriginal = package.Resolve(kAfterUpdate, false);
    const confined::Kind afterKind = after ? confined::KindOf(*after) : confined::Kind::kOther;
    const confined::Kind originalKind = afterOriginal ? confined::KindOf(*afterOriginal) : confined::Kind::kOther;
    if (afterKind != originalKind || afterKind == confined::Kind::kOther ||
        (afterKind == confined::Kind::kFile && !confined::SameBytes(*after, *afterOriginal)))
        return differs(NewFile(kAfterUpdate));
    return true;
}

FileUpdater::Recovery FileUpdater::RecoverInterruptedApply(
    const std::function<std::wstring(VerifiedFiles&)>& unpackPackageAgain) {
    if (m_backupFolder.empty() || m_programFolder.empty()) return Recovery::kNone;
    if (!MarkerStands()) {
        // An install ended after its change was done (the marker gone) but before its
        // clean-up: the old files it kept are no longer needed by anything.
        const auto host = sys::ToHostPath(m_backupFolder);
        std::error_code ec;
        if (host && std::filesystem::symlink_status(*host, ec).type() != std::filesystem::file_type::not_found) {
            LogDebug(L"BackUp of a finished update removed: " + m_backupFolder);
            sys::RemoveTree(m_backupFolder);
        }
        return Recovery::kNone;
    }
    Marker marker;
    std::wstring why;
    if (!ReadMarker(marker, why)) {
        SetAsideCorrupt(why);
        return Recovery::kFailed;
    }
    LogDebug(L"interrupted update found (" + marker.phase + L"): " + MarkerPath(m_backupFolder));
    OpenFolders(false);
    RemoveTemporaries(marker.entries);
    // Interrupted in the backup: the old files only got second names, the product is as
    // it was. What the backup folder holds goes with it (never followed if it is a link).
    if (marker.phase == kPhaseBackup) {
        LogForeignBackups(marker.entries);
        RemoveMarker();
        sys::RemoveTree(m_backupFolder);
        LogDebug(L"interrupted update rolled back.");
        return Recovery::kRolledBack;
    }
    // Finished only from this run's own unpack folder, with the package whole when the
    // apply began and everything still to be placed as the package has it: the package
    // (its digest checked again) is unpacked anew, and the files are placed from there.
    if (marker.phase == kPhaseApply && marker.unpack == m_unpackFolder && m_unpack.Usable() && m_program.Usable()) {
        // The fresh copy is checked against the package as it is unpacked, and each of its
        // files is placed only while it is still the file checked.
        VerifiedFiles againVerified;
        const std::wstring again = unpackPackageAgain ? unpackPackageAgain(againVerified) : std::wstring();
        const ConfinedFolder package(again);
        std::vector<std::wstring> pending;
        if (again.empty() || !package.Usable()) {
            LogDebug(L"interrupted update: its package cannot be checked again, not finished.");
        } else if (PackageAgrees(package, marker.entries, pending)) {
            bool placed = true;
            for (const std::wstring& entry : pending) {
                update_settings::HoldIfAsked(L"finish", entry);
                if (!PlaceNewFile(package, entry, &againVerified)) {
                    placed = false;
                    break;
                }
            }
            if (placed && SyncWritten()) {
                RemoveMarker();
                LogDebug(L"interrupted update finished.");
                return Recovery::kFinished;
            }
        }
    }
    if (!RestoreAll(marker)) {
        LogDebug(L"interrupted update could not be rolled back; BackUp and its marker stay.");
        return Recovery::kFailed;
    }
    RemoveMarker();
    // Only the updater's own leftovers remain there: names of files now back in place.
    if (!marker.phase.empty()) sys::RemoveTree(m_backupFolder);
    LogDebug(L"interrupted update rolled back.");
    return Recovery::kRolledBack;
}
