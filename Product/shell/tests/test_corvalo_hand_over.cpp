// A second start of the real Corvalo.exe hands its link to a running copy that does not
// take it at once: a window flooded with requests of other programs (every place it
// holds them in taken), one that takes nothing from other programs. The link lands, or
// the start ends with exit code 2 and says in one line that it was not handed over; it
// never ends 0 with the link lost. (A copy whose program ends while the link is on its
// way leaves the start to run in its place: test_corvalo_process.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "shell/ShellStartup.h"
#include "sys/kernel_object.h"
#include "sys/text.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

#include "corvalo_process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using shell_test::ExePath;
using shell_test::ReadAll;
using shell_test::Running;
using shell_test::Start;
using shell_test::WaitExit;

enum class Copy { Refusing, BusyForLonger, BusyForAWhile };

struct HandOverCase {
    const char* name;
    Copy copy;
    long exitCode;
    const char* line;  // the whole of standard error; empty: nothing
};

const HandOverCase kCases[] = {
    {"RefusingWindow", Copy::Refusing, shell::kExitHandOverFailed,
     "Corvalo.exe: the window of the running copy did not take the command line \\(it takes none from other "
     "programs\\): it was not handed over\n"},
    {"FloodedLongerThanTheBound", Copy::BusyForLonger, shell::kExitHandOverFailed,
     "Corvalo.exe: the window of the running copy had no room for the command line for 3 s: it was not handed "
     "over\n"},
    {"FloodedForAWhile", Copy::BusyForAWhile, 0, ""},
};

class CorvaloHandOverTest : public corvalo_testing::PrefixTest, public ::testing::WithParamInterface<HandOverCase> {
protected:
    void TearDown() override {
        unsetenv("CORVALO_HANDOVER_WAIT_MS");
        PrefixTest::TearDown();
    }

    // Fills every place the window holds requests of other programs in: sends that wait a
    // moment each and leave their request queued, until one is refused for want of room.
    // The number of requests queued; 0 when no refusal came.
    static int Flood(sys::HWND window) {
        const std::string text = sys::WideToUtf16Le(L"filler") + std::string(2, '\0');
        for (int queued = 0; queued < 10000; ++queued) {
            sys::COPYDATASTRUCT data;
            data.dwData = 1;
            data.cbData = static_cast<sys::DWORD>(text.size());
            data.lpData = const_cast<char*>(text.data());
            sys::DWORD_PTR answer = 0;
            if (sys::SendMessageTimeoutW(window, sys::WM_COPYDATA, 1, reinterpret_cast<sys::LPARAM>(&data),
                                         sys::SMTO_BLOCK, 20, &answer)) {
                return 0;  // taken: the window's thread is not busy
            }
            if (sys::GetLastError() == sys::ERROR_NOT_ENOUGH_QUOTA) return queued;
            if (sys::GetLastError() != sys::ERROR_TIMEOUT) return 0;
        }
        return 0;
    }

    static int Lines(const fs::path& file, const std::string& line) {
        std::ifstream in(file);
        int count = 0;
        for (std::string got; std::getline(in, got);) count += got == line ? 1 : 0;
        return count;
    }
};

TEST_P(CorvaloHandOverTest, TheLinkLandsOrTheStartSaysItWasNotHandedOver) {
    const HandOverCase& c = GetParam();
    const fs::path release = prefix() / "release";
    const fs::path record = prefix() / "record.txt";
    const bool busy = c.copy == Copy::BusyForLonger || c.copy == Copy::BusyForAWhile;
    const char* mode = c.copy == Copy::Refusing ? "refusing" : "busy";
    const std::wstring helperArgs =
        sys::Utf8ToWide(std::string(mode) + (busy ? " \"" + release.string() + "\" \"" + record.string() + "\"" : ""));
    Running copy(Start(sys::ToWindowsPath(corvalo_testing::HelperPath("helper_running_copy")), helperArgs));
    sys::HWND window = nullptr;
    ASSERT_TRUE(corvalo_testing::WaitUntil(
        [&] { return (window = sys::FindWindowW(shell::kMainWindowClass, nullptr)) != nullptr; }, 120s))
        << "the running copy's window never appeared";
    int fillers = 0;
    if (busy) {
        fillers = Flood(window);
        ASSERT_GT(fillers, 0) << "the window never ran out of room";
    }
    if (c.copy == Copy::BusyForLonger) setenv("CORVALO_HANDOVER_WAIT_MS", "3000", 1);

    const std::string link = "mobiletesk://127.0.0.1:1/files/song.mp3?restype=music&f_name=song";
    const fs::path err = prefix() / "stderr.txt";
    // Its debug output tells when the window has refused it; only then is the window freed.
    Running second(shell_test::StartWithStderr(ExePath(), sys::Utf8ToWide(link), err, c.copy == Copy::BusyForAWhile));
    if (c.copy == Copy::BusyForAWhile) {
        ASSERT_TRUE(corvalo_testing::WaitUntil(
            [&] { return ReadAll(err).find("has no room for the command line") != std::string::npos; }, 120s))
            << ReadAll(err);
        ASSERT_TRUE(second.Alive()) << "the start ended instead of offering the link again";
        std::ofstream(release) << "";
    }
    EXPECT_EQ(WaitExit(second.Release(), 180s), c.exitCode) << ReadAll(err);
    if (*c.line != '\0') {
        EXPECT_TRUE(std::regex_match(ReadAll(err), std::regex(c.line))) << ReadAll(err);
    }
    if (busy) {
        // Once free, the window takes what was queued: every filler, and the link only when
        // it was handed over.
        std::ofstream(release) << "";
        EXPECT_TRUE(corvalo_testing::WaitUntil([&] { return Lines(record, "filler") == fillers; }, 120s))
            << ReadAll(record);
        EXPECT_EQ(Lines(record, link), c.exitCode == 0 ? 1 : 0) << ReadAll(record);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, CorvaloHandOverTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
