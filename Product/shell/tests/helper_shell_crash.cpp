// Crashes on purpose with the main program's crash-dump filter installed.
// helper_shell_crash <program folder (Windows path)> <one|threads>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "ovlin/CConfig.h"
#include "shell/ShellStartup.h"
#include "sys/text.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    CConfig::GetInstance()->SetProgramFolder(sys::Utf8ToWide(argv[1]));
    shell::InstallCrashDumpFilter();
    if (std::string(argv[2]) == "threads") {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([] { std::raise(SIGSEGV); });
        for (auto& t : threads) t.join();
        return 0;
    }
    std::raise(SIGSEGV);
    return 0;
}
