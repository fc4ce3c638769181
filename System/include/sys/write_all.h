// Writing a whole buffer to a file descriptor, across short writes and signals.
#pragma once

#include <cstddef>

namespace sys {

// Writes all size bytes of data to fd, going on after a short write or EINTR. False on
// any other failure (errno says why) or when the descriptor takes nothing.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace sys
