// Mounts a test makes for one program run only (a read-only bind, a small tmpfs), in a
// mount namespace of the run's own, so the machine's mounts are never touched.
#pragma once
#include <string>

namespace corvalo_testing {

// The command that runs a program in a mount namespace of its own: "unshare -m" as root
// (as CI runs), else "unshare -rm" in a user namespace of the caller's own; empty when
// neither can be made here.
std::string MountNamespaceCommand();

}  // namespace corvalo_testing
