// The product's install image end to end: setup.exe runs as a separate process in the
// test's prefix, from the image the build laid out, with the product's own script.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "installer/script_cipher.h"
#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/firewall.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/text.h"
#include "testing/mount_namespace.h"
#include "testing/prefix_fixture.h"
#include "testing/run_tool.h"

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

// setup.exe as a person runs it at a terminal: in a prefix of its own, with the debugger
// output on, inside a mount namespace of its own when a mount is asked for (the mount is
// made first). After the run the refused place is listed from inside the namespace,
// where its mount still stands.
struct TerminalRun {
    int code = -1;
    std::string output;
    std::string leftAtThePlace;  // what the refused place holds afterwards
};

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TerminalRun RunAtTerminal(const fs::path& prefix, const std::string& arguments, const std::string& mount,
                          const fs::path& place, const std::string& runAs = std::string()) {
    const fs::path setup = fs::path(SETUP_IMAGE_DIR) / "setup.exe";
    const std::string script =
        (mount.empty() ? std::string() : mount + " && ") + "CORVALO_PREFIX=" + Quote(prefix.string()) +
        " CORVALO_DEBUG_OUTPUT=1 " + runAs + Quote(setup.string()) + " " + arguments + " >" +
        Quote((prefix / "out").string()) + " 2>&1; echo $? >" + Quote((prefix / "code").string()) + "; find " +
        Quote(place.string()) + " -mindepth 1 >" + Quote((prefix / "left").string()) + " 2>/dev/null";
    const std::string command =
        (mount.empty() ? std::string("sh") : corvalo_testing::MountNamespaceCommand() + " sh") + " -c " + Quote(script);
    std::system(command.c_str());
    TerminalRun run;
    std::istringstream(ReadAll(prefix / "code")) >> run.code;
    run.output = ReadAll(prefix / "out");
    run.leftAtThePlace = ReadAll(prefix / "left");
    return run;
}

// A silent install whose dir switch names a folder that cannot take the product goes to
// the Program Files folder instead, says so on stderr and in its trace, and makes nothing
// at the refused place. The read-only and the full drive are mounted in a namespace of
// the run's own: a read-only bind of D:'s folder, and a tmpfs with room for 400 MiB but
// five entries, so free bytes pass while the product's files and folders do not fit.
TEST_F(ProductInstallTest, ASilentInstallRefusedItsFolderGoesToProgramFilesAndSaysSo) {
    const std::string unshare = corvalo_testing::MountNamespaceCommand();
    struct Row {
        const char* what;
        std::wstring dir;      // the dir switch as typed
        const char* key;       // the check's word
        const char* mount;     // made first, on the folder the D: link leads to; "" none
        const char* place;     // the refused place, below the row's prefix
        const char* why = "";  // the reason given, in part
    } rows[] = {
        {"a drive whose link leads nowhere", L"M:\\Apps", "write", "", "missing"},
        {"a read-only drive", L"D:\\Apps", "write", "mount --bind DRIVE DRIVE && mount -o remount,bind,ro DRIVE",
         "ddrive"},
        {"a drive out of entries", L"D:\\Apps", "nospace", "mount -t tmpfs -o size=400m,nr_inodes=5 tmpfs DRIVE",
         "ddrive"},
        {"a device name", L"C:\\Apps\\CON", "write", "", "drive_c/Apps"},
        {"a device name with an extension", L"C:\\Apps\\nul.txt", "write", "", "drive_c/Apps"},
        {"a device name in any case", L"D:\\Apps\\Lpt3", "write", "", "ddrive"},
        {"a file on the way", L"C:\\Blocked", "write", "", "drive_c/Blocked"},
        {"a drive that stands for the host's root", L"E:\\PLACE", "write", "", "outside"},
        {"a forbidden character", L"C:\\Apps\\bad|name", "write", "", "drive_c/Apps"},
        {"an unmapped drive", L"Q:\\Apps", "write", "", "drive_c/Apps"},
        // What the copy would refuse, or the file system could not make.
        {"a step that climbs inside", L"D:\\a\\..\\b", "write", "", "ddrive",
         "it holds the step \"..\", which climbs to the folder above: name the folder itself"},
        {"a step that climbs at the end", L"D:\\Apps\\..", "write", "", "ddrive",
         "it holds the step \"..\", which climbs to the folder above: name the folder itself"},
        {"a name longer than the file system takes", L"D:\\" + std::wstring(100, L'\u4E2D'), "toolong", "", "ddrive",
         "\" is 300 bytes long, more than the 255 its drive's file system takes"},
        {"a tab", L"D:\\Ap\tps", "write", "", "ddrive",
         "it holds the control character U+0009 (a tab), which no folder name may hold"},
        {"a control character", L"D:\\Ap\x01ps", "write", "", "ddrive",
         "it holds the control character U+0001, which no folder name may hold"},
    };
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (*row.mount != '\0' && unshare.empty()) {
            skipped += std::string(skipped.empty() ? "" : ", ") + row.what;
            continue;
        }
        // A prefix of the row's own: each run installs, and the next must find nothing.
        const fs::path rowPrefix = prefix() / ("row-" + std::to_string(&row - rows));
        fs::create_directories(rowPrefix / "outside");
        corvalo_testing::MapDrive(rowPrefix, 'd', "../ddrive");
        corvalo_testing::MapDrive(rowPrefix, 'e', "/");
        fs::create_directory_symlink(rowPrefix / "missing", rowPrefix / "dosdevices" / "m:");
        fs::create_directories(rowPrefix / "drive_c");
        { std::ofstream(rowPrefix / "drive_c" / "Blocked") << "a file"; }
        std::wstring dir = row.dir;
        const std::wstring outside = sys::Utf8ToWide((rowPrefix / "outside").relative_path().string());
        const auto at = dir.find(L"PLACE");
        if (at != std::wstring::npos) dir = dir.substr(0, at) + setup::ReplaceAll(outside, L"/", L"\\");
        std::string mount = row.mount;
        for (std::size_t p; (p = mount.find("DRIVE")) != std::string::npos;)
            mount.replace(p, 5, Quote((rowPrefix / "ddrive").string()));
        const TerminalRun run =
            RunAtTerminal(rowPrefix, Quote("-install") + " -silent " + Quote("-dir=" + sys::WideToUtf8(dir)), mount,
                          rowPrefix / row.place);

        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_TRUE(fs::exists(rowPrefix / "drive_c" / "Program Files (x86)" / "Quenzel" / "Corvalo" / "Corvalo.exe"))
            << run.output;
        // Named as typed; on stderr its control characters are shown escaped.
        const std::string said =
            "the folder of -dir, " + sys::WideToUtf8(dir) + ", cannot take the product (" + row.key + ": ";
        const std::string shown = "the folder of -dir, " + sys::WideToUtf8(setup::EscapeControlCharacters(dir)) +
                                  ", cannot take the product (" + row.key + ": ";
        const std::string used = "; installing into C:\\Program Files (x86)\\Quenzel instead";
        EXPECT_NE(run.output.find("\nsetup.exe: " + shown), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string(row.why) + "); installing into"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("Dorrin.exe=>CheckVersion " + said), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(used), std::string::npos) << run.output;
        EXPECT_EQ(run.leftAtThePlace, "") << "nothing made at the refused place";
        EXPECT_FALSE(fs::exists(rowPrefix / "missing"));
        EXPECT_EQ(ReadAll(rowPrefix / "drive_c" / "Blocked"), "a file");
    }
    if (!skipped.empty()) GTEST_SKIP() << "no mount namespace can be made here to mount in; not run: " << skipped;
}

