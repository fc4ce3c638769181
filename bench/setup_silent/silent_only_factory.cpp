// The user interface of setup.exe without the page interface: silent runs only.
#include "setupui/setup_ui_factory.h"
#include "setupui/silent_setup_ui.h"

std::shared_ptr<iSetupUI> CreateSetupUI(bool silent, const std::wstring& uiFolder, const std::wstring&) {
  if (!silent) return nullptr;
  return std::make_shared<CSilentSetupUI>(uiFolder);
}
