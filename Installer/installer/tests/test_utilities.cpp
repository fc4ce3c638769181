// The version comparison, reserved device names and the install-folder check (the
// shared file, path, text and JSON helpers are tested beside them, in Installer/base).
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "installer/install_tools.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "installer/setup_manager.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "testing/prefix_fixture.h"

namespace {

using namespace setup;

TEST(SetupText, CompareVersion) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {{"3.6.11.68", "3.6.11.69", -1}, {"3.6.11.69", "3.6.11.69", 0}, {"3.6.12.0", "3.6.11.69", 1},
                 {"3.6", "3.6.11.69", -1},       {"3.6.11.69", "3.6", 1},       {"1.2.3.x", "1.2.3.0", 0},
                 {"10.0.0.0", "9.9.9.9", 1}};
    for (const Case& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

class InstallDirTest : public corvalo_testing::PrefixTest {};

TEST_F(InstallDirTest, CheckInstallDirCases) {
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    std::wstring base = L"C:\\";
    std::wstring long151 = base + std::wstring(151 - base.size(), L'a');
    std::wstring quenzel158 = L"C:\\" + std::wstring(158 - 3 - 8, L'b') + L"\\QUENZEL";
    struct Case {
        std::wstring path;
        bool ok;
        std::wstring key;
    } cases[] = {
        {L"no colon", false, L"write"},
        {long151, false, L"toolong"},
        {long151.substr(0, 150), true, L""},
        {quenzel158, true, L""},
        {L"C:\\" + std::wstring(146, L'b') + L"\\QUENZEL\\", true, L""},  // trailing backslash: same component
        {quenzel158 + L"\\", false, L"toolong"},                          // ... but counts in the length
        {L"C:\\x" + quenzel158.substr(2), false, L"toolong"},
    };
    for (const Case& c : cases) {
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(c.path, key, plenty), c.ok) << c.path.size();
        EXPECT_EQ(key, c.key) << c.path.size();
    }
    std::wstring key;
    auto justBelow = [](const std::wstring&) { return std::optional<std::uint64_t>(314572799); };
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, justBelow));
    EXPECT_EQ(key, L"nospace");
    key.clear();
    auto exactly = [](const std::wstring&) { return std::optional<std::uint64_t>(314572800); };
    EXPECT_TRUE(InstallTools::CheckInstallDir(L"C:\\Apps", key, exactly));
    auto unknown = [](const std::wstring&) { return std::optional<std::uint64_t>(); };
    key.clear();
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, unknown));
    EXPECT_EQ(key, L"");
    // The write probe already existing counts as "write".
    std::wstring probe = sys::GetSpecialFolderPath(sys::CSIDL_SYSTEM) + L"\\8CE40F35C6D64a938D2DBF7555FBF48F";
    ASSERT_TRUE(sys::CreateDirectories(probe));
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, plenty));
    EXPECT_EQ(key, L"write");
}

