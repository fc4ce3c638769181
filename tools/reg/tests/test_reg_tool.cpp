// The reg tool against the same store the library sees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "../../../System/tests/run_child.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

using namespace sys;

namespace {

// Each test runs the reg binary as a child process against the prefix the fixture sets up, then
// checks the store through the library directly.
class RegToolTest : public corvalo_testing::PrefixTest {
protected:
    // Runs reg with the arguments; returns its exit code and fills out.
    int Reg(const std::vector<std::string>& args, std::string* out = nullptr) {
        auto r = systest::RunChild(corvalo_testing::HelperPath("../reg").string(), args);
        if (out) *out = r.out;
        // A child killed by a signal yields -1, so a crash can never pass as an expected exit code
        // 0 or 1.
        return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    }
};

TEST_F(RegToolTest, QueryReadsWhatTheLibraryWrote) {
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo", &k));  // 32-bit view
    RegSetString(k, L"InstallDir", L"C:\\Program Files (x86)\\Quenzel\\Corvalo");
    RegSetDword(k, L"bNoShortCut", 1);
    RegSetMultiString(k, L"List", {L"a", L"b"});
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Corvalo\\Sub", &k));
    RegCloseKey(k);

    std::string out;
    // The value is asked for in lowercase, yet the output must show "InstallDir" as stored.
    ASSERT_EQ(0, Reg({"query", "HKLM\\SOFTWARE\\Quenzel\\Corvalo", "/reg:32", "/v", "installdir"}, &out));
    EXPECT_NE(std::string::npos, out.find("    InstallDir    REG_SZ    C:\\Program Files (x86)\\Quenzel\\Corvalo\n"))
        << out;
    // reg's default is the 64-bit view, where the 32-bit program's key is under Wow6432Node.
    EXPECT_EQ(1, Reg({"query", "HKLM\\SOFTWARE\\Quenzel\\Corvalo"}));
    // The full root name works like the short one. The expected output fixes the whole layout:
    // leading empty line, header, the values in the order they were written, an empty line, then
    // the subkey's path.
    ASSERT_EQ(0, Reg({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo"}, &out));
    EXPECT_EQ(
        "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo\n"
        "    InstallDir    REG_SZ    C:\\Program Files (x86)\\Quenzel\\Corvalo\n"
        "    bNoShortCut    REG_DWORD    0x1\n"
        "    List    REG_MULTI_SZ    a\\0b\n"
        "\n"
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo\\Sub\n",
        out);
    ASSERT_EQ(0, Reg({"query", "HKLM\\SOFTWARE\\Quenzel", "/s", "/reg:32"}, &out));
    EXPECT_NE(std::string::npos, out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenzel\\Corvalo\\Sub\n")) << out;
    // Five matches: subkey Corvalo, its three values, and subkey Sub.
    EXPECT_NE(std::string::npos, out.find("End of search: 5 match(es) found.")) << out;
    // A /v query for a missing value exits 1.
    EXPECT_EQ(1, Reg({"query", "HKLM\\SOFTWARE\\Quenzel\\Corvalo", "/reg:32", "/v", "Missing"}));
}

TEST_F(RegToolTest, AddAndDeleteChangeTheLibrarysStore) {
    struct Case {
        std::vector<std::string> args;
        const wchar_t* name;
        DWORD type;
        std::string bytes;
    } cases[] = {
        {{"/v", "Count", "/t", "REG_DWORD", "/d", "0x20"}, L"Count", REG_DWORD, std::string("\x20\0\0\0", 4)},
        {{"/v", "Big", "/t", "REG_QWORD", "/d", "4294967296"}, L"Big", REG_QWORD, std::string("\0\0\0\0\1\0\0\0", 8)},
        {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00ff10"}, L"Bin", REG_BINARY, std::string("\0\xff\x10", 3)},
        {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%"}, L"Path", REG_EXPAND_SZ, RegStringBytes(L"%TEMP%")},
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "x\\0y"}, L"List", REG_MULTI_SZ, RegMultiStringBytes({L"x", L"y"})},
        {{"/ve", "/d", "\xe4\xb8\xad"}, L"", REG_SZ, RegStringBytes(L"\u4e2d")},
    };
    // Every case writes into the same key with /f, so an existing value never prompts, and each
    // checks the raw type and bytes the library reads back.
    for (const auto& c : cases) {
        std::vector<std::string> args{"add", "HKCU\\Software\\T", "/f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(0, Reg(args)) << c.args[0];
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\T", 0, KEY_READ, &k));
        DWORD type = 0;
        std::string bytes;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryRaw(k, c.name, &type, &bytes));
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.bytes, bytes) << WideToUtf8(c.name);
        RegCloseKey(k);
    }
    // Data rejected by the encoder exits 1.
    EXPECT_EQ(1, Reg({"add", "HKCU\\Software\\T", "/v", "Bad", "/t", "REG_DWORD", "/d", "12x", "/f"}));
    // An unknown root fails the parse and exits 1.
    EXPECT_EQ(1, Reg({"add", "HKXX\\Software\\T", "/f"}));
    // An unknown operation exits 1.
    EXPECT_EQ(1, Reg({"frobnicate", "HKCU\\Software\\T"}));

    // /reg:32 writes where a 32-bit program reads.
    ASSERT_EQ(0, Reg({"add", "HKLM\\SOFTWARE\\Quenzel", "/v", "V", "/d", "32", "/reg:32", "/f"}));
    // The library reads this through the 32-bit view, where /reg:32 wrote it.
    EXPECT_EQ(L"32", RegGetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel", L"V").value_or(L""));

    // The name is given in lowercase yet removes "Count".
    ASSERT_EQ(0, Reg({"delete", "HKCU\\Software\\T", "/v", "count", "/f"}));
    DWORD v;
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\T", 0, KEY_READ, &k));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryDword(k, L"Count", &v));
    RegCloseKey(k);
    // Deleting the same value again fails, so the tool exits 1.
    EXPECT_EQ(1, Reg({"delete", "HKCU\\Software\\T", "/v", "count", "/f"}));
    ASSERT_EQ(0, Reg({"delete", "HKCU\\Software\\T", "/va", "/f"}));
    // Preset to a nonzero value so the check fails if the call leaves it unwritten.
    DWORD values = 9;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\T", 0, KEY_READ, &k));
    RegQueryInfoKey(k, nullptr, nullptr, &values, nullptr, nullptr);
    EXPECT_EQ(0u, values);
    RegCloseKey(k);
    ASSERT_EQ(0, Reg({"delete", "HKCU\\Software\\T", "/f"}));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyEx(HKEY_CURRENT_USER, L"Software\\T", 0, KEY_READ, &k));
    // The key is already gone, so opening it fails and the tool exits 1.
    EXPECT_EQ(1, Reg({"delete", "HKCU\\Software\\T", "/f"}));
    // The 32-bit view's key is removed, and with it the value written above.
    ASSERT_EQ(0, Reg({"delete", "HKLM\\SOFTWARE\\Quenzel", "/reg:32", "/f"}));
    EXPECT_FALSE(RegGetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel", L"V").has_value());
}

}  // namespace
