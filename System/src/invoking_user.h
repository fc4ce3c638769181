// The user who started an elevated run (through sudo or pkexec). Not a public header.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace sys::internal {

struct HostUser {
    uid_t uid;
    gid_t gid;
};

// The invoking user when this process runs as root through sudo (SUDO_UID/SUDO_GID)
// or pkexec (PKEXEC_UID); nothing otherwise.
std::optional<HostUser> InvokingUser();

// Hands a file or folder that this (root) process created to the invoking user, so
// that the user's own, non-elevated runs can use it too. Does nothing when not root.
void GiveToInvokingUser(const std::filesystem::path& path);
void GiveToInvokingUser(int fd);

}  // namespace sys::internal
