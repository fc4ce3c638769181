// Corvalo.exe: the main program.
#include "shell/ShellMain.h"
#include "shell/ShellStartup.h"
#include "sys/cmdline.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    return CorvaloWinMain(shell::WinMainCommandLine(sys::GetCommandLine()));
}
