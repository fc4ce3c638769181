#include "sys/path.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "sys/wintypes.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
wchar_t UpperDrive(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

// A Windows path taken apart: drive letter and its folded components.
struct WinPath {
    wchar_t drive = L'C';
    std::vector<std::wstring> parts;
};

std::wstring Format(const WinPath& p) {
    std::wstring out{p.drive, L':', L'\\'};
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        if (i) out += L'\\';
        out += p.parts[i];
    }
    return out;
}

bool ValidComponent(const std::wstring& c) {
    for (wchar_t ch : c) {
        if (ch < 32 || ch == L'<' || ch == L'>' || ch == L'"' || ch == L'|' || ch == L'?' || ch == L'*' || ch == L':')
            return false;
    }
    return true;
}

// Appends the components of rest to p, folding "." and "..". ".." above the drive's
// root is an error rather than being clamped, so a path can never quietly point at
// a different folder than the one it names.
bool AppendParts(WinPath& p, std::wstring_view rest) {
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !IsSep(rest[j])) ++j;
        std::wstring comp(rest.substr(i, j - i));
        if (comp.empty() || comp == L".") {
            // nothing
        } else if (comp == L"..") {
            if (p.parts.empty()) return internal::Fail(ERROR_BAD_PATHNAME);
            p.parts.pop_back();
        } else {
            if (!ValidComponent(comp)) return internal::Fail(ERROR_INVALID_NAME);
            p.parts.push_back(std::move(comp));
        }
        i = j + 1;
    }
    return true;
}

std::optional<WinPath> CurrentWinPath();

std::optional<WinPath> Parse(std::wstring_view in) {
    if (in.empty()) {
        internal::Fail(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    for (wchar_t ch : in) {
        if (ch == 0) {
            internal::Fail(ERROR_INVALID_NAME);
            return std::nullopt;
        }
    }
    // "\\?\" and "\??\" only switch off Windows' own parsing; the path behind them is
    // an ordinary one here.
    if (in.size() >= 4 && IsSep(in[0]) && (IsSep(in[1]) || in[1] == L'?') && in[2] == L'?' && IsSep(in[3])) {
        in.remove_prefix(4);
        if (in.size() >= 4 && EqualsNoCase(in.substr(0, 3), L"UNC") && IsSep(in[3])) {
            internal::Fail(ERROR_BAD_PATHNAME);  // network shares do not exist here
            return std::nullopt;
        }
    }
    WinPath p;
    if (in.size() >= 2 && IsDriveLetter(in[0]) && in[1] == L':') {
        p.drive = UpperDrive(in[0]);
        std::wstring_view rest = in.substr(2);
        if (rest.empty() || !IsSep(rest[0])) {
            // "X:name" is relative to the current folder when that is on drive X.
            auto cwd = CurrentWinPath();
            if (cwd && cwd->drive == p.drive) p = *cwd;
        }
        if (!AppendParts(p, rest)) return std::nullopt;
        return p;
    }
    if (in.size() >= 2 && IsSep(in[0]) && IsSep(in[1])) {
        internal::Fail(ERROR_BAD_PATHNAME);
        return std::nullopt;
    }
    auto cwd = CurrentWinPath();
    if (!cwd) return std::nullopt;
    p = *cwd;
    if (IsSep(in[0])) p.parts.clear();  // "\name": root of the current drive
    if (!AppendParts(p, in)) return std::nullopt;
    return p;
}

std::optional<WinPath> CurrentWinPath() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) {
        internal::FailErrno(ec.value());
        return std::nullopt;
    }
    std::wstring w = ToWindowsPath(cwd);
    WinPath p;
    p.drive = w[0];
    AppendParts(p, std::wstring_view(w).substr(2));
    return p;
}

fs::path DosDevices() { return PrefixRoot() / "dosdevices"; }

// Host folder of a drive letter: C: is drive_c, every other letter is a symlink in
// dosdevices (z: -> /).
std::optional<fs::path> DriveRoot(wchar_t drive) {
    if (drive == L'C') return PrefixDriveC();
    std::string name{static_cast<char>(drive - L'A' + 'a'), ':'};
    fs::path link = DosDevices() / name;
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) {
        if (fs::is_directory(link, ec)) return link;
        return std::nullopt;
    }
    if (target.is_relative()) target = DosDevices() / target;
    return target.lexically_normal();
}