// The folder check refuses what the file actions would refuse, decided by where a
// drive's link points rather than by its letter.
TEST_F(InstallDirTest, CheckInstallDirRefusesWhatTheFileActionsRefuse) {
    namespace fs = std::filesystem;
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    corvalo_testing::MapDrive(prefix(), 'e', "/");
    corvalo_testing::MapDrive(prefix(), 'f', prefix() / "ddrive");  // an absolute link
    fs::create_directories(prefix() / "drive_c" / "Apps");
    fs::create_directory_symlink("/", prefix() / "drive_c" / "Apps" / "toHost");
    fs::create_directory_symlink(prefix() / "ddrive", prefix() / "drive_c" / "Apps" / "toD");
    fs::create_directory_symlink(prefix() / "missing", prefix() / "dosdevices" / "m:");
    struct Case {
        std::wstring path;
        bool ok;
    } cases[] = {
        {L"C:\\Apps\\Quenzel", true},
        {L"D:\\Apps\\Quenzel", true},
        {L"d:\\Apps", true},
        {L"F:\\Apps\\Quenzel", true},
        {L"D:\\", false},  // a drive's root is no folder of its own
        {L"E:\\tmp\\Quenzel", false},
        {L"Z:\\tmp\\Quenzel", false},
        {L"Z:\\", false},
        {L"Q:\\Apps", false},  // no such drive
        {L"M:\\Apps", false},  // a drive whose link leads nowhere
        {L"M:\\", false},
        {L"C:\\Apps\\CON", false},
        {L"C:\\nul\\Quenzel", false},
        {L"C:\\Apps\\lpt9.txt", false},
        {L"C:\\Apps\\Aux .\\x", false},
        {L"C:\\Apps\\CONSOLE", true},
        {L"C:\\Apps\\COM10", true},
        {L"C:\\Apps\\ab|c\\Quenzel", false},
        {L"C:\\Apps\\a<b", false},
        {L"C:\\Apps\\a?b", false},
        {L"C:\\Apps\\toHost\\tmp", false},
        {L"C:\\Apps\\toD\\x", false},
        {L"D:\\..\\..\\tmp", false},
    };
    for (const Case& c : cases) {
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(c.path, key, plenty), c.ok) << CCodeChange::UTF16toUTF8(c.path);
        EXPECT_EQ(key, c.ok ? L"" : L"write") << CCodeChange::UTF16toUTF8(c.path);
    }
    // A character no folder name may hold is named in the reason.
    for (const wchar_t* path : {L"C:\\Apps\\a<b", L"C:\\Apps\\ab|c\\Quenzel", L"D:\\x:y"}) {
        std::string why;
        InstallTools::InstallDirCheck how;
        how.freeSpace = plenty;
        how.why = &why;
        std::wstring key;
        EXPECT_FALSE(InstallTools::CheckInstallDir(path, key, how));
        EXPECT_NE(why.find("it holds the character"), std::string::npos) << why;
    }
    // What CleanInstallPath leaves of a typed folder: only its first "|" goes; the
    // lower-case device names go, the others stay and are refused.
    std::wstring key;
    EXPECT_FALSE(InstallTools::CheckInstallDir(CleanInstallPath(std::wstring(L"C:\\Apps\\a|b|c")), key, plenty));
    EXPECT_EQ(key, L"write");
    key.clear();
    EXPECT_TRUE(InstallTools::CheckInstallDir(CleanInstallPath(std::wstring(L"C:\\Apps\\con")), key, plenty));
    EXPECT_FALSE(InstallTools::CheckInstallDir(CleanInstallPath(std::wstring(L"C:\\CON\\x")), key, plenty));
    EXPECT_EQ(key, L"write");
    EXPECT_FALSE(fs::exists(prefix() / "missing")) << "nothing made where the link leads";
}

// Whatever the file actions could not take is refused at the check, with the reason: a
// step that climbs (the copy takes none), a name longer than the file system takes (in
// bytes: 85 x U+4E2D is 255, 100 is 300), a control character. A name of exactly the
// longest passes.
TEST_F(InstallDirTest, CheckInstallDirRefusesWhatTheInstallCouldNotMakeAndSaysWhy) {
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    const std::wstring longest(85, L'\u4E2D');
    const std::wstring tooLong(100, L'\u4E2D');
    struct Case {
        std::wstring path;
        const wchar_t* key;  // "" passes
        const char* why;
    } cases[] = {
        {L"D:\\a\\..\\b\\Quenzel", L"write", "it holds the step \"..\", which climbs to the folder above"},
        {L"D:\\Apps\\..\\Quenzel", L"write", "it holds the step \"..\""},
        {L"D:\\Apps\\..", L"write", "it holds the step \"..\""},
        {L"D:\\Apps\\...\\Quenzel", L"write", "it holds the step \"...\""},
        {L"D:\\" + tooLong + L"\\Quenzel", L"toolong", "is 300 bytes long, more than the 255 its drive's file system"},
        {L"D:\\Apps\\" + tooLong, L"toolong", "is 300 bytes long"},
        {L"D:\\Ap\tps\\Quenzel", L"write", "it holds the control character U+0009 (a tab), which no folder name"},
        {L"D:\\Ap\x01ps\\Quenzel", L"write", "it holds the control character U+0001, which no folder name"},
        {L"D:\\" + longest + L"\\Quenzel", L"", ""},
        {L"D:\\Apps\\.\\Quenzel", L"", ""},
        {L"D:\\v1.2\\Quenzel", L"", ""},
        {L"D:\\ lead space\\Quenzel", L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCodeChange::UTF16toUTF8(c.path));
        std::string why;
        InstallTools::InstallDirCheck how;
        how.freeSpace = plenty;
        how.why = &why;
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(c.path, key, how), *c.key == L'\0');
        EXPECT_EQ(key, c.key);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_FALSE(std::filesystem::exists(prefix() / "ddrive" / "Apps")) << "nothing made";
}

