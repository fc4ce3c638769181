#include "installer/install_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#ifdef CORVALO_TEST_SEAMS
#include <chrono>
#include <thread>
#endif

#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "sys/write_all.h"

struct InstallJournal::OpenFolder {
    explicit OpenFolder(int opened) : fd(opened) {}
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    const int fd;
};

namespace {

namespace fs = std::filesystem;

// The name every folder of copies begins with, in the user's temporary folder.
constexpr const wchar_t* kCopiesPrefix = L"SetupJournal";
// Added to the name of a folder of copies whose files could not all be put back: no
// setup removes it then, the old content in it stays for the person.
constexpr const wchar_t* kKeptSuffix = L".kept";
// Beside each copy, the file that names what it is a copy of (the same number, this
// ending); the sweep of ended runs' folders knows the shape. It holds the file's path,
// a NUL and the folder the install wrote it into (a record of an earlier build holds
// the path alone).
constexpr const char* kRecordSuffix = ".name";
// A record is a path or two; anything longer is no record of ours.
constexpr std::size_t kRecordLimit = 64 * 1024;
// Links followed on the way from a folder down to one file before it counts as a loop.
constexpr int kMostLinks = 40;

#ifdef CORVALO_TEST_SEAMS
// Where a test holds a run, in the test builds only: with CORVALO_SETUP_HOLD_AT set to
// "STEP:FILE" the run makes the file CORVALO_SETUP_HOLD_SIGNAL (a Windows path) there and
// waits until it is ended, or, with CORVALO_SETUP_HOLD_RESUME set, until the test has
// removed the signal file. No shipped setup.exe reads any of these variables.
void HoldIfAsked(const std::wstring& step, const std::wstring& entry) {
    const char* at = std::getenv("CORVALO_SETUP_HOLD_AT");
    if (at == nullptr || sys::Utf8ToWide(at) != step + L":" + entry) return;
    const char* signal = std::getenv("CORVALO_SETUP_HOLD_SIGNAL");
    if (signal != nullptr) sys::WriteFile(sys::Utf8ToWide(signal), "held");
    const char* resume = std::getenv("CORVALO_SETUP_HOLD_RESUME");
    const bool resumes = signal != nullptr && resume != nullptr && *resume != '\0';
    while (!resumes || sys::PathExists(sys::Utf8ToWide(signal)))
        std::this_thread::sleep_for(std::chrono::milliseconds(resumes ? 10 : 3600000));
}
#else
void HoldIfAsked(const std::wstring&, const std::wstring&) {}
#endif

// A descriptor that is closed when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// One spelling per file, as Windows compares names.
std::wstring Folded(const std::wstring& path) { return sys::ToLower(sys::GetFullPathName(path)); }

std::wstring FileName(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring WithoutTrailingSeparators(const std::wstring& path) {
    return setup::TrimRight(path, std::wstring(L"\\/"));
}

// The file lies below the folder (by their full paths, as Windows compares names).
bool Below(const std::wstring& file, const std::wstring& folder) {
    const std::wstring inside = WithoutTrailingSeparators(Folded(folder)) + L"\\";
    const std::wstring folded = Folded(file);
    return !folder.empty() && folded.size() > inside.size() && folded.compare(0, inside.size(), inside) == 0;
}

bool IsNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names of an opened folder ("." and ".." aside).
std::vector<std::string> Names(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) ::close(listed);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The whole of a regular file opened (up to limit bytes); nothing for anything else.
std::optional<std::string> ReadOpened(int fd, std::size_t limit) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) return std::nullopt;
    }
}

