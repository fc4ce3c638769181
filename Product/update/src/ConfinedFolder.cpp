#include "update/ConfinedFolder.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sys/path.h"
#include "sys/text.h"
#include "sys/write_all.h"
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

// The mode of every folder the updater makes: the product's users read what it holds,
// nobody but its maker changes it, whatever the umask of the run.
constexpr mode_t kFolderMode = 0755;

// Opens (making it first when asked) the folder `name` inside `parent`, never through a link.
int OpenFolderIn(int parent, const std::string& name, bool create) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), flags);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    const bool made = ::mkdirat(parent, name.c_str(), kFolderMode) == 0;
    if (!made && errno != EEXIST) return -1;
    fd = ::openat(parent, name.c_str(), flags);
    // The umask took bits away from the mode asked for; a folder made by someone else
    // meanwhile keeps its own.
    if (fd >= 0 && made && ::fchmod(fd, kFolderMode) != 0) {
        ::close(fd);
        return -1;
    }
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

ConfinedFolder ConfinedFolder::NoLinkAtItsName(const std::wstring& folder) {
    std::wstring full = folder.empty() ? folder : sys::GetFullPathName(folder);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    if (full.size() <= 3) return ConfinedFolder(full);
    return ConfinedFolder(sys::PathParent(full)).Below(sys::PathFileName(full), false);
}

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

namespace {

// The copy's temporary names: short and of one length, and holding a colon, which no
// entry of a package may hold, so no file of the product bears one. A few of them, so
// that one left by a process ended at that moment does not stop the next copy.
constexpr char kTemporaryName[] = ":update-copy-0";
constexpr int kTemporaryNames = 4;

std::string TemporaryName(int i) {
    std::string name = kTemporaryName;
    name.back() = static_cast<char>('0' + i);
    return name;
}

// Copies the whole of source (size bytes, from its start) to out.
bool CopyBytes(int source, int out, off_t size) {
    off_t offset = 0;
    bool inKernel = true;
    for (;;) {
        ssize_t n = inKernel ? ::copy_file_range(source, &offset, out, nullptr, 1 << 30, 0) : -1;
        if (n < 0 && inKernel && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            inKernel = false;
            continue;
        }
        if (n < 0 && !inKernel) n = ::sendfile(out, source, &offset, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
    }
    if (offset == size) return true;
    errno = ESTALE;  // the source changed size meanwhile
    return false;
}

// Gives the file of no name the name in folder; never over a name that is there.
bool LinkUnnamed(int fd, int folder, const std::string& name) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Without the right to link by descriptor, through its name in /proc.
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A temporary name of the copy's own for the open file: linked when the file has no
// name yet, else a fresh file made under it. -1 (errno EEXIST) when every such name is
// taken; the name is never one that was there.
int TakeTemporaryName(int folder, int unnamed, std::string& name) {
    for (int i = 0; i < kTemporaryNames; ++i) {
        name = TemporaryName(i);
        if (unnamed >= 0) {
            if (LinkUnnamed(unnamed, folder, name)) return unnamed;
        } else {
            const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) return fd;
        }
        if (errno != EEXIST) break;
    }
    name.clear();
    return -1;
}

// The mode the copy takes, after giving it the source's owner where the road asks for it.
bool GiveModeAndOwner(int out, const struct stat& source, CopyAs as, const struct stat* replaced) {
    mode_t mode = source.st_mode & 07777;
    if (as == CopyAs::kPlaced) {
        // The mode of the file replaced, else the package's (a program or not); never a
        // set-user-ID or set-group-ID bit, never writable by others.
        mode = replaced != nullptr ? replaced->st_mode & 0777 : (source.st_mode & 0111) != 0 ? 0755 : 0644;
        mode &= ~static_cast<mode_t>(S_IWOTH);
    } else {
        struct stat own;
        if (::fstat(out, &own) != 0) return false;
        if ((own.st_uid != source.st_uid || own.st_gid != source.st_gid) &&
            ::fchown(out, source.st_uid, source.st_gid) != 0) {
            // A run that may not give a file away keeps it, but never with a set-ID bit
            // that would then be its own.
            if (errno != EPERM) return false;
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        }
    }
    return ::fchmod(out, mode) == 0;
}

int (*g_syncForTesting)(int) = nullptr;

}  // namespace

