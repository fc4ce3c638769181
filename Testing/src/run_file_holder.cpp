#include "testing/run_file_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/prefix.h"
#include "testing/wait.h"

namespace corvalo_testing {

namespace {

// True while some open file description holds a lock on part of the file.
bool Locked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace

RunFileHolder::RunFileHolder(const std::string& file) {
    const std::string path = (sys::PrefixRunDir() / file).string();
    ::mkdir(sys::PrefixRunDir().c_str(), 0700);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only calls a forked child of a threaded process may make. It goes with the test
        // process, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) ::_exit(1);
        for (;;) ::pause();
    }
    if (pid_ < 0) return;
    bool ended = false;
    holding_ = WaitUntil([&] {
                   int status = 0;
                   ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                   return ended || Locked(path);
               }) &&
               !ended;
    if (ended) pid_ = -1;
}

RunFileHolder::~RunFileHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace corvalo_testing
