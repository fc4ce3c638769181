// Corvalo.exe: the main program.
#include "marrix/BaseOperation.h"
#include "shell/ShellMain.h"
#include "shell/ShellStartup.h"
#include "sys/cmdline.h"
#include "sys/display.h"

// The main window and its controls are painted with cairo alone: the display need not
// load the GL drivers, which would cost the start a good part of its time before the
// window shows.
extern "C" [[gnu::used]] const bool corvalo_display_without_gl = true;
// No theme shows in those windows either: the toolkit's theme is read when a toolkit
// dialog (the chooser of files to add) first opens, not before the window can show.
extern "C" [[gnu::used]] const bool corvalo_display_theme_on_demand = true;

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    // Before any thread starts (the crash-dump helper, the preparation of the window's
    // packs and fonts, the display's own): the environment and the locale the toolkit
    // reads, the language of its file chooser included, never change after this.
    sys::DecideToolkitSurroundings(BaseOperation::FileDialogLanguage());
    return CorvaloWinMain(shell::WinMainCommandLine(sys::GetCommandLine()));
}