bool CopyInto(int source, const ConfinedFolder::Place& to, CopyAs as, const Stamp* unchanged,
              const std::function<void()>& whileNamed) {
    struct stat sourceStat;
    if (::fstat(source, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const int folder = *to.folder;
    const bool replace = as != CopyAs::kKept;
    struct stat replaced;
    const bool replacesFile = as == CopyAs::kPlaced &&
                              ::fstatat(folder, to.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(replaced.st_mode);
    // A fresh file of this process: nobody else holds it open or owns it. With no name
    // while it is written, a process ended meanwhile leaves nothing behind.
    std::string temporary;  // the copy's temporary name, once it has one
    int out = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = out >= 0;
    if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        out = TakeTemporaryName(folder, -1, temporary);
    if (out < 0) return false;
    bool ok = CopyBytes(source, out, sourceStat.st_size) &&
              GiveModeAndOwner(out, sourceStat, as, replacesFile ? &replaced : nullptr);
    // Written to while it was copied (or replaced before it was opened): not placed.
    if (ok && unchanged != nullptr) {
        const auto after = StampOf(source);
        if (!after || !(*after == *unchanged)) {
            errno = ESTALE;
            ok = false;
        }
    }
    bool named = false;  // the copy took the target's name
    if (ok && unnamed) {
        if (replace) {
            ok = TakeTemporaryName(folder, out, temporary) >= 0;
        } else {
            ok = LinkUnnamed(out, folder, to.name);
            named = ok;
        }
    }
    int error = errno;
    if (::close(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && !temporary.empty()) {
        if (whileNamed) whileNamed();
        // Over the target in one step; a copy to keep takes no name that is there.
        ok = (replace ? ::renameat(folder, temporary.c_str(), folder, to.name.c_str())
                      : ::renameat2(folder, temporary.c_str(), folder, to.name.c_str(), RENAME_NOREPLACE)) == 0;
        error = errno;
        if (ok) temporary.clear();
        named = ok;
    }
    if (ok) return true;
    if (!temporary.empty()) ::unlinkat(folder, temporary.c_str(), 0);
    if (named) ::unlinkat(folder, to.name.c_str(), 0);
    errno = error;
    return false;
}

bool WriteAnew(std::string_view bytes, const ConfinedFolder::Place& to) {
    const int folder = *to.folder;
    if (::unlinkat(folder, to.name.c_str(), 0) != 0 && errno != ENOENT) return false;
    const int fd = ::openat(folder, to.name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return false;
    struct stat made {};
    bool ok = ::fstat(fd, &made) == 0 && ::fchmod(fd, 0644) == 0 && sys::WriteAll(fd, bytes.data(), bytes.size());
    int error = errno;
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    // A part written goes, while the name is still this file's.
    struct stat there;
    if (!ok && ::fstatat(folder, to.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == made.st_dev &&
        there.st_ino == made.st_ino)
        ::unlinkat(folder, to.name.c_str(), 0);
    errno = error;
    return ok;
}

int RemoveTemporaries(const ConfinedFolder& folder) {
    if (!folder.Usable()) return 0;
    int removed = 0;
    for (int i = 0; i < kTemporaryNames; ++i) {
        const std::string name = TemporaryName(i);
        struct stat st;
        if (::fstatat(*folder.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(*folder.Descriptor(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

bool MoveReplace(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to) {
    if (KindOf(from) != Kind::kFile) return false;
    if (::renameat(*from.folder, from.name.c_str(), *to.folder, to.name.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    struct stat st;
    const int source = OpenFile(from, st);
    if (source < 0) return false;
    const bool copied = CopyInto(source, to, CopyAs::kPutBack);
    ::close(source);
    return copied && ::unlinkat(*from.folder, from.name.c_str(), 0) == 0;
}

bool KeepCopy(const ConfinedFolder::Place& from, const ConfinedFolder::Place& to, bool* copied) {
    if (copied != nullptr) *copied = false;
    struct stat st;
    const int source = OpenFile(from, st);
    if (source < 0) return false;
    // Linked by the descriptor's own name: the file checked is the file kept.
    bool kept = ::linkat(*from.folder, from.name.c_str(), *to.folder, to.name.c_str(), 0) == 0;
    bool taken = !kept && errno == EEXIST;
    if (taken) {
        // Kept already (an entry listed twice): the name there is this very file.
        struct stat there;
        kept = ::fstatat(*to.folder, to.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
               there.st_ino == st.st_ino && there.st_dev == st.st_dev;
        taken = !kept;
    } else if (kept) {
        struct stat linked;
        kept = ::fstatat(*to.folder, to.name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
               linked.st_ino == st.st_ino && linked.st_dev == st.st_dev;
        if (!kept) ::unlinkat(*to.folder, to.name.c_str(), 0);
    }
    if (!kept && !taken) {
        kept = CopyInto(source, to, CopyAs::kKept);
        if (copied != nullptr) *copied = kept;
    }
    const int error = errno;
    ::close(source);
    if (taken) errno = EEXIST;
    if (!kept && !taken) errno = error;
    return kept;
}

void WrittenFileSystems::Add(const std::shared_ptr<const int>& folder) {
    struct stat st;
    if (!folder || ::fstat(*folder, &st) != 0) return;
    const auto device = static_cast<unsigned long long>(st.st_dev);
    for (const auto& known : m_folders) {
        if (known.first == device) return;
    }
    m_folders.emplace_back(device, folder);
}

bool WrittenFileSystems::Sync() const {
    bool ok = true;
    int error = 0;
    for (const auto& [device, folder] : m_folders) {
        if ((g_syncForTesting != nullptr ? g_syncForTesting(*folder) : ::syncfs(*folder)) == 0) continue;
        error = errno;
        ok = false;
    }
    if (!ok) errno = error;
    return ok;
}

void WrittenFileSystems::SetSyncForTesting(int (*sync)(int)) { g_syncForTesting = sync; }

namespace {

// Whether two open regular files (read from where they stand, their start) have the same bytes.
bool SameContent(int fa, const struct stat& sa, int fb, const struct stat& sb) {
    bool same = sa.st_size == sb.st_size;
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
    return same;
}

bool SameOwnerAndMode(const struct stat& a, const struct stat& b) {
    return a.st_uid == b.st_uid && a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

// The owner and mode of the kept file, given in place to a file of this process's own
// with one name once its bytes are found to be the kept file's.
bool TakeOwnerAndModeOf(int fd, const struct stat& own, int kept, const struct stat& keptStat) {
    // Nobody but this process may write it from here, so the bytes compared are the bytes
    // that get the kept file's owner and mode (a set-user-ID bit included).
    const mode_t mode = own.st_mode & 07777;
    const mode_t closed = mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    if (closed != mode && ::fchmod(fd, closed) != 0) return false;
    if (SameContent(fd, own, kept, keptStat) && GiveModeAndOwner(fd, keptStat, CopyAs::kPutBack, nullptr)) return true;
    const int error = errno;
    ::fchmod(fd, mode);
    errno = error;
    return false;
}

}  // namespace

bool SameBytes(const ConfinedFolder::Place& a, const ConfinedFolder::Place& b) {
    struct stat sa, sb;
    const int fa = OpenFile(a, sa);
    if (fa < 0) return false;
    const int fb = OpenFile(b, sb);
    const bool same = fb >= 0 && SameContent(fa, sa, fb, sb);
    ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

bool StandsAsKept(const ConfinedFolder::Place& file, const ConfinedFolder::Place& kept, bool* given) {
    if (given != nullptr) *given = false;
    struct stat st, keptStat;
    const int fd = OpenFile(file, st);
    if (fd < 0) return false;
    const int keptFd = OpenFile(kept, keptStat);
    bool stands = false;
    if (keptFd >= 0 && SameOwnerAndMode(st, keptStat)) {
        stands = SameContent(fd, st, keptFd, keptStat);
    } else if (keptFd >= 0 && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
               TakeOwnerAndModeOf(fd, st, keptFd, keptStat)) {
        // Still the file at the name (not one renamed away meanwhile).
        struct stat there;
        stands = ::fstatat(*file.folder, file.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                 there.st_dev == st.st_dev && there.st_ino == st.st_ino;
        if (given != nullptr) *given = stands;
    }
    ::close(fd);
    if (keptFd >= 0) ::close(keptFd);
    return stands;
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