// The regular file at name in an opened folder, opened for reading without following a
// link or waiting on a pipe.
UniqueFd OpenFileIn(int folder, const std::string& name) {
    return UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where a put-back may write one file: the folder that holds it, opened on a way from
// the folder the install wrote into that follows only links ending inside that folder,
// and the file's name there.
struct Place {
    UniqueFd folder;   // -1: the file cannot be reached (a folder on its way is missing)
    std::string name;  // its name in that folder
    std::wstring why;  // not empty: the file is not written, and this says why
};

Place PlaceOf(const std::wstring& file, const std::wstring& installFolder) {
    Place place;
    if (installFolder.empty()) {
        place.why = L"its record names no folder the install wrote into";
        return place;
    }
    const std::wstring folder = WithoutTrailingSeparators(installFolder);
    const std::wstring outside = L"it lies outside " + folder + L", the folder the install wrote into";
    const std::optional<fs::path> hostFolder = sys::ToHostPath(folder);
    const std::optional<fs::path> hostFile = sys::ToHostPath(file);
    if (!Below(file, folder) || !hostFolder || !hostFile) {
        place.why = outside;
        return place;
    }
    const fs::path relative = hostFile->lexically_relative(*hostFolder);
    std::vector<std::string> names;
    for (const fs::path& name : relative) names.push_back(name.string());
    if (names.empty() || std::any_of(names.begin(), names.end(),
                                     [](const std::string& n) { return n.empty() || n == "." || n == ".."; })) {
        place.why = outside;
        return place;
    }
    // The folder itself as the install's checks judged it: by its real path.
    const UniqueFd top(::open(hostFolder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::error_code ec;
    const fs::path real = fs::canonical(*hostFolder, ec);
    struct stat opened {
    }, named{};
    if (top.Get() < 0 || ec || ::fstat(top.Get(), &opened) != 0 || ::stat(real.c_str(), &named) != 0 ||
        !SameFile(opened, named))
        return place;
    UniqueFd at(::dup(top.Get()));
    std::wstring shown = folder;
    int links = 0;
    for (std::size_t i = 0; i + 1 < names.size() && at.Get() >= 0; ++i) {
        shown += L"\\" + sys::Utf8ToWide(names[i]);
        UniqueFd next(::openat(at.Get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (next.Get() < 0 && ::fstatat(at.Get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            // A link is followed only to an end inside the folder, and then along that
            // end's own names from the folder opened, none of them a link.
            fs::path through = *hostFolder;
            for (std::size_t j = 0; j <= i; ++j) through /= names[j];
            const fs::path end = fs::canonical(through, ec);
            const fs::path inside = ec ? fs::path() : end.lexically_relative(real);
            if (ec || inside.empty() || *inside.begin() == ".." || ++links > kMostLinks) {
                place.why = L"the way to it goes through " + shown + L", a link that leads out of " + folder;
                return place;
            }
            next = UniqueFd(::dup(top.Get()));
            for (const fs::path& name : inside) {
                if (name == "." || next.Get() < 0) continue;
                next = UniqueFd(::openat(next.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
        }
        at = std::move(next);
    }
    place.name = names.back();
    struct stat st {};
    if (at.Get() >= 0 && ::fstatat(at.Get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        place.why = L"a link stands at its name";
        return place;
    }
    place.folder = std::move(at);
    return place;
}

// Both open descriptors are regular files with the same bytes.
bool SameContent(int a, int b) {
    struct stat sa {
    }, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
    const std::optional<std::string> bytesA = ReadOpened(a, static_cast<std::size_t>(sa.st_size));
    const std::optional<std::string> bytesB = ReadOpened(b, static_cast<std::size_t>(sb.st_size));
    ::lseek(b, 0, SEEK_SET);
    return bytesA && bytesB && *bytesA == *bytesB;
}

struct Outcome {
    bool back = false;  // the file is as it was
    std::wstring why;   // when it was not written for where it lies
};

// Gives a file back what it held before the run (its copy, in the opened folder of
// copies), or removes it when the run made it (no copy), writing only where PlaceOf
// allows.
Outcome PutBack(const InstallJournal::File& file) {
    Place place = PlaceOf(file.path, file.folder);
    if (!place.why.empty()) return {false, place.why};
    if (place.folder.Get() < 0) return {};
    const int folder = place.folder.Get();
    const char* name = place.name.c_str();
    struct stat now {};
    const bool there = ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (file.copy.empty()) return {!there || (S_ISREG(now.st_mode) && ::unlinkat(folder, name, 0) == 0), {}};
    if (!file.copies || (there && !S_ISREG(now.st_mode))) return {};
    const std::string copyName = sys::WideToUtf8(FileName(file.copy));
    const UniqueFd copy = OpenFileIn(file.copies->fd, copyName);
    struct stat old {};
    if (copy.Get() < 0 || ::fstat(copy.Get(), &old) != 0 || !S_ISREG(old.st_mode)) return {};
    // Written again with the same bytes (an update that left a file as it was): nothing
    // to do, and nothing that could fail on a full drive.
    if (there) {
        const UniqueFd current = OpenFileIn(folder, place.name);
        if (current.Get() >= 0 && SameContent(current.Get(), copy.Get())) return {true, {}};
    }
    if (::renameat(file.copies->fd, copyName.c_str(), folder, name) == 0) return {true, {}};
    // Across drives a move would copy beside the file first, which needs room that a
    // full drive lacks; written over in place, the file first gives back the room of
    // what the run wrote into it. The copy stays until the journal goes, so a kill
    // meanwhile leaves it to put back again.
    const std::optional<std::string> bytes = ReadOpened(copy.Get(), static_cast<std::size_t>(old.st_size));
    const UniqueFd out(
        ::openat(folder, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, old.st_mode & 07777));
    struct stat written {};
    const bool back = bytes && out.Get() >= 0 && ::fstat(out.Get(), &written) == 0 && S_ISREG(written.st_mode) &&
                      ::ftruncate(out.Get(), 0) == 0 && sys::WriteAll(out.Get(), bytes->data(), bytes->size());
    return {back, {}};
}

// Removes every entry of an opened folder of copies (it holds files only).
void RemoveEntries(int folder) {
    for (const std::string& name : Names(folder)) ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

InstallJournal::InstallJournal() = default;

InstallJournal::~InstallJournal() { Keep(); }

void InstallJournal::TakeOver(std::vector<File> notBack) {
    for (File& f : notBack)
        if (m_known.insert(Folded(f.path)).second) m_files.push_back(std::move(f));
}

bool InstallJournal::BeforeWrite(const std::wstring& file, const std::wstring& folder) {
    const std::wstring key = Folded(file);
    if (m_known.count(key) != 0) return true;
    const std::wstring into = Below(file, folder) ? folder : sys::PathParent(file);
    if (!sys::PathExists(file)) {
        m_files.push_back({file, into, std::wstring(), nullptr});
        m_known.insert(key);
        return true;
    }
    // A folder or anything else the write cannot replace is left to the write to refuse.
    if (sys::IsDirectory(file)) return true;
    if (m_copies.Path().empty()) {
        std::wstring failure;
        if (!m_copies.Make(kCopiesPrefix)) {
            failure = m_copies.Failure();
        } else {
            // Opened once, and only the folder that holds this run's mark: its copies go
            // through it when the journal goes.
            const std::optional<fs::path> host = sys::ToHostPath(m_copies.Path());
            UniqueFd opened(host ? ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
            if (opened.Get() >= 0 && m_copies.IsMarkIn(opened.Get())) {
                m_copiesFolder = std::make_shared<OpenFolder>(opened.Release());
            } else {
                failure = L"the folder " + m_copies.Path() + L" made for them could not be opened as this setup's";
                m_copies.Release();  // marked no more and empty: the next sweep takes it
            }
        }
        if (!failure.empty()) {
            if (m_copiesFailure.empty()) m_copiesFailure = failure;
            setup::Trace(L"Dorrin.exe=>InstallJournal no folder for the copies (" + failure + L"), " + file +
                         L" is not written");
            return false;
        }
    }
    const std::wstring copy = m_copies.Path() + L"\\" + std::to_wstring(m_files.size());
    if (!sys::CopyFile(file, copy, true)) {
        setup::Trace(L"Dorrin.exe=>InstallJournal no copy of " + file + L", it is not written");
        return false;
    }
    std::string record = sys::WideToUtf8(file);
    record += '\0';
    record += sys::WideToUtf8(into);
    if (!sys::WriteFile(copy + sys::Utf8ToWide(kRecordSuffix), record)) {
        sys::DeleteFile(copy + sys::Utf8ToWide(kRecordSuffix));
        sys::DeleteFile(copy);
        setup::Trace(L"Dorrin.exe=>InstallJournal no record of the copy of " + file + L", it is not written");
        return false;
    }
    m_files.push_back({file, into, copy, m_copiesFolder});
    m_known.insert(key);
    HoldIfAsked(L"recorded", FileName(file));
    return true;
}

void InstallJournal::BeforeMakeFolder(const std::wstring& folder) {
    std::vector<std::wstring> missing;
    for (std::wstring at = setup::TrimRight(folder, std::wstring(L"\\/")); !at.empty() && !sys::PathExists(at);) {
        missing.push_back(at);
        const std::wstring parent = sys::PathParent(at);
        if (parent == at) break;
        at = parent;
    }
    // Outermost first: the order in which they will be made.
    m_folders.insert(m_folders.end(), missing.rbegin(), missing.rend());
}

std::wstring InstallJournal::RollBack() {
    std::vector<File> notBack;
    return RollBack(notBack);
}

std::wstring InstallJournal::RollBack(std::vector<File>& notBack) {
    notBack.clear();  // in the order they were written
    std::vector<std::wstring> whys;
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
        const Outcome outcome = PutBack(*it);
        if (outcome.back) continue;
        notBack.insert(notBack.begin(), *it);
        whys.insert(whys.begin(), outcome.why);
    }
    // Innermost first; a folder that still holds something stays.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
        if (sys::IsDirectory(*it)) sys::RemoveDirectory(*it);

    // The old content of a file that could not be put back is the only one left: its copy
    // stays, named after the file, in a folder that no setup removes; the other copies go.
    // A copy an ended run kept (taken over from it) stays where it is.
    const auto own = [this](const File& f) { return !f.copy.empty() && f.copies && f.copies == m_copiesFolder; };
    std::wstring keptFolder;
    if (std::any_of(notBack.begin(), notBack.end(), own)) {
        const int folder = m_copiesFolder->fd;
        for (const File& f : m_files) {
            const bool kept =
                std::any_of(notBack.begin(), notBack.end(), [&](const File& n) { return n.copy == f.copy; });
            if (!own(f) || kept) continue;
            const std::string name = sys::WideToUtf8(FileName(f.copy));
            ::unlinkat(folder, name.c_str(), 0);
            ::unlinkat(folder, (name + kRecordSuffix).c_str(), 0);
        }
        // A kept copy is named after its file, or, when it cannot take that name (one too
        // long for the file system), "N.kept" beside the record that names the file: no
        // longer a bare number either way, so the folder is not of the shape the sweep of
        // ended runs' folders takes, even where it cannot be renamed or marked as kept.
        for (File& f : notBack) {
            if (!own(f)) continue;
            const std::string number = sys::WideToUtf8(FileName(f.copy));
            const std::string named = number + " " + sys::WideToUtf8(FileName(f.path));
            const std::string kept = number + sys::WideToUtf8(kKeptSuffix);
            if (::renameat2(folder, number.c_str(), folder, named.c_str(), RENAME_NOREPLACE) == 0) {
                ::unlinkat(folder, (number + kRecordSuffix).c_str(), 0);
                f.copy = sys::Utf8ToWide(named);
            } else if (::renameat2(folder, number.c_str(), folder, kept.c_str(), RENAME_NOREPLACE) == 0) {
                f.copy = sys::Utf8ToWide(kept);
            } else {
                f.copy = sys::Utf8ToWide(number);
            }
        }
        keptFolder = m_copies.Disown(kKeptSuffix);
        for (File& f : notBack)
            if (own(f)) f.copy = keptFolder + L"\\" + f.copy;
    }

    std::wstring line;
    if (!m_copiesFailure.empty())
        line = L"the copies of the files it would replace could not be kept (" + m_copiesFailure +
               L"), and a file without its copy is not written";
    if (notBack.empty()) {
        setup::Trace(std::string("Dorrin.exe=>InstallJournal the files the install wrote were put back"));
        if (!m_files.empty() || line.empty())
            line += (line.empty() ? L"" : L"; ") + std::wstring(L"the files it had written were put back as they were");
    } else {
        for (std::size_t i = 0; i < notBack.size(); ++i) {
            const File& f = notBack[i];
            const std::wstring why = whys[i].empty() ? std::wstring() : L" (not written: " + whys[i] + L")";
            const std::wstring content =
                f.copy.empty() ? L", which the install had made" : L", whose old content is kept as " + f.copy;
            setup::Trace(L"Dorrin.exe=>InstallJournal not put back:" + f.path + why + content);
            // The first with the count, then each of the others: every copy left is named.
            if (i == 0)
                line += (line.empty() ? L"" : L"; ") + std::to_wstring(notBack.size()) +
                        L" of the files it had written could not be put back, the first of them " + f.path + why +
                        content;
            else
                line += L"; also " + f.path + why + content;
        }
        if (!keptFolder.empty()) line += L"; no setup removes the folder " + keptFolder;
    }
    Keep();
    return line;
}

void InstallJournal::Keep() {
    m_files.clear();
    m_known.clear();
    m_folders.clear();
    m_copiesFailure.clear();
    if (!m_copies.Path().empty() && m_copiesFolder) {
        const int folder = m_copiesFolder->fd;
        // Given up in one step, its mark taken out: whatever a kill leaves of it from here
        // on is swept, never put back over the files this run wrote.
        if (m_copies.Unmark(folder)) {
            HoldIfAsked(L"keep", L"given up");
            RemoveEntries(folder);
            // By its name only while that name still holds the folder emptied.
            const std::optional<fs::path> host = sys::ToHostPath(m_copies.Path());
            struct stat opened {
            }, named{};
            if (host && ::fstat(folder, &opened) == 0 && ::lstat(host->c_str(), &named) == 0 && SameFile(opened, named))
                ::rmdir(host->c_str());
        }
    }
    m_copies.Release();
    m_copiesFolder.reset();
}

void InstallJournal::RemoveLeftovers(bool holdsSetupLock) {
    for (const std::wstring& folder : setup::platform::RemoveEndedOwnersFolders(kCopiesPrefix, holdsSetupLock))
        setup::Trace(L"Dorrin.exe=>InstallJournal removed the copies a setup that ended mid-install left: " + folder);
}

InstallJournal::EndedRuns InstallJournal::PutBackLeftovers() {
    EndedRuns ended;
    const std::string record = kRecordSuffix;
    const auto putBack = [&](setup::platform::OwnedTempFolder& folder) {
        const std::wstring path = folder.Path();
        const std::optional<fs::path> host = sys::ToHostPath(path);
        // Only a folder of this user's, which no one else may write in, names files to
        // write back: one planted by another user must not steer a setup that runs with
        // more rights than theirs. It is opened once, judged on what was opened (the
        // folder whose mark this run took), and read only through that. Anything else is
        // only swept.
        UniqueFd opened(host ? ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
        struct stat st {};
        if (opened.Get() < 0 || ::fstat(opened.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !folder.IsMarkIn(opened.Get()))
            return;
        HoldIfAsked(L"opened", FileName(path));
        const auto copies = std::make_shared<OpenFolder>(opened.Release());
        // The copies that have a record, in the order the run made them. A record whose
        // copy is gone was put back already; a copy without one was never written over.
        std::map<unsigned long long, File> recorded;
        const std::vector<std::string> names = Names(copies->fd);
        for (const std::string& name : names) {
            if (name.size() <= record.size() || name.compare(name.size() - record.size(), record.size(), record) != 0)
                continue;
            const std::string number = name.substr(0, name.size() - record.size());
            struct stat copy {};
            if (!IsNumber(number) || ::fstatat(copies->fd, number.c_str(), &copy, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(copy.st_mode))
                continue;
            const std::optional<std::string> text = ReadOpened(OpenFileIn(copies->fd, name).Get(), kRecordLimit);
            if (!text || text->empty()) continue;
            const std::size_t cut = text->find('\0');
            const std::string file = text->substr(0, cut);
            const std::string into = cut == std::string::npos ? std::string() : text->substr(cut + 1);
            if (file.empty()) continue;
            recorded[std::strtoull(number.c_str(), nullptr, 10)] =
                File{sys::Utf8ToWide(file), sys::Utf8ToWide(into), path + L"\\" + sys::Utf8ToWide(number), copies};
        }
        if (recorded.empty()) return;  // nothing to put back: the sweep removes it
        // The rest has nothing more to give: gone before a folder that may be kept.
        for (const std::string& name : names) {
            const std::string number = name.substr(0, name.find('.'));
            const bool stray = IsNumber(number) && (name == number || name == number + record) &&
                               recorded.count(std::strtoull(number.c_str(), nullptr, 10)) == 0;
            if (stray) ::unlinkat(copies->fd, name.c_str(), 0);
        }
        InstallJournal journal;
        journal.m_copies = std::move(folder);
        journal.m_copiesFolder = copies;
        for (auto& [number, file] : recorded) journal.m_files.push_back(std::move(file));
        setup::Trace(L"Dorrin.exe=>InstallJournal puts back what a setup that ended mid-install wrote: " + path);
        std::vector<File> notBack;
        ended.lines.push_back(L"an install that ended before it was done had changed files; " +
                              journal.RollBack(notBack));
        for (File& f : notBack)
            if (!f.copy.empty()) ended.notBack.push_back(std::move(f));
    };
    for (const std::wstring& folder : setup::platform::TakeEndedOwnersFolders(kCopiesPrefix, true, putBack))
        setup::Trace(L"Dorrin.exe=>InstallJournal removed the copies a setup that ended mid-install left: " + folder);
    return ended;
}
