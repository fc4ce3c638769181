// The marker of a file-by-file change ("BackUp.pending" beside the backup folder): it
// stands from before the backup until the change is done or undone, and the next start
// reads it to finish or undo a change that was interrupted.
//
// Its text is UTF-8, every line ended by "\n":
//   the phase                        backup, apply, apply-incomplete or rollback
//   the unpack folder                the folder the change places from
//   "\tentries " and a count         the package's "check.info" entry count, in decimal
//   one entry a line                 the entries being changed, in their order
//   "\tkept " index device inode     the old file kept for the entry at that index
// Markers written before the count was recorded have no count line and no kept records;
// they stay readable.
//
// A marker is read by one rule: anything but the above (an unknown phase, a count that
// is not a plain decimal number within kMaxEntries, a line where an entry stands that is
// not an entry, more entries than the count) makes it corrupt, and no entry is ever
// passed over. What made it corrupt is told, so it can be logged.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update_marker {

inline constexpr wchar_t kPhaseBackup[] = L"backup";
inline constexpr wchar_t kPhaseApply[] = L"apply";
// The apply began with a new file missing: it cannot be finished, only rolled back.
inline constexpr wchar_t kPhaseApplyIncomplete[] = L"apply-incomplete";
// The change is being undone: only the rollback goes on.
inline constexpr wchar_t kPhaseRollback[] = L"rollback";

// How large a marker may be follows from the package's entry count, which the marker
// states: its first lines (the phase, the unpack folder's path of up to 32,767 UTF-16
// units, the count) and per entry its line (up to 260 UTF-16 units, MAX_PATH) and its
// record of the kept file. A marker that states no count is read up to
// kBytesWithoutCount.
inline constexpr std::size_t kHeaderBytes = 128 << 10;
inline constexpr std::size_t kBytesPerEntry = 3 * 260 + 1 + 64;
inline constexpr std::size_t kMaxEntries = 1 << 20;
inline constexpr std::size_t kBytesWithoutCount = 4 << 20;
constexpr std::size_t Bound(std::size_t checkEntries) { return kHeaderBytes + checkEntries * kBytesPerEntry; }

// Which file an old file kept in the backup folder is.
struct FileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileId&) const = default;
};

struct Marker {
    std::wstring phase;
    std::wstring unpack;
    std::size_t checkEntries = 0;  // the package's "check.info" entry count (0 when not stated)
    std::vector<std::wstring> entries;
    // Per entry, its kept old file (none: the package adds it); empty when the marker
    // does not record them (an earlier build wrote it).
    std::vector<std::optional<FileId>> kept;
    bool operator==(const Marker&) const = default;
};

// The marker's bytes; nothing (why: the reason) when its count is over kMaxEntries, it
// would be larger than its count allows, or a field could not be read back (an unknown
// phase, an unpack folder or entry that is not one, a kept record for no entry).
std::optional<std::string> Text(const Marker& marker, std::wstring& why);

// Reads a marker's bytes by the same rule; false (why: what made it corrupt) for a
// corrupt one.
bool Parse(std::string_view bytes, Marker& marker, std::wstring& why);

// Reads the marker at a host path, never through a link and never more than its count
// allows, line by line (a line of at most kHeaderBytes, without a byte below 0x20 but a
// record's leading tab): judged first keeping no entry, so a corrupt marker of any size
// costs little memory, and only when found sound read again for its entries. False (why)
// when it is no regular file, cannot be read, is larger than its count allows, is
// corrupt, or changed between the two readings.
bool ReadFrom(const std::filesystem::path& host, Marker& marker, std::wstring& why);

// Writes the marker at a Windows path in one step (a whole new file renamed over the
// old one); false (why) when it cannot be written or would not be read back.
bool Write(const std::wstring& path, const Marker& marker, std::wstring& why);

// The marker of a backup folder, and the names a corrupt one and its backup folder are
// set aside under ("BackUp.unresolved-N" and "BackUp.unresolved-N.pending").
std::wstring PathOf(const std::wstring& backupFolder);
std::wstring SetAsideFolder(const std::wstring& backupFolder, unsigned number);
// How many numbers are tried before setting aside gives up.
inline constexpr unsigned kSetAsideNumbers = 100;

struct SetAsideResult {
    bool done = false;
    std::wstring folder;  // where the backup folder went (empty when none stood)
    std::wstring marker;  // where the marker went (empty when none stood)
    std::wstring why;     // when not done
};
// Renames the backup folder, and after it its marker, to names of their own beside them,
// never replacing anything: the lowest number whose marker name is free (and whose
// folder name is free too when a backup folder stands, so a marker left behind by an
// interruption between the two renames joins its folder). Whatever stands at either
// name (a file, a folder, a link) is moved as it is; nothing is read or deleted.
SetAsideResult SetAside(const std::wstring& backupFolder);

}  // namespace update_marker
