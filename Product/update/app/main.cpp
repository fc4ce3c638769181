// update.exe: the product updater, a program without windows.
#include "sys/cmdline.h"
#include "update/UpdateMain.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    return UpdaterMain(CommandLineArguments(sys::GetCommandLine()));
}
