// A figure of a process's /proc status file, such as its resident memory.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// The value in KiB of a line such as "VmRSS:" of /proc/<pid>/status ("self" for this
// process); 0 when the process or the line is not there.
inline long StatusKiB(const std::string& key, const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return 0;
}

}  // namespace bench
