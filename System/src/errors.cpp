#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

std::filesystem::path SelfExecutable() {
    // Read once: the variable describes this process as it was started.
    static const std::string given = [] {
        const char* value = std::getenv(kModulePathEnv);
        return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
    }();
    return given.empty() ? RunningImage() : std::filesystem::path(given);
}

}  // namespace sys::internal