// The check looks at what stands on the folder's way and where the install makes a
// folder or writes a file inside it, as the file actions will meet it (a link at the
// place is looked at, not through): it refuses what they would fail on and takes what
// they take, an installed product's own files and links that stay on their drive among
// them. A folder that does not start at a drive's root names no one place.
TEST_F(InstallDirTest, CheckInstallDirLooksAtWhatStandsWhereTheInstallWrites) {
    namespace fs = std::filesystem;
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    const fs::path d = prefix() / "ddrive";
    auto file = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    fs::create_directories(d / "adir3" / "Quenzel" / "Corvalo" / "Corvalo.exe");
    file(d / "adir2" / "Quenzel" / "Corvalo");
    file(d / "blocked");
    fs::create_directory_symlink("nothere", d / "dangling");
    fs::create_directory_symlink("loop", d / "loop");
    fs::create_directories(d / "inner" / "Quenzel" / "Corvalo");
    fs::create_symlink("nothere", d / "inner" / "Quenzel" / "Corvalo" / "Corvalo.exe");
    fs::create_directories(d / "offdrive" / "Quenzel");
    fs::create_directory_symlink("/", d / "offdrive" / "Quenzel" / "Corvalo");
    fs::create_directories(d / "pipe" / "Quenzel" / "Corvalo");
    ASSERT_EQ(::mkfifo((d / "pipe" / "Quenzel" / "Corvalo" / "Corvalo.exe").c_str(), 0600), 0);
    file(d / "update" / "Quenzel" / "Corvalo" / "Corvalo.exe");
    file(d / "real" / "Quenzel" / "Corvalo" / "main.bin");
    fs::create_directory_symlink("real", d / "linked");
    fs::create_symlink("main.bin", d / "real" / "Quenzel" / "Corvalo" / "Corvalo.exe");
    const std::set<std::string> before = [&] {
        std::set<std::string> entries;
        for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it)
            entries.insert(it->path().string());
        return entries;
    }();
    struct Case {
        const wchar_t* folder;
        const char* why;  // "" passes
    } cases[] = {
        {L"D:\\adir2\\Quenzel", "D:\\adir2\\Quenzel\\Corvalo is a file where the install makes a folder"},
        {L"D:\\adir3\\Quenzel", "D:\\adir3\\Quenzel\\Corvalo\\Corvalo.exe is a folder where the install writes a file"},
        {L"D:\\blocked\\Quenzel", "D:\\blocked is a file where the install makes a folder"},
        {L"D:\\dangling\\Quenzel", "D:\\dangling is a link to a name that does not exist"},
        {L"D:\\loop\\Quenzel", "D:\\loop is a link that leads round in a loop"},
        {L"D:\\inner\\Quenzel", "D:\\inner\\Quenzel\\Corvalo\\Corvalo.exe is a link to a name that does not exist"},
        {L"D:\\offdrive\\Quenzel",
         "D:\\offdrive\\Quenzel\\Corvalo is a link the install may not follow: a link takes it off its drive"},
        {L"D:\\pipe\\Quenzel", "D:\\pipe\\Quenzel\\Corvalo\\Corvalo.exe is no file (a pipe, socket or device)"},
        {L"C:relative", "it does not start at a drive's root"},
        {L"D:relative\\Quenzel", "it does not start at a drive's root"},
        {L"\\\\?\\D:\\Apps", "it does not start at a drive's root"},
        {L"1:\\Apps", "it does not start at a drive's root"},
        {L"D:\\update\\Quenzel", ""},  // an installed product's own file is written over
        {L"D:\\linked\\Quenzel", ""},  // links that stay on their drive are followed
        {L"D:\\new\\Quenzel", ""},
        {L"D:/slashed\\Quenzel", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCodeChange::UTF16toUTF8(c.folder));
        std::string why;
        InstallTools::InstallDirCheck how;
        how.freeSpace = plenty;
        how.why = &why;
        const std::wstring folder = c.folder;
        how.targets = {{folder + L"\\Corvalo", true}, {folder + L"\\Corvalo\\Corvalo.exe", false}};
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(folder, key, how), *c.why == '\0') << why;
        EXPECT_EQ(key, *c.why == '\0' ? L"" : L"write");
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::set<std::string> after;
    for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it)
        after.insert(it->path().string());
    EXPECT_EQ(after, before) << "the check makes nothing";
}

