// File and product versions embedded in executables, read back from their files.
#include <gtest/gtest.h>

#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"
#include "sys/version.h"
#include "testing/prefix_fixture.h"

class VersionTest : public corvalo_testing::PrefixTest {};

TEST_F(VersionTest, ReadsTheVersionOfAnotherExecutable) {
    std::wstring program = sys::ToWindowsPath(corvalo_testing::HelperPath("versioned_program"));
    auto v = sys::GetFileVersionInfo(program);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->FileVersionText(), L"1.2.3.4");
    // The third product part, 70000, is larger than 65535, so the parts are read and printed as
    // numbers wider than 16 bits.
    EXPECT_EQ(v->ProductVersionText(), L"5.6.70000.8");

    // A copy inside the prefix reads the same, under a Windows name.
    ASSERT_TRUE(sys::CopyFile(program, L"C:\\Program Files (x86)\\Versioned.exe", false));
    // Every part of this path differs in case from the one written, so looking up a file inside
    // the prefix ignores case.
    auto copy = sys::GetFileVersionInfo(L"c:\\program files (x86)\\VERSIONED.EXE");
    ASSERT_TRUE(copy.has_value());
    // fileVersion holds the four numeric parts that FileVersionText joins with dots.
    EXPECT_EQ(copy->fileVersion, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
}

TEST_F(VersionTest, OwnVersionAndFilesWithoutOne) {
    auto own = sys::GetOwnVersionInfo();
    ASSERT_TRUE(own.has_value());
    // The running test binary's own version must match the value given to the build as a macro.
    EXPECT_EQ(own->FileVersionText(), sys::Utf8ToWide(CORVALO_EXPECTED_FILE_VERSION));

    ASSERT_TRUE(sys::WriteFile(L"C:\\notes.txt", "not a program"));
    EXPECT_FALSE(sys::GetFileVersionInfo(L"C:\\notes.txt").has_value());
    ASSERT_TRUE(sys::WriteFile(L"C:\\short.exe",
                               "\x7F"
                               "ELF"));
    // The file starts with the ELF magic but ends right after it, so a truncated header gives no
    // version instead of an error.
    EXPECT_FALSE(sys::GetFileVersionInfo(L"C:\\short.exe").has_value());
    EXPECT_FALSE(sys::GetFileVersionInfo(L"C:\\missing.exe").has_value());
    EXPECT_FALSE(sys::GetFileVersionInfo(L"Z:\\bin\\sh").has_value());  // an ELF file without our note
}