// What stands below a host folder, links not followed: each entry with its kind.
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        const char* kind = fs::is_symlink(st) ? "link" : fs::is_directory(st) ? "folder" : "file";
        found.insert(it->path().lexically_relative(folder).string() + " (" + kind + ")");
    }
    return found;
}

// What one listing of Entries' holds and the other does not, a line an entry: empty
// when they are the same, and short when a few entries differ.
std::string Differences(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string text;
    for (const std::string& entry : before)
        if (after.count(entry) == 0) text += "only before: " + entry + "\n";
    for (const std::string& entry : after)
        if (before.count(entry) == 0) text += "only after: " + entry + "\n";
    return text;
}

// A dir switch that the install's file actions would fail on, or that names no folder
// for certain, is refused at the folder check: the install goes to the Program Files
// folder, one line on stderr names the folder as typed (control characters escaped)
// and why, and nothing changes at the refused place. Before, these installed nothing,
// recorded nothing and ended with exit 0, the first of them without a word; or (the
// relative ones) recorded a folder relative to setup's current folder; or installed
// below U+FFFD names.
TEST_F(ProductInstallTest, ADirTheFileActionsWouldFailOnIsRefusedAtTheCheck) {
    struct Row {
        const char* what;
        std::string dir;      // the bytes after -dir=
        const char* prepare;  // shell commands run in the drive D:'s folder first
        const char* shown;    // the folder as the line shows it
        const char* why;      // the reason, in part
        bool unprivileged = false;
    } rows[] = {
        {"a file where the product's folder is made", "D:\\adir2",
         "mkdir -p adir2/Quenzel && echo x >adir2/Quenzel/Corvalo", "D:\\adir2",
         "D:\\adir2\\Quenzel\\Corvalo is a file where the install makes a folder"},
        {"a folder where the main program is written", "D:\\adir3", "mkdir -p adir3/Quenzel/Corvalo/Corvalo.exe",
         "D:\\adir3", "D:\\adir3\\Quenzel\\Corvalo\\Corvalo.exe is a folder where the install writes a file"},
        {"a link to a name that does not exist", "D:\\dangling", "ln -s nothere dangling", "D:\\dangling",
         "D:\\dangling is a link to a name that does not exist"},
        {"a link to itself", "D:\\loop", "ln -s loop loop", "D:\\loop",
         "D:\\loop is a link that leads round in a loop"},
        {"a folder this user cannot write into", "D:\\rw2",
         "mkdir -p rw2/Quenzel/Corvalo && chmod 0555 rw2/Quenzel/Corvalo", "D:\\rw2",
         "this user cannot write into D:\\rw2\\Quenzel\\Corvalo", true},
        {"a folder relative to C:'s current folder", "C:relative", "", "C:relative",
         "it does not start at a drive's root"},
        {"a folder relative to D:'s current folder", "D:relative", "", "D:relative",
         "it does not start at a drive's root"},
        {"bytes that are not UTF-8",
         "D:\\\xFF\xFE"
         "Apps",
         "", "D:\\\uFFFD\uFFFDApps", "its bytes are not UTF-8"},
        {"a line end", "D:\\Ap\nps", "", "D:\\Ap\\u000Aps", "it holds the control character U+000A"},
        {"a unit separator", "D:\\Ap\x1Fps", "", "D:\\Ap\\u001Fps", "it holds the control character U+001F"},
        {"an escape", "D:\\Ap\x1B[31mps", "", "D:\\Ap\\u001B[31mps", "it holds the control character U+001B"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path rowPrefix = prefix() / ("dir-row-" + std::to_string(&row - rows));
        corvalo_testing::MapDrive(rowPrefix, 'd', "../ddrive");
        fs::create_directories(rowPrefix / "drive_c");
        std::string setup;
        if (row.unprivileged) {
            // The run is a user's: the prefix is theirs to write, the refused folder not.
            fs::permissions(prefix(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
            std::system(("chmod -R a+rwX " + Quote(rowPrefix.string())).c_str());
            setup = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        }
        const std::string prepare = *row.prepare == '\0' ? std::string() : std::string(" && ") + row.prepare;
        ASSERT_EQ(std::system(("cd " + Quote((rowPrefix / "ddrive").string()) + prepare).c_str()), 0);
        const std::set<std::string> before = Entries(rowPrefix / "ddrive");
        const TerminalRun run = RunAtTerminal(rowPrefix, Quote("-install") + " -silent " + Quote("-dir=" + row.dir), "",
                                              rowPrefix / "none", setup);

        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_TRUE(fs::exists(rowPrefix / "drive_c" / "Program Files (x86)" / "Quenzel" / "Corvalo" / "Corvalo.exe"))
            << run.output;
        const std::string line =
            "\nsetup.exe: the folder of -dir, " + std::string(row.shown) + ", cannot take the product (write: ";
        const auto at = run.output.find(line);
        EXPECT_NE(at, std::string::npos) << run.output;
        if (at != std::string::npos) {
            const std::string said = run.output.substr(at + 1, run.output.find('\n', at + 1) - at - 1);
            EXPECT_NE(said.find(row.why), std::string::npos) << said;
            EXPECT_NE(said.find("); installing into C:\\Program Files (x86)\\Quenzel instead"), std::string::npos)
                << said;
            for (char c : said) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "a control character on the line";
        }
        EXPECT_EQ(Entries(rowPrefix / "ddrive"), before) << "nothing changed on D:";
        std::system(("chmod -R u+w " + Quote(rowPrefix.string())).c_str());
    }
}

// A U+FFFD the person typed is text like any other: the folder is taken as typed.
TEST_F(ProductInstallTest, ATypedReplacementCharacterIsTakenAsTyped) {
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    const TerminalRun run = RunAtTerminal(prefix(),
                                          "-install -silent " + Quote("-dir=D:\\\xEF\xBF\xBD"
                                                                      "Apps"),
                                          "", prefix() / "none");
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(fs::exists(prefix() / "ddrive" /
                           "\xEF\xBF\xBD"
                           "Apps" /
                           "Quenzel" / "Corvalo" / "Corvalo.exe"))
        << run.output;
    EXPECT_EQ(Value(kKey, L"InstallDir"), L"D:\\\uFFFDApps\\Quenzel");
}

// A quoted folder that ends in a backslash reaches setup.exe with that backslash doubled
// (as a quoted argument that ends in one is written): the product lands in the folder
// named, and the keys record it in one form.
TEST_F(ProductInstallTest, AFolderEndingInABackslashIsRecordedInOneForm) {
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    const TerminalRun run =
        RunAtTerminal(prefix(), "-install -silent " + Quote("-dir=D:\\Apps \\"), "", prefix() / "none");
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(fs::exists(prefix() / "ddrive" / "Apps " / "Quenzel" / "Corvalo" / "Corvalo.exe")) << run.output;
    EXPECT_EQ(Value(kKey, L"InstallDir"), L"D:\\Apps \\Quenzel");
    EXPECT_EQ(Value(kKey, L"AppInstallPath"), L"D:\\Apps \\Quenzel\\Corvalo\\Corvalo.exe");
    for (const char* key : {"HKLM\\SOFTWARE\\Quenzel\\Corvalo",
                            "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvalo"}) {
        const std::string values = RegQuery(key);
        EXPECT_EQ(values.find("Apps \\\\"), std::string::npos) << values;
        EXPECT_NE(values.find("Apps \\Quenzel"), std::string::npos) << values;
    }
}

// The folders an install keeps its copies of the product's files in, in the temporary
// folder, with the files each holds.
std::map<fs::path, std::size_t> CopiesFolders() {
    std::map<fs::path, std::size_t> found;
    const fs::path temp = *sys::ToHostPath(sys::GetTempPath());
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("SetupJournal", 0) != 0) continue;
        std::size_t files = 0;
        for (fs::directory_iterator in(it->path(), ec), last; !ec && in != last; in.increment(ec))
            files += in->path().filename() != ".owner" ? 1 : 0;
        found[it->path()] = files;
    }
    return found;
}

// An install killed while it keeps copies of the product's files leaves their folder in
// the temporary folder: the next setup run removes it, but never the folder of a run that
// still lives (here an install stopped in the middle of its copies).
TEST_F(ProductInstallTest, TheCopiesOfAKilledInstallGoWithTheNextRunAndALiveRunKeepsItsOwn) {
    ASSERT_EQ(RunSetup(L"-install -silent"), 1u);
    const std::wstring image = sys::ToWindowsPath(SETUP_IMAGE_DIR);
    const std::wstring commandLine = L"\"" + image + L"\\setup.exe\" -install -silent";
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    ASSERT_TRUE(sys::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    sys::CloseHandle(pi.hThread);
    // Stopped once it has kept a copy, before it ends and lets its copies go.
    bool stopped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!stopped && std::chrono::steady_clock::now() < until &&
           sys::WaitForSingleObject(pi.hProcess, 0) != sys::WAIT_OBJECT_0) {
        for (const auto& [folder, files] : CopiesFolders())
            if (files > 0 && ::kill(static_cast<pid_t>(pi.dwProcessId), SIGSTOP) == 0) stopped = true;
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::map<fs::path, std::size_t> live = CopiesFolders();
    // A run beside it (refused, as the stopped one holds the setup lock) keeps them.
    const sys::DWORD beside = stopped ? RunSetup(L"-install -silent") : 12345;
    const std::map<fs::path, std::size_t> kept = CopiesFolders();
    sys::TerminateProcess(pi.hProcess, 9);
    EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, 120000), sys::WAIT_OBJECT_0);
    sys::CloseHandle(pi.hProcess);
    ASSERT_TRUE(stopped) << "the install never kept a copy";
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(beside, 0u);
    EXPECT_EQ(kept, live) << "the copies of a run that lives stay";
    EXPECT_EQ(CopiesFolders(), live) << "the killed run left its copies";

    EXPECT_EQ(RunSetup(L"-install -silent"), 1u);
    EXPECT_TRUE(CopiesFolders().empty());
    EXPECT_TRUE(sys::PathExists(kProduct + L"Corvalo.exe"));
}

