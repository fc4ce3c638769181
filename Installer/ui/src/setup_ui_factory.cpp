#include "setupui/setup_ui_factory.h"

#include "setupui/silent_setup_ui.h"

std::shared_ptr<iSetupUI> CreateSetupUI(bool silent, const std::wstring& uiFolder, const std::wstring& /*mode*/) {
    if (silent) return std::make_shared<CSilentSetupUI>(uiFolder);
    // The page interface joins here; until then a run that needs windows cannot start.
    return nullptr;
}
