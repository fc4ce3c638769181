// The product installed from the image and removed again by the setup.exe in its
// folder, both as separate processes in the test's prefix.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "sys/facts.h"
#include "sys/file.h"
#include "sys/firewall.h"
#include "sys/folders.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/shell.h"
#include "testing/prefix_fixture.h"
#include "testing/run_tool.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::wstring kKey = L"SOFTWARE\\Quenzel\\Corvalo";
const std::wstring kProduct = L"C:\\Program Files (x86)\\Quenzel\\Corvalo";
const std::wstring kMainProgram = kProduct + L"\\Corvalo.exe";

sys::DWORD RunProgram(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    EXPECT_TRUE(sys::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, 240000), sys::WAIT_OBJECT_0);
    sys::DWORD code = 12345;
    sys::GetExitCodeProcess(pi.hProcess, &code);
    sys::CloseHandle(pi.hProcess);
    sys::CloseHandle(pi.hThread);
    return code;
}

// Every value of the registry's hives as "root\key\name=type:bytes" (the raw 64-bit view).
void Values(sys::HKEY root, const std::wstring& path, std::set<std::wstring>& out) {
    sys::HKEY h = nullptr;
    if (sys::RegOpenKeyEx(root, path.c_str(), 0, sys::KEY_READ | sys::KEY_WOW64_64KEY, &h) != 0) return;
    std::wstring name;
    sys::DWORD type = 0;
    std::string bytes;
    for (sys::DWORD i = 0; sys::RegEnumValueData(h, i, &name, &type, &bytes) == 0; ++i)
        out.insert(sys::RegRootName(root) + L"\\" + path + L"\\" + name + L"=" + std::to_wstring(type) + L":" +
                   sys::RegBytesToString(bytes));
    std::vector<std::wstring> subkeys;
    for (sys::DWORD i = 0; sys::RegEnumKeyName(h, i, &name) == 0; ++i) subkeys.push_back(name);
    sys::RegCloseKey(h);
    for (const std::wstring& sub : subkeys) Values(root, path.empty() ? sub : path + L"\\" + sub, out);
}

// The prefix's registry values and the files and folders of its drive.
std::set<std::wstring> Snapshot() {
    std::set<std::wstring> out;
    for (sys::HKEY root : {sys::HKEY_LOCAL_MACHINE, sys::HKEY_CURRENT_USER}) Values(root, L"", out);
    const fs::path drive = *sys::ToHostPath(L"C:\\");
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        if (entry.is_regular_file()) out.insert(L"file:" + entry.path().lexically_relative(drive).wstring());
        if (entry.is_directory()) out.insert(L"folder:" + entry.path().lexically_relative(drive).wstring());
    }
    return out;
}

std::string Describe(const std::set<std::wstring>& a, const std::set<std::wstring>& b) {
    std::string text;
    for (const std::wstring& item : a)
        if (!b.count(item)) text += "  only before: " + fs::path(item).string() + "\n";
    for (const std::wstring& item : b)
        if (!a.count(item)) text += "  only after: " + fs::path(item).string() + "\n";
    return text;
}

class ProductUninstallTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The prefix's standard folders exist before anything is installed.
        for (int csidl : {sys::CSIDL_COMMON_DESKTOPDIRECTORY, sys::CSIDL_COMMON_PROGRAMS, sys::CSIDL_PROGRAMS,
                          sys::CSIDL_PERSONAL, sys::CSIDL_APPDATA})
            sys::GetSpecialFolderPath(csidl, true);
    }
    static void Install() {
        ASSERT_EQ(RunProgram(sys::ToWindowsPath(fs::path(SETUP_IMAGE_DIR) / "setup.exe"), L"-install -silent"), 1u);
    }
    // The uninstaller in the product folder, silent; then the folder-deleting helper.
    static void Uninstall() {
        EXPECT_EQ(RunProgram(kProduct + L"\\setup.exe", L"-silent"), 0u);
        corvalo_testing::WaitUntil([] { return !sys::PathExists(kProduct); }, 120s);
    }
};