std::atomic<std::uint64_t> g_folderReads{0};
std::atomic<std::uint64_t> g_folderSettleReads{0};
std::atomic<std::uint64_t> g_entryProbes{0};

internal::FolderStamp StampOf(const fs::path& dir) {
    ++g_entryProbes;
    internal::FolderStamp st;
    struct stat s;
    if (::stat(dir.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return st;
    st.dev = s.st_dev;
    st.ino = s.st_ino;
    st.mtimeSec = s.st_mtim.tv_sec;
    st.mtimeNsec = s.st_mtim.tv_nsec;
    st.ctimeSec = s.st_ctim.tv_sec;
    st.ctimeNsec = s.st_ctim.tv_nsec;
    st.valid = true;
    return st;
}

// The key a name is indexed under: the name folded to upper case as Windows compares
// names, kept as UTF-8. Most names are ASCII and fold byte by byte.
std::string FoldedKey(std::string_view utf8) {
    std::string key(utf8);
    for (char& c : key) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) return WideToUtf8(ToUpper(Utf8ToWide(utf8)));
        if (b >= 'a' && b <= 'z') c = static_cast<char>(b - 32);
    }
    return key;
}

std::string FoldedKey(const std::wstring& name) {
    for (wchar_t c : name) {
        if (c >= 0x80) return WideToUtf8(ToUpper(name));
    }
    std::string key(name.size(), '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
        wchar_t c = name[i];
        key[i] = static_cast<char>((c >= L'a' && c <= L'z') ? c - 32 : c);
    }
    return key;
}

// Every spelling on disk of one folded name (a case-sensitive host may hold several; a
// look-up answers the smallest, so the choice is stable).
struct Spellings {
    std::string first;
    std::unique_ptr<std::vector<std::string>> more;  // rare: kept out of the way
};

// The names of one folder by their folded form. A big folder is watched (inotify) and
// kept current by the kernel's word of every entry added or removed, by any process,
// so it is never read whole again; a small one, or one that cannot be watched, is valid
// while the folder's stamp is (reading it again costs little).
struct FolderIndex {
    internal::FolderStamp stamp;
    std::unordered_map<std::string, Spellings> byFolded;
    int watch = -1;
    // Read within the folder's last clock tick (or, for a folder watched only after the
    // read, changed meanwhile): a change later in that same tick would leave the stamp
    // as it is, so the folder is read once more after the tick.
    bool unsettled = false;
    // The stamp before the last change applied by this process: the two ends of a move
    // within the folder are one change.
    internal::FolderStamp appliedFrom;
    // The cookie of a move out of a name whose other end has not been reported: the
    // kernel reports the two ends one after the other, so a look-up between them finds
    // neither the old name nor the new one. 0: none.
    std::uint32_t moveFromCookie = 0;
};

void AddName(FolderIndex& index, std::string_view entry) {
    auto [it, added] = index.byFolded.try_emplace(FoldedKey(entry));
    Spellings& s = it->second;
    if (added) {
        s.first.assign(entry);
        return;
    }
    if (s.first == entry) return;
    if (!s.more) s.more = std::make_unique<std::vector<std::string>>();
    if (std::find(s.more->begin(), s.more->end(), entry) == s.more->end()) s.more->emplace_back(entry);
}

void RemoveName(FolderIndex& index, std::string_view entry) {
    auto it = index.byFolded.find(FoldedKey(entry));
    if (it == index.byFolded.end()) return;
    Spellings& s = it->second;
    bool others = s.more && !s.more->empty();
    if (s.first == entry) {
        if (!others) {
            index.byFolded.erase(it);
            return;
        }
        s.first = std::move(s.more->back());
        s.more->pop_back();
    } else if (others) {
        s.more->erase(std::remove(s.more->begin(), s.more->end(), entry), s.more->end());
    }
}

std::string Smallest(const Spellings& s) {
    const std::string* best = &s.first;
    if (s.more) {
        for (const auto& m : *s.more) {
            if (m < *best) best = &m;
        }
    }
    return *best;
}

