/*
 * Emulates Windows process creation, process handles and process enumeration on Linux. The public
 * create calls go through Start, which finds the program and builds argv and the environment into
 * a LaunchPlan. Launch then forks and execs the plan and reports exec failures back through a
 * pipe. Every process handle wraps a shared ProcessCore that holds a pidfd. Cores of children
 * started here are kept weakly in a table by pid, so OpenProcess on such a child shares the same
 * reaping and exit code. Enumeration reads /proc and converts executable paths to Windows form,
 * while snapshots copy that list once and hand it out entry by entry.
 */
#include "sys/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "internal.h"
#include "invoking_user.h"
#include "kernel_handles.h"
#include "sys/cmdline.h"
#include "sys/display.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/text.h"

#ifndef P_PIDFD
// Defined here when the system headers lack them, for the waitid and close_range calls below.
#define P_PIDFD 3
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace fs = std::filesystem;

namespace sys {
namespace {

// Thin wrappers over the raw system calls. A failure returns -1 with errno set.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// A process as this process holds it: its pidfd, and its end once seen.
struct ProcessCore {
    pid_t pid = 0;
    int pidfd = -1;
    bool child = false;  // started by us: we reap it and know its exit code
    std::mutex mutex;
    // ended, exitCode and the two terminate fields are guarded by mutex. Once ended is true,
    // exitCode is final.
    bool ended = false;
    DWORD exitCode = 0;
    // Set by TerminateProcess before it sends SIGKILL. A death by that signal then reports
    // terminateCode instead of 128 plus the signal.
    bool terminated = false;
    DWORD terminateCode = 0;

    // A child that was never seen to end is reaped by a detached thread. Otherwise the descriptor
    // is simply closed.
    ~ProcessCore() {
        if (pidfd < 0) return;
        if (child && !ended) {
            // Nobody waits for it any more; reap it when it ends so it leaves no zombie.
            int fd = pidfd;
            // The thread takes ownership of the descriptor, which is why the close below is
            // skipped.
            std::thread([fd] {
                siginfo_t info{};
                while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) != 0 &&
                       errno == EINTR) {
                }
                ::close(fd);
            }).detach();
            return;
        }
        ::close(pidfd);
    }

    // Waits up to timeoutMs (-1 for ever) for the end; true once it has ended.
    bool WaitEnd(int timeoutMs) {
        {
            std::lock_guard<std::mutex> g(mutex);
            // Once ended, no poll is needed and the stored exit code stands.
            if (ended) return true;
        }
        // A pidfd becomes readable when its process exits. The poll waits for that up to the
        // timeout and retries when interrupted by a signal.
        pollfd p{pidfd, POLLIN, 0};
        int rc;
        while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
        }
        // A result of 0 is a timeout and a negative one an error; both report the process as not
        // yet ended.
        if (rc <= 0) return false;
        std::lock_guard<std::mutex> g(mutex);
        // Another waiter may have recorded the end while this one polled without the lock.
        if (ended) return true;
        ended = true;
        if (child) {
            siginfo_t info{};
            // Only a child can be reaped here, and reaping also collects its status.
            if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) == 0) {
                if (info.si_code == CLD_EXITED) {
                    // A normal exit keeps the low byte of the status, e.g. exit(300) reports 44.
                    exitCode = static_cast<DWORD>(info.si_status) & 0xFF;
                } else if (terminated && info.si_status == SIGKILL) {
                    exitCode = terminateCode;
                } else {
                    // Any other signal death reports 128 plus the signal number, e.g. SIGTERM
                    // gives 143.
                    exitCode = 128 + static_cast<DWORD>(info.si_status);
                }
                return true;
            }
        }
        // When there is no status (a non-child, or a waitid failure), the code is the terminate
        // code if TerminateProcess was called, and 0 otherwise.
        exitCode = terminated ? terminateCode : 0;
        return true;
    }
};
using ProcessCorePtr = std::shared_ptr<ProcessCore>;

