// Debugger output (OutputDebugStringW). Goes to stderr when CORVALO_DEBUG_OUTPUT=1,
// and to the sink a test installs.
#pragma once
#include <functional>
#include <string>

namespace sys {

void OutputDebugString(const std::wstring& text);
// Installs a sink (nullptr removes it). The sink gets each line as written.
void SetDebugOutputSink(std::function<void(const std::wstring&)> sink);

}  // namespace sys
