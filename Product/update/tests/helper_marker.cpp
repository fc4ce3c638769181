// A stand-in program for tests: the main program, the package's hooks and its setup
// program. It leaves its user id in C:\markers\<own file name>.uid and appends its
// command line to C:\markers\<own file name>.txt; then it sleeps while its command line
// holds "wait" or "<own stem>.sleep" lies beside it, and exits with the number in
// "<own stem>.exitcode" beside it (0 when there is none).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sys/cmdline.h"
#include "sys/path.h"
#include "sys/text.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    std::error_code ec;
    std::string selfText = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    // The clean-up may already have deleted the file of a hook that is still starting.
    if (selfText.ends_with(" (deleted)")) selfText.resize(selfText.size() - 10);
    const std::filesystem::path self = selfText;
    const std::wstring commandLine = sys::GetCommandLine();
    if (auto markers = sys::ToHostPath(L"C:\\markers")) {
        std::filesystem::create_directories(*markers, ec);
        std::ofstream(*markers / (self.filename().string() + ".uid")) << ::getuid();
        std::ofstream(*markers / (self.filename().string() + ".txt"), std::ios::app)
            << sys::WideToUtf8(commandLine) << "\n";
    }
    const std::filesystem::path stem = self.parent_path() / self.stem();
    if (commandLine.find(L"wait") != std::wstring::npos || std::filesystem::exists(stem.string() + ".sleep")) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    int code = 0;
    std::ifstream(stem.string() + ".exitcode") >> code;
    return code;
}
