// Which shared libraries a program loads: the program runs to its end with the dynamic
// loader reporting every file it loads (LD_DEBUG=files), those it needs at start and
// those it loads later with dlopen; the programs it starts report elsewhere.
//
// Usage:
//     auto run = corvalo_testing::RunReportingLibraries(program, L" /silent", prefix() / "ld");
//     ASSERT_TRUE(run.ran);
//     EXPECT_FALSE(run.Loaded("libgtk-3.so"));
#pragma once
#include <filesystem>
#include <string>

#include "sys/wintypes.h"

namespace corvalo_testing {

struct LibrariesRun {
    bool ran = false;  // started and ended within the time given
    sys::DWORD exitCode = 0;
    std::string report;  // the loader's report of the program's own process
    // Whether a file whose name starts with `name` ("libgtk-3.so") was loaded.
    bool Loaded(const std::string& name) const;
};

// `folder` (created) receives the report.
LibrariesRun RunReportingLibraries(const std::wstring& program, const std::wstring& commandLine,
                                   const std::filesystem::path& folder, sys::DWORD timeoutMs = 60000);

}  // namespace corvalo_testing
