// The product's install image end to end: setup.exe runs as a separate process in the
// test's prefix, from the image the build laid out, with the product's own script.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "installer/script_cipher.h"
#include "sys/file.h"
#include "sys/firewall.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kKey = L"SOFTWARE\\Quenzel\\Corvalo";
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvalo";
const std::wstring kProduct = L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\";

class ProductInstallTest : public corvalo_testing::PrefixTest {
protected:
    // Runs the image's setup.exe with the arguments; returns its exit code.
    static sys::DWORD RunSetup(const std::wstring& arguments) {
        const std::wstring image = sys::ToWindowsPath(SETUP_IMAGE_DIR);
        std::wstring commandLine = L"\"" + image + L"\\setup.exe\" " + arguments;
        sys::STARTUPINFO si;
        sys::PROCESS_INFORMATION pi;
        EXPECT_TRUE(
            sys::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
        EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, 240000), sys::WAIT_OBJECT_0);
        sys::DWORD code = 12345;
        sys::GetExitCodeProcess(pi.hProcess, &code);
        sys::CloseHandle(pi.hProcess);
        sys::CloseHandle(pi.hThread);
        return code;
    }

    // The reg tool's answer, as a person would read the key.
    static std::string RegQuery(const std::string& key) {
        std::string command = std::string("'") + REG_TOOL_PATH + "' query '" + key + "' /reg:32 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }

    static std::optional<std::wstring> Value(const std::wstring& key, const std::wstring& name) {
        return sys::RegGetString(sys::HKEY_LOCAL_MACHINE, key, name, sys::KEY_WOW64_32KEY);
    }
};

TEST_F(ProductInstallTest, SilentInstallLaysOutTheProduct) {
    ASSERT_EQ(RunSetup(L"-install -silent -channelid=test_channel"), 1u);

    for (const wchar_t* file : {L"Corvalo.exe", L"setup.exe", L"uninst.ini"})
        EXPECT_TRUE(sys::PathExists(kProduct + file)) << sys::ToHostPath(kProduct + file)->string();
    EXPECT_EQ(sys::PathExists(kProduct + L"update.exe"), fs::exists(fs::path(SETUP_IMAGE_DIR) / "Corvalo/update.exe"));
    EXPECT_EQ(fs::file_size(*sys::ToHostPath(kProduct + L"setup.exe")),
              fs::file_size(fs::path(SETUP_IMAGE_DIR) / "setup.exe"));

    // The uninstall script deciphers back to the plain script of the image.
    std::optional<std::string> plain =
        sys::ReadFile(sys::ToWindowsPath(fs::path(SETUP_IMAGE_DIR) / "uninst_plain.ini"));
    std::optional<std::string> enciphered = sys::ReadFile(kProduct + L"uninst.ini");
    ASSERT_TRUE(plain && enciphered);
    EXPECT_NE(*enciphered, *plain);
    EXPECT_EQ(setup::DecryptWithKey(*enciphered), *plain);

    // The key, as 32-bit programs see it (under Wow6432Node), read with the reg tool.
    const std::string key = RegQuery("HKLM\\SOFTWARE\\Quenzel\\Corvalo");
    for (const char* line :
         {"AppInstallPath    REG_SZ    C:\\Program Files (x86)\\Quenzel\\Corvalo\\Corvalo.exe",
          "InstallDir    REG_SZ    C:\\Program Files (x86)\\Quenzel\n", "IsBeta    REG_SZ    0",
          "ServiceName    REG_SZ    BrevaneDeviceService", "bNoShortCut    REG_SZ    0",
          "ChannelID    REG_SZ    test_channel", "InstallTime    REG_SZ    ", "Version    REG_SZ    "})
        EXPECT_NE(key.find(line), std::string::npos) << line << "\nin:\n" << key;
    EXPECT_TRUE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Quenzel\\Corvalo", L"Version",
                                  sys::KEY_WOW64_64KEY));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version", sys::KEY_WOW64_64KEY));
    const std::string entry = RegQuery("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvalo");
    EXPECT_NE(entry.find("UninstallString    REG_SZ    \"C:\\Program Files (x86)\\Quenzel\\Corvalo\\setup.exe\""),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("DisplayName    REG_SZ    Corvalo"), std::string::npos);

    // A second install updates the installed product in place.
    EXPECT_EQ(RunSetup(L"-install -silent"), 1u);
    EXPECT_EQ(Value(kKey, L"ChannelID"), L"test_channel");
}

