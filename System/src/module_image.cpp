/*
 * Loads a shared library from bytes in memory by writing them to an anonymous memory file and
 * opening that file through its /proc/self/fd path. Returns the dlopen handle, or null with the
 * reason stored in *error when error is given.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sys/module.h"
#include "sys/write_all.h"

namespace sys {

void* LoadModuleImage(const void* bytes, std::size_t size, const char* name, std::string* error) {
    std::string why;
    void* handle = nullptr;
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
    } else {
        if (!WriteAll(fd, bytes, size)) {
            why = std::strerror(errno);
        } else {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                const char* text = ::dlerror();
                why = text ? text : "?";
            }
        }
        ::close(fd);  // the loader keeps its own mapping
    }
    if (handle == nullptr && error != nullptr) *error = why;
    return handle;
}

}  // namespace sys
