#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "internal.h"

namespace sys::internal {

DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

bool FailErrno(int err) { return Fail(ErrorFromErrno(err)); }

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

std::filesystem::path RunningImage() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string ModuleIdOf(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

namespace {

// The module path a parent gave, when it stands for the image this process runs: the
// file the parent says it started (id) is the running image, or, from a parent that
// says nothing of it, the path itself names the running image. Anything else (a value
// left in the environment by a program started in between, or set by hand) is ignored.
std::string BelievedModulePath(const char* path, const char* id) {
    if (path == nullptr || path[0] != '/') return {};
    struct stat image;
    if (::stat("/proc/self/exe", &image) != 0) return {};
    if (id != nullptr) return ModuleIdOf(image) == id ? std::string(path) : std::string();
    struct stat named;
    if (::lstat(path, &named) != 0 || !S_ISREG(named.st_mode)) return {};
    return named.st_dev == image.st_dev && named.st_ino == image.st_ino ? std::string(path) : std::string();
}

struct GivenModulePath {
    std::mutex lock;
    std::optional<std::string> path;  // decided once: the variables describe this process as it was started
};

GivenModulePath& Given() {
    static GivenModulePath given;
    return given;
}

std::string DecidedLocked(GivenModulePath& given) {
    if (!given.path) given.path = BelievedModulePath(std::getenv(kModulePathEnv), std::getenv(kModuleIdEnv));
    return *given.path;
}

}  // namespace

void TakeModulePathFromEnvironment() {
    GivenModulePath& given = Given();
    std::lock_guard<std::mutex> g(given.lock);
    DecidedLocked(given);
    // Meant for this process alone: a program it runs by plain exec must not take them
    // for its own.
    ::unsetenv(kModulePathEnv);
    ::unsetenv(kModuleIdEnv);
}

std::filesystem::path SelfExecutable() {
    GivenModulePath& given = Given();
    std::string path;
    {
        std::lock_guard<std::mutex> g(given.lock);
        path = DecidedLocked(given);
    }
    return path.empty() ? RunningImage() : std::filesystem::path(path);
}

}  // namespace sys::internal