// Every file of the product folder with its bytes, and every value of the product's key.
std::map<std::string, std::string> ProductState() {
    std::map<std::string, std::string> state;
    const fs::path folder = *sys::ToHostPath(kProduct);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        state["file " + name] = entry.is_regular_file() ? ReadAll(entry.path()) : std::string("(folder)");
    }
    for (const wchar_t* value : {L"AppInstallPath", L"InstallDir", L"Version", L"InstallTime"})
        state["value " + sys::WideToUtf8(value)] = sys::WideToUtf8(
            sys::RegGetString(sys::HKEY_LOCAL_MACHINE, kKey, value, sys::KEY_WOW64_32KEY).value_or(L"(none)"));
    return state;
}

// The newer version's install image: every product file and the script's version
// differ from the built image's.
fs::path NewerImage() {
    const fs::path image = *sys::ToHostPath(L"C:\\") / "Newer";
    fs::copy(SETUP_IMAGE_DIR, image, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(image / "Corvalo"))
        if (entry.is_regular_file()) std::ofstream(entry.path(), std::ios::app | std::ios::binary) << "newer";
    std::string script = ReadAll(image / "setup.ini");
    const std::string key = "\"version\": \"";
    const auto at = script.find(key);
    if (at != std::string::npos)
        script.replace(at + key.size(), script.find('"', at + key.size()) - at - key.size(), "99.0.0.1");
    std::ofstream(image / "setup.ini", std::ios::trunc | std::ios::binary) << script;
    return image;
}

