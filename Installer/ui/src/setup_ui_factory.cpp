#include "setupui/setup_ui_factory.h"

#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/log_bridge.h"
#include "setupui/sciter_setup_ui.h"
#include "setupui/silent_setup_ui.h"
#include "setupui/webkit_page_engine.h"
#include "sys/display.h"
#include "sys/module.h"
#include "sys/path.h"
#include "sys/run_problems.h"

namespace {

// The language the pages show: four languages have tables of their own, every other
// one (Simplified Chinese included) shows the English table. The folder dialog follows
// (the language is settled before the pages show: choosing another one ends the run).
std::string PagesLanguage() {
    const std::string language = CCodeChange::UTF16toUTF8(SetupSettings::Get().language);
    for (const char* own : {"th_TH", "vi_VN", "id_ID", "zh_TW"}) {
        if (language == own) return language;
    }
    return "en_US";
}

}  // namespace

std::shared_ptr<iSetupUI> CreateSetupUI(bool silent, const std::wstring& uiFolder, const std::wstring& mode) {
    if (silent) return std::make_shared<CSilentSetupUI>(uiFolder);
    // The display starts only here: silent runs never open one.
    std::shared_ptr<Plovis::PageEngine> engine = CreateWebKitPageEngine(PagesLanguage());
    if (!engine) {
        setup::Trace("Dorrin.exe=>CreateSetupUI: the page interface needs a display; the run ends");
        const std::wstring reason = sys::NoDisplayReason();
        setup::TellUser(reason.empty()
                            ? L"the setup pages cannot be shown: their page engine did not load"
                            : L"no display to show the setup pages on (" + reason + L"); -silent runs without pages");
        return nullptr;
    }
    auto ui = std::make_shared<CSciterSetUpUi>(sys::GetModuleHandle(nullptr), mode, uiFolder, engine);
    ui->View()->SetFolderChooser([](sys::HWND owner, std::function<void(std::optional<std::wstring>)> done) {
        // The dialog opens on the prefix's C: drive, in the language of the pages.
        const auto drive = sys::ToHostPath(L"C:\\");
        ChooseFolderAsync(owner, drive ? drive->string() : std::string(), [done](std::optional<std::string> chosen) {
            if (!chosen) return done(std::nullopt);
            if (chosen->empty()) return done(std::wstring());
            done(sys::ToWindowsPath(*chosen));
        });
    });
    return ui;
}
