/*
 * Hands files that a root process creates to the user who started it through sudo or pkexec, so
 * later unprivileged runs can use them. The user comes from SUDO_UID or PKEXEC_UID, and the group
 * from SUDO_GID or else the password database. Failed chowns are ignored.
 */
#include "invoking_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sys::internal {
namespace {

// Gives nothing for an unset or empty variable, or one with trailing non-digits: "1000x" is
// rejected.
std::optional<unsigned long> EnvNumber(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    if (*end != '\0') return std::nullopt;
    return n;
}

}  // namespace

std::optional<HostUser> InvokingUser() {
    if (::geteuid() != 0) return std::nullopt;
    auto uid = EnvNumber("SUDO_UID");
    auto gid = EnvNumber("SUDO_GID");
    if (!uid) uid = EnvNumber("PKEXEC_UID");
    // A uid of 0 means root started the run itself, so there is nobody to hand files to.
    if (!uid || *uid == 0) return std::nullopt;
    if (!gid) {
        passwd pw{};
        passwd* found = nullptr;
        char buf[4096];
        if (getpwuid_r(static_cast<uid_t>(*uid), &pw, buf, sizeof buf, &found) == 0 && found) gid = found->pw_gid;
    }
    // With no group found, the uid doubles as the gid: PKEXEC_UID=1000 and no password entry gives
    // 1000:1000.
    return HostUser{static_cast<uid_t>(*uid), static_cast<gid_t>(gid.value_or(*uid))};
}

void GiveToInvokingUser(const std::filesystem::path& path) {
    if (auto user = InvokingUser()) {
        if (::lchown(path.c_str(), user->uid, user->gid) != 0) {
            // Best effort: the object still works for root; the plain run reports its own error.
        }
    }
}

void GiveToInvokingUser(int fd) {
    if (auto user = InvokingUser()) {
        if (::fchown(fd, user->uid, user->gid) != 0) {
            // Best effort, as above.
        }
    }
}

}  // namespace sys::internal
