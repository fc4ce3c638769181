#include "sys/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "sys/path.h"

namespace sys {
namespace {

// The signal handler may only do async-signal-safe work. Everything else (calling the
// caller's function, mapping the path, creating the file) happens on a helper thread
// started in advance: the handler wakes it through a pipe and gets back an open
// descriptor through another.
struct CrashState {
    std::mutex lock;
    DumpPathFunction dumpPath;
    int requestPipe[2] = {-1, -1};
    int answerPipe[2] = {-1, -1};
    bool installed = false;
};

CrashState& State() {
    static CrashState* state = new CrashState;  // never destroyed: used until the very end
    return *state;
}

std::atomic<long> dumpingThread{0};
std::atomic<long> helperThread{0};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void HelperThread() {
    auto& s = State();
    helperThread = ::syscall(SYS_gettid);
    for (;;) {
        char c;
        ssize_t n = ::read(s.requestPipe[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        int fd = -1;
        DumpPathFunction fn;
        {
            std::lock_guard<std::mutex> g(s.lock);
            fn = s.dumpPath;
        }
        if (fn) {
            try {
                if (auto host = ToHostPath(fn()))
                    fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            } catch (...) {
                fd = -1;  // no name, no dump; the process still ends as it should
            }
        }
        [[maybe_unused]] ssize_t w = ::write(s.answerPipe[1], &fd, sizeof fd);
    }
}

void PutText(int fd, const char* text) { [[maybe_unused]] ssize_t n = ::write(fd, text, std::strlen(text)); }

void PutNumber(int fd, unsigned long long v, unsigned base) {
    char buf[32];
    char* p = buf + sizeof buf;
    *--p = '\0';
    do {
        *--p = "0123456789abcdef"[v % base];
        v /= base;
    } while (v);
    if (base == 16) {
        *--p = 'x';
        *--p = '0';
    }
    PutText(fd, p);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (access violation)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGABRT:
            return "SIGABRT (abort)";
        default:
            return "signal";
    }
}

[[noreturn]] void EndProcess(int sig) {
    // Default action, so the parent sees the process die of the signal.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    if (!dumpingThread.compare_exchange_strong(expected, self)) {
        // The dumping thread faulted again: end now. Any other thread waits for the dump
        // to be finished; the dumping thread ends the process.
        if (expected == self) ::_exit(128 + sig);
        for (;;) ::pause();
    }
    auto& s = State();
    char c = 1;
    int fd = -1;
    // The helper cannot serve a crash of its own (in the caller's function, say).
    if (self != helperThread.load() && ::write(s.requestPipe[1], &c, 1) == 1) {
        pollfd p{s.answerPipe[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) == 1 && ::read(s.answerPipe[0], &fd, sizeof fd) != sizeof fd) fd = -1;
    }
    if (fd >= 0) {
        PutText(fd, "Unhandled exception: ");
        PutText(fd, SignalName(sig));
        PutText(fd, "\nSignal: ");
        PutNumber(fd, static_cast<unsigned>(sig), 10);
        PutText(fd, "\nAddress: ");
        PutNumber(fd, reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
        PutText(fd, "\nProcess: ");
        PutNumber(fd, static_cast<unsigned long long>(::getpid()), 10);
        PutText(fd, "\nThread: ");
        PutNumber(fd, static_cast<unsigned long long>(self), 10);
        PutText(fd, "\n\nBacktrace:\n");
        void* frames[128];
        int n = ::backtrace(frames, 128);
        ::backtrace_symbols_fd(frames, n, fd);
        ::fsync(fd);
        ::close(fd);
    }
    EndProcess(sig);
}

void InstallAltStack() {
    // A stack overflow still needs a stack to run the handler on.
    static char* altStack = new char[1 << 16];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = 1 << 16;
    ::sigaltstack(&ss, nullptr);
}

}  // namespace

void InstallCrashHandler(DumpPathFunction dumpPath) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.dumpPath = std::move(dumpPath);
    if (s.installed) return;
    if (::pipe2(s.requestPipe, O_CLOEXEC) != 0 || ::pipe2(s.answerPipe, O_CLOEXEC) != 0) return;
    // backtrace() loads its unwinder on first use; do it now, outside any handler.
    void* warm[4];
    ::backtrace(warm, 4);
    std::thread(HelperThread).detach();
    InstallAltStack();
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
    s.installed = true;
}

}  // namespace sys
