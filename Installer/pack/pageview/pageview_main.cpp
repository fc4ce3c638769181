// pageview: opens one setup page on the display the way the setup program's page
// interface does (Show of CSciterSetUpUi with the built pack), with no controller
// behind it. For screenshots and page tests:
//
//   pageview MODE [LANGUAGE]     MODE: install, uninstall, existmutex, noini, selectlanguage
//
// Every message the pages send towards the controller is printed as a line
// "pageview: signal <json>" on stderr. A page (a CORVALO_PAGE_DRIVER script) may send
// {"type":"pagetest","inject":{...}}: the inner object then reaches the pages as a
// controller message, on the same road as the controller's own. The program ends when
// a page calls "DestroyWindow" (exit code 0 when the run's result is true, else 1) or
// "ExitProcess" (exit code 0).
#include <cstdio>
#include <memory>
#include <string>

#include "setupbase/code_change.h"
#include "setupbase/json_read.h"
#include "setupui/sciter_setup_ui.h"
#include "setupui/webkit_page_engine.h"
#include "sys/cmdline.h"
#include "sys/module.h"

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: pageview MODE [LANGUAGE]\n");
        return 2;
    }
    const std::wstring mode = CCodeChange::UTF8toUTF16(argv[1]);
    const std::wstring language = CCodeChange::UTF8toUTF16(argc > 2 ? argv[2] : "en_US");
    std::shared_ptr<Plovis::PageEngine> engine = CreateWebKitPageEngine(CCodeChange::UTF16toUTF8(language));
    if (!engine) {
        std::fprintf(stderr, "pageview: no display\n");
        return 2;
    }
    auto ui = std::make_shared<CSciterSetUpUi>(sys::GetModuleHandle(nullptr), mode, L"setupui", engine);
    CSciterSetUpUi* target = ui.get();
    ui->Signal()->connect([target](BussMessagePtr message) {
        std::fprintf(stderr, "pageview: signal %s\n", setup::JsonWrite(*message).c_str());
        if (setup::JsonText(*message, "type") == "pagetest" && (*message)["inject"].isObject()) {
            target->Notify(MakeBussMessage((*message)["inject"]));
        }
    });
    ui->Show(mode, language);
    ui->Run();
    const bool result = ui->m_result;
    std::fprintf(stderr, "pageview: run ended, result %s\n", result ? "true" : "false");
    return result ? 0 : 1;
}
