// The case-insensitive index of folder names behind the path layer: each folder is
// read once and then kept current, by the kernel's word of every change for a big folder
// and by the folder's stamp for a small one, so that a name can be looked up without
// regard to case without listing its folder each time.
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
#include <unordered_map>
#include <utility>
#include <vector>

#include "folder_names.h"
#include "internal.h"
#include "sys/debug.h"
#include "sys/path.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

std::atomic<std::uint64_t> g_folderReads{0};
std::atomic<std::uint64_t> g_folderSettleReads{0};
std::atomic<std::uint64_t> g_entryProbes{0};
// Versions of the indexes' states, each new one above every one before.
std::atomic<std::uint64_t> g_versions{0};
// This process's id, asked of the kernel once and again only in a forked child: every
// look-up compares it to the indexes' owner, and getpid(2) is a system call each time.
std::atomic<pid_t> g_pid{0};

constexpr long long kTickNs = 20'000'000;  // above any file system's time granularity

}  // namespace

namespace internal {

FolderStamp StampOf(const fs::path& dir) {
    ++g_entryProbes;
    FolderStamp st;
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

bool WithinLastTick(const FolderStamp& st) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long age = (now.tv_sec - st.mtimeSec) * 1'000'000'000LL + (now.tv_nsec - st.mtimeNsec);
    long long cAge = (now.tv_sec - st.ctimeSec) * 1'000'000'000LL + (now.tv_nsec - st.ctimeNsec);
    return age < kTickNs || cAge < kTickNs;
}

bool ProbeEntry(const fs::path& p, struct stat* st) {
    ++g_entryProbes;
    return ::lstat(p.c_str(), st) == 0;
}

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

}  // namespace internal

namespace {

using internal::CurrentPid;
using internal::StampOf;
using internal::WithinLastTick;

// The names of one folder by their folded form. A big folder is watched (inotify) and
// kept current by the kernel's word of every entry added or removed, by any process,
// so it is never read whole again; a small one, or one that cannot be watched, is valid
// while the folder's stamp is (reading it again costs little).
struct FolderIndex {
    internal::FolderStamp stamp;
    internal::FolderNames names;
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
    // The count of moves into the folder's turn (FolderTurn) as of which the index was
    // current, when known.
    std::optional<std::uint32_t> seenMoves;
    // Changed with every change the index takes on (FolderLook::version).
    std::uint64_t version = ++g_versions;
};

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

constexpr std::size_t kMaxIndexedFolders = 64;
// Folders with at least this many entries are watched: the watch saves whole reads
// that matter, and each process keeps its inotify instance (a per-user resource) only
// where it does.
constexpr std::size_t kWatchFrom = 1000;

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
            folder->second.version = ++g_versions;
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                folder->second.names.Add(name);
                if ((ev->mask & IN_MOVED_TO) && ev->cookie == folder->second.moveFromCookie)
                    folder->second.moveFromCookie = 0;
            } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                folder->second.names.Remove(name);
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
    index.names.BeginListing(expected);
    while (dirent* e = ::readdir(d)) {
        const char* entry = e->d_name;
        if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
        index.names.Listed(entry);
    }
    ::closedir(d);
    index.names.EndListing();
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
// few times at most). A folder that keeps changing throughout leaves the name *busy*: it
// may be there under another spelling, being renamed.
std::optional<std::string> FindOnDisk(const fs::path& dir, const std::wstring& name, bool* busy) {
    const internal::FoldedName folded(name);
    const std::string_view key = folded.view();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const internal::FolderStamp before = StampOf(dir);
        DIR* d = ::opendir(dir.c_str());
        if (!d) return std::nullopt;
        ++g_folderReads;
        std::optional<std::string> best;
        while (dirent* e = ::readdir(d)) {
            const char* entry = e->d_name;
            if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
            if (internal::FoldedName(entry).view() == key && (!best || entry < *best)) best = entry;
        }
        ::closedir(d);
        if (best || StampOf(dir) == before) return best;
    }
    OutputDebugString(L"path layer: " + Utf8ToWide(dir.string()) + L" kept changing while it was listed; \"" + name +
                      L"\" is taken as busy");
    if (busy) *busy = true;
    return std::nullopt;
}

}  // namespace

namespace internal {

// The entry of dir whose name equals name without regard to case. Each folder is read
// once and then answered from its index while it is unchanged, so creating n files in
// one folder reads it O(1) times, not n times.
std::optional<std::string> FindNoCase(const fs::path& dir, const std::wstring& name, FolderLook* look) {
    internal::FolderStamp stamp = StampOf(dir);
    FolderLook unused;
    if (!look) look = &unused;
    look->stamp = stamp;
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
            previous = found->second.names.size();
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
        } else if (index.names.size() >= kWatchFrom) {
            // Watched from now on; a change between the read and the watch shows in
            // the stamp, and then the folder is read once more.
            index.watch = WatchFolder(cache, dir);
            if (index.watch >= 0 && !(StampOf(dir) == stamp)) index.unsettled = true;
        }
        found = cache.folders.emplace(dir.native(), std::move(index)).first;
    }
    look->version = found->second.version;
    if (auto hit = found->second.names.Find(internal::FoldedName(name).view())) return hit;
    // A name the index does not hold is about to be taken as new (a file created or moved
    // under it): while the index may lag behind the folder, the folder itself is asked,
    // so no second spelling of an existing name is ever made.
    if (listingOverlapped || found->second.moveFromCookie != 0) return FindOnDisk(dir, name, &look->busy);
    return std::nullopt;
}

bool LookUpStillHolds(const fs::path& dir, std::uint32_t moves, std::uint64_t version) {
    auto& cache = Indexes();
    std::lock_guard<std::mutex> g(cache.mutex);
    auto found = cache.folders.find(dir.native());
    if (found == cache.folders.end()) return false;
    if (found->second.seenMoves != moves) {
        // The kernel's word of another process's move is already queued for an index that
        // follows it; any other index is read afresh.
        if (!FollowsEvents(found->second)) ForgetFolder(cache, found);
        return false;
    }
    return found->second.version == version;
}

void NoteFolderMoves(const fs::path& dir, std::uint32_t moves) {
    auto& cache = Indexes();
    std::lock_guard<std::mutex> g(cache.mutex);
    auto found = cache.folders.find(dir.native());
    if (found != cache.folders.end()) found->second.seenMoves = moves;
}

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
    const auto apply = [&] {
        index.version = ++g_versions;
        if (added) {
            index.names.Add(name_);
        } else {
            index.names.Remove(name_);
        }
    };
    // The kernel's word of this change follows and is applied again, unchanged.
    if (FollowsEvents(index)) {
        apply();
        return;
    }
    internal::FolderStamp now = StampOf(dir_);
    if (!(index.stamp == before_) && !(index.appliedFrom == before_ && index.stamp == now)) {
        cache.folders.erase(found);
        return;
    }
    apply();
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

}  // namespace sys
