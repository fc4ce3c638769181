// The update at exit: when the updater has left a newer version in "update.xml" and the
// package is ready ("deploy.ini"), update.exe is started elevated to install it.
#pragma once
#include <optional>
#include <string>

namespace shell {

// The updater's switches for the install at exit, or nothing when no update is due:
// the offered version must be strictly newer than the installed main program's, and
// "deploy.ini" must be present in the work folder.
std::optional<std::wstring> PendingUpdateSwitches();
// Starts "runas" update.exe with those switches (no wait); false when none is due or
// the start failed.
bool RunPendingUpdate();

}  // namespace shell
