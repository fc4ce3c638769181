#include "update/OwnFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

bool IsKept(const KeptEntries& keep, const struct stat& st) {
    return keep.contains({static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)});
}

bool RemoveAtDepth(int parent, const std::string& name, int depth, const KeptEntries& keep) {
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (IsKept(keep, st)) return false;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    if (depth == 0) return false;
    const int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0) return false;  // no longer that folder: the caller looks again
    // What is emptied is the folder looked at, never one put at its name since.
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    bool removed = true;
    for (const std::string& child : names) removed = RemoveAtDepth(::dirfd(dir), child, depth - 1, keep) && removed;
    ::closedir(dir);
    return removed && (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

bool RemoveEntryAt(int parent, const std::string& name, const KeptEntries& keep) {
    return RemoveAtDepth(parent, name, kMostDepth, keep);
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