struct ProcessObject : internal::KernelObject {
    ProcessCorePtr core;
    // INFINITE maps to poll's -1, and larger finite timeouts are clamped to INT_MAX milliseconds.
    DWORD Wait(DWORD timeoutMs) override {
        return core->WaitEnd(timeoutMs == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(timeoutMs, INT_MAX)))
                   ? WAIT_OBJECT_0
                   : WAIT_TIMEOUT;
    }
};

// next is the index of the entry Process32Next hands out next. The mutex keeps concurrent calls
// from skipping or repeating an entry.
struct SnapshotObject : internal::KernelObject {
    std::vector<ProcessEntry> entries;
    std::size_t next = 0;
    std::mutex mutex;
};

// Children we started, so that OpenProcess on one shares its reaping.
struct Children {
    std::mutex mutex;
    // Weak pointers, so the table never keeps a core alive. Expired entries are pruned whenever a
    // new child is added.
    std::map<pid_t, std::weak_ptr<ProcessCore>> byPid;
};
Children& ChildTable() {
    // Allocated and never freed, so it stays usable from destructors that run during exit.
    static Children* c = new Children;
    return *c;
}

// The pseudo handle GetCurrentProcess returns. It is never inserted into the handle table.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

ProcessCorePtr CoreOf(HANDLE h) {
    if (h == kCurrentProcess) {
        // A single core for this process, created on first use and never destroyed.
        static ProcessCorePtr* self = [] {
            auto c = std::make_shared<ProcessCore>();
            c->pid = ::getpid();
            c->pidfd = PidfdOpen(c->pid);
            return new ProcessCorePtr(c);
        }();
        return *self;
    }
    auto obj = internal::LookupAs<ProcessObject>(h);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return obj->core;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// ---- Starting ----

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A slash, backslash or drive letter means the name is used as written and not searched for, e.g.
// "C:prog" or "bin\prog".
bool HasFolder(const std::wstring& name) {
    return name.find_first_of(L"\\/") != std::wstring::npos || (name.size() >= 2 && name[1] == L':');
}

// Only the file part counts, so "dir.d\prog" has no extension.
bool HasExtension(const std::wstring& name) {
    std::wstring file = PathFileName(name);
    return file.find(L'.') != std::wstring::npos;
}

// The host file of a program named on a Windows command line.
std::optional<fs::path> FindProgram(const std::wstring& name, DWORD* error) {
    // For "prog", tries prog and then prog.exe; "prog.bat" is tried only as given.
    std::vector<std::wstring> candidates{name};
    if (!HasExtension(name)) candidates.push_back(name + L".exe");
    std::vector<std::wstring> folders;
    // Search order for a bare name: the folder of this executable, the current directory, the
    // system folder, then the Windows folder.
    if (HasFolder(name)) {
        folders.push_back(L"");
    } else {
        folders.push_back(ToWindowsPath(internal::SelfExecutable().parent_path()));
        folders.push_back(GetCurrentDirectory());
        folders.push_back(GetSpecialFolderPath(CSIDL_SYSTEM));
        folders.push_back(GetSpecialFolderPath(CSIDL_WINDOWS));
    }
    *error = HasFolder(name) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    for (const auto& folder : folders) {
        for (const auto& c : candidates) {
            std::wstring full = folder.empty() ? c : PathCombine(folder, c);
            auto host = ToHostPath(full);
            if (!host) continue;
            if (IsFile(*host)) return host;
            std::error_code ec;
            if (fs::is_directory(host->parent_path(), ec)) *error = ERROR_FILE_NOT_FOUND;
        }
    }
    return std::nullopt;
}

// The program of a command line without an application name: a quoted first token, or
// the shortest run of blank-separated words that names an existing program.
std::optional<fs::path> ProgramFromCommandLine(const std::wstring& text, DWORD* error) {
    std::size_t i = text.find_first_not_of(L" \t");
    if (i == std::wstring::npos) {
        *error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    // A quoted name runs to the next quote, or to the end when the quote is unclosed, and no other
    // split is tried.
    if (text[i] == L'"') {
        std::size_t end = text.find(L'"', i + 1);
        std::wstring name = text.substr(i + 1, end == std::wstring::npos ? std::wstring::npos : end - i - 1);
        return FindProgram(name, error);
    }
    std::size_t pos = i;
    DWORD firstError = ERROR_FILE_NOT_FOUND;
    bool first = true;
    // Grows the candidate one word at a time from i, keeping inner blanks. For example,
    // "C:\Program Files\a.exe x" tries "C:\Program" first, then "C:\Program Files\a.exe".
    while (true) {
        std::size_t end = text.find_first_of(L" \t", pos);
        std::wstring name = text.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
        DWORD err;
        if (auto p = FindProgram(name, &err)) return p;
        // Reports the error from the first word, not the one from the longest attempt.
        if (first) firstError = err;
        first = false;
        if (end == std::wstring::npos) break;
        pos = text.find_first_not_of(L" \t", end);
        if (pos == std::wstring::npos) break;
    }
    *error = firstError;
    return std::nullopt;
}

std::vector<std::string> EnvironmentFrom(const wchar_t* block) {
    std::vector<std::string> env;
    if (block) {
        // The block is a run of zero-terminated strings ended by an empty one. Each string becomes
        // one UTF-8 NAME=value entry.
        for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) env.push_back(WideToUtf8(p));
    } else {
        env = EnvironmentForPrograms();
    }
    return env;
}

// Removes every entry for name, duplicates included, then adds one entry when a value is given. A
// null value only unsets the name.
void SetEnv(std::vector<std::string>& env, const std::string& name, const std::string* value) {
    std::string prefix = name + "=";
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
              env.end());
    if (value) env.push_back(prefix + *value);
}

