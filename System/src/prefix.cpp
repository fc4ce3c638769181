/*
 * Finds, creates and reports on the prefix folder tree that holds drive_c, dosdevices, registry
 * and run. The first PrefixRoot call resolves the root from CORVALO_PREFIX or the home folder,
 * builds it with EnsurePrefix, and caches it in one mutex-guarded state. SetPrefixRoot replaces
 * the cached root and also exports it to the environment, so child processes inherit it. Each time
 * the root is set, a generation counter rises, so callers can notice a change by comparing
 * PrefixGeneration values. PrefixProblem and UnusablePrefixLine turn a root that is not a usable
 * folder into a readable message.
 */
#include "sys/prefix.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "internal.h"
#include "sys/run_problems.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

// Shared by every prefix call. root stays empty until it is first resolved, and generation counts
// how many times it has been set.
struct PrefixState {
    std::mutex lock;
    fs::path root;
    std::uint64_t generation = 0;
};

PrefixState& State() {
    static PrefixState state;
    return state;
}

// Falls back from HOME to the password entry of the effective user, then to the system temp
// folder, and finally to /tmp. An empty HOME counts as unset.
fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : temp;
}

fs::path DefaultRoot() {
    std::error_code ec;
    // A relative CORVALO_PREFIX is resolved against the current directory at the time of this
    // call, e.g. "p/../q" in /w gives /w/q.
    if (const char* env = std::getenv("CORVALO_PREFIX"); env && *env) return fs::absolute(env, ec).lexically_normal();
    return HomeFolder() / ".corvalo";
}

// A symlink that several processes may try to create at once: whoever comes second
// finds it there, which is just as good.
void EnsureSymlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    // An existing link is left as it is, whatever it points to.
    if (fs::is_symlink(fs::symlink_status(link, ec))) return;
    if (::symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST) return;
}

}  // namespace

void EnsurePrefix(const fs::path& root) {
    std::error_code ec;
    // create_directories treats a folder made meanwhile by another process as success.
    for (const char* sub : {"drive_c", "dosdevices", "registry", "run"}) fs::create_directories(root / sub, ec);
    // The c: link is relative, so it still resolves if the whole prefix folder is moved.
    EnsureSymlink("../drive_c", root / "dosdevices" / "c:");
    EnsureSymlink("/", root / "dosdevices" / "z:");
    internal::CreateStandardFolders(root / "drive_c");
}

const fs::path& PrefixRoot() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    // Resolution and creation both happen under the lock, so concurrent first calls build the
    // prefix only once.
    if (s.root.empty()) {
        fs::path root = DefaultRoot();
        EnsurePrefix(root);
        s.root = root;
        ++s.generation;
    }
    return s.root;
}

void SetPrefixRoot(const fs::path& root) {
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec).lexically_normal();
    // Normalising keeps a trailing slash as an empty filename: /a/b/ becomes /a/b here, so equal
    // roots are stored alike. "/" stays "/".
    if (abs.has_filename() == false && abs.has_parent_path()) abs = abs.parent_path();
    ::setenv("CORVALO_PREFIX", abs.c_str(), 1);
    EnsurePrefix(abs);
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.root = abs;
    ++s.generation;
}

std::wstring PrefixProblem() {
    const fs::path& root = PrefixRoot();
    std::error_code ec;
    const auto shown = [](const fs::path& p) { return L"\"" + Utf8ToWide(p.string()) + L"\""; };
    if (fs::exists(fs::status(root, ec)) && !fs::is_directory(fs::status(root, ec)))
        return shown(root) + L" is not a folder";
    for (const char* sub : {"drive_c", "registry", "run"}) {
        const fs::path folder = root / sub;
        if (!fs::is_directory(fs::status(folder, ec))) {
            fs::create_directories(folder, ec);
            const std::string why = ec ? ec.message() : std::string("not a folder");
            return shown(folder) + L" cannot be made (" + Utf8ToWide(why) + L")";
        }
        // Each subfolder must be writable and searchable by this process, since files are created
        // inside it.
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            return shown(folder) + L" cannot be written (" + Utf8ToWide(std::strerror(errno)) + L")";
        }
    }
    return std::wstring();
}

// Returns empty when the prefix is usable; otherwise returns one line naming the problem and how
// to choose another prefix.
std::wstring UnusablePrefixLine() {
    const std::wstring problem = PrefixProblem();
    if (problem.empty()) return problem;
    return L"the prefix cannot be used: " + problem + L" (CORVALO_PREFIX names the prefix, by default ~/.corvalo)";
}

std::uint64_t PrefixGeneration() {
    // Forces lazy resolution first, so the value returned is at least 1.
    PrefixRoot();
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.generation;
}

fs::path PrefixRegistryDir() { return PrefixRoot() / "registry"; }
fs::path PrefixRunDir() { return PrefixRoot() / "run"; }
fs::path PrefixDriveC() { return PrefixRoot() / "drive_c"; }

}  // namespace sys
