/*
 * Gives Windows-style file operations on top of POSIX calls. Most functions map a Windows path to
 * a host path with ToHostPath, do the work with open, stat, rename and similar calls, and report
 * failure as false or an empty result. When they fail, the last error comes from ErrorFromErrno or
 * FailFor; on success most set ERROR_SUCCESS. Sources are opened through OpenRegularToRead, so
 * only regular files are read or copied. Hidden, system and archive bits, and a folder's read-only
 * bit, live in a user extended attribute, or in a store under the prefix when the file system
 * refuses those; AttributesOf merges them with the mode. Some operations hold an
 * internal::FolderChange across the change and call Added or Removed only after it succeeds.
 */
#include "sys/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "internal.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

// Closes a descriptor on every way out.
class Fd {
public:
    // Owns one descriptor, with -1 meaning none. It cannot be copied, so the descriptor is closed
    // once. release hands the descriptor back to a caller who returns it or closes it and checks
    // the result.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Loops because write may take fewer bytes than asked, and retries after EINTR. An offset of 0 or
// more uses pwrite and advances the offset, leaving the file position alone. An offset of -1 uses
// write at the current position, which is the end under O_APPEND. On failure it returns false with
// errno from the failing call.
bool WriteAll(int fd, std::string_view bytes, off_t offset = -1) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = offset >= 0 ? ::pwrite(fd, p, left, offset) : ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

// Opens a file to read it, as only a file is opened: without waiting (a FIFO without a
// writer or a device would hold the caller for ever), and refused unless the open file
// is a regular one, whatever the path named when it was looked at. Returns the
// descriptor with its status, or -1 with errno (EISDIR for a folder, EACCES for a FIFO,
// socket or device).
int OpenRegularToRead(const fs::path& path, struct stat& st) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENXIO) errno = EACCES;  // a socket
        return -1;
    }
    if (::fstat(fd.get(), &st) != 0) return -1;
    // The check is made on the open descriptor, so a path swapped to something else after an
    // earlier stat is still refused.
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        return -1;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK only kept the open from waiting. Once the file is known to be regular the flag is
    // cleared so that reads behave as usual.
    if (flags != -1) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

// Copies the bytes, mode and modification time of a regular file open as `in` (its
// status `st`). Returns 0 or an errno.
int CopyRegular(int in, const struct stat& st, const fs::path& to, bool exclusive) {
    // exclusive adds O_EXCL, so an existing target fails with EEXIST; otherwise the target is
    // truncated. The creation mode is cut by the umask, which is why fchmod sets it again after
    // the copy.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    Fd out(::open(to.c_str(), flags, st.st_mode & 07777));
    if (!out.ok()) return errno;
    int err = 0;
    bool plain = false;
    for (;;) {
        ssize_t n;
        if (!plain) {
            // Asks the kernel for up to 1 GiB per call. On the errors that mean it cannot copy
            // between these files, it switches to reading and writing through a 64 KiB buffer.
            // Those reads continue from the input's current offset.
            n = ::copy_file_range(in, nullptr, out.get(), nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                plain = true;
                continue;
            }
        } else {
            char buf[1 << 16];
            n = ::read(in, buf, sizeof buf);
            if (n > 0 && !WriteAll(out.get(), std::string_view(buf, static_cast<std::size_t>(n)))) n = -1;
        }
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
    }
    // Mode and times are copied only after a complete copy, and failures in setting them are not
    // reported.
    if (!err) {
        ::fchmod(out.get(), st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
    }
    // A close error counts, because a delayed write error may only show there. After any failure
    // the target is unlinked, even when it already existed and was truncated.
    if (::close(out.release()) != 0 && !err) err = errno;
    if (err) ::unlink(to.c_str());
    return err;
}

int CopyRegular(const fs::path& from, const fs::path& to, bool exclusive) {
    struct stat st;
    Fd in(OpenRegularToRead(from, st));
    // Returns the errno from the open, such as EISDIR for a folder or EACCES for a FIFO.
    if (!in.ok()) return errno;
    return CopyRegular(in.get(), st, to, exclusive);
}

// Windows tells a missing file (its folder exists) from a missing folder on the way.
DWORD MissingError(const fs::path& host) {
    // For example, /home/u/a/b.txt with /home/u/a present gives ERROR_FILE_NOT_FOUND, and with a
    // missing gives ERROR_PATH_NOT_FOUND. A bare name, with an empty parent, counts as file not
    // found.
    fs::path parent = host.parent_path();
    struct stat st;
    if (parent.empty() || (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

}  // namespace

namespace internal {

// Uses lstat, so a dangling symbolic link counts as existing.
bool Exists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Only ENOENT is refined by looking at the parent; every other errno goes through ErrorFromErrno.
// Always returns false.
bool FailFor(int err, const fs::path& host) {
    if (err == ENOENT) return Fail(MissingError(host));
    return FailErrno(err);
}

// Copies recursively. A link is recreated with the same target text, so relative targets stay
// relative. A folder is made with the source's mode and then filled. Anything else goes through an
// exclusive CopyRegular, so an existing target fails with EEXIST and a FIFO fails with EACCES.
// Stops at the first error and leaves what was already copied; returns 0 or an errno.
int CopyAny(const fs::path& from, const fs::path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(from, ec);
        if (ec) return ec.value();
        return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode)) return CopyRegular(from, to, true);
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) return errno;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(from, ec)) {
        if (int err = CopyAny(e.path(), to / e.path().filename())) return err;
    }
    // An error opening the folder leaves the loop empty and is returned here.
    return ec ? ec.value() : 0;
}