// A mistyped switch ("-instal") makes the command line an uninstall. Started from an
// install image with nothing installed, it has nothing to remove: it says so, ends with 0
// and leaves the prefix, the image's setup.exe included, as it was.
TEST_F(ProductUninstallTest, AnUninstallWithNothingInstalledKeepsTheImageAndSaysWhy) {
    const fs::path image = *sys::ToHostPath(L"C:\\") / "Image";
    fs::create_directories(image);
    for (const char* file : {"setup.exe", "setup.ini", "uninst_plain.ini", "finish.bin"})
        fs::copy_file(fs::path(SETUP_IMAGE_DIR) / file, image / file);
    const std::set<std::wstring> before = Snapshot();
    for (const char* arguments : {"-instal -silent", "-silent", "/SILENT -dir=C:\\Apps", "-unloadtype=All -silent"}) {
        SCOPED_TRACE(arguments);
        std::string command = corvalo_testing::SingleQuoted((image / "setup.exe").string());
        command += ' ';
        command += arguments;
        command += " 2>&1";
        std::string output;
        int status = -1;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
            status = ::pclose(pipe);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
        EXPECT_NE(output.find("setup.exe: nothing to uninstall: Corvalo is not installed"), std::string::npos)
            << output;
        const std::set<std::wstring> after = Snapshot();
        EXPECT_EQ(after, before) << Describe(before, after);
        EXPECT_EQ(fs::file_size(image / "setup.exe"), fs::file_size(fs::path(SETUP_IMAGE_DIR) / "setup.exe"));
    }
}

// The product installed, an uninstall started three ways. setup.exe deletes itself only
// when it runs from the product folder it removed. Started from an install image with a
// mistyped switch, the unload type is the image's folder name, which names no component
// of the product: nothing is removed, stderr says so, and the image keeps its setup.exe.
// With -unloadtype=All the image's setup.exe removes the product and stays; the product's
// own uninstaller removes the product and itself.
TEST_F(ProductUninstallTest, OnlyTheUninstallerOfTheRemovedFolderDeletesItself) {
    const fs::path image = *sys::ToHostPath(L"C:\\") / "Image";
    fs::create_directories(image);
    for (const char* file : {"setup.exe", "setup.ini", "uninst_plain.ini", "finish.bin"})
        fs::copy_file(fs::path(SETUP_IMAGE_DIR) / file, image / file);
    const fs::path imageSetup = image / "setup.exe";
    const fs::path productSetup = *sys::ToHostPath(kProduct + L"\\setup.exe");
    struct Row {
        const char* what;
        fs::path program;
        const char* arguments;
        bool productRemoved;
        std::string said;  // all that setup.exe writes on stderr
    } rows[] = {
        {"a mistyped -install from the image", imageSetup, "-instal -silent", false,
         "setup.exe: warning: unknown switch -instal is ignored\n"
         "setup.exe: nothing was removed: the unload type \"Image\" (from the name of its folder) names no component "
         "of Corvalo; Corvalo's own uninstaller, or -unloadtype=All, removes it; setup.exe stays where it is\n"},
        {"-unloadtype=All from the image", imageSetup, "-unloadtype=All -silent", true, ""},
        {"the installed uninstaller", productSetup, "-silent", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Install();
        const std::set<std::wstring> before = Snapshot();
        const corvalo_testing::ToolRun run =
            corvalo_testing::RunTool(row.program, row.arguments, prefix() / "stderr.txt");
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, row.said) << run.err;
        if (row.productRemoved) {
            EXPECT_TRUE(corvalo_testing::WaitUntil([] { return !sys::PathExists(kProduct); }, 120s));
            EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version"));
        } else {
            EXPECT_EQ(Snapshot(), before) << Describe(before, Snapshot());
        }
        EXPECT_TRUE(fs::exists(imageSetup)) << "the image's setup.exe stays";
        EXPECT_EQ(fs::file_size(imageSetup), fs::file_size(fs::path(SETUP_IMAGE_DIR) / "setup.exe"));
        if (!row.productRemoved) Uninstall();
        corvalo_testing::WaitUntil([] { return !sys::PathExists(kProduct); }, 120s);
        ASSERT_FALSE(sys::PathExists(kProduct));
    }
}

