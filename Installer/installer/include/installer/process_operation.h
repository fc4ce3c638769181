// Starting programs without waiting for them; the run list starts its programs at
// medium integrity when the setup program runs elevated.
#pragma once
#include <string>

namespace setup {

long RunNormalProcessW(const std::wstring& commandLine, const std::wstring& workDir);
long CreateProcessWithIntegrityLevel(const std::wstring& commandLine, const std::wstring& workDir);
long RunProcessAndWait(const std::wstring& commandLine, const std::wstring& workDir);
// The integrity level of the current process (0x2000 medium, 0x3000 high).
long GetProcessIntegrityLevel(unsigned long& level);

}  // namespace setup