struct FolderIndexCache {
    std::mutex mutex;
    std::unordered_map<std::string, FolderIndex> folders;
    // One inotify instance for the process's watched folders, made again in a forked
    // child (which must not read its parent's events).
    int inotify = -1;
    pid_t owner = 0;
    std::unordered_map<int, std::string> watched;  // watch descriptor -> folder
};

FolderIndexCache& Indexes() {
    static auto* cache = new FolderIndexCache;
    return *cache;
}

// This process's id, asked of the kernel once and again only in a forked child: every
// look-up compares it to the indexes' owner, and getpid(2) is a system call each time.
std::atomic<pid_t> g_pid{0};

pid_t CurrentPid() {
    static const bool tracked = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
        return true;
    }();
    (void)tracked;
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

constexpr std::size_t kMaxIndexedFolders = 64;
// Folders with at least this many entries are watched: the watch saves whole reads
// that matter, and each process keeps its inotify instance (a per-user resource) only
// where it does.
constexpr std::size_t kWatchFrom = 1000;
constexpr long long kTickNs = 20'000'000;  // above any file system's time granularity

bool WithinLastTick(const internal::FolderStamp& st) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long age = (now.tv_sec - st.mtimeSec) * 1'000'000'000LL + (now.tv_nsec - st.mtimeNsec);
    long long cAge = (now.tv_sec - st.ctimeSec) * 1'000'000'000LL + (now.tv_nsec - st.ctimeNsec);
    return age < kTickNs || cAge < kTickNs;
}

// File systems whose changes made elsewhere (another machine, a user-space server)
// inotify does not report: their folders keep the stamp rule.
bool ChangesReportedLocally(const fs::path& dir) {
    struct statfs fsInfo;
    if (::statfs(dir.c_str(), &fsInfo) != 0) return false;
    switch (static_cast<unsigned long>(fsInfo.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE
        case 0x01021997UL:  // 9P
        case 0x73757245UL:  // Coda
        case 0x564C0000UL:  // AFS and relatives
            return false;
        default:
            return true;
    }
}

void ForgetFolder(FolderIndexCache& cache, std::unordered_map<std::string, FolderIndex>::iterator it,
                  bool watchGone = false) {
    if (it->second.watch >= 0) {
        cache.watched.erase(it->second.watch);
        if (!watchGone && cache.inotify >= 0) ::inotify_rm_watch(cache.inotify, it->second.watch);
    }
    cache.folders.erase(it);
}

void ForgetAllFolders(FolderIndexCache& cache) {
    while (!cache.folders.empty()) ForgetFolder(cache, cache.folders.begin());
}

// Starts watching dir (before it is read, so no change falls between the two).
int WatchFolder(FolderIndexCache& cache, const fs::path& dir) {
    if (cache.owner != CurrentPid()) {
        // A forked child: its parent's watches and indexes are not its own.
        cache.folders.clear();
        cache.watched.clear();
        cache.inotify = -1;
        cache.owner = CurrentPid();
    }
    if (cache.inotify < 0) {
        cache.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (cache.inotify < 0) return -1;
    }
    if (!ChangesReportedLocally(dir)) return -1;
    int wd = ::inotify_add_watch(cache.inotify, dir.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return -1;
    // The same folder by another path already has this watch: keep one index per watch.
    if (cache.watched.count(wd)) return -1;
    cache.watched[wd] = dir.native();
    return wd;
}

// Applies every change the kernel reported since the last look, in order. Names that
// this process already applied are applied again, which leaves them as they are.
void DrainFolderEvents(FolderIndexCache& cache) {
    if (cache.inotify < 0 || cache.owner != CurrentPid()) return;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(cache.inotify, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                ForgetAllFolders(cache);
                continue;
            }
            auto w = cache.watched.find(ev->wd);
            if (w == cache.watched.end()) continue;
            auto folder = cache.folders.find(w->second);
            if (folder == cache.folders.end()) {
                cache.watched.erase(w);
                continue;
            }
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                ForgetFolder(cache, folder, (ev->mask & IN_IGNORED) != 0);
                continue;
            }
            if (ev->len == 0) continue;
            std::string_view name(ev->name);
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                AddName(folder->second, name);
                if ((ev->mask & IN_MOVED_TO) && ev->cookie == folder->second.moveFromCookie)
                    folder->second.moveFromCookie = 0;
            } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                RemoveName(folder->second, name);
                if (ev->mask & IN_MOVED_FROM) folder->second.moveFromCookie = ev->cookie;
            }
        }
        // The kernel hands over every event that fits: room left for the largest one
        // means the queue was empty, and a further read would only say so.
        if (static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
    }
}