// A link below the folder, on the way to a place the install writes, must end inside the
// folder: one that leads to a person's folder or file is refused with a line that names
// it, before anything is written; so is one whose end does not exist (writing would make
// it) or that leads round in a loop. The folder itself and the folders above it keep
// their rule (a link that stays on its drive is followed), and a link that ends inside
// the folder is taken. The link rules alone, which an update in place runs, say the same.
TEST_F(InstallDirTest, CheckInstallDirRefusesALinkInsideThatLeadsOut) {
    namespace fs = std::filesystem;
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    const fs::path d = prefix() / "ddrive";
    auto file = [](const fs::path& p, const char* text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    file(d / "person" / "notes.txt", "mine");
    file(d / "person" / "framework.zip", "mine too");
    auto product = [&](const char* row) {
        fs::create_directories(d / row / "Quenzel" / "Corvalo");
        return d / row / "Quenzel" / "Corvalo";
    };
    fs::create_directory_symlink(d / "person", product("resfolder") / "Resource");
    fs::create_directory_symlink("../../../person", product("relative") / "Resource");
    fs::create_symlink(d / "person" / "notes.txt", product("file") / "update.exe");
    fs::create_directory_symlink(d / "person", product("main") / "Corvalo");  // Corvalo\Corvalo
    fs::create_directory_symlink(d / "hop", product("chain") / "Resource");
    fs::create_directory_symlink(d / "person", d / "hop");
    fs::create_directories(product("inside") / "Shared");
    fs::create_directory_symlink("Shared", product("inside") / "Resource");
    fs::create_directories(d / "real" / "Quenzel" / "Corvalo");
    fs::create_directory_symlink(d / "real", d / "folderlink");  // above the folder
    fs::create_directories(d / "prodlink");
    fs::create_directory_symlink(d / "real" / "Quenzel", d / "prodlink" / "Quenzel");  // the folder itself
    fs::create_directories(d / "unused" / "Quenzel");
    fs::create_directory_symlink(d / "person", d / "unused" / "Quenzel" / "Other");
    // Links whose end does not exist, which writing through would make.
    fs::create_symlink(d / "person" / "update.exe", product("dangling") / "update.exe");
    fs::create_directories(prefix() / "nowhere");  // on no drive but the host's root
    fs::create_symlink(prefix() / "nowhere" / "update.exe", product("offdrives") / "update.exe");
    fs::create_directory_symlink("Resource", product("loop") / "Resource");
    const auto snapshot = [&] {
        std::map<std::string, std::string> entries;
        for (auto it = fs::recursive_directory_iterator(d); it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status st = it->symlink_status();
            std::ifstream in(it->path());
            entries[it->path().string()] = fs::is_symlink(st)     ? "link"
                                           : fs::is_directory(st) ? "folder"
                                                                  : std::string(std::istreambuf_iterator<char>(in), {});
        }
        return entries;
    };
    const auto before = snapshot();
    struct Case {
        const char* folder;
        const char* why;  // "" passes
    } cases[] = {
        {"D:\\resfolder\\Quenzel",
         "D:\\resfolder\\Quenzel\\Corvalo\\Resource is a link that leads out of the folder D:\\resfolder\\Quenzel"},
        {"D:\\relative\\Quenzel",
         "D:\\relative\\Quenzel\\Corvalo\\Resource is a link that leads out of the folder D:\\relative\\Quenzel"},
        {"D:\\file\\Quenzel",
         "D:\\file\\Quenzel\\Corvalo\\update.exe is a link that leads out of the folder D:\\file\\Quenzel"},
        {"D:\\main\\Quenzel",
         "D:\\main\\Quenzel\\Corvalo\\Corvalo is a link that leads out of the folder D:\\main\\Quenzel"},
        {"D:\\chain\\Quenzel",
         "D:\\chain\\Quenzel\\Corvalo\\Resource is a link that leads out of the folder D:\\chain\\Quenzel"},
        {"D:\\dangling\\Quenzel", "D:\\dangling\\Quenzel\\Corvalo\\update.exe is a link to a name that does not exist"},
        {"D:\\offdrives\\Quenzel",
         "D:\\offdrives\\Quenzel\\Corvalo\\update.exe is a link to a name that does not exist"},
        {"D:\\loop\\Quenzel", "D:\\loop\\Quenzel\\Corvalo\\Resource is a link that leads round in a loop"},
        {"D:\\inside\\Quenzel", ""},
        {"D:\\folderlink\\Quenzel", ""},
        {"D:\\prodlink\\Quenzel", ""},
        {"D:\\unused\\Quenzel", ""},  // a link the install does not write through
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::wstring folder = CCodeChange::UTF8toUTF16(c.folder);
        std::string why;
        InstallTools::InstallDirCheck how;
        how.freeSpace = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
        how.why = &why;
        how.targets = {{folder + L"\\Corvalo", true},
                       {folder + L"\\Corvalo\\update.exe", false},
                       {folder + L"\\Corvalo\\Corvalo\\x.dll", false},
                       {folder + L"\\Corvalo\\Resource", true},
                       {folder + L"\\Corvalo\\Resource\\framework.zip", false}};
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(folder, key, how), *c.why == '\0') << why;
        EXPECT_EQ(key, *c.why == '\0' ? L"" : L"write");
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(InstallTools::WhyALinkIsRefused(folder, how.targets), c.why);
    }
    EXPECT_EQ(snapshot(), before) << "the check writes nothing";
    EXPECT_TRUE(fs::is_empty(prefix() / "nowhere"));
}

