#include "update/ConfinedFolder.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sys/path.h"
#include "sys/text.h"
#include "update/PackageCheck.h"

namespace {

std::shared_ptr<const int> Share(int fd) {
    if (fd < 0) return nullptr;
    return std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
}

std::wstring Join(const std::wstring& folder, const std::wstring& entry) {
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/') return folder + entry;
    return folder + L"\\" + entry;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text + separator) {
        if (c != separator) {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
    }
    return parts;
}

// The components of an entry below a folder opened by `host`, spelled as on disk where
// they exist (names are looked up without regard to case, as everywhere in the program).
std::vector<std::string> HostComponents(const std::string& host, const std::wstring& folder,
                                        const std::wstring& entry) {
    if (auto mapped = sys::ToHostPath(Join(folder, entry))) {
        const std::string& text = mapped->native();
        const std::string root = host.ends_with('/') ? host : host + "/";
        if (text.starts_with(root)) return Split(text.substr(root.size()), '/');
    }
    std::string own = sys::WideToUtf8(entry);
    for (char& c : own) {
        if (c == '\\') c = '/';
    }
    return Split(own, '/');
}

// Opens (making it first when asked) the folder `name` inside `parent`, never through a link.
int OpenFolderIn(int parent, const std::string& name, bool create) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create && (::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST))
        fd = ::openat(parent, name.c_str(), flags);
    return fd;
}

}  // namespace