bool ReadFolder(const fs::path& dir, FolderIndex& index, std::size_t expected) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    ++g_folderReads;
    index.byFolded.clear();
    index.byFolded.reserve(expected);
    while (dirent* e = ::readdir(d)) {
        const char* entry = e->d_name;
        if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
        AddName(index, entry);
    }
    ::closedir(d);
    return true;
}

bool FollowsEvents(const FolderIndex& index) { return index.watch >= 0 && !index.unsettled; }

// About how many entries a folder holds, so its index is sized once: what it held at
// the last read, or else a guess from the folder's size on disk (a few dozen bytes an
// entry on the usual file systems).
std::size_t ExpectedEntries(const fs::path& dir, std::size_t previous) {
    if (previous) return previous;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || st.st_size <= 0) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(st.st_size) / 32, 1u << 20);
}

// Whether the index of a folder still answers for it as it is now.
bool IndexCurrent(const FolderIndex& index, const internal::FolderStamp& stamp) {
    if (FollowsEvents(index)) return index.stamp.dev == stamp.dev && index.stamp.ino == stamp.ino;
    return index.stamp == stamp && !(index.unsettled && !WithinLastTick(stamp));
}

// The entry of dir whose name equals name without regard to case, looked for in the
// folder itself rather than its index. A listing that overlaps a change may miss an
// entry renamed meanwhile, so it is taken again while the folder changes under it (a
// few times at most).
std::optional<std::string> FindOnDisk(const fs::path& dir, const std::wstring& name) {
    const std::string key = FoldedKey(name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const internal::FolderStamp before = StampOf(dir);
        DIR* d = ::opendir(dir.c_str());
        if (!d) return std::nullopt;
        ++g_folderReads;
        std::optional<std::string> best;
        while (dirent* e = ::readdir(d)) {
            const char* entry = e->d_name;
            if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
            if (FoldedKey(std::string_view(entry)) == key && (!best || entry < *best)) best = entry;
        }
        ::closedir(d);
        if (best || StampOf(dir) == before) return best;
    }
    return std::nullopt;
}

// The entry of dir whose name equals name without regard to case. Each folder is read
// once and then answered from its index while it is unchanged, so creating n files in
// one folder reads it O(1) times, not n times. *seen receives the folder's stamp as
// it was looked at (not valid when dir is no folder).
std::optional<std::string> FindNoCase(const fs::path& dir, const std::wstring& name,
                                      internal::FolderStamp* seen = nullptr) {
    internal::FolderStamp stamp = StampOf(dir);
    if (seen) *seen = stamp;
    if (!stamp.valid) return std::nullopt;
    auto& cache = Indexes();
    std::lock_guard<std::mutex> g(cache.mutex);
    DrainFolderEvents(cache);
    bool listingOverlapped = false;
    auto found = cache.folders.find(dir.native());
    if (found == cache.folders.end() || !IndexCurrent(found->second, stamp)) {
        FolderIndex index;
        std::size_t previous = 0;
        if (found != cache.folders.end()) {
            if (!FollowsEvents(found->second) && found->second.stamp == stamp) ++g_folderSettleReads;
            previous = found->second.byFolded.size();
            // A watch kept across the read: every change during it is reported. Only
            // while it watches the same folder: once the path leads to another one (a
            // linked component switched), the old folder's changes must not edit the
            // new index, and the new folder is watched afresh.
            if (found->second.stamp.dev == stamp.dev && found->second.stamp.ino == stamp.ino)
                std::swap(index.watch, found->second.watch);
            ForgetFolder(cache, found);
        } else if (cache.folders.size() >= kMaxIndexedFolders) {
            ForgetAllFolders(cache);
        }
        const bool watchedBefore = index.watch >= 0;
        if (!ReadFolder(dir, index, ExpectedEntries(dir, previous))) {
            if (index.watch >= 0) {
                cache.watched.erase(index.watch);
                ::inotify_rm_watch(cache.inotify, index.watch);
            }
            return std::nullopt;
        }
        index.stamp = stamp;
        // Changed while it was listed: an entry renamed meanwhile may be missing.
        listingOverlapped = !(StampOf(dir) == stamp);
        index.unsettled = WithinLastTick(stamp);
        if (watchedBefore) {
            index.unsettled = false;
        } else if (index.byFolded.size() >= kWatchFrom) {
            // Watched from now on; a change between the read and the watch shows in
            // the stamp, and then the folder is read once more.
            index.watch = WatchFolder(cache, dir);
            if (index.watch >= 0 && !(StampOf(dir) == stamp)) index.unsettled = true;
        }
        found = cache.folders.emplace(dir.native(), std::move(index)).first;
    }
    auto hit = found->second.byFolded.find(FoldedKey(name));
    if (hit != found->second.byFolded.end()) return Smallest(hit->second);
    // A name the index does not hold is about to be taken as new (a file created or moved
    // under it): while the index may lag behind the folder, the folder itself is asked,
    // so no second spelling of an existing name is ever made.
    if (listingOverlapped || found->second.moveFromCookie != 0) return FindOnDisk(dir, name);
    return std::nullopt;
}