// For example, /d/report.txt with ".XXXXXX" gives ".report.txt.XXXXXX". Only the name is returned,
// and the caller joins it to a folder.
std::string HiddenSibling(const fs::path& file, const std::string& suffix) {
    std::string name(1, '.');
    name.append(file.filename().string());
    name.append(suffix);
    return name;
}

}  // namespace internal

namespace {

using internal::CopyAny;
using internal::Exists;
using internal::FailFor;
using internal::HiddenSibling;

std::optional<fs::path> Host(const std::wstring& path) { return ToHostPath(path); }

// ---- Windows attributes ----------------------------------------------------------
// Hidden, system, archive (and read-only of a folder) have no place in a Linux inode:
// they are kept as decimal text in a user extended attribute, which travels with the
// file through renames. Where the file system has no extended attributes they go to a
// small store of the prefix, one entry per device and inode that also names the file's
// path, so an inode number reused by another file does not inherit them.

constexpr char kAttributesName[] = "user.corvalo.attributes";
// The only bits ever stored; any other bits given to SetFileAttributes are dropped.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// When true, every attribute read and write goes straight to the store.
std::atomic<bool> gNoExtendedAttributes{false};

bool Unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

fs::path StoreEntry(const struct stat& st) {
    // For example, device 2049 and inode 131 give <prefix>/attributes/2049-131.
    return PrefixRoot() / "attributes" / (std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
}

std::string StoreKey(const fs::path& host) {
    std::error_code ec;
    // Made weakly canonical so that spellings of the same path compare equal; if that fails, the
    // raw path is used.
    fs::path canonical = fs::weakly_canonical(host, ec);
    return (ec ? host : canonical).string();
}

std::optional<DWORD> ReadStore(const fs::path& host, const struct stat& st) {
    std::ifstream in(StoreEntry(st));
    std::string number, path;
    // An entry holds two lines: the decimal bits, then the key path. An entry whose path differs,
    // such as an inode reused by another file or a renamed file, is treated as absent.
    if (!in || !std::getline(in, number) || !std::getline(in, path) || path != StoreKey(host)) return std::nullopt;
    return static_cast<DWORD>(std::strtoul(number.c_str(), nullptr, 10)) & kKeptAttributes;
}

// 0 or an errno.
int WriteStore(const fs::path& host, const struct stat& st, DWORD attributes) {
    const fs::path entry = StoreEntry(st);
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return ec.value();
    // The entry is written to a temporary file named with the pid and then renamed, so readers
    // never see half an entry and two processes do not share the temporary file.
    const fs::path temp = entry.string() + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << attributes << "\n" << StoreKey(host) << "\n";
        if (!out.flush()) return EIO;
    }
    if (::rename(temp.c_str(), entry.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    return 0;
}

std::optional<DWORD> StoredAttributes(const fs::path& host, const struct stat& st) {
    if (!gNoExtendedAttributes) {
        char text[16];
        // Reads at most 15 bytes. Errors other than "unsupported", such as no attribute set or a
        // longer value, mean nothing is stored; the store is asked only when the file system
        // refuses extended attributes.
        ssize_t n = ::getxattr(host.c_str(), kAttributesName, text, sizeof text - 1);
        if (n >= 0) {
            text[n] = 0;
            return static_cast<DWORD>(std::strtoul(text, nullptr, 10)) & kKeptAttributes;
        }
        if (!Unsupported(errno)) return std::nullopt;  // never set
    }
    return ReadStore(host, st);
}

// 0 or an errno.
int StoreAttributes(const fs::path& host, const struct stat& st, DWORD attributes) {
    if (!gNoExtendedAttributes) {
        const std::string text = std::to_string(attributes);
        if (::setxattr(host.c_str(), kAttributesName, text.data(), text.size(), 0) == 0) return 0;
        // Falls back to the store only when the file system refuses extended attributes; other
        // errors such as EACCES are returned.
        if (!Unsupported(errno)) return errno;
    }
    return WriteStore(host, st, attributes);
}

DWORD AttributesOf(const fs::path& host, const struct stat& st) {
    // With stored bits, hidden, system and archive come from the store, a folder's read-only comes
    // from the store, and a file's read-only comes from its mode. A writable file with stored 0
    // gives FILE_ATTRIBUTE_NORMAL. Without stored bits, files get archive, folders get directory,
    // and dot names are hidden.
    const bool folder = S_ISDIR(st.st_mode);
    const bool writable = st.st_mode & S_IWUSR;
    if (std::optional<DWORD> stored = StoredAttributes(host, st)) {
        DWORD attrs = *stored & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
        if (folder) attrs |= FILE_ATTRIBUTE_DIRECTORY | (*stored & FILE_ATTRIBUTE_READONLY);
        if (!writable) attrs |= FILE_ATTRIBUTE_READONLY;  // a file's read-only is its mode
        return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
    }
    DWORD attrs = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!writable) attrs |= FILE_ATTRIBUTE_READONLY;
    std::string name = host.filename().string();
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
    return attrs;
}

// '*' any run, '?' one character, without regard to case.
bool WildcardMatch(std::wstring_view pat, std::wstring_view name) {
    // Keeps one backtrack point at the last '*': on a mismatch, the star takes one more character
    // and matching resumes. For example, "a*c" against "abcc" first matches the first 'c', fails
    // at the last 'c', retries, and succeeds.
    std::size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == L'?' || EqualsNoCase(pat.substr(p, 1), name.substr(n, 1)))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == L'*') ++p;
    return p == pat.size();
}