ConfinedFolder::ConfinedFolder(const std::wstring& folder) : m_path(folder) {
    const auto host = folder.empty() ? std::nullopt : sys::ToHostPath(folder);
    if (!host) return;
    m_host = host->native();
    m_fd = Share(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

ConfinedFolder::ConfinedFolder(std::shared_ptr<const int> fd, std::string host, std::wstring path)
    : m_fd(std::move(fd)), m_host(std::move(host)), m_path(std::move(path)) {}

ConfinedFolder ConfinedFolder::Below(const std::wstring& relative, bool create) const {
    if (!Usable() || !IsEntryInsideFolder(relative)) {
        errno = EINVAL;
        return ConfinedFolder();
    }
    std::shared_ptr<const int> fd = m_fd;
    std::string host = m_host;
    for (const std::string& part : HostComponents(m_host, m_path, relative)) {
        fd = Share(OpenFolderIn(*fd, part, create));
        if (!fd) return ConfinedFolder();
        host += (host.ends_with('/') ? "" : "/") + part;
    }
    return ConfinedFolder(std::move(fd), std::move(host), Join(m_path, relative));
}

std::optional<ConfinedFolder::Place> ConfinedFolder::Resolve(const std::wstring& entry, bool makeFolders) const {
    errno = EINVAL;
    if (!Usable() || !IsEntryInsideFolder(entry)) return std::nullopt;
    std::vector<std::string> parts = HostComponents(m_host, m_path, entry);
    if (parts.empty()) return std::nullopt;
    std::shared_ptr<const int> fd = m_fd;
    std::string relative;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        fd = Share(OpenFolderIn(*fd, parts[i], makeFolders));
        if (!fd) return std::nullopt;
        relative += parts[i] + "/";
    }
    relative += parts.back();
    return Place{std::move(fd), std::move(parts.back()), Join(m_path, entry), std::move(relative)};
}

namespace confined {

// A regular file of the place opened to read, never through a link; -1 otherwise.
int OpenFile(const ConfinedFolder::Place& place, struct stat& st) {
    const int fd =
        ::openat(*place.folder, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

namespace {

// Copies the open regular file under a temporary name beside the target, then renames it
// over the target: the target is the old file or the whole new one, never a part.
bool CopyOver(int source, const struct stat& st, const ConfinedFolder::Place& to) {
    const std::string partial = to.name + ".partial";
    ::unlinkat(*to.folder, partial.c_str(), 0);
    const int out =
        ::openat(*to.folder, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) return false;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::sendfile(out, source, nullptr, 1 << 20);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    if (ok && ::renameat(*to.folder, partial.c_str(), *to.folder, to.name.c_str()) == 0) return true;
    ::unlinkat(*to.folder, partial.c_str(), 0);
    return false;
}

}  // namespace

Kind KindOf(const ConfinedFolder::Place& place) {
    struct stat st;
    if (::fstatat(*place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::kMissing : Kind::kOther;
    return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOther;
}

namespace {

std::optional<Stamp> FromStat(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    Stamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changedNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    stamp.links = st.st_nlink;
    return stamp;
}

}  // namespace

std::optional<Stamp> StampOf(const ConfinedFolder::Place& place) {
    struct stat st;
    if (::fstatat(*place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return FromStat(st);
}

std::optional<Stamp> StampOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FromStat(st);
}

bool CopyInto(int source, const Stamp& expected, const ConfinedFolder::Place& to) {
    struct stat sourceStat;
    if (::fstat(source, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) return false;
    // The mode of the file replaced, else the package's (a program or not); never a
    // set-user-ID or set-group-ID bit, never writable by others.
    struct stat replaced;
    mode_t mode = (sourceStat.st_mode & 0111) != 0 ? 0755 : 0644;
    if (::fstatat(*to.folder, to.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(replaced.st_mode))
        mode = replaced.st_mode & 0777;
    mode &= ~static_cast<mode_t>(S_IWOTH);
    const std::string partial = to.name + ".partial";
    ::unlinkat(*to.folder, partial.c_str(), 0);
    // A fresh file of this process: nobody else holds it open or owns it.
    const int out = ::openat(*to.folder, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    bool ok = true;
    off_t offset = 0;
    bool inKernel = true;
    while (ok) {
        ssize_t n = inKernel ? ::copy_file_range(source, &offset, out, nullptr, 1 << 30, 0) : -1;
        if (n < 0 && inKernel && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            inKernel = false;
            continue;
        }
        if (n < 0 && !inKernel) n = ::sendfile(out, source, &offset, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
    }
    ok = ok && offset == sourceStat.st_size && ::fchmod(out, mode) == 0;
    ok = ::close(out) == 0 && ok;
    // Written to while it was copied (or replaced before it was opened): not placed.
    const auto after = StampOf(source);
    if (!after || !(*after == expected)) {
        errno = ESTALE;
        ok = false;
    }
    if (ok && ::renameat(*to.folder, partial.c_str(), *to.folder, to.name.c_str()) == 0) return true;
    const int error = errno;
    ::unlinkat(*to.folder, partial.c_str(), 0);
    errno = error;
    return false;
}

bool MoveReplace(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to) {
    if (KindOf(from) != Kind::kFile) return false;
    if (::renameat(*from.folder, from.name.c_str(), *to.folder, to.name.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    struct stat st;
    const int source = OpenFile(from, st);
    if (source < 0) return false;
    const bool copied = CopyOver(source, st, to);
    ::close(source);
    return copied && ::unlinkat(*from.folder, from.name.c_str(), 0) == 0;
}

bool KeepCopy(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to) {
    struct stat st;
    const int source = OpenFile(from, st);
    if (source < 0) return false;
    // Linked by the descriptor's own name: the file checked is the file kept.
    bool kept = ::linkat(*from.folder, from.name.c_str(), *to.folder, to.name.c_str(), 0) == 0;
    if (kept) {
        struct stat linked;
        kept = ::fstatat(*to.folder, to.name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
               linked.st_ino == st.st_ino && linked.st_dev == st.st_dev;
        if (!kept) ::unlinkat(*to.folder, to.name.c_str(), 0);
    }
    if (!kept) kept = CopyOver(source, st, to);
    ::close(source);
    return kept;
}

bool SameBytes(const ConfinedFolder::Place& a, const ConfinedFolder::Place& b) {
    struct stat sa, sb;
    const int fa = OpenFile(a, sa);
    if (fa < 0) return false;
    const int fb = OpenFile(b, sb);
    bool same = fb >= 0 && sa.st_size == sb.st_size;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        if (na < 0 && errno == EINTR) continue;
        if (na < 0) {
            same = false;
            break;
        }
        // Read the same count from the other file.
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(na)) {
            const ssize_t nb = ::read(fb, bb.data() + got, static_cast<std::size_t>(na) - got);
            if (nb < 0 && errno == EINTR) continue;
            if (nb <= 0) break;
            got += static_cast<std::size_t>(nb);
        }
        if (got != static_cast<std::size_t>(na) || std::memcmp(ba.data(), bb.data(), got) != 0) same = false;
        if (na == 0) break;
    }
    if (same) {
        // Both ended together.
        char extra;
        same = ::read(fb, &extra, 1) == 0;
    }
    ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

std::optional<std::string> ReadWhole(const ConfinedFolder::Place& place) {
    struct stat st;
    const int fd = OpenFile(place, st);
    if (fd < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != bytes.size()) return std::nullopt;
    return bytes;
}

}  // namespace confined
