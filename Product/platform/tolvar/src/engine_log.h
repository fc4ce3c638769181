// The engine's log: lines go to "Download.log" in a task's working folder while
// that file exists (the caller creates it to switch logging on).
#pragma once
#include <string>

namespace tolvar {

void EngineLog(const std::wstring& folder, const std::string& line);

// The address without its query and fragment, which may carry tokens.
std::string AddressForLog(const std::string& url);

}  // namespace tolvar
