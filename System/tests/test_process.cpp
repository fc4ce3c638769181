// Processes: starting from a Windows command line, exit codes, finding and ending
// running programs, modules and privileges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "proc_helpers.h"
#include "sys/file.h"
#include "sys/kernel_object.h"
#include "sys/module.h"
#include "sys/prefix.h"
#include "sys/privilege.h"
#include "sys/process.h"
#include "sys/text.h"

using namespace sys;
namespace fs = std::filesystem;

namespace {

// Each test gets the prefix that PrefixTest provides, plus one output file in it. Its path is put
// in an environment variable that every child started later inherits. Children write their one
// answer there, as the shell scripts below do by that variable's name, and Out() reads it back.
class ProcessTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        out_ = prefix() / "out.txt";
        ::setenv("CORVALO_TEST_OUT", out_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("CORVALO_TEST_OUT");
        PrefixTest::TearDown();
    }
    // Copies a helper (or any host program) into the prefix as a Windows path.
    std::wstring Install(const fs::path& program, const std::wstring& windowsPath) {
        // substr(3) drops the drive, so the path must start with a letter, a colon and a
        // backslash. For example, L"C:\\X\\b.exe" becomes "X\\b.exe", then "X/b.exe", and the file
        // is copied to PrefixDriveC()/X/b.exe.
        std::string generic = WideToUtf8(windowsPath.substr(3));
        for (auto& c : generic) c = c == '\\' ? '/' : c;
        fs::path host = PrefixDriveC() / generic;
        fs::create_directories(host.parent_path());
        fs::copy_file(program, host, fs::copy_options::overwrite_existing);
        return windowsPath;
    }
    // Runs a command line to its end and returns its exit code.
    DWORD Run(const wchar_t* app, const wchar_t* cmd, const wchar_t* dir = nullptr, const STARTUPINFO* si = nullptr) {
        PROCESS_INFORMATION pi;
        STARTUPINFO plain;
        // A failed start is folded into a value whose high 16 bits are all set, so it cannot look
        // like the small exit codes these tests expect. Masking with 0xFFFF gives the Win32 error
        // back.
        if (!CreateProcess(app, cmd, nullptr, nullptr, 0, 0, nullptr, dir, si ? si : &plain, &pi))
            return 0xFFFF0000 | GetLastError();
        return WaitForExit(pi);
    }
    // Waits for a started process, closes its handles and returns its exit code.
    static DWORD WaitForExit(const PROCESS_INFORMATION& pi) {
        // The two-minute limit stops a hung child from stalling the suite. On timeout the failure
        // is recorded, but both handles are still closed.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }
    std::string Out() { return proctest::ReadHostFile(out_); }
    fs::path out_;
};

TEST_F(ProcessTest, CopyOfSleepIsFoundByPathAndNameAndTerminated) {
    Install("/bin/sleep", L"C:\\X\\b.exe");
    PROCESS_INFORMATION pi;
    STARTUPINFO si;
    // The argument 30 keeps the copy running long enough to be found and ended.
    ASSERT_TRUE(CreateProcess(L"C:\\X\\b.exe", L"b.exe 30", nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(STILL_ACTIVE, code);

    // Returns true only when the child's process id is listed with both its full Windows path and
    // its file name matching. An id that is absent gives false.
    auto has = [&](const std::vector<ProcessEntry>& list) {
        for (const auto& e : list) {
            if (e.processId == pi.dwProcessId) return e.imagePath == L"C:\\X\\b.exe" && e.exeFile == L"b.exe";
        }
        return false;
    };
    // Path and name lookups ignore letter case: "C:\\x\\B.EXE" finds the copy installed as
    // "C:\\X\\b.exe".
    EXPECT_TRUE(has(FindProcessesByPath(L"C:\\x\\B.EXE")));
    EXPECT_TRUE(has(FindProcessesByName(L"B.exe")));
    EXPECT_FALSE(has(FindProcessesByPath(L"C:\\Y\\b.exe")));

    // The Win32 ways of asking give the same answers.
    HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, 0, pi.dwProcessId);
    ASSERT_NE(nullptr, h);
    wchar_t name[260];
    DWORD chars = 260;
    ASSERT_TRUE(QueryFullProcessImageName(h, 0, name, &chars));
    EXPECT_EQ(std::wstring(L"C:\\X\\b.exe"), name);
    // GetProcessImageFileName gives the device form, so the expected text is the device that
    // QueryDosDevice reports for C:, followed by the rest of the path.
    ASSERT_GT(GetProcessImageFileName(h, name, 260), 0u);
    wchar_t device[64];
    ASSERT_GT(QueryDosDevice(L"C:", device, 64), 0u);
    EXPECT_EQ(std::wstring(device) + L"\\X\\b.exe", name);
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry;
    bool inSnapshot = false;
    for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry))
        inSnapshot = inSnapshot || (entry.th32ProcessID == pi.dwProcessId && std::wstring(entry.szExeFile) == L"b.exe");
    EXPECT_TRUE(inSnapshot);
    CloseHandle(snap);

