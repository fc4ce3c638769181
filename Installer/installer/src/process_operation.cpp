// Starting programs (unit ProcessOperation).
#include "installer/process_operation.h"

#include "installer/setup_platform.h"
#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "sys/facts.h"

namespace setup {
namespace {
// Unit name passed to every assertion trace in this file.
constexpr const char* kUnit = "ProcessOperation";
// Command lines of 520 characters or more are refused by CreateProcessWithIntegrityLevel.
constexpr std::size_t kCommandBuffer = 520;
}  // namespace

long GetProcessIntegrityLevel(unsigned long& level) {
    level = 0;
    // Windows versions with major number 5 or lower have no integrity levels, so the level stays 0
    // and E_FAIL is returned.
    if (sys::GetVersionEx().major <= 5) return E_FAIL;
    // 0x3000 and 0x2000 are the high and medium mandatory levels, chosen by whether the process is
    // elevated.
    level = platform::IsElevated() ? 0x3000 : 0x2000;
    return S_OK;
}

long RunNormalProcessW(const std::wstring& commandLine, const std::wstring& workDir) {
    if (commandLine.empty()) {
        SETUP_ASSERT_FAILED(kUnit, "pszCmdline && *pszCmdline");
        // An empty command is traced and still reported as S_OK, so callers see no failure.
        return S_OK;
    }
    LogFunc(L"FUNCTION: %ls(pszCmdline=%ls)", L"ProcessOperation::RunNormalProcessW", commandLine.c_str());
    unsigned long level = 0;
    // Only an elevated process (level 0x3000) takes the medium-integrity path, so the started
    // program does not inherit elevation.
    if (IsVistaOrLater() && GetProcessIntegrityLevel(level) == S_OK && level > 0x2FFF)
        return CreateProcessWithIntegrityLevel(commandLine, workDir);
    return RunProcessAndWait(commandLine, workDir);
}

long CreateProcessWithIntegrityLevel(const std::wstring& commandLine, const std::wstring& workDir) {
    if (commandLine.empty()) {
        SETUP_ASSERT_FAILED(kUnit, "strCmdline && *strCmdline");
        return E_INVALIDARG;
    }
    LogFunc(L"FUNCTION: %ls( strCmdline=%ls , pwszIntegritySid=%ls )",
            L"ProcessOperation::CreateProcessWithIntegrityLevel", commandLine.c_str(), L"S-1-16-8192");
    // A longer command line is refused rather than cut, which would start something else.
    if (commandLine.size() >= kCommandBuffer) {
        // The assertion text repeats the start call's trace so both refusals read alike in the
        // log.
        SETUP_ASSERT_FAILED(
            kUnit, "CreateProcessAsUser(hNewToken, NULL, szCmdLine, NULL, NULL, FALSE, 0, NULL, pszWorkDir, &si, &pi)");
        return E_FAIL;
    }
    if (!platform::StartProcessAtMediumIntegrity(commandLine, workDir)) {
        SETUP_ASSERT_FAILED(
            kUnit, "CreateProcessAsUser(hNewToken, NULL, szCmdLine, NULL, NULL, FALSE, 0, NULL, pszWorkDir, &si, &pi)");
        return E_FAIL;
    }
    return S_OK;
}

long RunProcessAndWait(const std::wstring& commandLine, const std::wstring& workDir) {
    // Unlike RunNormalProcessW, an empty command here returns E_INVALIDARG with no assertion.
    if (commandLine.empty()) return E_INVALIDARG;
    LogFunc(L"FUNCTION: %ls( pszCmd=%ls , dwMilliseconds=%d )", L"ProcessOperation::RunProcessAndWait",
            commandLine.c_str(), 0);
    if (!platform::StartProcess(commandLine, workDir, false, false)) {
        SETUP_ASSERT_FAILED(
            kUnit, "CreateProcess(NULL, const_cast<WCHAR*>(pszCmd), NULL, NULL, FALSE, 0, NULL, pszWorkDir, &si, &pi)");
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace setup
