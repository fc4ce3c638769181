// Crashes on purpose with the crash handler installed, for test_crash.
// helper_crash <dump folder (Windows path)> <segv|abort|fpe|threads>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sys/crash.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

[[gnu::noinline]] void CrashHere(const std::string& how) {
    if (how == "abort") std::abort();
    if (how == "fpe") std::raise(SIGFPE);
    std::raise(SIGSEGV);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::wstring dir = sys::Utf8ToWide(argv[1]);
    const std::string how = argv[2];
    int calls = 0;
    // Each call would name a new file, so a second dump would show up as a second file.
    sys::InstallCrashHandler(
        [dir, &calls] { return sys::PathCombine(dir, L"crash-" + std::to_wstring(++calls) + L".dmp"); });
    if (how == "threads") {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([] { CrashHere("segv"); });
        for (auto& t : threads) t.join();
        return 0;
    }
    CrashHere(how);
    return 0;
}