bool ProbeEntry(const fs::path& p, struct stat* st) {
    ++g_entryProbes;
    return ::lstat(p.c_str(), st) == 0;
}

bool PathStartsWith(const fs::path& path, const fs::path& root, fs::path& rest) {
    auto pi = path.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // trailing separator of the root
        if (pi == path.end() || *pi != *ri) return false;
    }
    rest.clear();
    for (; pi != path.end(); ++pi) {
        if (!pi->empty()) rest /= *pi;
    }
    return true;
}

struct DriveMapping {
    wchar_t letter;
    fs::path root;
};

// Every place of the host that a drive letter other than Z: stands for.
std::vector<DriveMapping> ReadDriveMappings() {
    std::vector<DriveMapping> out;
    out.push_back({L'C', PrefixDriveC()});
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DosDevices(), ec)) {
        std::string n = e.path().filename().string();
        if (n.size() != 2 || n[1] != ':' || n[0] < 'a' || n[0] > 'z') continue;
        wchar_t letter = static_cast<wchar_t>(n[0] - 'a' + L'A');
        out.push_back({letter, e.path()});
        if (letter == L'Z') continue;
        if (auto root = DriveRoot(letter)) out.push_back({letter, *root});
    }
    return out;
}

// The drive mappings, read again only when the prefix or its dosdevices folder changed
// (a link added, removed or replaced changes the folder).
std::vector<DriveMapping> DriveMappings() {
    struct Cached {
        std::mutex mutex;
        std::uint64_t generation = 0;
        internal::FolderStamp stamp;
        std::vector<DriveMapping> drives;
    };
    static auto* cached = new Cached;
    std::uint64_t generation = PrefixGeneration();
    fs::path dosDevices = DosDevices();
    internal::FolderStamp stamp = StampOf(dosDevices);
    std::lock_guard<std::mutex> g(cached->mutex);
    if (cached->generation != generation || !(cached->stamp == stamp) || WithinLastTick(stamp)) {
        cached->drives = ReadDriveMappings();
        cached->generation = generation;
        cached->stamp = stamp;
    }
    return cached->drives;
}

std::optional<std::wstring> MapToDrive(const fs::path& host, const std::vector<DriveMapping>& drives) {
    const DriveMapping* best = nullptr;
    fs::path bestRest;
    std::size_t bestLen = 0;
    for (const auto& d : drives) {
        fs::path rest;
        std::size_t len = static_cast<std::size_t>(std::distance(d.root.begin(), d.root.end()));
        if (PathStartsWith(host, d.root, rest) && (!best || len > bestLen)) {
            best = &d;
            bestRest = rest;
            bestLen = len;
        }
    }
    if (!best) return std::nullopt;
    WinPath p;
    p.drive = best->letter;
    for (const auto& c : bestRest) p.parts.push_back(Utf8ToWide(c.string()));
    return Format(p);
}

}  // namespace