// A user who cannot write into an existing folder where the install makes something
// is refused there; the same folder passes for root, who can. Run in a child that
// takes an unprivileged user's ids.
TEST_F(InstallDirTest, CheckInstallDirRefusesAFolderThisUserCannotWriteInto) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take another user's ids";
    corvalo_testing::MapDrive(prefix(), 'd', "../ddrive");
    // The system folder's probe is made by the same user.
    ASSERT_TRUE(sys::CreateDirectories(sys::GetSpecialFolderPath(sys::CSIDL_SYSTEM)));
    fs::create_directories(prefix() / "ddrive" / "rw2" / "Quenzel" / "Corvalo");
    std::system(("chmod -R a+rwX '" + prefix().string() + "'").c_str());
    fs::permissions(prefix() / "ddrive" / "rw2" / "Quenzel" / "Corvalo",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    auto check = [](std::string* why) {
        InstallTools::InstallDirCheck how;
        how.freeSpace = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
        how.why = why;
        how.targets = {{L"D:\\rw2\\Quenzel\\Corvalo", true}, {L"D:\\rw2\\Quenzel\\Corvalo\\Corvalo.exe", false}};
        std::wstring key;
        return InstallTools::CheckInstallDir(L"D:\\rw2\\Quenzel", key, how) ? 0 : key == L"write" ? 1 : 2;
    };
    std::string why;
    EXPECT_EQ(check(&why), 0) << "root writes anywhere: " << why;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        std::string childWhy;
        const int result = check(&childWhy);
        [[maybe_unused]] ssize_t n = ::write(pipe[1], childWhy.data(), childWhy.size());
        ::_exit(result);
    }
    ::close(pipe[1]);
    std::string childWhy;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        childWhy.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << childWhy;
    EXPECT_NE(childWhy.find("this user cannot write into D:\\rw2\\Quenzel\\Corvalo"), std::string::npos) << childWhy;
    std::system(("chmod -R u+w '" + prefix().string() + "'").c_str());
}

