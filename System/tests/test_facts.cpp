// System facts with their Windows-like defaults, and debugger output.
#include <gtest/gtest.h>

#include "sys/debug.h"
#include "sys/facts.h"

using namespace sys;

TEST(Facts, DefaultsAndSettings) {
    // The test environment does not set the CORVALO_* variables, so these are the defaults.
    WindowsVersion v = GetVersionEx();
    // These expect the reported default version 6.1 with build 7601.
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.build, 7601u);
    EXPECT_TRUE(Is64BitWindows());
    EXPECT_TRUE(IsWow64Process());
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0804);
    EXPECT_FALSE(GetComputerName().empty());
    EXPECT_FALSE(GetUserName().empty());

    // Later systems report 6.2 to a program without a manifest.
    const std::tuple<DWORD, DWORD, DWORD, DWORD> versions[] = {
        {5, 1, 5, 1}, {6, 1, 6, 1}, {6, 2, 6, 2}, {6, 3, 6, 2}, {10, 0, 6, 2},
    };
    // Each row holds the real major and minor version, then the version reported. For example,
    // real 10.0 is reported as 6.2, while GetRealWindowsVersion still gives 10.
    for (const auto& [major, minor, seenMajor, seenMinor] : versions) {
        SetWindowsVersionForTest(major, minor);
        EXPECT_EQ(GetRealWindowsVersion().major, major);
        EXPECT_EQ(GetVersionEx().major, seenMajor) << major << "." << minor;
        EXPECT_EQ(GetVersionEx().minor, seenMinor) << major << "." << minor;
    }
    // Puts back the default, so tests that follow in this process see 6.1 again.
    SetWindowsVersionForTest(6, 1);

    SetIs64BitWindowsForTest(false);
    // A process can only run under WOW64 on 64-bit Windows, so with 64-bit turned off
    // IsWow64Process is false.
    EXPECT_FALSE(IsWow64Process());
    SetIs64BitWindowsForTest(true);
    SetSystemDefaultLangIDForTest(0x0409);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
    SetSystemDefaultLangIDForTest(0x0804);
}

TEST(DebugOutput, GoesToTheSink) {
    std::vector<std::wstring> lines;
    SetDebugOutputSink([&lines](const std::wstring& text) { lines.push_back(text); });
    OutputDebugString(L"[Corvalo] 启动\n");
    OutputDebugString(L"second");
    // After the sink is cleared, output no longer reaches the vector, so "not seen" stays out of
    // it.
    SetDebugOutputSink(nullptr);
    OutputDebugString(L"not seen");
    // Text passes through unchanged, with its non-ASCII characters and trailing newline intact.
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"[Corvalo] 启动\n", L"second"}));
}
