// Writing a window's picture for a snapshot request: into a file that the request
// creates itself, never into one that was there (a request comes from another process).
#include "sys/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "sys/paint.h"

namespace sys {

namespace {

// Puts the finished picture in place without replacing anything that appeared at the
// path meanwhile (a symbolic link included).
bool MoveIntoPlace(const std::string& temp, const std::string& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails the same way on
    // anything at the path.
    if (::link(temp.c_str(), path.c_str()) != 0) return false;
    ::unlink(temp.c_str());
    return true;
}

}  // namespace

SnapshotResult WriteWindowSnapshot(HWND hwnd, const std::filesystem::path& file,
                                   const std::function<bool()>& stillWanted) {
    const std::string path = file.string();
    if (path.empty() || !file.is_absolute() || path.find('\0') != std::string::npos || !file.has_filename() ||
        path.back() == '/') {
        return SNAPSHOT_BAD_PATH;
    }
    if (!IsWindow(hwnd)) return SNAPSHOT_NO_WINDOW;
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) return SNAPSHOT_EXISTS;
    // The picture is written under a name of its own beside the output and renamed only
    // while the request is still wanted, so a caller that gave up never finds it later.
    static std::atomic<unsigned> serial{0};
    std::string tempName(1, '.');
    tempName += file.filename().string();
    tempName += '.';
    tempName += std::to_string(::getpid());
    tempName += '-';
    tempName += std::to_string(++serial);
    tempName += ".part";
    const std::string temp = (file.parent_path() / tempName).string();
    // O_EXCL with O_CREAT fails on anything at the path, a symbolic link included, so the
    // picture only ever lands in a new regular file of ours.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return SNAPSHOT_WRITE_FAILED;
    struct stat created {};
    if (::fstat(fd, &created) != 0 || !S_ISREG(created.st_mode)) {
        ::close(fd);
        return SNAPSHOT_WRITE_FAILED;
    }
    // The painter writes through a name; this one is the very file just created.
    const BOOL written = RenderWindowToPng(hwnd, "/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    SnapshotResult result = SNAPSHOT_OK;
    if (!written) {
        result = IsWindow(hwnd) ? SNAPSHOT_WRITE_FAILED : SNAPSHOT_NO_WINDOW;
    } else if (stillWanted && !stillWanted()) {
        result = SNAPSHOT_TIMEOUT;
    } else if (!MoveIntoPlace(temp, path)) {
        result = errno == EEXIST ? SNAPSHOT_EXISTS : SNAPSHOT_WRITE_FAILED;
    }
    if (result != SNAPSHOT_OK) {
        // Remove what we created, and only that.
        struct stat now {};
        if (::lstat(temp.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino) {
            ::unlink(temp.c_str());
        }
    }
    return result;
}

const char* SnapshotResultText(SnapshotResult result) {
    switch (result) {
        case SNAPSHOT_OK:
            return "written";
        case SNAPSHOT_NO_WINDOW:
            return "no such window";
        case SNAPSHOT_TIMEOUT:
            return "the window's program did not answer in time";
        case SNAPSHOT_BAD_PATH:
            return "the output must be an absolute path of a file";
        case SNAPSHOT_EXISTS:
            return "the output file already exists (a snapshot is only written to a new file)";
        case SNAPSHOT_WRITE_FAILED:
            return "the output file could not be written";
        case SNAPSHOT_REFUSED:
            return "the window's program does not take snapshot requests";
    }
    return "unknown result";
}

}  // namespace sys