// The DOS forms: "*.*" is every name and "name.*" also matches "name" without a dot.
bool PatternMatch(const std::wstring& pattern, const std::wstring& name) {
    // For example, "readme.*" matches "README" through the stripped "readme". "*.*" matches names
    // without a dot too.
    if (pattern == L"*.*" || pattern == L"*") return true;
    if (WildcardMatch(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.ends_with(L".*") && name.find(L'.') == std::wstring::npos)
        return WildcardMatch(std::wstring_view(pattern).substr(0, pattern.size() - 2), name);
    return false;
}

// Opens for writing, mapping the errors the way CreateFileW reports them.
int OpenForWrite(const std::wstring& path, int flags, fs::path& host) {
    // Returns -1 when the path does not map or the open fails, in the second case with the last
    // error set. The mode 0666 is cut by the umask.
    auto h = Host(path);
    if (!h) return -1;
    host = *h;
    int fd = ::open(host.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) FailFor(errno, host);
    return fd;
}

// Callers choose the mode: O_TRUNC replaces the file, no flag writes with pwrite at the offset and
// keeps the rest, and O_APPEND adds at the end. A failed write leaves what was already written.
bool WriteThrough(const std::wstring& path, int flags, std::string_view bytes, off_t offset) {
    fs::path host;
    Fd fd(OpenForWrite(path, flags, host));
    if (!fd.ok()) return false;
    if (!WriteAll(fd.get(), bytes, offset)) return internal::FailErrno(errno);
    if (::close(fd.release()) != 0) return internal::FailErrno(errno);
    SetLastError(ERROR_SUCCESS);
    return true;
}

std::wstring TempDir(const std::wstring& dir) {
    // An empty dir means the temp folder, whose trailing backslash is cut; any other dir is made
    // absolute.
    if (!dir.empty()) return GetFullPathName(dir);
    std::wstring t = GetTempPath();
    return t.substr(0, t.size() - 1);
}

}  // namespace

