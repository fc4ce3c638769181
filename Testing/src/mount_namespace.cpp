#include "testing/mount_namespace.h"

#include <cstdlib>

namespace corvalo_testing {

// Returns the first unshare form that runs "true" successfully, trying the plain one before the
// one with -r; returns an empty string when neither works.
std::string MountNamespaceCommand() {
    for (const char* unshare : {"unshare -m", "unshare -rm"})
        if (std::system((std::string(unshare) + " true >/dev/null 2>&1").c_str()) == 0) return unshare;
    return std::string();
}

}  // namespace corvalo_testing
