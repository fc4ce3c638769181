#include "update/UpdateMarker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "hesper/ZipNames.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "update/PackageCheck.h"
#include "update/UpdateSettings.h"

namespace update_marker {
namespace {

constexpr std::string_view kCountRecord = "\tentries ";
constexpr std::string_view kKeptRecord = "\tkept ";
constexpr const wchar_t* kPhases[] = {kPhaseBackup, kPhaseApply, kPhaseApplyIncomplete, kPhaseRollback};

// How many bytes of a line a log line shows.
constexpr std::size_t kShown = 80;
// The longest line a marker may hold, as its first lines together.
constexpr std::size_t kLineBytes = kHeaderBytes;

// A line of the marker as a log line shows it: bytes outside printable ASCII as \xNN,
// cut after kShown of them.
std::wstring Shown(std::string_view text) {
    std::wstring shown = L"\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += static_cast<wchar_t>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += L"\\x";
            shown += static_cast<wchar_t>(kHex[c >> 4]);
            shown += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    shown += text.size() > kShown ? L"\"..." : L"\"";
    return shown;
}

std::wstring LineNo(std::size_t index) { return L"line " + std::to_wstring(index + 1); }

// A plain decimal number (digits only, at least one) up to max.
std::optional<unsigned long long> Decimal(std::string_view text, unsigned long long max) {
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned long long>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool IsKnownPhase(std::wstring_view phase) {
    for (const wchar_t* known : kPhases) {
        if (phase == known) return true;
    }
    return false;
}

bool HasControl(std::wstring_view text) {
    for (const wchar_t c : text) {
        if (c < 0x20) return true;
    }
    return false;
}

// The line that begins at `at`, without its "\n"; false when no "\n" ends it.
bool NextLine(std::string_view bytes, std::size_t& at, std::string_view& line) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return false;
    line = bytes.substr(at, end - at);
    at = end + 1;
    return true;
}

// The marker's first lines: its phase, its unpack folder and (from this build on) its count.
struct Head {
    std::wstring phase;
    std::wstring unpack;
    std::optional<std::size_t> count;
    std::size_t body = 0;  // where the lines after them begin
};

// Reads the first lines of the marker's bytes; whole: the bytes are the whole marker
// (otherwise its first kHeaderBytes, which hold the first lines of every marker written).
bool ParseHead(std::string_view bytes, bool whole, Head& head, std::wstring& why) {
    auto cut = [&](std::size_t index) {
        if (bytes.empty()) {
            why = L"it is empty";
        } else if (whole) {
            why = L"it ends inside " + LineNo(index);
        } else {
            why = L"its first lines are longer than " + std::to_wstring(kHeaderBytes) + L" bytes";
        }
        return false;
    };
    std::size_t at = 0;
    std::string_view line;
    if (!NextLine(bytes, at, line)) return cut(0);
    head.phase = sys::Utf8ToWide(line);
    if (!IsValidUtf8(line) || !IsKnownPhase(head.phase)) {
        why = L"its phase is not one this build knows: " + Shown(line);
        return false;
    }
    if (!NextLine(bytes, at, line)) return cut(1);
    head.unpack = sys::Utf8ToWide(line);
    if (line.empty() || !IsValidUtf8(line) || HasControl(head.unpack)) {
        why = L"its unpack folder is not a path: " + Shown(line);
        return false;
    }
    head.body = at;
    // The third line states the count when it begins as the count record does; it lies
    // within the first bytes too (an entry line of a marker without a count is short).
    if (at == bytes.size()) return whole || cut(2);
    if (!NextLine(bytes, at, line)) return whole || cut(2);
    if (!line.starts_with(kCountRecord)) return true;
    const auto count = Decimal(line.substr(kCountRecord.size()), kMaxEntries);
    if (!count) {
        why = L"its entry count is not a plain decimal number up to " + std::to_wstring(kMaxEntries) + L": " +
              Shown(line.substr(kCountRecord.size()));
        return false;
    }
    head.count = static_cast<std::size_t>(*count);
    head.body = at;
    return true;
}

// Whether a marker of that size may be read with that head.
bool WithinBound(std::size_t size, const Head& head, std::wstring& why) {
    const std::size_t bound = head.count ? Bound(*head.count) : kBytesWithoutCount;
    if (size <= bound) return true;
    why = L"it is larger than its entry count allows (" + std::to_wstring(size) + L" bytes, at most " +
          std::to_wstring(bound) + (head.count ? L")" : L" without a count)");
    return false;
}

const wchar_t kChanged[] = L"it changed while it was read";

std::wstring ErrnoText(int error) { return sys::Utf8ToWide(std::strerror(error)); }

// The lines after the marker's first lines, from its bytes or from its open file read a
// block at a time: whatever the marker's size, it holds one block and one line of at
// most kLineBytes.
class LineReader {
public:
    enum class Got {
        kLine,     // a line, without its "\n"
        kCut,      // a line no marker holds: what is shown of it
        kNone,     // no byte is left
        kUnended,  // the bytes end inside a line
        kFailed,   // the file cannot be read or ended early (why)
    };

