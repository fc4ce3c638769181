// Chooses the user interface of a run: the silent one for silent runs, otherwise the
// page interface.
#pragma once
#include <memory>
#include <string>

#include "installer/setup_ui.h"

std::shared_ptr<iSetupUI> CreateSetupUI(bool silent, const std::wstring& uiFolder, const std::wstring& mode);
