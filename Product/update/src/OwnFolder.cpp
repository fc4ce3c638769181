#include "update/OwnFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sys/path.h"
#include "sys/text.h"

namespace {

// A tree deeper than this is not removed (what stands there stays, and the making fails).
constexpr int kMostDepth = 512;
// What someone keeps putting at the name may win a few rounds; not every one.
constexpr int kMakeTries = 64;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The look at an entry (never through a link) or, with an empty name, at the open folder
// itself: its type, which file it is and the mount it lies on.
bool LookAt(int folder, const char* name, struct statx& sx) {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    return ::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) == 0;
}

unsigned long long DeviceOf(const struct statx& sx) { return makedev(sx.stx_dev_major, sx.stx_dev_minor); }

bool SameFile(const struct statx& a, const struct statx& b) {
    return DeviceOf(a) == DeviceOf(b) && a.stx_ino == b.stx_ino;
}

// A bind mount of a folder of the same file system has its device; its mount tells it.
bool SameMount(const struct statx& a, const struct statx& b) {
    if (DeviceOf(a) != DeviceOf(b)) return false;
    return (a.stx_mask & b.stx_mask & STATX_MNT_ID) == 0 || a.stx_mnt_id == b.stx_mnt_id;
}

bool IsKept(const KeptEntries& keep, const struct statx& sx) {
    return keep.contains({DeviceOf(sx), static_cast<unsigned long long>(sx.stx_ino)});
}

struct Removal {
    const KeptEntries& keep;
    LeftEntries* left;
};

bool Leave(const Removal& removal, const std::string& relative, LeftBecause why) {
    if (removal.left != nullptr) removal.left->push_back({relative, why});
    return false;
}

bool RemoveAtDepth(int parent, const struct statx& parentLook, const std::string& name, const std::string& relative,
                   int depth, const Removal& removal, const std::function<void()>& looked) {
    struct statx sx;
    if (!LookAt(parent, name.c_str(), sx)) {
        return errno == ENOENT || Leave(removal, relative, LeftBecause::kNotRemoved);
    }
    if (IsKept(removal.keep, sx)) return Leave(removal, relative, LeftBecause::kKept);
    if (!SameMount(sx, parentLook)) return Leave(removal, relative, LeftBecause::kOtherDrive);
    if (looked) looked();
    if (!S_ISDIR(sx.stx_mode)) {
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT ||
               Leave(removal, relative, LeftBecause::kNotRemoved);
    }
    if (depth == 0) return Leave(removal, relative, LeftBecause::kTooDeep);
    const int fd = ::openat(parent, name.c_str(), kFolderFlags);
    // What is emptied is the folder looked at, never one put at its name since: only that
    // one was judged against the keep set and the mounts.
    struct statx opened;
    if (fd < 0 || !LookAt(fd, "", opened) || !SameFile(opened, sx)) {
        if (fd >= 0) ::close(fd);
        return Leave(removal, relative, LeftBecause::kChanged);
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return Leave(removal, relative, LeftBecause::kNotRemoved);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    bool removed = true;
    for (const std::string& child : names) {
        removed = RemoveAtDepth(::dirfd(dir), opened, child, relative + "/" + child, depth - 1, removal, {}) && removed;
    }
    ::closedir(dir);
    // A folder that keeps something below it stays without a line of its own.
    if (!removed) return false;
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ||
           Leave(removal, relative, LeftBecause::kNotRemoved);
}

}  // namespace

const wchar_t* WhyLeft(LeftBecause why) {
    switch (why) {
        case LeftBecause::kKept:
            return L"kept";
        case LeftBecause::kOtherDrive:
            return L"on another drive or mount";
        case LeftBecause::kTooDeep:
            return L"too deep";
        case LeftBecause::kChanged:
            return L"another folder was put at its name";
        case LeftBecause::kNotRemoved:
            break;
    }
    return L"cannot be removed";
}

bool RemoveEntryAt(int parent, const std::string& name, const KeptEntries& keep, LeftEntries* left,
                   const std::function<void()>& looked) {
    struct statx parentLook;
    if (!LookAt(parent, "", parentLook)) {
        const Removal removal{keep, left};
        return Leave(removal, name, LeftBecause::kNotRemoved);
    }
    return RemoveAtDepth(parent, parentLook, name, name, kMostDepth, Removal{keep, left}, looked);
}

namespace {

// The open parent folder of a Windows path (reached as the path says) and the last
// component's name as the path spells it; -1 when there is none.
int OpenParent(const std::wstring& folder, std::string& name) {
    const std::size_t separator = folder.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator + 1 >= folder.size()) return -1;
    name = sys::WideToUtf8(folder.substr(separator + 1));
    if (name == "." || name == "..") return -1;
    const auto parentHost = sys::ToHostPath(folder.substr(0, separator));
    return parentHost ? ::open(parentHost->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

}  // namespace

bool RemoveOwnFolder(const std::wstring& folder) {
    std::string name;
    const int parent = OpenParent(folder, name);
    if (parent < 0) return false;
    const bool removed = RemoveEntryAt(parent, name);
    ::close(parent);
    return removed;
}

int MakeOwnFolder(const std::wstring& folder) {
    std::string name;
    const int parent = OpenParent(folder, name);
    if (parent < 0) return -1;
    int made = -1;
    for (int attempt = 0; attempt < kMakeTries && made < 0; ++attempt) {
        if (::mkdirat(parent, name.c_str(), 0755) != 0) {
            if (errno != EEXIST) break;
            RemoveEntryAt(parent, name);
            continue;
        }
        // Made; what is opened must still be that folder: no link, and this process's own
        // (another user cannot make a folder of ours in its place).
        const int fd = ::openat(parent, name.c_str(), kFolderFlags);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            made = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    ::close(parent);
    return made;
}

bool IsLinkAt(const std::wstring& path) {
    std::wstring own = path;
    // A separator at its end would have the look follow a link at its name.
    while (own.size() > 3 && (own.back() == L'\\' || own.back() == L'/')) own.pop_back();
    const auto host = sys::ToHostPath(own);
    struct stat st;
    return host && ::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
