// Prints the command-line text this process was given, for test_cmdline. With "module"
// as its first argument it prints its module path instead, and whether the variables its
// parent passes it about that path are still in its environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/cmdline.h"
#include "sys/module.h"
#include "sys/text.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "module") == 0) {
        const bool kept = std::getenv("CORVALO_MODULE_PATH") != nullptr || std::getenv("CORVALO_MODULE_ID") != nullptr;
        std::printf("%s\n%s\n", sys::WideToUtf8(sys::GetCurrentModulePath()).c_str(), kept ? "inherited" : "consumed");
        return 0;
    }
    std::string text = sys::WideToUtf8(sys::GetCommandLine());
    std::printf("[%s]\n%s\n", text.c_str(), std::getenv(sys::kCommandLineEnv) ? "inherited" : "consumed");
    return 0;
}
