// Corvalo.exe: the main program.
#include "shell/ShellMain.h"
#include "shell/ShellStartup.h"
#include "sys/cmdline.h"

// The main window and its controls are painted with cairo alone: the display need not
// load the GL drivers, which would cost the start a good part of its time before the
// window shows.
extern "C" [[gnu::used]] const bool corvalo_display_without_gl = true;
// No theme shows in those windows either: the toolkit's theme is read when a toolkit
// dialog (the chooser of files to add) first opens, not before the window can show.
extern "C" [[gnu::used]] const bool corvalo_display_theme_on_demand = true;

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    return CorvaloWinMain(shell::WinMainCommandLine(sys::GetCommandLine()));
}