namespace internal {

// Only a folder that has an index is looked at.
FolderChange::FolderChange(const fs::path& entry, const FolderStamp& seen)
    : dir_(entry.parent_path()), name_(entry.filename().string()) {
    auto& cache = Indexes();
    {
        std::lock_guard<std::mutex> g(cache.mutex);
        if (cache.folders.find(dir_.native()) == cache.folders.end()) return;
    }
    // The stamp the caller's own look-up saw a moment ago serves as well: when the folder
    // changed since, the index is dropped below instead of followed.
    before_ = seen.valid ? seen : StampOf(dir_);
}

void FolderChange::Added() { Apply(true); }
void FolderChange::Removed() { Apply(false); }

// The index follows the change only when the folder was exactly as indexed just before
// it; otherwise someone else changed it too, and the next lookup reads it again.
void FolderChange::Apply(bool added) {
    if (!before_.valid) return;
    auto& cache = Indexes();
    std::lock_guard<std::mutex> g(cache.mutex);
    auto found = cache.folders.find(dir_.native());
    if (found == cache.folders.end()) return;
    FolderIndex& index = found->second;
    if (FollowsEvents(index)) {
        // The kernel's word of this change follows and is applied again, unchanged.
        if (added) {
            AddName(index, name_);
        } else {
            RemoveName(index, name_);
        }
        return;
    }
    internal::FolderStamp now = StampOf(dir_);
    if (!(index.stamp == before_) && !(index.appliedFrom == before_ && index.stamp == now)) {
        cache.folders.erase(found);
        return;
    }
    if (added) {
        AddName(index, name_);
    } else {
        RemoveName(index, name_);
    }
    index.appliedFrom = before_;
    index.stamp = now;
    // Another process's change in the same clock tick would not show in the stamp.
    index.unsettled = true;
}

}  // namespace internal

std::uint64_t FolderReadsForTest() { return g_folderReads.load(); }

std::uint64_t FolderSettleReadsForTest() { return g_folderSettleReads.load(); }

std::uint64_t EntryProbesForTest() { return g_entryProbes.load(); }

void DropFolderIndexesForTest() {
    auto& cache = Indexes();
    std::lock_guard<std::mutex> g(cache.mutex);
    ForgetAllFolders(cache);
}

