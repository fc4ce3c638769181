// A child process that crashes writes exactly one dump with a backtrace, then ends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "run_child.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

// Each case runs the helper in a fixture of its own, and each case writes into a folder of its
// own, so a dump left by an earlier case cannot make the count of one fail.
class CrashTest : public corvalo_testing::PrefixTest {};

TEST_F(CrashTest, EveryFatalSignalWritesExactlyOneDump) {
    const std::pair<const char*, int> cases[] = {
        {"segv", SIGSEGV}, {"abort", SIGABRT}, {"fpe", SIGFPE}, {"threads", SIGSEGV},  // four threads at once
    };
    const std::string helper = corvalo_testing::HelperPath("helper_crash").string();
    for (const auto& [how, sig] : cases) {
        SCOPED_TRACE(how);
        const std::wstring dir = L"C:\\Dumps\\" + sys::Utf8ToWide(how);
        ASSERT_TRUE(sys::CreateDirectories(dir));
        auto r = systest::RunChild(helper, {sys::WideToUtf8(dir), how});
        // The child must end by the signal, not by an exit call, after it has written its dump;
        // WTERMSIG then has to match the case's signal.
        ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
        EXPECT_EQ(WTERMSIG(r.status), sig);
        auto dumps = sys::FindFiles(dir + L"\\*");
        ASSERT_EQ(dumps.size(), 1u);
        // With the folder already holding a single entry, this name also checks that the dumps are
        // numbered from 1.
        EXPECT_EQ(dumps[0].name, L"crash-1.dmp");
        std::string dump = *sys::ReadFile(dir + L"\\crash-1.dmp");
        EXPECT_NE(dump.find("Signal: " + std::to_string(sig)), std::string::npos) << dump;
        EXPECT_NE(dump.find("Backtrace:\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("helper_crash"), std::string::npos) << dump;  // frames of the program itself
    }
}
