// Files that pages and settings name are read on the display thread: only regular
// files, opened without blocking, and never more than a limit.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace Plovis {

// The largest file a page refresh or the page driver may read.
inline constexpr std::size_t kMaxPageFile = 1024 * 1024;

// The bytes of the regular file at a host path when it holds at most `limit` bytes;
// nothing for a FIFO, a device, a folder, a larger file or one that cannot be opened.
std::optional<std::string> ReadBoundedRegularFile(const std::string& hostPath, std::size_t limit);

}  // namespace Plovis
