// setup.exe: installs the product from the script beside it, or, started from the
// product folder, uninstalls it.
#include "installer/install_engine.h"
#include "setupui/setup_ui_factory.h"
#include "sys/cmdline.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    CInstallEngine engine([](bool silent, const std::wstring& uiFolder, const std::wstring& mode) {
        return CreateSetupUI(silent, uiFolder, mode);
    });
    return SetupMain(sys::GetCommandLine(), engine);
}
