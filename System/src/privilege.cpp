/*
 * Emulates the token and privilege calls on top of host user ids. A token only records the process
 * id it was opened for. Adjusting privileges never changes anything and succeeds unless denial is
 * forced. Elevation and integrity level come from the effective uid, but a test override and then
 * an environment switch take precedence, in that order.
 */
#include "sys/privilege.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kernel_handles.h"
#include "sys/process.h"
#include "sys/text.h"

namespace sys {
namespace {

struct TokenObject : internal::KernelObject {
    DWORD processId = 0;
};

// A value of -1 means no test override. 0 or 1 is set by the ForTest functions and wins over the
// environment.
std::atomic<int> gDenied{-1};
std::atomic<int> gElevated{-1};

bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

bool PrivilegesDenied() {
    int d = gDenied.load();
    // Without an override, only CORVALO_DEBUG_PRIVILEGE=deny forces failure.
    return d >= 0 ? d != 0 : EnvIs("CORVALO_DEBUG_PRIVILEGE", "deny");
}

// The privilege names LookupPrivilegeValue accepts, matched without regard to case, with their
// fixed values.
const struct {
    const wchar_t* name;
    DWORD luid;
} kPrivileges[] = {
    {L"SeShutdownPrivilege", 19}, {L"SeDebugPrivilege", 20},        {L"SeBackupPrivilege", 17},
    {L"SeRestorePrivilege", 18},  {L"SeTakeOwnershipPrivilege", 9}, {L"SeSecurityPrivilege", 8},
};

// Effective uid of a process from /proc (-1 when it is gone).
long EffectiveUid(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // Only the line starting with "Uid:" is parsed, and its second field is the effective uid.
        // A missing file or unparsable line yields -1.
        if (line.rfind("Uid:", 0) == 0) {
            long real = -1, effective = -1;
            if (std::sscanf(line.c_str(), "Uid: %ld %ld", &real, &effective) == 2) return effective;
        }
    }
    return -1;
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The token refers to the process by id only. An invalid process handle fails with the error
    // the process lookup set.
    DWORD pid = GetProcessId(process);
    if (!pid) return 0;
    auto t = std::make_shared<TokenObject>();
    t->processId = pid;
    *token = internal::InsertHandle(t);
    return 1;
}

BOOL LookupPrivilegeValue(const wchar_t*, const wchar_t* name, LUID* luid) {
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const auto& p : kPrivileges) {
        if (EqualsNoCase(name, p.name)) {
            luid->LowPart = p.luid;
            luid->HighPart = 0;
            return 1;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return 0;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL, const TOKEN_PRIVILEGES*, DWORD, TOKEN_PRIVILEGES* previousState,
                           DWORD* returnLength) {
    if (!internal::LookupAs<TokenObject>(token)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (PrivilegesDenied()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // No privilege is ever recorded as changed. The previous state is therefore empty, and its
    // size is just the count field.
    if (previousState) previousState->PrivilegeCount = 0;
    if (returnLength) *returnLength = sizeof(DWORD);
    SetLastError(ERROR_SUCCESS);
    return 1;
}

void SetPrivilegesDeniedForTest(bool denied) { gDenied = denied ? 1 : 0; }

bool IsProcessElevated() {
    int e = gElevated.load();
    if (e >= 0) return e != 0;
    if (EnvIs("CORVALO_ELEVATED", "1")) return true;
    if (EnvIs("CORVALO_ELEVATED", "0")) return false;
    return ::geteuid() == 0;
}

// Passing -1 removes the override, so the environment and euid decide again.
void SetElevatedForTest(int elevated) { gElevated = elevated; }

DWORD GetProcessIntegrityLevel(HANDLE process) {
    DWORD pid = GetProcessId(process);
    if (!pid) return 0;
    // The current process follows IsProcessElevated, including its overrides. Any other process is
    // judged by its effective uid alone, and 0 is returned when that cannot be read.
    if (pid == GetCurrentProcessId())
        return IsProcessElevated() ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
    long uid = EffectiveUid(pid);
    if (uid < 0) return 0;
    return uid == 0 ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
}

}  // namespace sys
