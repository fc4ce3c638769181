// A zip archive laid out as Info-ZIP's zip writes it with -fz (Zip64 forced): each
// entry stored, its local header's sizes marked 0xFFFFFFFF and held by a Zip64 field,
// and its central record's uncompressed size marked the same way and held by a Zip64
// field. Made by a Unix host, names without the UTF-8 flag, as that tool writes them.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace corvalo_testing {

// The archive's bytes for (name, content) entries, in order.
std::string Zip64Archive(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace corvalo_testing