    LineReader(std::string_view bytes, std::size_t from) : m_left(bytes.substr(std::min(from, bytes.size()))) {}
    // The file's bytes from `from` up to `end`, its size when it was judged.
    LineReader(int fd, std::size_t from, std::size_t end) : m_fd(fd), m_offset(from), m_end(end) {}

    // A line is cut at its first byte below 0x20 (but for the tab that begins a record)
    // or once it passes kLineBytes: then only what a log line shows of it is read.
    Got Next(std::string& line, std::wstring& why) {
        line.clear();
        bool any = false;
        bool cut = false;
        for (;;) {
            if (m_left.empty()) {
                if (!Fill(why)) return m_failed ? Got::kFailed : cut ? Got::kCut : any ? Got::kUnended : Got::kNone;
            }
            any = true;
            const char c = m_left.front();
            if (cut && (c == '\n' || line.size() > kShown)) return Got::kCut;
            m_left.remove_prefix(1);
            if (c == '\n') return Got::kLine;
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && !(byte == '\t' && line.empty())) || line.size() == kLineBytes) cut = true;
            line += c;
        }
    }

private:
    // The next block of the file; false at its end or when it cannot be read.
    bool Fill(std::wstring& why) {
        if (m_fd < 0 || m_offset >= m_end) return false;
        m_block.resize(64 << 10);
        ssize_t n = -1;
        do {
            n = ::pread(m_fd, m_block.data(), std::min(m_block.size(), m_end - m_offset), static_cast<off_t>(m_offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            why = n < 0 ? L"it cannot be read: " + ErrnoText(errno) : kChanged;
            m_failed = true;
            return false;
        }
        m_offset += static_cast<std::size_t>(n);
        m_left = std::string_view(m_block.data(), static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::size_t m_offset = 0;
    std::size_t m_end = 0;
    std::string m_block;
    std::string_view m_left;
    bool m_failed = false;
};

enum class Verdict { kSound, kCorrupt, kUndecided };

// Goes through the lines after the head and stops at the first that makes the marker
// corrupt. With `read`, takes its entries and kept records into it (as many as the
// marker holds); without, keeps none of them, only a bit per stated entry for the kept
// records, so its cost does not follow the marker's size. Kept records name an entry by
// its place among all entries, which is known only at the end: without `read` and
// without `knownEntries` (the entry lines a pass before counted), a kept record that
// may name no entry or one named before leaves the verdict undecided. entries: the
// entry lines met.
Verdict Walk(LineReader& lines, const Head& head, std::optional<std::size_t> knownEntries, Marker* read,
             std::size_t& entries, std::wstring& why) {
    const std::size_t count = head.count.value_or(0);
    std::vector<std::pair<std::size_t, FileId>> keptRecords;
    std::vector<bool> named(read ? 0 : count);
    std::size_t kept = 0;
    bool undecided = false;
    entries = 0;
    std::string line;
    for (std::size_t index = head.count ? 3 : 2;; ++index) {
        const LineReader::Got got = lines.Next(line, why);
        if (got == LineReader::Got::kFailed) return Verdict::kCorrupt;
        if (got == LineReader::Got::kNone) break;
        if (got == LineReader::Got::kUnended) {
            why = L"it ends inside " + LineNo(index);
            return Verdict::kCorrupt;
        }
        const bool cut = got == LineReader::Got::kCut;
        if (line.starts_with(kKeptRecord)) {
            if (!head.count) {
                why = LineNo(index) + L" is a kept record, but the marker states no entry count";
                return Verdict::kCorrupt;
            }
            std::string_view fields = std::string_view(line).substr(kKeptRecord.size());
            const std::size_t first = fields.find(' ');
            const std::size_t second = first == std::string_view::npos ? first : fields.find(' ', first + 1);
            constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
            const auto entry = Decimal(fields.substr(0, first), kMaxEntries);
            const auto device = second == std::string_view::npos
                                    ? std::nullopt
                                    : Decimal(fields.substr(first + 1, second - first - 1), kMax);
            const auto inode =
                second == std::string_view::npos ? std::nullopt : Decimal(fields.substr(second + 1), kMax);
            if (cut || !entry || !device || !inode) {
                why = LineNo(index) + L" is not a kept record: " + Shown(line);
                return Verdict::kCorrupt;
            }
            if (kept == count) {
                why = L"it holds more kept records than its entry count (" + std::to_wstring(count) + L")";
                return Verdict::kCorrupt;
            }
            ++kept;
            const auto at = static_cast<std::size_t>(*entry);
            if (read) {
                keptRecords.emplace_back(at, FileId{*device, *inode});
            } else if (!knownEntries) {
                // No more entries than the count, so a record past it names none.
                if (at >= count || named[at]) undecided = true;
                if (at < count) named[at] = true;
            } else if (at >= *knownEntries) {
                why = L"a kept record names entry " + std::to_wstring(at) + L" of " + std::to_wstring(*knownEntries);
                return Verdict::kCorrupt;
            } else if (named[at]) {
                why = L"two kept records name entry " + std::to_wstring(at);
                return Verdict::kCorrupt;
            } else {
                named[at] = true;
            }
            continue;
        }
        if (line.starts_with('\t')) {
            why = LineNo(index) + L" is no record this build knows: " + Shown(line);
            return Verdict::kCorrupt;
        }
        std::wstring entry = sys::Utf8ToWide(line);
        if (cut || sys::WideToUtf8(entry) != line || !IsEntryInsideFolder(entry)) {
            why = LineNo(index) + L" is not an entry: " + Shown(line);
            return Verdict::kCorrupt;
        }
        if (head.count && entries == count) {
            why = L"it holds more entries than its entry count (" + std::to_wstring(count) + L")";
            return Verdict::kCorrupt;
        }
        ++entries;
        if (read) read->entries.push_back(std::move(entry));
    }
    if (!read) {
        const bool pastTheEntries = std::find(named.begin() + static_cast<std::ptrdiff_t>(std::min(entries, count)),
                                              named.end(), true) != named.end();
        return undecided || (!knownEntries && pastTheEntries) ? Verdict::kUndecided : Verdict::kSound;
    }
    if (head.count) {
        read->kept.resize(read->entries.size());
        for (const auto& [entry, id] : keptRecords) {
            if (entry >= read->entries.size()) {
                why = L"a kept record names entry " + std::to_wstring(entry) + L" of " +
                      std::to_wstring(read->entries.size());
                return Verdict::kCorrupt;
            }
            if (read->kept[entry]) {
                why = L"two kept records name entry " + std::to_wstring(entry);
                return Verdict::kCorrupt;
            }
            read->kept[entry] = id;
        }
    }
    return Verdict::kSound;
}

// Reads the lines after the head (from a fresh reader of them at each pass): judged first
// without keeping an entry, so a corrupt marker of any size costs little, and only a
// marker found sound is read for its entries. headUnchanged tells whether its first lines
// are still those the head was read from. A difference between the passes is a change.
template <class Lines, class HeadUnchanged>
bool ParseBody(const Lines& lines, const HeadUnchanged& headUnchanged, Head&& head, Marker& marker, std::wstring& why) {
    std::size_t entries = 0;
    Verdict verdict = Verdict::kSound;
    {
        LineReader reader = lines();
        verdict = Walk(reader, head, std::nullopt, nullptr, entries, why);
    }
    if (verdict == Verdict::kUndecided) {
        LineReader reader = lines();
        const std::size_t counted = entries;
        verdict = Walk(reader, head, counted, nullptr, entries, why);
        if (verdict == Verdict::kSound) why = kChanged;  // the first pass found a fault this one did not
        return false;
    }
    if (verdict != Verdict::kSound) return false;
    update_settings::HoldIfAsked(L"marker", L"judged");
    Marker read;
    read.phase = std::move(head.phase);
    read.unpack = std::move(head.unpack);
    read.checkEntries = head.count.value_or(0);
    const std::size_t judged = entries;
    LineReader reader = lines();
    if (Walk(reader, head, std::nullopt, &read, entries, why) != Verdict::kSound || entries != judged ||
        !headUnchanged()) {
        why = kChanged;
        return false;
    }
    marker = std::move(read);
    return true;
}

// Reads up to size bytes from offset into `into` (appended); the bytes read.
std::size_t ReadAt(int fd, std::string& into, std::size_t offset, std::size_t size) {
    const std::size_t start = into.size();
    into.resize(start + size);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into.data() + start + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    into.resize(start + got);
    return got;
}

bool ReadOpened(int fd, Marker& marker, std::wstring& why) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = L"it cannot be read: " + ErrnoText(errno);
        return false;
    }
    // Anyone who can write beside the program folder can put anything there: a FIFO, a
    // device, a folder, a huge or sparse file.
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? L"it is a folder" : L"it is no regular file";
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string first;
    errno = 0;
    if (ReadAt(fd, first, 0, std::min(size, kHeaderBytes)) != std::min(size, kHeaderBytes)) {
        why = errno != 0 ? L"it cannot be read: " + ErrnoText(errno) : kChanged;
        return false;
    }
    Head head;
    if (!ParseHead(first, size == first.size(), head, why) || !WithinBound(size, head, why)) return false;
    const std::size_t body = head.body;
    return ParseBody([&] { return LineReader(fd, body, size); },
                     [&] {
                         std::string again;
                         return ReadAt(fd, again, 0, first.size()) == first.size() && again == first;
                     },
                     std::move(head), marker, why);
}

// Whether anything (a link included) stands at the Windows path; nothing when that
// cannot be told.
std::optional<bool> Stands(const std::wstring& path) {
    const auto host = sys::ToHostPath(path);
    if (!host) return std::nullopt;
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(*host, ec).type();
    if (type == std::filesystem::file_type::not_found) return false;
    if (ec) return std::nullopt;
    return true;
}

}  // namespace

std::optional<std::string> Text(const Marker& marker, std::wstring& why) {
    if (!IsKnownPhase(marker.phase)) {
        why = L"its phase is not one this build knows: " + marker.phase;
        return std::nullopt;
    }
    if (marker.unpack.empty() || HasControl(marker.unpack)) {
        why = L"its unpack folder is not a path: " + marker.unpack;
        return std::nullopt;
    }
    if (marker.checkEntries > kMaxEntries || marker.entries.size() > marker.checkEntries) {
        why = L"its entry count " + std::to_wstring(marker.checkEntries) + L" is over " + std::to_wstring(kMaxEntries) +
              L" or below its " + std::to_wstring(marker.entries.size()) + L" entries";
        return std::nullopt;
    }
    if (marker.kept.size() != marker.entries.size()) {
        why = L"it does not say which old files were kept";
        return std::nullopt;
    }
    std::wstring text = marker.phase + L"\n" + marker.unpack + L"\n" + sys::Utf8ToWide(kCountRecord) +
                        std::to_wstring(marker.checkEntries) + L"\n";
    for (const std::wstring& entry : marker.entries) {
        if (!IsEntryInsideFolder(entry) || sys::WideToUtf8(entry).size() > kLineBytes) {
            why = L"not an entry: " + entry;
            return std::nullopt;
        }
        text += entry + L"\n";
    }
    for (std::size_t i = 0; i < marker.kept.size(); ++i) {
        if (!marker.kept[i]) continue;
        text += sys::Utf8ToWide(kKeptRecord) + std::to_wstring(i) + L" " + std::to_wstring(marker.kept[i]->device) +
                L" " + std::to_wstring(marker.kept[i]->inode) + L"\n";
    }
    std::string bytes = sys::WideToUtf8(text);
    // A marker the next run could not read would leave the change unresolved.
    if (bytes.size() > Bound(marker.checkEntries)) {
        why = L"it would be larger than its package's entry count allows: " + std::to_wstring(bytes.size()) +
              L" bytes for " + std::to_wstring(marker.checkEntries) + L" entries";
        return std::nullopt;
    }
    return bytes;
}

bool Parse(std::string_view bytes, Marker& marker, std::wstring& why) {
    Head head;
    // The first lines are looked for where a read from a file looks for them.
    const bool whole = bytes.size() <= kHeaderBytes;
    if (!ParseHead(whole ? bytes : bytes.substr(0, kHeaderBytes), whole, head, why) ||
        !WithinBound(bytes.size(), head, why)) {
        return false;
    }
    const std::size_t body = head.body;
    return ParseBody([&] { return LineReader(bytes, body); }, [] { return true; }, std::move(head), marker, why);
}

bool ReadFrom(const std::filesystem::path& host, Marker& marker, std::wstring& why) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = errno == ELOOP ? L"it is a symbolic link" : L"it cannot be opened: " + ErrnoText(errno);
        return false;
    }
    const bool read = ReadOpened(fd, marker, why);
    ::close(fd);
    return read;
}