// The installed main program starts again after the install has ended the running copies
// and before it copies the files: a program that runs keeps its file, and the install
// fails at it. What the install had written by then goes back, so the product is the
// installed version as a whole, not a mix of old and new files; once the program has
// ended, the next install puts the newer version in place.
TEST_F(ProductInstallTest, AnInstallThatMeetsARunningProgramPutsBackWhatItWrote) {
    ASSERT_EQ(RunSetup(L"-install -silent"), 1u);
    const fs::path newer = NewerImage();
    // The product's main program runs, started through a second name of its file, which
    // the install's end of the running copies (by their path) does not reach.
    const fs::path main = *sys::ToHostPath(kProduct + L"Corvalo.exe");
    fs::remove(main);
    fs::copy_file("/bin/sleep", main);
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Elsewhere"));
    fs::create_hard_link(main, *sys::ToHostPath(L"C:\\Elsewhere\\busy.exe"));
    std::wstring command = L"\"C:\\Elsewhere\\busy.exe\" 600";
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    ASSERT_TRUE(sys::CreateProcess(nullptr, command.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    const std::map<std::string, std::string> before = ProductState();

    const corvalo_testing::ToolRun run =
        corvalo_testing::RunTool(newer / "setup.exe", "-install -silent", prefix() / "stderr.txt");
    EXPECT_EQ(run.code, 0) << "a failed install\n" << run.err;
    EXPECT_EQ(run.err, "setup.exe: the install failed; the files it had written were put back as they were\n");
    const std::map<std::string, std::string> after = ProductState();
    for (const auto& [name, content] : before) {
        const auto found = after.find(name);
        EXPECT_TRUE(found != after.end() && found->second == content) << name << " changed";
    }
    EXPECT_EQ(after.size(), before.size());

    sys::TerminateProcess(pi.hProcess, 9);
    EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, 120000), sys::WAIT_OBJECT_0);
    sys::CloseHandle(pi.hProcess);
    sys::CloseHandle(pi.hThread);
    EXPECT_EQ(corvalo_testing::RunTool(newer / "setup.exe", "-install -silent").code, 1);
    EXPECT_EQ(Value(kKey, L"Version"), L"99.0.0.1");
    for (const char* file : {"Corvalo.exe", "update.exe"}) {
        if (!fs::exists(newer / "Corvalo" / file)) continue;
        EXPECT_EQ(ReadAll(*sys::ToHostPath(kProduct + sys::Utf8ToWide(file))), ReadAll(newer / "Corvalo" / file))
            << file;
    }
}

// Every file below a folder with its bytes, by its path inside the folder.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        files[it->path().lexically_relative(folder).string()] =
            it->is_regular_file() ? ReadAll(it->path()) : std::string("(not a file)");
    return files;
}

// A listing of Tree's with each file's bytes as their count and a hash: a comparison
// that fails prints a line a file, however large the files written through a link.
std::map<std::string, std::string> Brief(std::map<std::string, std::string> files) {
    for (auto& [name, bytes] : files)
        bytes = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    return files;
}

// The names beginning with "SetupJournal" anywhere below a folder.
std::set<std::string> JournalFoldersBelow(const fs::path& folder) {
    std::set<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("SetupJournal", 0) == 0) found.insert(it->path().filename().string());
    return found;
}