DWORD ErrorFromExec(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
        case ELIBBAD:
            return ERROR_BAD_EXE_FORMAT;
        default:
            return internal::ErrorFromErrno(err);
    }
}

// cwd empty means the child keeps the parent's directory. A user, when set, makes the child switch
// to that uid and gid before exec.
struct LaunchPlan {
    std::string file;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;
    std::optional<internal::HostUser> user;
    bool nullStdio = false;  // standard input, output and error are the null device
    // The program as an open file (file then only names it): what starts is that file,
    // whatever lies at its name by now.
    int programFd = -1;
    bool programFdOpenInChild = false;  // a "#!" script: its interpreter reads /dev/fd/N
};

// fork + execve. Between the two only async-signal-safe calls; an exec failure comes
// back through a close-on-exec pipe, so the caller gets a real error number.
BOOL Launch(const LaunchPlan& plan, PROCESS_INFORMATION* pi) {
    std::vector<char*> argv, envp;
    for (auto& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : plan.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Opened before fork so the child needs no allocation. O_CLOEXEC keeps it out of the new
    // program except where it is copied onto 0 to 2.
    const int nullfd = plan.nullStdio ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    if (plan.nullStdio && nullfd < 0) return Fail(internal::ErrorFromErrno(errno));
    int pipefd[2];
    // Both ends are close-on-exec. A successful exec closes the write end, so the parent reads end
    // of file; a failed exec writes errno first.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        int err = errno;
        if (nullfd >= 0) ::close(nullfd);
        return Fail(internal::ErrorFromErrno(err));
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        if (nullfd >= 0) ::close(nullfd);
        return Fail(internal::ErrorFromErrno(err));
    }
    if (pid == 0) {
        ::close(pipefd[0]);
        // The child starts with an empty signal mask and default handlers, so nothing blocked or
        // ignored in this process carries into the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
        }
        int err = 0;
        for (int fd = 0; nullfd >= 0 && fd <= 2 && !err; ++fd) {
            // dup2 onto itself (this process had that standard descriptor closed) keeps
            // close-on-exec: clear it instead.
            if (nullfd == fd ? ::fcntl(fd, F_SETFD, 0) != 0 : ::dup2(nullfd, fd) < 0) err = errno;
        }
        if (!err && !plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) err = errno;
        if (!err && plan.user) {
            gid_t g = plan.user->gid;
            // Groups go first, then the gid, then the uid, because once the uid changes the others
            // can no longer be changed.
            if (::setgroups(1, &g) != 0 || ::setgid(plan.user->gid) != 0 || ::setuid(plan.user->uid) != 0) err = errno;
        }
        if (!err) {
            // Whatever a library opened without O_CLOEXEC stays with us.
            ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            if (plan.programFd >= 0) {
                // A "#!" script is read by its interpreter through /dev/fd/N: its descriptor
                // stays open across the exec (in this child only).
                if (!plan.programFdOpenInChild || ::fcntl(plan.programFd, F_SETFD, 0) == 0) {
                    ::syscall(SYS_execveat, plan.programFd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
                }
            } else {
                ::execve(plan.file.c_str(), argv.data(), envp.data());
            }
            err = errno;
        }
        // Reached only when a setup step or the exec failed. The parent learns err from the pipe,
        // and the child exits with 127.
        ssize_t w = ::write(pipefd[1], &err, sizeof err);
        (void)w;
        ::_exit(127);
    }
    ::close(pipefd[1]);
    if (nullfd >= 0) ::close(nullfd);
    int childErr = 0;
    ssize_t n;
    // Blocks until the child either execs, which makes read return 0 because the pipe closed, or
    // writes its error.
    while ((n = ::read(pipefd[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    ::close(pipefd[0]);
    // Any bytes mean the exec failed. The child is reaped here so no zombie is left, and its errno
    // becomes the Windows error.
    if (n > 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Fail(ErrorFromExec(childErr));
    }
    auto core = std::make_shared<ProcessCore>();
    core->pid = pid;
    core->pidfd = PidfdOpen(pid);  // not reaped yet, so the pid is still this child
    core->child = true;
    if (core->pidfd < 0) {
        // Without a pidfd we cannot hold the process safely; reap it in the background.
        std::thread([pid] {
            int st;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return Fail(internal::ErrorFromErrno(errno));
    }
    {
        auto& c = ChildTable();
        std::lock_guard<std::mutex> g(c.mutex);
        // Prunes cores whose handles are all gone, then records this one. A reused pid replaces
        // its old entry.
        for (auto it = c.byPid.begin(); it != c.byPid.end();) it = it->second.expired() ? c.byPid.erase(it) : ++it;
        c.byPid[pid] = core;
    }
    if (pi) {
        auto p = std::make_shared<ProcessObject>();
        p->core = core;
        // The thread handle is a second process object on the same core, so waiting on it waits
        // for the process, and the thread id equals the pid.
        auto t = std::make_shared<ProcessObject>();
        t->core = core;
        pi->hProcess = internal::InsertHandle(p);
        pi->hThread = internal::InsertHandle(t);
        pi->dwProcessId = static_cast<DWORD>(pid);
        pi->dwThreadId = static_cast<DWORD>(pid);
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

BOOL Start(const wchar_t* applicationName, const wchar_t* commandLine, const wchar_t* environment,
           const wchar_t* currentDirectory, const STARTUPINFO* startupInfo, PROCESS_INFORMATION* pi,
           std::optional<internal::HostUser> user, int programFd = -1) {
    bool hasApp = applicationName && *applicationName;
    if (!hasApp && (!commandLine || !*commandLine)) return Fail(ERROR_INVALID_PARAMETER);
    // When a command line is given it supplies the arguments; otherwise the application name
    // serves as both the program and the command text.
    std::wstring text = commandLine ? std::wstring(commandLine) : std::wstring(applicationName);
    DWORD error = ERROR_FILE_NOT_FOUND;
    std::optional<fs::path> program;
    if (programFd >= 0) {
        // The open file is the program; its name is taken as given, not looked up.
        struct stat st;
        // The descriptor must be a regular file, and an application name is required because that
        // name becomes argv[0] and the module path.
        if (!hasApp || ::fstat(programFd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(ERROR_INVALID_PARAMETER);
        program = ToHostPath(applicationName);
        if (!program) return Fail(ERROR_PATH_NOT_FOUND);
    } else {
        program = hasApp ? FindProgram(applicationName, &error) : ProgramFromCommandLine(text, &error);
    }
    if (!program) return Fail(error);
    LaunchPlan plan;
    plan.programFd = programFd;
    if (programFd >= 0) {
        char head[2] = {};
        // A file that starts with "#!" is a script. Its descriptor must stay open in the child so
        // the interpreter can read it.
        plan.programFdOpenInChild = ::pread(programFd, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
    }
    plan.file = program->string();
    // argv[0] is the host path of the program, not the first token as written. The remaining
    // entries are the parsed command-line arguments after the first.
    plan.argv.push_back(plan.file);
    auto args = CommandLineToArgv(text);
    for (std::size_t i = 1; i < args.size(); ++i) plan.argv.push_back(WideToUtf8(args[i]));
    if (currentDirectory && *currentDirectory) {
        auto dir = ToHostPath(currentDirectory);
        std::error_code ec;
        if (!dir || !fs::is_directory(*dir, ec)) return Fail(ERROR_DIRECTORY);
        plan.cwd = dir->string();
    }
    plan.env = EnvironmentFrom(environment);
    std::string utf8Text = WideToUtf8(text);
    // The unsplit command line also travels in the environment, alongside the split argv.
    SetEnv(plan.env, kCommandLineEnv, &utf8Text);
    // A program started from an open file learns its own path from its parent: the path
    // it was opened by, not wherever that file lies by now.
    // With it goes which file that is, so the child believes the path only as long as it
    // runs that very file (a program it runs in turn by plain exec does not).
    const std::string modulePath = programFd >= 0 ? plan.file : std::string();
    // Unset when the process is not started from an open file, so an inherited value never reaches
    // an unrelated program.
    SetEnv(plan.env, internal::kModulePathEnv, programFd >= 0 ? &modulePath : nullptr);
    struct stat started {};
    const std::string moduleId =
        programFd >= 0 && ::fstat(programFd, &started) == 0 ? internal::ModuleIdOf(started) : std::string();
    // Identifies the started file by its stat data. It is unset when there is no descriptor or the
    // fstat fails.
    SetEnv(plan.env, internal::kModuleIdEnv, moduleId.empty() ? nullptr : &moduleId);
    std::string show;
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESHOWWINDOW)) show = std::to_string(startupInfo->wShowWindow);
    // Passed only when the caller set STARTF_USESHOWWINDOW. GetStartupShowCommand reads it back in
    // the child.
    SetEnv(plan.env, "CORVALO_SHOWCMD", show.empty() ? nullptr : &show);
    // With STARTF_USESTDHANDLES only null handles are accepted, and all three then become
    // /dev/null in the child. Any real handle makes the call fail.
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES)) {
        if (startupInfo->hStdInput || startupInfo->hStdOutput || startupInfo->hStdError)
            return Fail(ERROR_INVALID_HANDLE);
        plan.nullStdio = true;
    }
    if (user) {
        passwd pw{};
        passwd* found = nullptr;
        char buf[4096];
        // HOME, USER and LOGNAME follow the target user, so the child does not see the caller's
        // values. If the user is not found, they stay as they were.
        if (getpwuid_r(user->uid, &pw, buf, sizeof buf, &found) == 0 && found) {
            std::string home = found->pw_dir, name = found->pw_name;
            SetEnv(plan.env, "HOME", &home);
            SetEnv(plan.env, "USER", &name);
            SetEnv(plan.env, "LOGNAME", &name);
        }
    }
    plan.user = user;
    return Launch(plan, pi);
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s;
    // Reads up to the first zero byte or the end of the file. An unreadable file gives an empty
    // string.
    std::getline(in, s, '\0');
    return s;
}

std::optional<ProcessEntry> ReadProcess(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid);
    char buf[PATH_MAX + 1];
    // A process whose exe link cannot be read, such as a kernel thread or one owned by another
    // user, is left out of enumeration.
    ssize_t n = ::readlink((base + "/exe").c_str(), buf, PATH_MAX);
    if (n <= 0) return std::nullopt;
    std::string exe(buf, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" once the file has been removed. It is stripped so the path
    // stays comparable.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    ProcessEntry e;
    e.processId = static_cast<DWORD>(pid);
    e.imagePath = ToWindowsPath(exe);
    e.exeFile = PathFileName(e.imagePath);
    std::string stat = ReadSmallFile(base + "/stat");
    // The command name in stat may contain ')' or spaces, so fields are found after the last ')':
    // the state is at +2 and the parent pid at +4. Zombies are left out.
    if (auto close = stat.rfind(')'); close != std::string::npos && close + 4 < stat.size()) {
        if (stat[close + 2] == 'Z') return std::nullopt;
        e.parentProcessId = static_cast<DWORD>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
    }
    return e;
}

std::vector<pid_t> ListPids() {
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (dirent* ent = ::readdir(d)) {
        char* end = nullptr;
        long v = std::strtol(ent->d_name, &end, 10);
        // Only all-digit names are pids. Sorting makes enumeration run in pid order.
        if (*end == '\0' && v > 0) pids.push_back(static_cast<pid_t>(v));
    }
    ::closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Copies at most chars-1 characters plus a terminator and returns the count copied. Truncation
// sets ERROR_INSUFFICIENT_BUFFER but still returns the partial count.
DWORD CopyOut(const std::wstring& s, wchar_t* buf, DWORD chars) {
    if (!buf || chars == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::size_t n = std::min<std::size_t>(s.size(), chars - 1);
    std::wmemcpy(buf, s.data(), n);
    buf[n] = 0;
    if (n < s.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<DWORD>(n);
}

std::wstring DeviceName(wchar_t drive) {
    wchar_t d = static_cast<wchar_t>(std::towupper(drive));
    // Drive letters map to volume numbers counted from 0 at A, so C gives HarddiskVolume2.
    return L"\\Device\\HarddiskVolume" + std::to_wstring(d - L'A');
}

}  // namespace

BOOL CreateProcess(const wchar_t* applicationName, const wchar_t* commandLine, const SECURITY_ATTRIBUTES*,
                   const SECURITY_ATTRIBUTES*, BOOL, DWORD, const wchar_t* environment, const wchar_t* currentDirectory,
                   const STARTUPINFO* startupInfo, PROCESS_INFORMATION* processInformation) {
    return Start(applicationName, commandLine, environment, currentDirectory, startupInfo, processInformation,
                 std::nullopt);
}

BOOL CreateProcessAtMediumIntegrity(const wchar_t* applicationName, const wchar_t* commandLine,
                                    const wchar_t* currentDirectory, const STARTUPINFO* startupInfo,
                                    PROCESS_INFORMATION* processInformation) {
    return Start(applicationName, commandLine, nullptr, currentDirectory, startupInfo, processInformation,
                 internal::InvokingUser());
}

BOOL CreateProcessFromOpenFile(int programFd, const wchar_t* applicationName, const wchar_t* commandLine,
                               const wchar_t* currentDirectory, const STARTUPINFO* startupInfo,
                               PROCESS_INFORMATION* processInformation) {
    if (programFd < 0) return Fail(ERROR_INVALID_HANDLE);
    return Start(applicationName, commandLine, nullptr, currentDirectory, startupInfo, processInformation, std::nullopt,
                 programFd);
}

// Without the variable, the result is SW_SHOWDEFAULT.
WORD GetStartupShowCommand() {
    const char* v = std::getenv("CORVALO_SHOWCMD");
    if (!v || !*v) return SW_SHOWDEFAULT;
    return static_cast<WORD>(std::strtoul(v, nullptr, 10));
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
    auto core = CoreOf(process);
    if (!core) return 0;
    // The current process always reports as still active. For any other process a zero-timeout
    // wait decides, and for a child that wait also reaps it once ended.
    if (process == kCurrentProcess || !core->WaitEnd(0)) {
        *exitCode = STILL_ACTIVE;
        return 1;
    }
    std::lock_guard<std::mutex> g(core->mutex);
    *exitCode = core->exitCode;
    return 1;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    // Terminating the current process exits at once with the given code, without running exit
    // handlers.
    if (process == kCurrentProcess) ::_exit(static_cast<int>(exitCode));
    auto core = CoreOf(process);
    if (!core) return 0;
    {
        std::lock_guard<std::mutex> g(core->mutex);
        if (core->ended) return Fail(ERROR_ACCESS_DENIED);
        // When calls race, the first call's exit code wins.
        if (!core->terminated) {
            core->terminated = true;
            core->terminateCode = exitCode;
        }
    }
    if (PidfdSendSignal(core->pidfd, SIGKILL) != 0) {
        if (errno == ESRCH) return Fail(ERROR_ACCESS_DENIED);  // already ended, as Windows reports
        return Fail(internal::ErrorFromErrno(errno));
    }
    return 1;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    pid_t pid = static_cast<pid_t>(processId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<ProcessObject>();
    {
        auto& c = ChildTable();
        std::lock_guard<std::mutex> g(c.mutex);
        // A child started here shares its existing core, so both handles see the same exit code
        // and only one party reaps it.
        if (auto it = c.byPid.find(pid); it != c.byPid.end()) obj->core = it->second.lock();
    }
    if (!obj->core) {
        int fd = PidfdOpen(pid);
        if (fd < 0) {
            // A pid that does not exist reports invalid parameter rather than a not-found error.
            SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : internal::ErrorFromErrno(errno));
            return nullptr;
        }
        obj->core = std::make_shared<ProcessCore>();
        obj->core->pid = pid;
        obj->core->pidfd = fd;
    }
    SetLastError(ERROR_SUCCESS);
    return internal::InsertHandle(obj);
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetProcessId(HANDLE process) {
    auto core = CoreOf(process);
    return core ? static_cast<DWORD>(core->pid) : 0;
}

std::vector<ProcessEntry> EnumerateProcesses() {
    std::vector<ProcessEntry> out;
    for (pid_t pid : ListPids()) {
        if (auto e = ReadProcess(pid)) out.push_back(std::move(*e));
    }
    return out;
}

std::vector<ProcessEntry> FindProcessesByPath(const std::wstring& windowsPath) {
    std::wstring full = GetFullPathName(windowsPath);
    // A path that cannot be made full is compared as given.
    if (full.empty()) full = windowsPath;
    std::vector<ProcessEntry> out;
    for (auto& e : EnumerateProcesses()) {
        if (EqualsNoCase(e.imagePath, full)) out.push_back(std::move(e));
    }
    return out;
}

std::vector<ProcessEntry> FindProcessesByName(const std::wstring& fileName) {
    std::vector<ProcessEntry> out;
    for (auto& e : EnumerateProcesses()) {
        if (EqualsNoCase(e.exeFile, fileName)) out.push_back(std::move(e));
    }
    return out;
}

std::wstring GetProcessImagePath(DWORD processId) {
    auto e = ReadProcess(static_cast<pid_t>(processId));
    return e ? e->imagePath : std::wstring();
}

BOOL EnumProcesses(DWORD* processIds, DWORD bytes, DWORD* bytesReturned) {
    if (!processIds || !bytesReturned) return Fail(ERROR_INVALID_PARAMETER);
    auto pids = ListPids();
    // Silently truncates to the whole ids that fit, e.g. 10 bytes hold 2 ids and bytesReturned
    // becomes 8.
    std::size_t n = std::min<std::size_t>(pids.size(), bytes / sizeof(DWORD));
    for (std::size_t i = 0; i < n; ++i) processIds[i] = static_cast<DWORD>(pids[i]);
    *bytesReturned = static_cast<DWORD>(n * sizeof(DWORD));
    return 1;
}

BOOL QueryFullProcessImageName(HANDLE process, DWORD, wchar_t* name, DWORD* chars) {
    if (!chars) return Fail(ERROR_INVALID_PARAMETER);
    auto core = CoreOf(process);
    if (!core) return 0;
    std::wstring path = GetProcessImagePath(static_cast<DWORD>(core->pid));
    if (path.empty()) return Fail(ERROR_ACCESS_DENIED);
    // The buffer needs room for the terminator too. On success, chars is set to the length without
    // it.
    if (!name || *chars <= path.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    *chars = CopyOut(path, name, *chars);
    return 1;
}

namespace {
void* const kMainModule = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x400000));
}

BOOL EnumProcessModules(HANDLE process, void** modules, DWORD bytes, DWORD* bytesNeeded) {
    if (!CoreOf(process)) return 0;
    // Only one module, the main one, is ever reported, whatever the buffer size.
    if (bytesNeeded) *bytesNeeded = sizeof(void*);
    if (modules && bytes >= sizeof(void*)) modules[0] = kMainModule;
    return 1;
}

DWORD GetModuleFileNameEx(HANDLE process, void* module, wchar_t* name, DWORD chars) {
    // A null module means the main module.
    if (module && module != kMainModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto core = CoreOf(process);
    if (!core) return 0;
    std::wstring path = GetProcessImagePath(static_cast<DWORD>(core->pid));
    if (path.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return CopyOut(path, name, chars);
}

DWORD QueryDosDevice(const wchar_t* deviceName, wchar_t* targetPath, DWORD chars) {
    std::wstring dev = deviceName ? deviceName : L"";
    if (dev.size() != 2 || dev[1] != L':' || !std::iswalpha(dev[0])) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::error_code ec;
    std::string link(1, static_cast<char>(std::towlower(dev[0])));
    link += ":";
    if (!fs::exists(PrefixRoot() / "dosdevices" / link, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::wstring target = DeviceName(dev[0]);
    // The result is a list ended by two terminators, so the buffer needs the target length plus 2,
    // which is also the value returned.
    if (!targetPath || chars < target.size() + 2) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(targetPath, target.data(), target.size());
    targetPath[target.size()] = 0;
    targetPath[target.size() + 1] = 0;
    return static_cast<DWORD>(target.size() + 2);
}

DWORD GetProcessImageFileName(HANDLE process, wchar_t* name, DWORD chars) {
    auto core = CoreOf(process);
    if (!core) return 0;
    std::wstring path = GetProcessImagePath(static_cast<DWORD>(core->pid));
    // Needs a drive-letter path. The drive becomes a device name, e.g. C:\x.exe becomes
    // \Device\HarddiskVolume2\x.exe.
    if (path.size() < 2 || path[1] != L':') {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return CopyOut(DeviceName(path[0]) + path.substr(2), name, chars);
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    if (!(flags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto snap = std::make_shared<SnapshotObject>();
    // The list is taken once, here. Processes that start or end later are not seen by this
    // snapshot.
    snap->entries = EnumerateProcesses();
    return internal::InsertHandle(snap);
}

namespace {
BOOL SnapshotEntry(HANDLE snapshot, PROCESSENTRY32* entry, bool first) {
    auto snap = internal::LookupAs<SnapshotObject>(snapshot);
    if (!snap || !entry) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> g(snap->mutex);
    // Process32First rewinds, so the same snapshot can be walked again.
    if (first) snap->next = 0;
    if (snap->next >= snap->entries.size()) return Fail(18 /* ERROR_NO_MORE_FILES */);
    const auto& e = snap->entries[snap->next++];
    entry->th32ProcessID = e.processId;
    entry->th32ParentProcessID = e.parentProcessId;
    // Threads are not counted; each entry reports one.
    entry->cntThreads = 1;
    // Names longer than 259 characters are cut, with the terminator in the last slot.
    CopyOut(e.exeFile, entry->szExeFile, 260);
    return 1;
}
}  // namespace

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) { return SnapshotEntry(snapshot, entry, true); }
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) { return SnapshotEntry(snapshot, entry, false); }

}  // namespace sys
