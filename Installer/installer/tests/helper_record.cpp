// A program for the run-list tests: writes the command line it received into
// "started.txt" beside itself, then ends.
#include "sys/cmdline.h"
#include "sys/file.h"
#include "sys/module.h"
#include "sys/text.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    std::wstring self = sys::GetCurrentModulePath();
    std::wstring folder = self.substr(0, self.rfind(L'\\'));
    sys::WriteFile(folder + L"\\started.txt", sys::WideToUtf8(sys::GetCommandLine()));
    return 0;
}