// The product installed on D:, a small drive of its own (a tmpfs with room for the
// product, mounted in a namespace of the run's own), its main program cut to one byte,
// then D: filled: the update in place fails at the main program. Everything it wrote
// goes back, though the drive has no room for a second copy of any file (the old content
// is kept on C:): a file written with its own bytes needs nothing, a changed one is
// written over in place. Once with the same version (every other file the same) and
// once with a newer one (every file differs).
TEST_F(ProductInstallTest, AnUpdateOnAFullDrivePutsBackEverythingItWrote) {
    const std::string unshare = corvalo_testing::MountNamespaceCommand();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace can be made here to mount a small drive in";
    const fs::path newer = NewerImage();
    const struct Row {
        const char* what;
        fs::path image;
    } rows[] = {
        {"the same version again", SETUP_IMAGE_DIR},
        {"a newer version", newer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path at = prefix() / ("row-" + std::to_string(&row - rows));
        fs::create_directories(at / "drive_c");
        corvalo_testing::MapDrive(at, 'd', "../ddrive");
        const std::string drive = Quote((at / "ddrive").string());
        const std::string product = Quote((at / "ddrive" / "Apps" / "Quenzel" / "Corvalo").string());
        const std::string in = "CORVALO_PREFIX=" + Quote(at.string()) + " ";
        const std::string script =
            "mount -t tmpfs -o size=400m tmpfs " + drive + " && " + in +
            Quote((fs::path(SETUP_IMAGE_DIR) / "setup.exe").string()) +
            " -install -silent -nostart '-dir=D:\\Apps' >/dev/null 2>&1; truncate -s 1 " + product +
            "/Corvalo.exe && mount -o remount,size=$(( $(df -k --output=used " + drive + " | tail -1) + 64 ))k " +
            drive + " && { dd if=/dev/zero of=" + drive + "/fill bs=4096 >/dev/null 2>&1; true; } && cp -a " + product +
            " " + Quote((at / "before").string()) + " && " + in + Quote((row.image / "setup.exe").string()) +
            " -install -silent -nostart >/dev/null 2>" + Quote((at / "err").string()) + "; echo $? >" +
            Quote((at / "code").string()) + "; cp -a " + product + " " + Quote((at / "after").string());
        std::system((unshare + " sh -c " + Quote(script)).c_str());

        const std::map<std::string, std::string> before = Tree(at / "before");
        ASSERT_EQ(before.count("Corvalo.exe"), 1u) << "not installed on the small drive";
        ASSERT_EQ(before.at("Corvalo.exe").size(), 1u);
        EXPECT_EQ(ReadAll(at / "code"), "0\n");
        EXPECT_EQ(ReadAll(at / "err"),
                  "setup.exe: the install failed; the files it had written were put back as they were\n");
        const std::map<std::string, std::string> after = Tree(at / "after");
        for (const auto& [name, content] : before) {
            const auto found = after.find(name);
            EXPECT_TRUE(found != after.end() && found->second == content) << name << " is not as it was";
        }
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(JournalFoldersBelow(at / "drive_c"), std::set<std::string>()) << "no copy is left";
    }
}

// The host path of a Windows path on C: in the prefix.
fs::path OnDriveC(const fs::path& prefix, const std::string& windowsPath) {
    std::string rest = windowsPath.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return prefix / "drive_c" / rest;
}

// The product installed on D:, a small drive of its own (as above), then an install
// killed while it wrote the main program: its journal, made here as the kill leaves it,
// holds the copy of the main program and the record that names it, and the main program
// is cut to one byte. With D: full, the next run puts back what it can before its own
// work and fails at the main program: every product file then holds its old bytes, or
// its old content is kept where the lines say, and no line says a file was put back
// while it is cut short.
TEST_F(ProductInstallTest, AKilledInstallsJournalIsPutBackByTheNextRunOnAFullDrive) {
    const std::string unshare = corvalo_testing::MountNamespaceCommand();
    if (unshare.empty()) GTEST_SKIP() << "no mount namespace can be made here to mount a small drive in";
    const fs::path at = prefix() / "full";
    fs::create_directories(at / "drive_c");
    corvalo_testing::MapDrive(at, 'd', "../ddrive");
    const fs::path ownTemp = *sys::ToHostPath(sys::GetTempPath());
    const fs::path temp = at / "drive_c" / ownTemp.lexically_relative(prefix() / "drive_c");
    const fs::path journal = temp / "SetupJournalAb12Cd";
    const std::string drive = Quote((at / "ddrive").string());
    const std::string product = Quote((at / "ddrive" / "Apps" / "Quenzel" / "Corvalo").string());
    const std::string in = "CORVALO_PREFIX=" + Quote(at.string()) + " ";
    const std::string setup = Quote((fs::path(SETUP_IMAGE_DIR) / "setup.exe").string());
    const std::string script =
        "mount -t tmpfs -o size=400m tmpfs " + drive + " && " + in + setup +
        " -install -silent -nostart '-dir=D:\\Apps' >/dev/null 2>&1; cp -a " + product + " " +
        Quote((at / "before").string()) + " && mkdir -p " + Quote(journal.string()) + " && : >" +
        Quote((journal / ".owner").string()) + " && cp " + product + "/Corvalo.exe " + Quote((journal / "0").string()) +
        " && printf '%s\\000%s' " + Quote("D:\\Apps\\Quenzel\\Corvalo\\Corvalo.exe") + " " +
        Quote("D:\\Apps\\Quenzel") + " >" + Quote((journal / "0.name").string()) + " && truncate -s 1 " + product +
        "/Corvalo.exe && mount -o remount,size=$(( $(df -k --output=used " + drive + " | tail -1) + 64 ))k " + drive +
        " && { dd if=/dev/zero of=" + drive + "/fill bs=4096 >/dev/null 2>&1; true; } && " + in + setup +
        " -install -silent -nostart >/dev/null 2>" + Quote((at / "err").string()) + "; echo $? >" +
        Quote((at / "code").string()) + "; cp -a " + product + " " + Quote((at / "after").string());
    std::system((unshare + " sh -c " + Quote(script)).c_str());

    const std::map<std::string, std::string> before = Tree(at / "before");
    ASSERT_GT(before.count("Corvalo.exe"), 0u) << "not installed on the small drive";
    ASSERT_GT(before.at("Corvalo.exe").size(), 1u);
    EXPECT_EQ(ReadAll(at / "code"), "0\n");
    const std::string err = ReadAll(at / "err");
    EXPECT_EQ(err.rfind("setup.exe: an install that ended before it was done had changed files; ", 0), 0u) << err;
    // Every copy the lines name as kept, with what it holds.
    std::map<std::string, std::string> kept;
    const std::string keptAs = ", whose old content is kept as ";
    for (std::size_t from = err.find(keptAs); from != std::string::npos; from = err.find(keptAs, from + 1)) {
        const std::size_t start = err.rfind(", the first of them ", from);
        const std::size_t nameAt = err.rfind('\\', from) + 1;
        const std::size_t end = err.find_first_of(";\n", from);
        ASSERT_NE(start, std::string::npos) << err;
        kept[err.substr(nameAt, from - nameAt)] =
            ReadAll(OnDriveC(at, err.substr(from + keptAs.size(), end - from - keptAs.size())));
    }
    const std::map<std::string, std::string> after = Tree(at / "after");
    bool allAsTheyWere = true;
    for (const auto& [name, content] : before) {
        const auto found = after.find(name);
        if (found != after.end() && found->second == content) continue;
        allAsTheyWere = false;
        EXPECT_TRUE(kept.count(name) != 0 && kept.at(name) == content)
            << name << " is not as it was, and no line names a copy of its old content\n"
            << err;
    }
    if (!allAsTheyWere) {
        EXPECT_EQ(err.find("put back as they were"), std::string::npos) << err;
    }
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(JournalFoldersBelow(at / "drive_c").count("SetupJournalAb12Cd"), 0u) << "the journal went";
}

// The copy a put-back's line names for a file it did not write, with what it holds;
// "(not named)" when no line names one.
std::string KeptCopyNamed(const std::string& err, const std::string& file) {
    const std::size_t at = err.find(file + " (not written: ");
    const std::string keptAs = ", whose old content is kept as ";
    const std::size_t from = at == std::string::npos ? at : err.find(keptAs, at);
    if (from == std::string::npos) return "(not named)";
    const std::size_t end = err.find_first_of(";\n", from);
    const std::string copy = err.substr(from + keptAs.size(), end - from - keptAs.size());
    const std::optional<fs::path> host = sys::ToHostPath(sys::Utf8ToWide(copy));
    return host ? ReadAll(*host) : "(" + copy + " is out of reach)";
}

// The names whose entries differ between two states (ProductState, Tree), named rather
// than printed whole: a program file is large.
std::set<std::string> Differing(const std::map<std::string, std::string>& a,
                                const std::map<std::string, std::string>& b) {
    std::set<std::string> names;
    for (const auto& [name, content] : a)
        if (b.count(name) == 0 || b.at(name) != content) names.insert(name);
    for (const auto& [name, content] : b)
        if (a.count(name) == 0) names.insert(name);
    return names;
}

// Runs the install of an image until it comes to a hold point (test builds only) and
// kills it there; true when it came to the point.
bool InstallKilledAt(const fs::path& image, const char* holdAt) {
    ::setenv("CORVALO_SETUP_HOLD_AT", holdAt, 1);
    ::setenv("CORVALO_SETUP_HOLD_SIGNAL", "C:\\held", 1);
    const std::wstring commandLine = L"\"" + sys::ToWindowsPath(image) + L"\\setup.exe\" -install -silent -nostart";
    sys::STARTUPINFO si;
    sys::PROCESS_INFORMATION pi;
    const bool started =
        sys::CreateProcess(nullptr, commandLine.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi) != 0;
    ::unsetenv("CORVALO_SETUP_HOLD_AT");
    ::unsetenv("CORVALO_SETUP_HOLD_SIGNAL");
    EXPECT_TRUE(started);
    if (!started) return false;
    sys::CloseHandle(pi.hThread);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (!sys::PathExists(L"C:\\held") && std::chrono::steady_clock::now() < until &&
           sys::WaitForSingleObject(pi.hProcess, 0) != sys::WAIT_OBJECT_0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool held = sys::PathExists(L"C:\\held");
    sys::TerminateProcess(pi.hProcess, 9);
    EXPECT_EQ(sys::WaitForSingleObject(pi.hProcess, 120000), sys::WAIT_OBJECT_0);
    sys::CloseHandle(pi.hProcess);
    sys::DeleteFile(L"C:\\held");
    return held;
}

// A copy of an image whose install script cannot be read: its install writes nothing.
fs::path UnreadableCopyOf(const fs::path& image) {
    const fs::path unreadable = *sys::ToHostPath(L"C:\\") / "Unreadable";
    fs::copy(image, unreadable, fs::copy_options::recursive);
    std::ofstream(unreadable / "setup.ini", std::ios::trunc) << "not a script";
    return unreadable;
}

// An install killed between the record of a file and its write (held there, in the
// test build only): it had written the newer main program and the other product files
// before. The next run puts all of them back before its own work, here an install
// whose script cannot be read and so writes nothing: the product is the installed
// version as a whole, not a mix of old and new files, and the journal is gone.
TEST_F(ProductInstallTest, AnInstallKilledBetweenRecordAndWriteIsPutBackByTheNextRun) {
    ASSERT_EQ(RunSetup(L"-install -silent -nostart"), 1u);
    const std::map<std::string, std::string> before = ProductState();
    const fs::path newer = NewerImage();
    ASSERT_TRUE(InstallKilledAt(newer, "recorded:setup.exe")) << "the install never came to the hold point";
    ASSERT_TRUE(ReadAll(*sys::ToHostPath(kProduct + L"Corvalo.exe")) == ReadAll(newer / "Corvalo" / "Corvalo.exe"))
        << "the main program was written before";

    const corvalo_testing::ToolRun run = corvalo_testing::RunTool(UnreadableCopyOf(newer) / "setup.exe",
                                                                  "-install -silent -nostart", prefix() / "stderr.txt");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err.rfind("setup.exe: an install that ended before it was done had changed files; the files it "
                            "had written were put back as they were\n",
                            0),
              0u)
        << run.err;
    const std::map<std::string, std::string> after = ProductState();
    for (const auto& [name, content] : before) {
        const auto found = after.find(name);
        EXPECT_TRUE(found != after.end() && found->second == content) << name << " is not as it was";
    }
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(JournalFoldersBelow(*sys::ToHostPath(sys::GetTempPath())).empty());
}

// An install that succeeded, killed while it removes its journal (held there, in the
// test build only, once it has given the journal up): the copies of the version it
// replaced are still there with their records. The next run, one that writes nothing
// (its script cannot be read), puts none of them back: the product stays the new
// version as a whole, no line says that files were put back, and the copies go.
TEST_F(ProductInstallTest, AnInstallKilledAsItRemovesItsJournalLeavesNothingToPutBack) {
    ASSERT_EQ(RunSetup(L"-install -silent -nostart"), 1u);
    const fs::path newer = NewerImage();
    ASSERT_TRUE(InstallKilledAt(newer, "keep:given up")) << "the install never came to the removal of its journal";
    const fs::path temp = *sys::ToHostPath(sys::GetTempPath());
    const std::map<std::string, std::string> finished = ProductState();
    ASSERT_EQ(finished.at("value Version"), "99.0.0.1");
    ASSERT_TRUE(finished.at("file Corvalo.exe") == ReadAll(newer / "Corvalo" / "Corvalo.exe"));
    ASSERT_EQ(JournalFoldersBelow(temp).size(), 1u) << "the copies the kill left";

    const corvalo_testing::ToolRun run = corvalo_testing::RunTool(UnreadableCopyOf(newer) / "setup.exe",
                                                                  "-install -silent -nostart", prefix() / "stderr.txt");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err.find("put back"), std::string::npos) << run.err;
    EXPECT_EQ(Differing(ProductState(), finished), std::set<std::string>());
    EXPECT_TRUE(JournalFoldersBelow(temp).empty());
}