TEST_F(ProductUninstallTest, SilentUninstallRemovesEverythingTheInstallMade) {
    const std::set<std::wstring> before = Snapshot();
    Install();

    const std::wstring desktop = sys::GetSpecialFolderPath(sys::CSIDL_COMMON_DESKTOPDIRECTORY);
    const std::wstring menu = sys::GetSpecialFolderPath(sys::CSIDL_COMMON_PROGRAMS) + L"\\Corvalo";
    for (const std::wstring& link :
         {desktop + L"\\Corvalo.lnk", menu + L"\\Corvalo.lnk", sys::QuickLaunchFolder() + L"\\Corvalo.lnk"}) {
        auto loaded = sys::LoadShellLink(link);
        ASSERT_TRUE(loaded) << fs::path(link).string();
        EXPECT_EQ(loaded->target, kMainProgram);
    }
    EXPECT_EQ(sys::LoadShellLink(menu + L"\\Uninstall Corvalo.lnk")->target, kProduct + L"\\setup.exe");
    EXPECT_TRUE(sys::PathExists(sys::PinnedTaskBarFolder() + L"\\Corvalo.lnk")) << "Windows 7 pins";
    EXPECT_TRUE(sys::PathExists(sys::PinnedStartMenuFolder() + L"\\Corvalo.lnk"));
    for (auto profile : {sys::NET_FW_PROFILE_DOMAIN, sys::NET_FW_PROFILE_STANDARD})
        EXPECT_TRUE(sys::FirewallFindApplication(profile, kMainProgram));
    for (const wchar_t* ext : {L".apk", L".ipa"}) {
        auto progid = sys::RegGetString(sys::HKEY_CLASSES_ROOT, ext, L"");
        ASSERT_TRUE(progid);
        EXPECT_EQ(sys::RegGetString(sys::HKEY_CLASSES_ROOT, *progid + L"\\Shell\\Open\\Command", L""),
                  L"\"" + kMainProgram + L"\" -appbind=\"%1\"");
    }

    Uninstall();
    EXPECT_FALSE(sys::PathExists(kProduct));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel", L"", 0) ||
                 sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version"));
    std::set<std::wstring> after = Snapshot();
    // The script removes the product's folder, not the maker's folder that holds it.
    EXPECT_EQ(after.erase(L"folder:" + (fs::path("Program Files (x86)") / "Quenzel").wstring()), 1u);
    EXPECT_EQ(before, after) << Describe(before, after);
}

TEST_F(ProductUninstallTest, TheMakersKeyStaysWhileAnotherProductRemains) {
    sys::HKEY h = nullptr;
    ASSERT_EQ(sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Other", &h), 0);
    ASSERT_EQ(sys::RegSetString(h, L"AppInstallPath", L"C:\\Other\\Other.exe"), 0);
    sys::RegCloseKey(h);
    Install();
    Uninstall();
    EXPECT_TRUE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenzel\\Other", L"AppInstallPath"));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version"));
    ASSERT_EQ(sys::RegOpenKeyEx(sys::HKEY_LOCAL_MACHINE, kKey.c_str(), 0, sys::KEY_READ, &h), 2);
}

TEST_F(ProductUninstallTest, ACorruptScriptFallsBackToTheBuiltInOne) {
    Install();
    ASSERT_TRUE(sys::WriteFile(kProduct + L"\\uninst.ini", "not a script at all"));
    Uninstall();
    EXPECT_FALSE(sys::PathExists(kProduct));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version"));
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_CLASSES_ROOT, L".apk", L""))
        << "the built-in script removes the associations";
    EXPECT_FALSE(sys::FirewallFindApplication(sys::NET_FW_PROFILE_STANDARD, kMainProgram));
}

