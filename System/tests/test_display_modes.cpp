// The window cases of one thread (shared with the headless tests) on a display: the
// windows are mapped and GetMessageW/PeekMessageW run GLib's loop, yet every case must
// come out as it does without a display.
#include <gtest/gtest.h>

#include "sys/display.h"
#include "window_cases.h"

namespace {

using window_cases::Case;

class DisplayModes : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayModes, Case) {
    ASSERT_TRUE(sys::StartDisplay()) << "display tests run on a display (Testing/display/run-with-xvfb)";
    window_cases::Env env;
    GetParam().run(env);
    EXPECT_TRUE(sys::DisplayActive());
}

INSTANTIATE_TEST_SUITE_P(Table, DisplayModes, ::testing::ValuesIn(window_cases::kCases), window_cases::CaseName);

}  // namespace
