// A GoogleTest fixture that gives each test its own temporary prefix.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace corvalo_testing {

// Creates a fresh prefix under the system temp folder, points this process (and its
// children, through CORVALO_PREFIX) at it, and removes it after the test. The current
// folder is restored after the test too, so a test that changes it cannot affect the next.
// A process still running in the prefix when the test ends (one the test started and did
// not wait for) is named on stderr and killed before the prefix is removed.
class PrefixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& prefix() const { return prefix_; }
    // Waits until no process started in this prefix (directly or not) runs any more, so
    // that everything they wrote is complete; false after the time-out.
    bool WaitPrefixProcessesEnded(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    std::filesystem::path prefix_;
    std::string prefixEnv_;  // CORVALO_PREFIX as the test's children inherit it
    std::filesystem::path savedCwd_;
};

// Maps a further drive letter in a prefix as a person does with ln -s: the link
// dosdevices/<letter>: points at target (a relative target is read from dosdevices).
// The target folder is made when it is missing.
void MapDrive(const std::filesystem::path& prefix, char letter, const std::filesystem::path& target);

// A program built beside the running test executable (tests/helper_*.cpp).
std::filesystem::path HelperPath(const std::string& name);

}  // namespace corvalo_testing
