#include "plovis/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Plovis {

std::optional<std::string> ReadBoundedRegularFile(const std::string& hostPath, std::size_t limit) {
    // Opened without blocking and checked on the descriptor, so a FIFO or device never
    // stalls the window thread, and the file checked is the file read.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit) {
        std::string read(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < read.size()) {
            const ssize_t n = ::read(fd, read.data() + got, read.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        read.resize(got);
        bytes = std::move(read);
    }
    ::close(fd);
    return bytes;
}

}  // namespace Plovis