TEST_F(ProductInstallTest, DirSwitchPlacesTheProductBelowTheMakersFolder) {
    ASSERT_EQ(RunSetup(L"-install -silent -dir=C:\\Apps"), 1u);
    EXPECT_TRUE(sys::PathExists(L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe"));
    EXPECT_TRUE(sys::PathExists(L"C:\\Apps\\Quenzel\\Corvalo\\uninst.ini"));
    EXPECT_FALSE(sys::PathExists(kProduct));
    EXPECT_EQ(Value(kKey, L"InstallDir"), L"C:\\Apps\\Quenzel");
    EXPECT_EQ(Value(kKey, L"AppInstallPath"), L"C:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe");
}

TEST_F(ProductInstallTest, AFolderThatCannotBeMadeFailsTheInstall) {
    // The folder's parent is a regular file: no permission trick that root would pass.
    ASSERT_TRUE(sys::WriteFile(L"C:\\Blocked", "a file"));
    EXPECT_EQ(RunSetup(L"-install -silent -dir=C:\\Blocked"), 0u) << "install_error";
    EXPECT_EQ(sys::ReadFile(L"C:\\Blocked"), "a file");
    EXPECT_FALSE(sys::PathExists(L"C:\\Blocked\\Quenzel\\Corvalo\\Corvalo.exe"));
}

// Nothing of the product was written: no key, no uninstall entry, no links, no
// associations, no firewall entry.
void ExpectNothingInstalled(const std::wstring& productFolder) {
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version", sys::KEY_WOW64_32KEY));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", sys::KEY_WOW64_32KEY));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CLASSES_ROOT, L".apk", L""));
    EXPECT_FALSE(sys::PathExists(sys::GetSpecialFolderPath(sys::CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Corvalo.lnk"));
    EXPECT_FALSE(sys::PathExists(sys::GetSpecialFolderPath(sys::CSIDL_COMMON_PROGRAMS) + L"\\Corvalo"));
    EXPECT_FALSE(sys::FirewallFindApplication(sys::NET_FW_PROFILE_STANDARD, productFolder + L"\\Corvalo\\Corvalo.exe"));
}

// A further drive is any drive letter whose link does not stand for the host's root: the
// product installs there. A folder the file actions would refuse ends the run before
// anything is written, whether the dir switch or an existing installation names it.
TEST_F(ProductInstallTest, DriveMappingDecidesWhereTheProductMayGo) {
    namespace fs = std::filesystem;
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    corvalo_testing::MapDrive(prefix(), 'e', "/");
    fs::create_directories(prefix() / "drive_c" / "Apps");
    fs::create_directory_symlink("/tmp", prefix() / "drive_c" / "Apps" / "toHost");

    for (const wchar_t* dir : {L"E:\\tmp\\corvalo-refused", L"Z:\\tmp\\corvalo-refused", L"C:\\Apps\\bad|name",
                               L"\"C:\\Apps\\a|b|c\"", L"C:\\Apps\\toHost\\corvalo-refused", L"Q:\\Apps"}) {
        SCOPED_TRACE(sys::WideToUtf8(dir));
        EXPECT_EQ(RunSetup(std::wstring(L"-install -silent -dir=") + dir), 0u) << "install_error";
        ExpectNothingInstalled(dir);
    }
    EXPECT_FALSE(fs::exists("/tmp/corvalo-refused"));

    ASSERT_EQ(RunSetup(L"-install -silent -dir=D:\\Apps"), 1u);
    EXPECT_TRUE(fs::exists(prefix() / "ddrive" / "Apps" / "Quenzel" / "Corvalo" / "Corvalo.exe"));
    EXPECT_EQ(Value(kKey, L"InstallDir"), L"D:\\Apps\\Quenzel");
    EXPECT_EQ(Value(kUninstallKey, L"UninstallString"), L"\"D:\\Apps\\Quenzel\\Corvalo\\setup.exe\"");

    // The installed product's folder is on a drive that stands for the host's root (as
    // after its link changed): a full update in place, which asks no folder, is refused
    // before any action.
    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, kKey.c_str(), 0, nullptr, 0,
                                  sys::KEY_ALL_ACCESS | sys::KEY_WOW64_32KEY, nullptr, &key, nullptr),
              0);
    sys::RegSetString(key, L"InstallDir", L"E:\\tmp\\corvalo-refused-update");
    sys::RegCloseKey(key);
    const auto before = Value(kKey, L"InstallTime");
    EXPECT_EQ(RunSetup(L"-silent -install -nostart -from=v5update"), 0u) << "install_error";
    EXPECT_EQ(Value(kKey, L"InstallTime"), before) << "no action ran";
    EXPECT_FALSE(fs::exists("/tmp/corvalo-refused-update"));
}

// The install drive fills up during the copy: a tmpfs, mounted in a user and mount
// namespace of the run's own, with room for 400 MiB but only five entries, so the folder
// check (300 MiB free) passes and the second file of the product finds the disk full.
// The failed copy ends the walk, and none of the keys, links, associations and the
// firewall entry that follow the files in the script is written.
TEST_F(ProductInstallTest, AFullInstallDriveStopsTheInstallAtTheFirstFailedCopy) {
    namespace fs = std::filesystem;
    const fs::path drive = prefix() / "ddrive";
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    if (std::system(("unshare -rm sh -c 'mount -t tmpfs tmpfs " + drive.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no user and mount namespace here to mount a tmpfs in";
    const std::string setup = (fs::path(SETUP_IMAGE_DIR) / "setup.exe").string();
    const fs::path log = prefix() / "setup.log";
    const std::string command = "unshare -rm sh -c 'mount -t tmpfs -o size=400m,nr_inodes=5 tmpfs " + drive.string() +
                                " && CORVALO_DEBUG_OUTPUT=1 \"" + setup + "\" -install -silent -dir=D:\\\\Apps >" +
                                log.string() + " 2>&1; echo $? > " + (prefix() / "code").string() + "'";
    std::system(command.c_str());
    std::ifstream codeFile(prefix() / "code");
    int code = -1;
    codeFile >> code;
    EXPECT_EQ(code, 0) << "install_error";
    std::ifstream logFile(log);
    const std::string output((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(output.find("copy_file :There is not enough space on the disk."), std::string::npos) << output;
    ExpectNothingInstalled(L"D:\\Apps\\Quenzel");
}

}  // namespace
