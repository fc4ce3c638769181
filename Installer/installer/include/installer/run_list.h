// The run list: after a successful install the programs a component lists are started,
// at medium integrity when the setup program runs elevated.
#pragma once
#include <string>

#include "installer/install_script.h"

// Starts the component's run-list programs (none with the nostart switch); suffix ends
// each command line (" /setup" unless nostart).
void StartRunList(const _SetupList& component, const std::string& serviceFolder, const std::wstring& suffix);