    // The process is ended through the handle from OpenProcess while pi.hProcess is waited on,
    // which shows both handles refer to one process. The code passed, 0, becomes its exit code.
    ASSERT_TRUE(TerminateProcess(h, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(0u, code);
    EXPECT_FALSE(has(FindProcessesByName(L"b.exe")));
    // Terminating a process that has already exited fails.
    EXPECT_FALSE(TerminateProcess(h, 0));
    CloseHandle(h);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(ProcessTest, ExitCodesStillActiveAndWaitTimeOut) {
    std::wstring helper = proctest::HelperWindowsPath("helper_proc_objects");
    // Run returns the child's exit code, so "exit 7" gives 7. "exit 0" checks that zero is not
    // taken for a failure.
    EXPECT_EQ(7u, Run(helper.c_str(), L"h exit 7"));
    EXPECT_EQ(0u, Run(helper.c_str(), L"h exit 0"));

    PROCESS_INFORMATION pi;
    STARTUPINFO si;
    ASSERT_TRUE(CreateProcess(helper.c_str(), L"h sleep 400", nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    // The child sleeps far longer than 20 ms, so the wait times out and the code read in the
    // meantime is STILL_ACTIVE.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(pi.hProcess, 20));
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(STILL_ACTIVE, code);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hThread, 120000));  // the thread handle waits too
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // TerminateProcess's code becomes the exit code.
    ASSERT_TRUE(CreateProcess(helper.c_str(), L"h sleep 30000", nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    // The process is ended long before its 30000 sleep is over, so the code seen is the one passed
    // here, 1234, not the helper's own.
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 1234));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 120000));
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(1234u, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    DWORD self = 0;
    GetExitCodeProcess(GetCurrentProcess(), &self);
    EXPECT_EQ(STILL_ACTIVE, self);
    // An id expected to name no process: OpenProcess returns null and sets
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_ALL_ACCESS, 0, 0x7ffffff0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(ProcessTest, ChildReadsTheCommandLineTextUnchanged) {
    // The install path has blanks in two places, so the unquoted command line in the second case
    // has several cut points to try.
    std::wstring helper = Install(corvalo_testing::HelperPath("helper_proc_objects"), L"C:\\Program Files\\Q Z\\h.exe");
    struct Case {
        const wchar_t* app;
        const wchar_t* cmd;
        std::wstring expect;
    } cases[] = {
        // An application name and a text that does not begin with the program.
        {helper.c_str(), L"  \"odd\" cmdline  \"a b\" c\\\"d \u4e2d", L"  \"odd\" cmdline  \"a b\" c\\\"d \u4e2d"},
        // No application name: an unquoted path with blanks is found piece by piece.
        {nullptr, L"C:\\Program Files\\Q Z\\h.exe cmdline /x", L"C:\\Program Files\\Q Z\\h.exe cmdline /x"},
        // ".exe" is implied, letter case does not matter.
        {nullptr, L"\"c:\\program files\\q z\\H\" cmdline", L"\"c:\\program files\\q z\\H\" cmdline"},
    };
    ::setenv("CORVALO_TEST_MODE", "cmdline", 1);
    for (const auto& c : cases) {
        // The old output is removed each time, so a child that writes nothing cannot pass with the
        // text from the previous case.
        fs::remove(out_);
        EXPECT_EQ(0u, Run(c.app, c.cmd)) << WideToUtf8(c.cmd);
        EXPECT_EQ(WideToUtf8(c.expect), Out());
    }
    ::unsetenv("CORVALO_TEST_MODE");
    // Only an application name: that is the text.
    fs::remove(out_);
    Install(corvalo_testing::HelperPath("helper_proc_objects"), L"C:\\T\\cmdline.exe");
    // With a null command line, the application name alone becomes the text the child sees.
    EXPECT_EQ(0u, Run(L"C:\\T\\cmdline.exe", nullptr));
    EXPECT_EQ("C:\\T\\cmdline.exe", Out());
}

TEST_F(ProcessTest, WorkingFolderShowCommandAndNoInheritedDescriptors) {
    std::wstring helper = proctest::HelperWindowsPath("helper_proc_objects");
    CreateDirectories(L"C:\\Work Dir");
    // The folder is given in lower case, and the child reports it in the case it was created with.
    EXPECT_EQ(0u, Run(helper.c_str(), L"h cwd", L"c:\\work dir"));
    EXPECT_EQ("C:\\Work Dir", Out());

    STARTUPINFO si;
    // STARTF_USESHOWWINDOW makes the child report wShowWindow, here SW_HIDE, printed as 0. Without
    // the flag it reports SW_SHOWDEFAULT.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    EXPECT_EQ(0u, Run(helper.c_str(), L"h show", nullptr, &si));
    EXPECT_EQ("0", Out());
    EXPECT_EQ(0u, Run(helper.c_str(), L"h show"));
    EXPECT_EQ(std::to_string(SW_SHOWDEFAULT), Out());

    // Neither our locks nor a descriptor someone opened without O_CLOEXEC reach the child.
    HANDLE m = CreateMutex(nullptr, 1, L"held-while-starting");
    // The mutex is created already owned, and this descriptor is opened without O_CLOEXEC, so a
    // plain exec would pass it on. The child's "fds" report must still be empty.
    int leaky = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(0u, Run(helper.c_str(), L"h fds"));
    EXPECT_EQ("", Out());
    ::close(leaky);
    CloseHandle(m);
}

// A program started from its open file: what runs is the file opened, whatever was put
// at its name since (a program or a "#!" script), and the child's own path is the name
// it was opened by, so it finds the files beside it.
TEST_F(ProcessTest, ProgramStartedFromItsOpenFileIsThatFile) {
    // helper is the name the child is told. host is its file on the host, and other is a scratch
    // file that gets renamed over host.
    const std::wstring helper = Install(corvalo_testing::HelperPath("helper_proc_objects"), L"C:\\T\\h.exe");
    const fs::path host = PrefixDriveC() / "T" / "h.exe";
    const fs::path other = PrefixDriveC() / "T" / "other";
    auto startOpened = [&](int fd, const wchar_t* cmd) {
        PROCESS_INFORMATION pi;
        STARTUPINFO si;
        if (!CreateProcessFromOpenFile(fd, helper.c_str(), cmd, nullptr, &si, &pi)) return 0xFFFF0000 | GetLastError();
        return WaitForExit(pi);
    };
    // The script is written under another name and then renamed onto host. This swaps the
    // directory entry, while any descriptor already open keeps the old file. The inner block
    // closes the stream before the permissions change and the rename.
    auto replaceByScript = [&](const std::string& text) {
        { std::ofstream(other) << "#!/bin/sh\n" << text << "\n"; }
        fs::permissions(other, fs::perms::owner_all);
        fs::rename(other, host);
    };
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    replaceByScript("echo -n replaced > \"$CORVALO_TEST_OUT\"; exit 7");
    // The helper runs, not the script: the code is 0, not the script's 7. "module" writes the
    // helper's own path, which is the name it was started by.
    EXPECT_EQ(0u, startOpened(fd, L"h module"));
    EXPECT_EQ("C:\\T\\h.exe", Out());
    ::close(fd);

    // A script opened, then another put at its name: the opened one runs.
    fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    replaceByScript("echo -n second > \"$CORVALO_TEST_OUT\"; exit 8");
    // The code 7 and the text "replaced" come from the first script, the one the descriptor was
    // opened on. The second script would give 8 and "second".
    EXPECT_EQ(7u, startOpened(fd, L"h"));
    EXPECT_EQ("replaced", Out());
    ::close(fd);
    // -1 is no descriptor, so the start fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_INVALID_HANDLE, startOpened(-1, L"h") & 0xFFFF);
}

// A "#!" program started from its descriptor is told the path it was opened by; a
// program it runs in turn by plain exec inherits that statement but is not that file:
// it knows its own path.
TEST_F(ProcessTest, AProgramRunByAScriptStartedFromItsFileKnowsItsOwnPath) {
    Install(corvalo_testing::HelperPath("helper_proc_objects"), L"C:\\T\\h.exe");
    const fs::path helper = PrefixDriveC() / "T" / "h.exe";
    const fs::path script = PrefixDriveC() / "T" / "hook.exe";
    { std::ofstream(script) << "#!/bin/sh\nexec '" << helper.string() << "' module\n"; }
    fs::permissions(script, fs::perms::owner_all);
    const int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PROCESS_INFORMATION pi;
    STARTUPINFO si;
    // The child is told C:\\T\\hook.exe. The descriptor is closed right after the start, and the
    // child is expected to run on without it.
    const BOOL started = CreateProcessFromOpenFile(fd, L"C:\\T\\hook.exe", L"hook", nullptr, &si, &pi);
    ::close(fd);
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(0u, WaitForExit(pi));
    // The program the script execs reports its own path, C:\\T\\h.exe, not the hook name its
    // parent was told.
    EXPECT_EQ("C:\\T\\h.exe", Out());
}

// A child given no standard handles has none of ours: its input, output and error are the
// null device, so a pipe we write to is not kept open by it.
TEST_F(ProcessTest, ChildGivenNoStandardHandlesHasTheNullDevice) {
    std::wstring helper = proctest::HelperWindowsPath("helper_proc_objects");
    int pipefd[2];
    ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    // dup2 leaves the new descriptor 1 without close-on-exec, so only this copy of the pipe can
    // reach a child.
    ASSERT_GE(::dup2(pipefd[1], 1), 0);  // our standard output is a pipe for this start
    STARTUPINFO si;
    // STARTF_USESTDHANDLES is set with no handles given, so the child must see the null device on
    // all three streams.
    si.dwFlags = STARTF_USESTDHANDLES;
    const DWORD code = Run(helper.c_str(), L"h stdio", nullptr, &si);
    const std::string given = Out();
    const DWORD inherited = Run(helper.c_str(), L"h stdio");
    const std::string shared = Out();
    ::dup2(saved, 1);
    ::close(saved);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    // The checks come after standard output is restored, so failure messages reach the terminal
    // and not the unread pipe.
    EXPECT_EQ(0u, code);
    EXPECT_EQ("/dev/null\n/dev/null\n/dev/null\n", given);
    EXPECT_EQ(0u, inherited);
    EXPECT_NE(shared.find("pipe:"), std::string::npos) << shared;  // without the flag it shares ours

    // A process handle is not a usable standard handle, so the start fails with
    // ERROR_INVALID_HANDLE.
    si.hStdOutput = GetCurrentProcess();
    PROCESS_INFORMATION pi;
    EXPECT_FALSE(CreateProcess(helper.c_str(), L"h stdio", nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(ProcessTest, StartFailuresReportWin32Errors) {
    CreateDirectories(L"C:\\D");
    WriteFile(L"C:\\D\\data.exe", "not a program");
    std::wstring helper = proctest::HelperWindowsPath("helper_proc_objects");
    PROCESS_INFORMATION pi;
    STARTUPINFO si;
    struct Case {
        const wchar_t* app;
        const wchar_t* cmd;
        const wchar_t* dir;
        DWORD error;
    } cases[] = {
        {L"C:\\D\\missing.exe", nullptr, nullptr, ERROR_FILE_NOT_FOUND},
        {L"C:\\NoFolder\\x.exe", nullptr, nullptr, ERROR_PATH_NOT_FOUND},
        {nullptr, L"nothing-like-this.exe /a", nullptr, ERROR_FILE_NOT_FOUND},
        {L"C:\\D\\data.exe", nullptr, nullptr, ERROR_ACCESS_DENIED},  // not executable
        {helper.c_str(), L"h", L"C:\\NoSuchDir", ERROR_DIRECTORY},
        {nullptr, nullptr, nullptr, ERROR_INVALID_PARAMETER},
    };
    // Each case must fail with its own error: a missing file, a missing folder, a name not found,
    // a file that is not executable, a missing working folder, and neither a name nor a command
    // line.
    for (const auto& c : cases) {
        EXPECT_FALSE(CreateProcess(c.app, c.cmd, nullptr, nullptr, 0, 0, nullptr, c.dir, &si, &pi));
        EXPECT_EQ(c.error, GetLastError()) << WideToUtf8(c.app ? c.app : c.cmd ? c.cmd : L"(none)");
    }
    ::chmod((PrefixDriveC() / "D" / "data.exe").c_str(), 0755);
    // With the execute bit set, the same text file now fails for its content: ERROR_BAD_EXE_FORMAT
    // instead of ERROR_ACCESS_DENIED.
    EXPECT_FALSE(CreateProcess(L"C:\\D\\data.exe", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(ERROR_BAD_EXE_FORMAT, GetLastError());
}

TEST_F(ProcessTest, MediumIntegrityStartDropsToTheInvokingUser) {
    std::wstring helper = proctest::HelperWindowsPath("helper_proc_objects");
    // The helper is given a user id and, as the checks below expect, exits 0 when its own id
    // matches it.
    std::wstring cmd = L"h uid " + std::to_wstring(::getuid());
    PROCESS_INFORMATION pi;
    STARTUPINFO si;
    // Not started through sudo: the program runs as we do.
    ::unsetenv("SUDO_UID");
    ::unsetenv("PKEXEC_UID");
    // With neither SUDO_UID nor PKEXEC_UID set, there is no user to drop to, so the child keeps
    // this process's id.
    ASSERT_TRUE(CreateProcessAtMediumIntegrity(helper.c_str(), cmd.c_str(), nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 30000);
    // The start value 99 is not 0, so a failed query cannot pass as success.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    // SUDO_UID and SUDO_GID exist only around this start, so they are read when the child starts,
    // and the child must run as 65534.
    ASSERT_TRUE(CreateProcessAtMediumIntegrity(helper.c_str(), L"h uid 65534", nullptr, &si, &pi));
    ::unsetenv("SUDO_UID");
    ::unsetenv("SUDO_GID");
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(ProcessTest, ElevationIntegrityAndPrivileges) {
    // 1 forces elevated, which means high integrity. 0 forces not elevated, which means medium. -1
    // returns to the real answer: whether the effective user id is 0.
    SetElevatedForTest(1);
    EXPECT_TRUE(IsProcessElevated());
    EXPECT_EQ(SECURITY_MANDATORY_HIGH_RID, GetProcessIntegrityLevel(GetCurrentProcess()));
    SetElevatedForTest(0);
    EXPECT_EQ(SECURITY_MANDATORY_MEDIUM_RID, GetProcessIntegrityLevel(GetCurrentProcess()));
    SetElevatedForTest(-1);
    EXPECT_EQ(::geteuid() == 0, IsProcessElevated());

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES tp;
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValue(nullptr, SE_DEBUG_NAME, &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Enabling SE_DEBUG_NAME succeeds normally. Under the test override the same call fails with
    // ERROR_ACCESS_DENIED, and the override is cleared before the lookup below.
    EXPECT_TRUE(AdjustTokenPrivileges(token, 0, &tp, sizeof tp, nullptr, nullptr));
    SetPrivilegesDeniedForTest(true);
    EXPECT_FALSE(AdjustTokenPrivileges(token, 0, &tp, sizeof tp, nullptr, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    SetPrivilegesDeniedForTest(false);
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValue(nullptr, L"SeMadeUpPrivilege", &luid));
    EXPECT_EQ(ERROR_NO_SUCH_PRIVILEGE, GetLastError());
    CloseHandle(token);
}

TEST_F(ProcessTest, ModulesLoadByNameAndExportFunctions) {
    wchar_t self[1024];
    // A null module gives the running program's path. It must equal both GetCurrentModulePath and
    // the host's /proc/self/exe link turned into a Windows path.
    ASSERT_GT(GetModuleFileName(nullptr, self, 1024), 0u);
    EXPECT_EQ(GetCurrentModulePath(), self);
    EXPECT_EQ(ToWindowsPath(fs::read_symlink("/proc/self/exe")), self);

    const char* zlib = "/lib/x86_64-linux-gnu/libz.so.1";
    if (!fs::exists(zlib)) GTEST_SKIP() << "no library to load";
    Install(fs::canonical(zlib), L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\Grisk.dll");
    // GetModuleHandle only looks among loaded modules, so before LoadLibrary it returns null with
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(nullptr, GetModuleHandle(L"grisk.dll"));  // not loaded yet: never loads
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    HMODULE m = LoadLibrary(L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\GRISK.DLL");
    ASSERT_NE(nullptr, m);
    EXPECT_NE(nullptr, GetProcAddress(m, "zlibVersion"));
    EXPECT_EQ(nullptr, GetProcAddress(m, "EnableLog"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    // The loaded module is also found by its base name without ".dll", in any case.
    EXPECT_EQ(m, GetModuleHandle(L"Grisk"));
    HMODULE viaEx = nullptr;
    EXPECT_TRUE(GetModuleHandleEx(0, L"grisk.dll", &viaEx));
    EXPECT_EQ(m, viaEx);
    wchar_t path[512];
    ASSERT_GT(GetModuleFileName(m, path, 512), 0u);
    // The path is reported in the case of the installed file, not the upper case given to
    // LoadLibrary.
    EXPECT_EQ(std::wstring(L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\Grisk.dll"), path);
    EXPECT_EQ(nullptr, LoadLibrary(L"C:\\Program Files (x86)\\Quenzel\\Corvalo\\Nabri.dll"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    EXPECT_TRUE(FreeLibrary(m));

    // PSAPI.DLL is provided by this layer.
    HMODULE psapi = LoadLibrary(L"PSAPI.DLL");
    ASSERT_NE(nullptr, psapi);
    auto enumProcesses = reinterpret_cast<BOOL (*)(DWORD*, DWORD, DWORD*)>(GetProcAddress(psapi, "EnumProcesses"));
    ASSERT_NE(nullptr, enumProcesses);
    DWORD pids[4096], bytes = 0;
    ASSERT_TRUE(enumProcesses(pids, sizeof pids, &bytes));
    // bytes / sizeof(DWORD) is the number of ids written, and the current process must be among
    // them.
    EXPECT_NE(std::find(pids, pids + bytes / sizeof(DWORD), GetCurrentProcessId()), pids + bytes / sizeof(DWORD));
    EXPECT_NE(nullptr, GetProcAddress(psapi, "GetModuleFileNameExW"));
    FreeLibrary(psapi);
}

}  // namespace