TEST(SetupText, ReservedDeviceNames) {
    struct Case {
        const wchar_t* path;
        const wchar_t* reserved;
    } cases[] = {
        {L"C:\\CON", L"CON"},
        {L"C:\\Apps\\con\\x", L"con"},
        {L"C:\\a\\Nul.txt", L"Nul.txt"},
        {L"C:\\aux.tar.gz\\b", L"aux.tar.gz"},
        {L"C:\\PRN ", L"PRN "},
        {L"C:\\x\\prn.", L"prn."},
        {L"D:/com1/x", L"com1"},
        {L"C:\\COM9", L"COM9"},
        {L"C:\\lpt1\\", L"lpt1"},
        {L"C:\\LPT5.x", L"LPT5.x"},
        {L"C:\\Con .log", L"Con .log"},
        {L"CON", L"CON"},
        {L"C:\\COM0", L""},
        {L"C:\\COM10", L""},
        {L"C:\\LPT", L""},
        {L"C:\\CONSOLE", L""},
        {L"C:\\xcon", L""},
        {L"C:\\nul1", L""},
        {L"C:\\a.con", L""},
        {L"C:\\Apps\\Quenzel", L""},
        {L"C:", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReservedDeviceName(c.path), c.reserved) << CCodeChange::UTF16toUTF8(c.path);
}

// The chosen place itself is asked: a probe folder and file are made and removed where
// the folder will be (its nearest existing folder), and that file system must take the
// folder, its missing parents and everything the install makes inside.
TEST_F(InstallDirTest, CheckInstallDirAsksThePlaceItself) {
    namespace fs = std::filesystem;
    auto plenty = [](const std::wstring&) { return std::optional<std::uint64_t>(1ull << 40); };
    ASSERT_TRUE(sys::CreateDirectories(L"C:\\Apps"));
    std::vector<std::wstring> asked;
    struct Case {
        const wchar_t* path;
        std::uint64_t inside, free;
        bool ok;
        const wchar_t* askedAt;
    } cases[] = {
        {L"C:\\Apps\\New\\Quenzel", 3, 5, true, L"C:\\Apps"},  // New, Quenzel and three inside
        {L"C:\\Apps\\New\\Quenzel", 3, 4, false, L"C:\\Apps"},
        {L"C:\\Apps", 4, 4, true, L"C:\\Apps"},
        {L"C:\\Apps", 0, 1, false, L"C:\\Apps"},  // not even room for the probe
        {L"C:\\Apps", 0, 2, true, L"C:\\Apps"},
        {L"C:\\Fresh", 0, 1, false, L"C:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CCodeChange::UTF16toUTF8(c.path) + " " + std::to_string(c.free));
        asked.clear();
        InstallTools::InstallDirCheck how;
        how.entriesInside = c.inside;
        how.freeSpace = plenty;
        how.freeEntries = [&](const std::wstring& at) {
            asked.push_back(at);
            return std::optional<std::uint64_t>(c.free);
        };
        std::string why;
        how.why = &why;
        std::wstring key;
        EXPECT_EQ(InstallTools::CheckInstallDir(c.path, key, how), c.ok);
        EXPECT_EQ(key, c.ok ? L"" : L"nospace");
        EXPECT_EQ(asked, std::vector<std::wstring>{c.askedAt});
        if (!c.ok) {
            EXPECT_NE(why.find("more files and folders"), std::string::npos) << why;
        }
    }
    InstallTools::InstallDirCheck how;
    how.freeSpace = plenty;
    how.freeEntries = [](const std::wstring&) { return std::optional<std::uint64_t>(); };
    std::wstring key = L"unchanged";
    EXPECT_FALSE(InstallTools::CheckInstallDir(L"C:\\Apps", key, how)) << "a drive that cannot be asked";
    EXPECT_EQ(key, L"unchanged");
    // Nothing of the probes is left, and nothing of the folder was made.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(prefix() / "drive_c"))
        if (entry.path().filename().string().rfind("8CE40F35", 0) == 0) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_FALSE(sys::PathExists(L"C:\\Apps\\New"));
    EXPECT_FALSE(sys::PathExists(L"C:\\Fresh"));
}

}  // namespace