bool Write(const std::wstring& path, const Marker& marker, std::wstring& why) {
    const auto bytes = Text(marker, why);
    if (!bytes) return false;
    if (sys::WriteFileAtomic(path, *bytes, true)) return true;
    why = L"it cannot be written (error " + std::to_wstring(sys::GetLastError()) + L")";
    return false;
}

std::wstring PathOf(const std::wstring& backupFolder) { return backupFolder + L".pending"; }

std::wstring SetAsideFolder(const std::wstring& backupFolder, unsigned number) {
    return backupFolder + L".unresolved-" + std::to_wstring(number);
}

SetAsideResult SetAside(const std::wstring& backupFolder) {
    SetAsideResult result;
    const std::wstring markerPath = PathOf(backupFolder);
    const auto folderStands = Stands(backupFolder);
    const auto markerStands = Stands(markerPath);
    if (!folderStands || !markerStands) {
        result.why = L"it cannot be told what stands there";
        return result;
    }
    for (unsigned number = 1; number <= kSetAsideNumbers; ++number) {
        const std::wstring folder = SetAsideFolder(backupFolder, number);
        const std::wstring marker = PathOf(folder);
        if (Stands(marker).value_or(true) || (*folderStands && Stands(folder).value_or(true))) continue;
        // The folder first: interrupted between the two, the marker still stands, and the
        // next start sets it aside beside this folder.
        if (*folderStands && !sys::MoveFile(backupFolder, folder)) {
            const auto error = sys::GetLastError();
            if (error == sys::ERROR_ALREADY_EXISTS) continue;  // taken meanwhile
            if (error != sys::ERROR_FILE_NOT_FOUND && error != sys::ERROR_PATH_NOT_FOUND) {
                result.why = L"the backup folder cannot be renamed (error " + std::to_wstring(error) + L")";
                return result;
            }
        } else if (*folderStands) {
            result.folder = folder;
        }
        update_settings::HoldIfAsked(L"aside", L"marker");
        if (*markerStands && !sys::MoveFile(markerPath, marker)) {
            const auto error = sys::GetLastError();
            if (error != sys::ERROR_FILE_NOT_FOUND && error != sys::ERROR_PATH_NOT_FOUND) {
                result.why = L"the marker cannot be renamed (error " + std::to_wstring(error) + L")";
                return result;
            }
        } else if (*markerStands) {
            result.marker = marker;
        }
        result.done = true;
        return result;
    }
    result.why = L"every name up to " + SetAsideFolder(backupFolder, kSetAsideNumbers) + L" is taken";
    return result;
}

}  // namespace update_marker