TEST_F(ProductUninstallTest, ARunningProgramIsEndedAndTheUsersDataStays) {
    Install();
    // The installed main program runs (a long-running stand-in) and holds its mutex.
    ASSERT_TRUE(sys::DeleteFile(kMainProgram));
    fs::copy_file("/bin/sleep", *sys::ToHostPath(kMainProgram));
    sys::HANDLE mutex = sys::CreateMutex(nullptr, 0, L"CORVALO_MUTEX_112233445566778899");
    std::wstring command = L"\"" + kMainProgram + L"\" 60";
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    ASSERT_TRUE(sys::CreateProcess(nullptr, command.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    const std::wstring data = sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL) + L"\\Quenzel";
    ASSERT_TRUE(sys::CreateDirectories(data));
    ASSERT_TRUE(sys::WriteFile(data + L"\\settings.ini", "x"));

    Uninstall();
    EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, 120000), sys::WAIT_OBJECT_0) << "killprocess ended it";
    sys::CloseHandle(pi.hProcess);
    sys::CloseHandle(pi.hThread);
    sys::CloseHandle(mutex);
    EXPECT_FALSE(sys::PathExists(kProduct));
    EXPECT_TRUE(sys::PathExists(data + L"\\settings.ini")) << "the question that sets deleteall was skipped";
}

TEST_F(ProductUninstallTest, TheUsersDataGoesWithDeleteAll) {
    Install();
    const std::wstring data = sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL) + L"\\Quenzel";
    ASSERT_TRUE(sys::CreateDirectories(data));
    ASSERT_TRUE(sys::WriteFile(data + L"\\settings.ini", "x"));
    Uninstall();  // nothing runs: the silent answer to the uninstall question is deleteall
    EXPECT_FALSE(sys::PathExists(data));
    EXPECT_TRUE(sys::IsDirectory(sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL)));
}

// After the install a person made the product's Resource folder a link to their own
// folder and its main program a link to one of their files: the uninstall deletes
// nothing through the links, which go with the product folder.
TEST_F(ProductUninstallTest, LinksMadeInTheProductFolderAfterTheInstallLeaveThePersonsFilesAsTheyWere) {
    Install();
    const fs::path person = *sys::ToHostPath(L"C:\\users\\someone\\Pictures");
    fs::create_directories(person / "sub");
    for (const char* name : {"framework.zip", "holiday.jpg", "sub/kept.txt"})
        std::ofstream(person / name) << "mine " << name;
    const fs::path product = *sys::ToHostPath(kProduct);
    fs::remove_all(product / "Resource");
    fs::create_directory_symlink(person, product / "Resource");
    fs::remove(product / "Corvalo.exe");
    fs::create_symlink(person / "holiday.jpg", product / "Corvalo.exe");
    Uninstall();
    EXPECT_FALSE(fs::exists(fs::symlink_status(product))) << "the links went with the product folder";
    EXPECT_TRUE(WaitPrefixProcessesEnded(120s)) << "the folder-deleting helper ends";
    for (const char* name : {"framework.zip", "holiday.jpg", "sub/kept.txt"}) {
        std::ifstream in(person / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("mine ") + name);
    }
}

// After the install a person made the product's main folder a link to a folder of their
// own that holds an empty Resource folder: the product's own uninstall script, run by a
// copy of the product's uninstaller, removes the product and nothing through the link.
TEST_F(ProductUninstallTest, TheUninstallScriptRemovesNoFolderThroughALink) {
    Install();
    const fs::path person = *sys::ToHostPath(L"C:\\users\\someone\\Projects");
    fs::create_directories(person / "Resource");
    std::ofstream(person / "notes.txt") << "mine";
    const fs::path product = *sys::ToHostPath(kProduct);
    const fs::path uninstaller = *sys::ToHostPath(L"C:\\") / "Uninstaller";
    fs::create_directories(uninstaller);
    for (const char* file : {"setup.exe", "uninst.ini"}) fs::copy_file(product / file, uninstaller / file);
    fs::remove_all(product);
    fs::create_directory_symlink(person, product);
    const corvalo_testing::ToolRun run =
        corvalo_testing::RunTool(uninstaller / "setup.exe", "-unloadtype=All -silent", prefix() / "stderr.txt");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_FALSE(sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, L"Version")) << "uninstalled";
    EXPECT_TRUE(fs::is_directory(person / "Resource")) << "the person's folder is there afterwards";
    std::ifstream in(person / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

}  // namespace