namespace internal {

namespace {

// The components joined to the drive's root as one string: they are plain names, so no
// path parsing is needed. *folderEnd receives where the last component begins.
std::string JoinSpelled(const fs::path& root, const std::vector<std::wstring>& parts, std::size_t* folderEnd) {
    std::string joined = root.native();
    if (joined.empty() || joined.back() != '/') joined += '/';
    for (const auto& comp : parts) {
        *folderEnd = joined.size();
        joined += WideToUtf8(comp);
        joined += '/';
    }
    joined.pop_back();
    return joined;
}

}  // namespace

std::optional<fs::path> SpelledHostPath(const std::wstring& windowsPath) {
    auto p = Parse(windowsPath);
    if (!p) return std::nullopt;
    auto root = DriveRoot(p->drive);
    if (!root) return std::nullopt;
    if (p->parts.empty()) return root;
    std::size_t folderEnd = 0;
    return fs::path(JoinSpelled(*root, p->parts, &folderEnd));
}

// Most paths name entries that exist as spelled, or a new name in a folder that does:
// one look at the whole path (and the folder's index for a new name) answers them.
// Only a folder spelled in another case than on disk needs the walk, component by
// component.
std::optional<HostEntry> LookUpHost(const std::wstring& windowsPath, bool newName) {
    auto p = Parse(windowsPath);
    if (!p) return std::nullopt;
    auto root = DriveRoot(p->drive);
    if (!root) {
        internal::Fail(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    HostEntry out;
    out.path = *root;
    if (p->parts.empty()) return out;
    std::size_t folderEnd = 0;
    std::string joined = JoinSpelled(*root, p->parts, &folderEnd);
    out.path = joined;
    if (!newName && ProbeEntry(out.path, &out.st)) {
        out.state = HostEntry::kExists;
        return out;
    }
    joined.resize(folderEnd > 1 ? folderEnd - 1 : folderEnd);
    fs::path dir(std::move(joined));
    if (auto match = FindNoCase(dir, p->parts.back(), &out.folder)) {
        out.path = dir / *match;
        return out;
    }
    if (out.folder.valid) {
        out.state = HostEntry::kMissing;
        return out;
    }
    out.path = *root;
    bool exists = true;
    for (const auto& comp : p->parts) {
        std::string name = WideToUtf8(comp);
        struct stat st;
        if (exists && !ProbeEntry(out.path / name, &st)) {
            if (auto match = FindNoCase(out.path, comp)) {
                name = *match;
            } else {
                exists = false;  // nothing below a missing component can exist either
            }
        }
        out.path /= name;
    }
    if (!exists) out.state = HostEntry::kMissing;
    return out;
}

}  // namespace internal

std::optional<fs::path> ToHostPath(const std::wstring& windowsPath) {
    auto entry = internal::LookUpHost(windowsPath);
    if (!entry) return std::nullopt;
    return std::move(entry->path);
}

std::wstring ToWindowsPath(const fs::path& hostPath) {
    std::error_code ec;
    fs::path abs = fs::absolute(hostPath, ec).lexically_normal();
    if (abs.empty()) abs = "/";
    auto drives = DriveMappings();
    if (auto w = MapToDrive(abs, drives)) return *w;
    // The prefix itself may sit behind a symlink (/tmp -> /private/tmp): compare the
    // resolved forms too before falling back to Z:.
    fs::path canon = fs::weakly_canonical(abs, ec);
    if (!ec) {
        for (auto& d : drives) {
            fs::path c = fs::weakly_canonical(d.root, ec);
            if (!ec) d.root = c;
        }
        if (auto w = MapToDrive(canon, drives)) return *w;
    }
    WinPath z;
    z.drive = L'Z';
    for (const auto& c : abs.relative_path()) {
        if (!c.empty()) z.parts.push_back(Utf8ToWide(c.string()));
    }
    return Format(z);
}

std::wstring GetFullPathName(const std::wstring& windowsPath) {
    auto p = Parse(windowsPath);
    return p ? Format(*p) : std::wstring();
}

std::wstring GetCurrentDirectory() {
    auto p = CurrentWinPath();
    return p ? Format(*p) : std::wstring();
}

bool SetCurrentDirectory(const std::wstring& windowsPath) {
    auto host = ToHostPath(windowsPath);
    if (!host) return false;
    if (::chdir(host->c_str()) != 0) {
        return internal::Fail(errno == ENOENT    ? ERROR_PATH_NOT_FOUND
                              : errno == ENOTDIR ? ERROR_DIRECTORY
                                                 : internal::ErrorFromErrno(errno));
    }
    return true;
}

std::wstring PathCombine(const std::wstring& dir, const std::wstring& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == L':') return name;
    std::size_t end = dir.size();
    while (end > 0 && IsSep(dir[end - 1])) --end;
    std::size_t start = 0;
    while (start < name.size() && IsSep(name[start])) ++start;
    return dir.substr(0, end) + L'\\' + name.substr(start);
}

std::wstring PathParent(const std::wstring& path) {
    std::size_t end = path.size();
    while (end > 0 && IsSep(path[end - 1])) --end;
    std::size_t sep = path.find_last_of(L"\\/", end ? end - 1 : 0);
    if (end == 0 || sep == std::wstring::npos) {
        // "C:name" or "C:" has the drive as parent; a bare name has none.
        if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') return path.substr(0, 2) + L'\\';
        return end == 0 && !path.empty() ? path.substr(0, 1) : std::wstring();
    }
    std::wstring parent = path.substr(0, sep);
    // The root keeps its separator: "C:\a" -> "C:\".
    if (parent.size() == 2 && parent[1] == L':') return parent + L'\\';
    if (parent.empty()) return path.substr(0, 1);
    return parent;
}

std::wstring PathFileName(const std::wstring& path) {
    std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) {
        if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') return path.substr(2);
        return path;
    }
    return path.substr(sep + 1);
}

}  // namespace sys
