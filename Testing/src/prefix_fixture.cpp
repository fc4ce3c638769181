#include "testing/prefix_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/prefix.h"
#include "testing/wait.h"

namespace corvalo_testing {

namespace {

std::string ReadProcFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Processes other than this one that run in the given prefix or a folder inside it
// (CORVALO_PREFIX, which SetPrefixRoot hands to every child, names it). Prefixes are
// unique per test, so each of them was started, directly or not, by the ending test.
std::vector<pid_t> ProcessesInPrefix(const std::string& prefix) {
    const std::string marker = "CORVALO_PREFIX=" + prefix;
    auto inPrefix = [&marker](std::string_view entry) {
        return entry.substr(0, marker.size()) == marker &&
               (entry.size() == marker.size() || entry[marker.size()] == '/');
    };
    std::vector<pid_t> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        const std::string environ = ReadProcFile(it->path() / "environ");
        for (std::size_t start = 0; start < environ.size();) {
            std::size_t end = environ.find('\0', start);
            if (end == std::string::npos) end = environ.size();
            if (inPrefix(std::string_view(environ).substr(start, end - start))) {
                found.push_back(pid);
                break;
            }
            start = end + 1;
        }
    }
    return found;
}

// A process that a test started and did not wait for would keep running after the
// test: it could write into the prefix after it was removed (creating it again), hold
// CTest's output pipe open so the test only ends at its time-out, or disturb the next
// test. Such leftovers are named on stderr and killed before the prefix goes.
void EndLeftoverProcesses(const std::string& prefix) {
    std::set<pid_t> named;
    // Killed again on every look, so that a child started just before its parent died
    // goes too; a killed process's environment reads empty once it is gone (or a zombie).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::vector<pid_t> leftovers = ProcessesInPrefix(prefix);
         !leftovers.empty() && std::chrono::steady_clock::now() < until; leftovers = ProcessesInPrefix(prefix)) {
        for (pid_t pid : leftovers) {
            if (named.insert(pid).second) {
                std::string command = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
                for (char& c : command) {
                    if (c == '\0') c = ' ';
                }
                std::cerr << "PrefixTest: ending process " << pid << " left running by the test: " << command << "\n";
            }
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

void PrefixTest::SetUp() {
    std::error_code cwdError;
    savedCwd_ = std::filesystem::current_path(cwdError);
    std::random_device rd;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        auto candidate = base / ("corvalo-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            prefix_ = candidate;
            break;
        }
    }
    ASSERT_FALSE(prefix_.empty()) << "could not create a temporary prefix";
    sys::SetPrefixRoot(prefix_);
    if (const char* env = std::getenv("CORVALO_PREFIX")) prefixEnv_ = env;
}

void PrefixTest::TearDown() {
    if (!savedCwd_.empty()) {
        std::error_code ec;
        std::filesystem::current_path(savedCwd_, ec);
    }
    if (!prefixEnv_.empty()) EndLeftoverProcesses(prefixEnv_);
    if (!prefix_.empty() && !std::getenv("CORVALO_KEEP_TEST_PREFIX")) {
        std::error_code ec;
        std::filesystem::remove_all(prefix_, ec);
    }
}

bool PrefixTest::WaitPrefixProcessesEnded(std::chrono::milliseconds timeout) const {
    // A process is listed from the moment sys::CreateProcess returns (after its exec).
    return prefixEnv_.empty() || WaitUntil([this] { return ProcessesInPrefix(prefixEnv_).empty(); }, timeout);
}

void MapDrive(const std::filesystem::path& prefix, char letter, const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    const fs::path devices = prefix / "dosdevices";
    fs::create_directories(devices);
    fs::create_directories(target.is_relative() ? devices / target : target);
    fs::create_symlink(target, devices / (std::string(1, letter) + ":"));
}

std::filesystem::path HelperPath(const std::string& name) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / name;
}

}  // namespace corvalo_testing
