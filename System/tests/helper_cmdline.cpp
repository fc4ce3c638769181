// Prints the command-line text this process was given, for test_cmdline.
#include <cstdio>
#include <cstdlib>

#include "sys/cmdline.h"
#include "sys/text.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    std::string text = sys::WideToUtf8(sys::GetCommandLine());
    std::printf("[%s]\n%s\n", text.c_str(), std::getenv(sys::kCommandLineEnv) ? "inherited" : "consumed");
    return 0;
}
