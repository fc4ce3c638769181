#include "update/FileUpdater.h"

#include <cerrno>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "hesper/CFileOperation.h"
#include "hesper/CStrOperation.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/PackageCheck.h"
#include "update/UpdateLog.h"
#include "update/UpdateSettings.h"

namespace {

constexpr wchar_t kPhaseBackup[] = L"backup";
constexpr wchar_t kPhaseApply[] = L"apply";
// The apply began with a new file missing: it cannot be finished, only rolled back.
constexpr wchar_t kPhaseApplyIncomplete[] = L"apply-incomplete";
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
    return ParseEntryList(*bytes);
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

bool FileUpdater::MarkerStands() const {
    const auto host = sys::ToHostPath(MarkerPath(m_backupFolder));
    std::error_code ec;
    return host && std::filesystem::symlink_status(*host, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool FileUpdater::WriteMarker(const std::wstring& phase, const std::vector<std::wstring>& entries) const {
    std::wstring text = phase + L"\n" + m_unpackFolder + L"\n";
    for (const std::wstring& entry : entries) text += entry + L"\n";
    const std::string bytes = sys::WideToUtf8(text);
    // A marker the next run could not read would leave the change unresolved.
    if (bytes.size() > kMaxMarkerBytes) return false;
    return sys::WriteFileAtomic(MarkerPath(m_backupFolder), bytes, true);
}

void FileUpdater::RemoveMarker() const { sys::DeleteFile(MarkerPath(m_backupFolder)); }

FileUpdater::Marker FileUpdater::ReadMarker() const {
    Marker marker;
    // Anyone who can write beside the program folder can put anything there: a FIFO, a
    // device, a huge or sparse file. Such a marker, or one that cannot be read, is a
    // corrupt one: no phase and no entries.
    try {
        const auto host = sys::ToHostPath(MarkerPath(m_backupFolder));
        const auto bytes = host ? sys::ReadBoundedRegularFile(*host, kMaxMarkerBytes) : std::nullopt;
        if (!bytes) {
            LogDebug(L"the update marker is unreadable or too large, taken as corrupt: " + MarkerPath(m_backupFolder));
            return marker;
        }
        std::vector<std::wstring> lines;
        for (const std::wstring& line : CStrOperation::parseStringsW(sys::Utf8ToWide(*bytes), L"\n", true)) {
            if (!line.empty()) lines.push_back(line);
        }
        if (!lines.empty()) marker.phase = lines[0];
        if (lines.size() > 1) marker.unpack = lines[1];
        for (std::size_t i = 2; i < lines.size(); ++i) {
            if (IsEntryInsideFolder(lines[i])) marker.entries.push_back(lines[i]);
        }
    } catch (const std::exception& e) {
        LogDebug(L"the update marker cannot be read, taken as corrupt: " + sys::Utf8ToWide(e.what()));
        return Marker();
    }
    return marker;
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
    if (confined::KeepCopy(*from, *to)) return BackupResult::kKept;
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
    return true;
}

bool FileUpdater::NewFilesPresent(const std::vector<std::wstring>& entries) const {
    for (const std::wstring& entry : entries) {
        const auto place = m_unpack.Resolve(entry, false);
        if (!place || confined::KindOf(*place) != confined::Kind::kFile) return false;
    }
    return true;
}

bool FileUpdater::PlaceNewFile(const ConfinedFolder& from, const std::wstring& entry, const VerifiedFiles* verified) {
    auto source = from.Resolve(entry, false);
    // Only a file of its own is placed, never a link to one elsewhere, nor a file with a
    // second name (through which someone else could change a program file), nor one
    // that is no longer the file verified.
    if (source && confined::KindOf(*source) == confined::Kind::kOther) source.reset();
    if (!source) LogRefused(from.Path() + L"\\" + entry);
    if (source && confined::KindOf(*source) == confined::Kind::kFile) {
        const auto stamp = confined::StampOf(*source);
        if (!stamp || stamp->links != 1) {
            LogDebug(L"refused, a file with another name (a hard link): " + from.Path() + L"\\" + entry);
            source.reset();
        } else if (!StillVerified(verified, *source)) {
            LogDebug(L"refused, not the package's own file: " + from.Path() + L"\\" + entry);
            source.reset();
        }
    }
    const auto target = source ? m_program.Resolve(entry, true) : std::nullopt;
    if (source && !target) LogRefused(ProgramFile(entry));
    // Renamed over the old file in one step: the program file is never missing.
    if (!target || !confined::MoveReplace(*source, *target)) {
        LogDebug(L"更新到主程序【失败】 文件：" + from.Path() + L"\\" + entry + L"->文件；" + ProgramFile(entry));
        return false;
    }
    LogDebug(L"更新到主程序 文件：" + from.Path() + L"\\" + entry + L"->文件；" + ProgramFile(entry));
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

bool FileUpdater::RestoreBackups(const std::vector<std::wstring>& entries, bool allBackedUp) {
    for (const std::wstring& entry : entries) {
        const auto from = m_backup.Resolve(entry, false);
        const int resolveError = errno;
        confined::Kind kind = confined::Kind::kOther;
        if (from) {
            kind = confined::KindOf(*from);
        } else if (resolveError == ENOENT) {
            kind = confined::Kind::kMissing;
        }
        // The marker lists files the package adds too: those have no backup.
        if (kind == confined::Kind::kMissing && !allBackedUp) continue;
        const auto to = kind == confined::Kind::kFile ? m_program.Resolve(entry, true) : std::nullopt;
        if (kind == confined::Kind::kOther || (kind == confined::Kind::kFile && !to)) {
            // Nothing but a file of the backup folder is moved into the product, and only to
            // a place inside it; the program file stays as it is.
            LogRefused(kind == confined::Kind::kOther ? BackupFile(entry) : ProgramFile(entry));
            if (!allBackedUp) continue;
        }
        if (!to || !confined::MoveReplace(*from, *to)) {
            LogDebug(L"回滚【失败】 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
            m_rollbackFailed = true;
            return false;
        }
        LogDebug(L"回滚 文件：" + BackupFile(entry) + L"->文件；" + ProgramFile(entry));
    }
    return true;
}

bool FileUpdater::Rollback() { return RestoreBackups(m_backedUp, true); }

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

FileUpdater::Recovery FileUpdater::RecoverInterruptedApply(const std::function<std::wstring()>& unpackPackageAgain) {
    if (m_backupFolder.empty() || m_programFolder.empty() || !MarkerStands()) return Recovery::kNone;
    const Marker marker = ReadMarker();
    LogDebug(L"interrupted update found (" + marker.phase + L"): " + MarkerPath(m_backupFolder));
    OpenFolders(false);
    // Finished only from this run's own unpack folder, with the package whole when the
    // apply began and everything still to be placed as the package has it: the package
    // (its digest checked again) is unpacked anew, and the files are placed from there.
    if (marker.phase == kPhaseApply && marker.unpack == m_unpackFolder && m_unpack.Usable() && m_program.Usable()) {
        const std::wstring again = unpackPackageAgain ? unpackPackageAgain() : std::wstring();
        const ConfinedFolder package(again);
        std::vector<std::wstring> pending;
        if (again.empty() || !package.Usable()) {
            LogDebug(L"interrupted update: its package cannot be checked again, not finished.");
        } else if (PackageAgrees(package, marker.entries, pending)) {
            bool placed = true;
            for (const std::wstring& entry : pending) {
                if (!PlaceNewFile(package, entry, nullptr)) {
                    placed = false;
                    break;
                }
            }
            if (placed) {
                RemoveMarker();
                LogDebug(L"interrupted update finished.");
                return Recovery::kFinished;
            }
        }
    }
    if (!RestoreBackups(marker.entries, false)) {
        LogDebug(L"interrupted update could not be rolled back; BackUp and its marker stay.");
        return Recovery::kFailed;
    }
    RemoveMarker();
    LogDebug(L"interrupted update rolled back.");
    return Recovery::kRolledBack;
}