bool PathExists(const std::wstring& path) {
    auto h = Host(path);
    struct stat st;
    if (!h) return false;
    // stat follows links, so a dangling link reports as missing.
    if (::stat(h->c_str(), &st) != 0) return FailFor(errno, *h);
    return true;
}

bool IsDirectory(const std::wstring& path) {
    auto h = Host(path);
    struct stat st;
    if (!h) return false;
    if (::stat(h->c_str(), &st) != 0) return FailFor(errno, *h);
    return S_ISDIR(st.st_mode);
}

DWORD GetFileAttributes(const std::wstring& path) {
    auto h = Host(path);
    struct stat st;
    if (!h) return INVALID_FILE_ATTRIBUTES;
    if (::stat(h->c_str(), &st) != 0) {
        FailFor(errno, *h);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(*h, st);
}

bool SetFileAttributes(const std::wstring& path, DWORD attributes) {
    auto h = Host(path);
    if (!h) return false;
    struct stat st;
    if (::stat(h->c_str(), &st) != 0) return FailFor(errno, *h);
    const DWORD kept = attributes & kKeptAttributes;
    const mode_t before = st.st_mode & 07777;
    // A file without write permission cannot take an extended attribute: open it up for
    // the change, then give it the mode that the read-only bit asks for.
    if (!(before & S_IWUSR) && ::chmod(h->c_str(), before | S_IWUSR) != 0) return FailFor(errno, *h);
    const int err = StoreAttributes(*h, st, kept);
    mode_t after = before;
    if (!err && !S_ISDIR(st.st_mode))
        after = (kept & FILE_ATTRIBUTE_READONLY) ? (before & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (before | S_IWUSR);
    // The file's mode is now before | S_IWUSR in either case.
    if (after != (before | S_IWUSR) && ::chmod(h->c_str(), after) != 0 && !err) return FailFor(errno, *h);
    if (err) return FailFor(err, *h);
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Test hook: forces the store path as if the file system had no extended attributes.
void SetExtendedAttributesUnavailableForTest(bool unavailable) { gNoExtendedAttributes = unavailable; }

std::optional<std::uint64_t> GetFileSize(const std::wstring& path) {
    auto h = Host(path);
    struct stat st;
    if (!h) return std::nullopt;
    if (::stat(h->c_str(), &st) != 0) {
        FailFor(errno, *h);
        return std::nullopt;
    }
    // A folder has no size here, and the call fails with access denied.
    if (S_ISDIR(st.st_mode)) {
        internal::Fail(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool CreateDirectory(const std::wstring& path) {
    auto h = Host(path);
    if (!h) return false;
    // The FolderChange is made before mkdir, and Added is called only after it succeeds. ENOENT
    // becomes path not found because a parent is missing.
    internal::FolderChange change(*h);
    if (::mkdir(h->c_str(), 0777) != 0) {
        return internal::Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : internal::ErrorFromErrno(errno));
    }
    change.Added();
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool CreateDirectories(const std::wstring& path) {
    auto h = Host(path);
    if (!h) return false;
    struct stat st;
    if (::stat(h->c_str(), &st) == 0) {
        // Already there: success for a folder, but the last error tells the caller.
        SetLastError(ERROR_ALREADY_EXISTS);
        return S_ISDIR(st.st_mode);
    }
    std::error_code ec;
    fs::create_directories(*h, ec);
    // EEXIST means a part on the way is a file; it is reported as ENOTDIR, which maps to path not
    // found.
    if (ec) return internal::FailErrno(ec.value() == EEXIST ? ENOTDIR : ec.value());
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool CopyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    auto src = Host(from);
    if (!src) return false;
    auto dst = Host(to);
    if (!dst) return false;
    return CopyHostFile(*src, *dst, failIfExists);
}

bool CopyHostFile(const std::filesystem::path& from, const std::filesystem::path& to, bool failIfExists) {
    const fs::path* src = &from;
    const fs::path* dst = &to;
    struct stat s, d;
    // Only a regular file is copied: a FIFO or a device as the source is refused at
    // once instead of holding the copy (and whatever waits behind it) for ever.
    Fd in(OpenRegularToRead(*src, s));
    if (!in.ok()) {
        if (errno == EISDIR || errno == EACCES) return internal::Fail(ERROR_ACCESS_DENIED);
        return FailFor(errno, *src);
    }
    if (::stat(dst->c_str(), &d) == 0) {
        if (failIfExists) return internal::Fail(ERROR_FILE_EXISTS);
        if (S_ISDIR(d.st_mode)) return internal::Fail(ERROR_ACCESS_DENIED);
        // Copying a file onto itself would truncate it first.
        if (s.st_dev == d.st_dev && s.st_ino == d.st_ino) return internal::Fail(ERROR_SHARING_VIOLATION);
    }
    internal::FolderChange change(*dst);
    if (int err = CopyRegular(in.get(), s, *dst, failIfExists)) {
        if (err == EEXIST) return internal::Fail(ERROR_FILE_EXISTS);
        if (err == ENOENT) return internal::Fail(ERROR_PATH_NOT_FOUND);
        return internal::FailErrno(err);
    }
    change.Added();
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool CreateHardLink(const std::wstring& link, const std::wstring& existing) {
    auto src = Host(existing);
    if (!src) return false;
    auto dst = Host(link);
    if (!dst) return false;
    struct stat s;
    if (::stat(src->c_str(), &s) != 0) return FailFor(errno, *src);
    // Hard links to folders are refused.
    if (S_ISDIR(s.st_mode)) return internal::Fail(ERROR_ACCESS_DENIED);
    internal::FolderChange made(*dst);
    if (::link(src->c_str(), dst->c_str()) != 0) {
        if (errno == EEXIST) return internal::Fail(ERROR_ALREADY_EXISTS);
        if (errno == EXDEV) return internal::Fail(ERROR_NOT_SAME_DEVICE);
        return FailFor(errno, *dst);
    }
    made.Added();
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool DeleteFile(const std::wstring& path) {
    auto h = Host(path);
    if (!h) return false;
    internal::FolderChange change(*h);
    if (::unlink(h->c_str()) != 0) return FailFor(errno, *h);
    change.Removed();
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool RemoveDirectory(const std::wstring& path) {
    auto h = Host(path);
    if (!h) return false;
    internal::FolderChange change(*h);
    if (::rmdir(h->c_str()) != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) return internal::Fail(ERROR_DIR_NOT_EMPTY);
        // If the path exists it is not a folder, giving ERROR_DIRECTORY; otherwise a part on the
        // way is not a folder.
        if (errno == ENOTDIR) return internal::Fail(Exists(*h) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return FailFor(errno, *h);
    }
    change.Removed();
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool RemoveTree(const std::wstring& path) {
    auto h = Host(path);
    if (!h) return false;
    // Exists uses lstat, so a dangling link is removed rather than reported missing.
    if (!Exists(*h)) return internal::Fail(MissingError(*h));
    std::error_code ec;
    fs::remove_all(*h, ec);  // removes links themselves, never what they point at
    if (ec) return internal::FailErrno(ec.value());
    SetLastError(ERROR_SUCCESS);
    return true;
}

std::vector<FindData> FindFiles(const std::wstring& pattern) {
    std::vector<FindData> out;
    std::size_t sep = pattern.find_last_of(L"\\/");
    std::wstring dir, spec;
    // For example, "C:*.txt" gives "C:" and "*.txt", "docs\\*.log" gives "docs\\" and "*.log", and
    // a bare "*.txt" searches ".". A trailing separator leaves an empty spec, which gives file not
    // found.
    if (sep == std::wstring::npos) {
        if (pattern.size() >= 2 && pattern[1] == L':') {
            dir = pattern.substr(0, 2);
            spec = pattern.substr(2);
        } else {
            dir = L".";
            spec = pattern;
        }
    } else {
        dir = pattern.substr(0, sep + 1);
        spec = pattern.substr(sep + 1);
    }
    auto h = Host(dir);
    if (!h) return out;
    if (spec.empty()) {
        internal::Fail(ERROR_FILE_NOT_FOUND);
        return out;
    }
    DIR* d = ::opendir(h->c_str());
    if (!d) {
        internal::Fail(errno == ENOTDIR || errno == ENOENT ? ERROR_PATH_NOT_FOUND : internal::ErrorFromErrno(errno));
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        std::string raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        std::wstring name = Utf8ToWide(raw);
        if (!PatternMatch(spec, name)) continue;
        // The raw byte name builds the host path, so a name that does not round-trip through wide
        // text still resolves.
        fs::path full = *h / raw;
        struct stat st;
        // lstat is the fallback, so a dangling link is still listed with its own status. Entries
        // whose status cannot be read are skipped.
        if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
        FindData fd;
        fd.name = name;
        fd.attributes = AttributesOf(full, st);
        fd.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
        fd.lastWriteUnix = st.st_mtim.tv_sec;
        out.push_back(std::move(fd));
    }
    ::closedir(d);
    // Sorted case-insensitively, with ties broken by the exact name so the order is stable.
    std::sort(out.begin(), out.end(), [](const FindData& a, const FindData& b) {
        std::wstring ua = ToUpper(a.name), ub = ToUpper(b.name);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    SetLastError(out.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
    return out;
}

std::optional<std::string> ReadFile(const std::wstring& path) {
    auto h = Host(path);
    if (!h) return std::nullopt;
    struct stat st;
    Fd fd(OpenRegularToRead(*h, st));
    if (!fd.ok()) {
        if (errno == EISDIR || errno == EACCES)
            internal::Fail(ERROR_ACCESS_DENIED);
        else
            FailFor(errno, *h);
        return std::nullopt;
    }
    std::string data;
    // The size only reserves memory; reading goes on to the end, so a file that grew is read
    // whole. A folder, FIFO or device gives access denied.
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            internal::FailErrno(errno);
            return std::nullopt;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    SetLastError(ERROR_SUCCESS);
    return data;
}

std::optional<std::string> ReadBoundedRegularFile(const fs::path& hostPath, std::size_t limit) {
    struct stat st;
    Fd fd(OpenRegularToRead(hostPath, st));
    // Sets no last error. Trace with limit 100 and size 40: the buffer is 41 and 40 bytes are
    // read. If the file grew, a full buffer is doubled up to 101, and filling 101 bytes refuses
    // the file.
    if (!fd.ok() || static_cast<std::uint64_t>(st.st_size) > limit) return std::nullopt;
    // Read to the end, one byte past the limit at most: a file that grew after its size
    // was taken is refused like one that was too large from the start.
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (got > limit) return std::nullopt;
            data.resize(std::min(data.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    return data;
}

bool WriteFile(const std::wstring& path, std::string_view bytes) {
    return WriteThrough(path, O_CREAT | O_TRUNC, bytes, -1);
}

bool WriteFileAt(const std::wstring& path, std::uint64_t offset, std::string_view bytes) {
    return WriteThrough(path, O_CREAT, bytes, static_cast<off_t>(offset));
}

bool AppendFile(const std::wstring& path, std::string_view bytes) {
    return WriteThrough(path, O_CREAT | O_APPEND, bytes, -1);
}

bool WriteFileAtomic(const std::wstring& path, std::string_view bytes, bool flushToDisk) {
    auto h = Host(path);
    if (!h) return false;
    struct stat st;
    mode_t mode = 0644;
    if (::stat(h->c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return internal::Fail(ERROR_ACCESS_DENIED);
        mode = st.st_mode & 07777;
    }
    // The temporary file is a hidden sibling, so rename stays on one file system and readers see
    // either the old file or the new one whole. The new file has a new inode, so
    // extended-attribute bits of the old file are not carried over. A new file gets 0644, and an
    // existing one keeps its mode.
    std::string tmpl = (h->parent_path() / HiddenSibling(*h, ".XXXXXX")).string();
    Fd fd(::mkstemp(tmpl.data()));
    if (!fd.ok()) return FailFor(errno, *h);
    bool ok = WriteAll(fd.get(), bytes) && ::fchmod(fd.get(), mode) == 0 && (!flushToDisk || ::fsync(fd.get()) == 0);
    // errno is saved right after the chain; it matters only when ok is false.
    int err = errno;
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmpl.c_str(), h->c_str()) != 0) {
        ok = false;
        err = errno;
    }
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok) {
        ::unlink(tmpl.c_str());
        return internal::FailErrno(err);
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

std::optional<std::uint64_t> GetDiskFreeSpace(const std::wstring& path) {
    auto h = Host(path);
    if (!h) return std::nullopt;
    fs::path p = *h;
    struct statvfs sv;
    // The drive of a path that does not exist yet is the one its nearest folder is on.
    while (::statvfs(p.c_str(), &sv) != 0) {
        if (!p.has_relative_path()) {
            internal::FailErrno(errno);
            return std::nullopt;
        }
        p = p.parent_path();
    }
    // Counts the blocks open to unprivileged users times the fragment size.
    return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}

std::wstring CreateTempDirectory(const std::wstring& prefix, const std::wstring& dir) {
    std::wstring winDir = TempDir(dir);
    auto h = Host(winDir);
    if (!h) return {};
    std::string tmpl = (*h / (WideToUtf8(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) {
        // Passing "x" makes MissingError look at the folder itself: a missing folder whose parent
        // exists gives file not found, and otherwise path not found.
        FailFor(errno, *h / "x");
        return {};
    }
    SetLastError(ERROR_SUCCESS);
    return PathCombine(winDir, Utf8ToWide(fs::path(tmpl).filename().string()));
}

std::wstring CreateTempFile(const std::wstring& prefix, const std::wstring& dir) {
    std::wstring winDir = TempDir(dir);
    auto h = Host(winDir);
    if (!h) return {};
    std::string tmpl = (*h / (WideToUtf8(prefix) + "XXXXXX.tmp")).string();
    // The 4 keeps ".tmp" out of the replaced characters. The file is created, closed and left
    // empty for the caller.
    int fd = ::mkstemps(tmpl.data(), 4);  // mode 0600
    if (fd < 0) {
        FailFor(errno, *h / "x");
        return {};
    }
    ::close(fd);
    SetLastError(ERROR_SUCCESS);
    return PathCombine(winDir, Utf8ToWide(fs::path(tmpl).filename().string()));
}

std::wstring GetTempPath() {
    std::wstring temp = PathCombine(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), L"Temp");
    // Makes sure the folder exists on each call; a failure there is ignored.
    CreateDirectories(temp);
    return temp + L'\\';
}

}  // namespace sys
