// The display toolkit (GTK, GDK, X, cairo) is a module the window layer loads on first
// need: a program that only keeps window records and passes messages never loads it, and
// a program of the window layer alone that paints loads it and paints.
#include <gtest/gtest.h>

#include "sys/path.h"
#include "sys/text.h"
#include "testing/loaded_libraries.h"
#include "testing/prefix_fixture.h"

namespace {

class ToolkitLoadingTest : public corvalo_testing::PrefixTest {
protected:
    corvalo_testing::LibrariesRun Run(const char* mode) {
        const std::wstring helper = sys::ToWindowsPath(corvalo_testing::HelperPath("helper_window_pictures"));
        return corvalo_testing::RunReportingLibraries(helper, L"helper " + sys::Utf8ToWide(mode), prefix() / mode);
    }
};

constexpr const char* kToolkit[] = {"libgtk-3.so", "libgdk-3.so", "libcairo.so", "libX11.so"};

TEST_F(ToolkitLoadingTest, WindowRecordsAndMessagesLoadNoToolkit) {
    const auto run = Run("records");
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_TRUE(run.Loaded("libc.so.6")) << "the loader reported nothing";
    for (const char* library : kToolkit) EXPECT_FALSE(run.Loaded(library)) << library;
}

TEST_F(ToolkitLoadingTest, PaintingLoadsTheModuleWhichFindsAllItNeedsInTheProgram) {
    const auto run = Run("paint");
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.exitCode, 0u) << run.report.substr(0, 2000);
    EXPECT_TRUE(run.Loaded("libcairo.so"));
}

}  // namespace