// An install killed while it wrote (held once it had written the main program and the
// resources), then a link the person made in the product folder to something of theirs:
// the Resource folder to a folder of theirs with files of the same names, or the main
// program to a file of theirs. The next install puts back what it may and writes no old
// file through the link: the person's files keep their bytes, and the line names the
// kept copy of each old file it did not write.
TEST_F(ProductInstallTest, APutBackAfterAKilledInstallWritesNothingThroughAPersonsLink) {
    const fs::path person = prefix() / "drive_c" / "users" / "someone" / "Pictures";
    const fs::path product = *sys::ToHostPath(kProduct);
    const fs::path newer = NewerImage();
    const struct Row {
        const char* what;
        const char* name;               // in the product folder
        const char* to;                 // in the person's folder, "" for the folder itself
        std::vector<std::string> kept;  // below the product folder
    } rows[] = {
        {"the Resource folder",
         "Resource",
         "",
         {"Resource/framework.zip", "Resource/Common.zip", "Resource/TaskCenter.zip"}},
        {"the main program", "Corvalo.exe", "Corvalo.exe", {"Corvalo.exe"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(RunSetup(L"-install -silent -nostart"), 1u);
        const std::map<std::string, std::string> before = Tree(product);
        ASSERT_TRUE(InstallKilledAt(newer, "recorded:setup.exe")) << "the install never came to the hold point";
        fs::create_directories(person);
        for (const std::string& file : row.kept)
            std::ofstream(person / fs::path(file).filename()) << "the person's own " << file;
        const std::map<std::string, std::string> mine = Tree(person);
        fs::remove_all(product / row.name);
        fs::create_symlink(person / row.to, product / row.name);

        const corvalo_testing::ToolRun run =
            corvalo_testing::RunTool(newer / "setup.exe", "-install -silent -nostart", prefix() / "stderr.txt");
        EXPECT_EQ(Tree(person), mine) << "the person's files are as they were\n" << run.err;
        EXPECT_NE(run.err.find("setup.exe: an install that ended before it was done had changed files; " +
                               std::to_string(row.kept.size()) + " of the files it had written could not be put back"),
                  std::string::npos)
            << run.err;
        for (const std::string& file : row.kept) {
            std::string windows = sys::WideToUtf8(kProduct) + file;
            std::replace(windows.begin(), windows.end(), '/', '\\');
            EXPECT_TRUE(KeptCopyNamed(run.err, windows) == before.at(file)) << file << "\n" << run.err;
        }
        fs::remove(product / row.name);
        fs::remove_all(person);
    }
}

// The sweep of what killed installs left in the temporary folder takes only folders of
// the journal's own shape: a marked one whose run has ended at any run, one never marked
// only in a run that holds the setup lock (an install; not a silent uninstall, which takes
// none, nor a run refused for want of it). A person's folder of a similar name and a
// folder of copies kept because they could not be put back stay.
TEST_F(ProductInstallTest, TheSweepOfLeftoversTakesOnlyTheJournalsFoldersOfEndedRuns) {
    const fs::path temp = *sys::ToHostPath(sys::GetTempPath());
    const std::map<std::string, std::vector<const char*>> planted = {
        {"SetupJournal my notes", {"notes.txt"}},
        {"SetupJournalAb12Cd", {"0", "1"}},             // never marked
        {"SetupJournalEf34Gh", {".owner", "0"}},        // marked, its run has ended
        {"SetupJournalIj56Kl.kept", {"0 update.exe"}},  // copies that could not be put back
    };
    for (const auto& [folder, files] : planted) {
        fs::create_directories(temp / folder);
        for (const char* file : files) std::ofstream(temp / folder / file) << "mine";
    }
    const std::set<std::string> all = {"SetupJournal my notes", "SetupJournalAb12Cd", "SetupJournalEf34Gh",
                                       "SetupJournalIj56Kl.kept"};
    ASSERT_EQ(JournalFoldersBelow(temp), all);

    sys::HANDLE held = sys::CreateMutex(nullptr, 0, L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(RunSetup(L"-install -silent -nostart"), 0u) << "refused: another setup holds the lock";
    sys::CloseHandle(held);
    EXPECT_EQ(JournalFoldersBelow(temp), all) << "a run that does not hold the setup lock";

    EXPECT_EQ(RunSetup(L"-silent"), 0u);  // a silent uninstall, which removes nothing here
    EXPECT_EQ(JournalFoldersBelow(temp),
              std::set<std::string>({"SetupJournal my notes", "SetupJournalAb12Cd", "SetupJournalIj56Kl.kept"}))
        << "a silent uninstall";

    EXPECT_EQ(RunSetup(L"-install -silent -nostart"), 1u);
    EXPECT_EQ(JournalFoldersBelow(temp), std::set<std::string>({"SetupJournal my notes", "SetupJournalIj56Kl.kept"}))
        << "an install";
    EXPECT_EQ(ReadAll(temp / "SetupJournal my notes" / "notes.txt"), "mine");
    EXPECT_EQ(ReadAll(temp / "SetupJournalIj56Kl.kept" / "0 update.exe"), "mine");
}

// An existing installation is updated in its own folder whatever the dir switch names;
// when its own folder cannot take the product (its drive now stands for the host's
// root), no action runs, and stderr says why.
TEST_F(ProductInstallTest, AnExistingInstallationIsUpdatedInItsOwnFolderWhateverTheDirSwitch) {
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    corvalo_testing::MapDrive(prefix(), 'e', "/");
    ASSERT_EQ(RunSetup(L"-install -silent -dir=D:\\Old"), 1u);
    ASSERT_EQ(Value(kKey, L"InstallDir"), L"D:\\Old\\Quenzel");
    for (const char* dir : {"-dir=C:\\New", "-dir=Z:\\tmp", "-dir=Apps", "-dir=C:\\Apps\\CON", ""}) {
        SCOPED_TRACE(dir);
        const auto before = Value(kKey, L"InstallTime");
        const TerminalRun run = RunAtTerminal(prefix(), std::string("-install -silent ") + (*dir ? Quote(dir) : ""), "",
                                              prefix() / "drive_c" / "New");
        EXPECT_EQ(run.code, 1) << run.output;
        EXPECT_EQ(Value(kKey, L"InstallDir"), L"D:\\Old\\Quenzel");
        EXPECT_NE(Value(kKey, L"InstallTime"), before) << "updated";
        EXPECT_TRUE(fs::exists(prefix() / "ddrive" / "Old" / "Quenzel" / "Corvalo" / "Corvalo.exe"));
        EXPECT_FALSE(fs::exists(prefix() / "drive_c" / "Program Files (x86)" / "Quenzel" / "Corvalo"));
        EXPECT_EQ(run.leftAtThePlace, "");
        if (*dir != '\0' && std::string(dir) != "-dir=C:\\New") {
            EXPECT_NE(run.output.find("; installing into the installed product's folder D:\\Old\\Quenzel instead"),
                      std::string::npos)
                << run.output;
        }
    }

    sys::HKEY key = nullptr;
    ASSERT_EQ(sys::RegCreateKeyEx(sys::HKEY_LOCAL_MACHINE, kKey.c_str(), 0, nullptr, 0,
                                  sys::KEY_ALL_ACCESS | sys::KEY_WOW64_32KEY, nullptr, &key, nullptr),
              0);
    const std::wstring refused = L"E:" + sys::Utf8ToWide((prefix() / "outside").string());
    sys::RegSetString(key, L"InstallDir", setup::ReplaceAll(refused, L"/", L"\\"));
    sys::RegCloseKey(key);
    const auto before = Value(kKey, L"InstallTime");
    const TerminalRun run = RunAtTerminal(prefix(), "-install -silent -dir=C:\\\\New", "", prefix() / "outside");
    EXPECT_EQ(run.code, 0) << "install_error\n" << run.output;
    EXPECT_EQ(Value(kKey, L"InstallTime"), before) << "no action ran";
    EXPECT_NE(
        run.output.find("setup.exe: the folder of the installed Corvalo, " +
                        sys::WideToUtf8(setup::ReplaceAll(refused, L"/", L"\\")) +
                        ", cannot take the product (its drive stands for the host's root); nothing was installed"),
        std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(prefix() / "outside"));
}

// A folder or file of the product that a person made a link to their own folder or file
// (on the same drive): the install refuses the folder before anything is written, with
// one line that names the link, and writes nothing through it. A -dir folder holding such
// a link sends the install to the Program Files folder; an update in place stops.
TEST_F(ProductInstallTest, ADirFolderWithALinkThatLeadsOutIsRefusedBeforeAnythingIsWritten) {
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    const fs::path dPerson = prefix() / "ddrive" / "someone";
    fs::create_directories(dPerson);
    std::ofstream(dPerson / "framework.zip") << "mine";
    const std::map<std::string, std::string> mine = Tree(dPerson);
    fs::create_directories(prefix() / "ddrive" / "Apps" / "Quenzel" / "Corvalo");
    fs::create_directory_symlink(dPerson, prefix() / "ddrive" / "Apps" / "Quenzel" / "Corvalo" / "Resource");
    const std::set<std::string> onD = Entries(prefix() / "ddrive");
    const TerminalRun run = RunAtTerminal(prefix(), "-install -silent -dir=D:\\\\Apps", "", prefix() / "none");
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("setup.exe: the folder of -dir, D:\\Apps, cannot take the product (write: "
                              "D:\\Apps\\Quenzel\\Corvalo\\Resource is a link that leads out of the folder "
                              "D:\\Apps\\Quenzel); installing into C:\\Program Files (x86)\\Quenzel instead\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Entries(prefix() / "ddrive"), onD) << "nothing written on D:";
    EXPECT_EQ(Brief(Tree(dPerson)), Brief(mine));
    EXPECT_EQ(Value(kKey, L"InstallDir"), L"C:\\Program Files (x86)\\Quenzel");
}

// The same in an installed product: the update in place is not asked for a folder, yet
// stops before its first action, says why, and writes nothing. So it does for a link
// whose end does not exist, which writing through would make: in a person's folder, or
// in a folder on no drive but the host's root.
TEST_F(ProductInstallTest, AnUpdateInPlaceWithALinkThatLeadsOutIsRefusedBeforeAnythingIsWritten) {
    const fs::path person = prefix() / "drive_c" / "users" / "someone" / "Pictures";
    fs::create_directories(person);
    std::ofstream(person / "framework.zip") << "mine";
    std::ofstream(person / "holiday.jpg") << "mine too";
    const std::map<std::string, std::string> mine = Tree(person);
    const fs::path nowhere = prefix() / "nowhere";
    fs::create_directories(nowhere);

    // The installed product, then its Resource folder, its main program or its updater
    // made a link.
    const fs::path product = *sys::ToHostPath(kProduct);
    const std::string out = " is a link that leads out of the folder C:\\Program Files (x86)\\Quenzel";
    const std::string noEnd = " is a link to a name that does not exist";
    struct Row {
        const char* what;
        const char* name;  // in the product folder
        fs::path to;
        std::string why;
    } rows[] = {{"a folder", "Resource", person, out},
                {"a file", "Corvalo.exe", person / "holiday.jpg", out},
                {"a link to a missing file in a person's folder", "update.exe", person / "update.exe", noEnd},
                {"a link to a missing file off every drive", "update.exe", nowhere / "update.exe", noEnd}};
    ASSERT_TRUE(fs::exists(fs::path(SETUP_IMAGE_DIR) / "Corvalo" / "update.exe")) << "the image installs the updater";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(RunSetup(L"-install -silent"), 1u);
        fs::remove_all(product / row.name);
        fs::create_symlink(row.to, product / row.name);
        const std::set<std::string> before = Entries(prefix() / "drive_c");
        const auto installed = Value(kKey, L"InstallTime");
        const TerminalRun run = RunAtTerminal(prefix(), "-install -silent", "", prefix() / "none");
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_NE(run.output.find("setup.exe: the folder of the installed Corvalo, C:\\Program Files (x86)\\Quenzel, "
                                  "cannot take the product (C:\\Program Files (x86)\\Quenzel\\Corvalo\\" +
                                  std::string(row.name) + row.why + "); nothing was installed\n"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(Brief(Tree(person)), Brief(mine)) << "the person's files are as they were";
        EXPECT_TRUE(fs::is_empty(nowhere)) << "nothing made off every drive";
        EXPECT_EQ(Differences(before, Entries(prefix() / "drive_c")), "") << "nothing written";
        EXPECT_EQ(Value(kKey, L"InstallTime"), installed) << "no action ran";
        fs::remove(product / row.name);
    }
}

}  // namespace
