// Kernel objects and process facts seen from a process of its own, for the kernel
// object and process tests. Output files: $CORVALO_TEST_OUT (host path).
//   hold-mutex NAME                   create NAME owned, then wait to be killed
//   hold-mapping NAME TEXT            create a 4096-byte mapping holding TEXT, wait
//   hold-lock FILE                    lock all of run/FILE of the prefix (made when
//                                     missing) for writing, then wait to be killed
//   check-mapping NAME EXPECT WRITE   exit 0 when the mapping holds EXPECT (2: missing,
//                                     3: different), after writing WRITE into it
//   exit N                            exit code N
//   sleep MS                          sleep, then exit 0
//   cmdline | cwd | show | fds        write the command-line text, current folder,
//                                     start-up show command or open fds >= 3
//   stdio                             write what fds 0, 1 and 2 lead to, one a line
//   uid N                             exit 0 when running as user N
// $CORVALO_TEST_MODE overrides the mode (for command lines of any shape).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sys/cmdline.h"
#include "sys/module.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/process.h"
#include "sys/text.h"

namespace {

void WriteOut(const std::string& text) {
    const char* out = std::getenv("CORVALO_TEST_OUT");
    if (!out) return;
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f << text;
}

void WaitToBeKilled(int seconds = 60) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

}  // namespace

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    if (argc < 1) return 100;
    // $CORVALO_TEST_MODE, when set, says what to do whatever the arguments are; without
    // arguments the program's own file name does ("cmdline.exe").
    const char* forced = std::getenv("CORVALO_TEST_MODE");
    std::string mode = forced ? forced : argc > 1 ? argv[1] : std::filesystem::path(argv[0]).stem().string();
    std::wstring arg2 = argc > 2 ? sys::Utf8ToWide(argv[2]) : L"";
    if (mode == "hold-mutex") {
        if (!sys::CreateMutex(nullptr, 1, arg2.c_str())) return 1;
        WaitToBeKilled();
        return 0;
    }
    if (mode == "hold-lock" && argc == 3) {
        const auto path = sys::PrefixRunDir() / argv[2];
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) return 1;
        // Longer than the bounded waits it causes take on a loaded machine.
        WaitToBeKilled(600);
        return 0;
    }
    if (mode == "hold-mapping" && argc == 4) {
        sys::HANDLE m =
            sys::CreateFileMapping(sys::INVALID_HANDLE_VALUE, nullptr, sys::PAGE_READWRITE, 0, 4096, arg2.c_str());
        if (!m) return 1;
        char* view = static_cast<char*>(sys::MapViewOfFile(m, sys::FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (!view) return 1;
        std::strcpy(view, argv[3]);
        WaitToBeKilled();
        return 0;
    }
    if (mode == "check-mapping" && argc == 5) {
        sys::HANDLE m = sys::OpenFileMapping(sys::FILE_MAP_ALL_ACCESS, 0, arg2.c_str());
        if (!m) return 2;
        char* view = static_cast<char*>(sys::MapViewOfFile(m, sys::FILE_MAP_ALL_ACCESS, 0, 0, 256));
        if (!view) return 1;
        bool same = std::strcmp(view, argv[3]) == 0;
        std::strcpy(view, argv[4]);
        sys::UnmapViewOfFile(view);
        sys::CloseHandle(m);
        return same ? 0 : 3;
    }
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "cmdline") WriteOut(sys::WideToUtf8(sys::GetCommandLine()));
    if (mode == "module") WriteOut(sys::WideToUtf8(sys::GetCurrentModulePath()));
    if (mode == "cwd") WriteOut(sys::WideToUtf8(sys::GetCurrentDirectory()));
    if (mode == "show") WriteOut(std::to_string(sys::GetStartupShowCommand()));
    if (mode == "fds") {
        std::string fds;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            int self = ::dirfd(d);
            while (dirent* e = ::readdir(d)) {
                int fd = std::atoi(e->d_name);
                if (e->d_name[0] != '.' && fd > 2 && fd != self) fds += std::string(e->d_name) + " ";
            }
            ::closedir(d);
        }
        WriteOut(fds);
    }
    if (mode == "stdio") {
        std::string targets;
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code ec;
            targets += std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string() + "\n";
        }
        WriteOut(targets);
    }
    if (mode == "uid" && argc == 3) return ::getuid() == static_cast<uid_t>(std::atol(argv[2])) ? 0 : 1;
    return 0;
}
