// Wendal.exe: the folder-deleting helper that the setup program leaves behind after
// an uninstall. It waits until the setup program has ended, removes the folder named
// by its one argument with everything in it (links are removed, never followed), then
// deletes its own file and its folder when that is empty. No shell is involved.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "installer/install_tools.h"
#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/cmdline.h"

namespace {

// How long the helper gives the setup program to end; a test build may shorten it.
int WaitMs() {
#ifdef CORVALO_TEST_SEAMS
    if (const char* wait = std::getenv("CORVALO_WENDAL_WAIT_MS"); wait != nullptr) return std::atoi(wait);
#endif
    return 3000;
}

}  // namespace

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitMs()));
    std::vector<std::wstring> args = sys::CommandLineToArgv(sys::GetCommandLine());
    if (args.size() >= 2 && !args[1].empty()) {
        const std::wstring& folder = args[1];
        setup::Trace(L"Wendal.exe=>wstrPath=" + folder);
        // The same guard as the setup program's: a folder that must never go stays.
        if (setup::IsRemovableProductFolder(folder) && setup::DeleteFolderTree(folder))
            setup::Trace(std::string("Wendal.exe=>delete success"));
    }
    setup::DeleteOwnFile();
    return 0;
}
