// Privileges, elevation and integrity level, as facts of this layer: a process is
// elevated when it runs as root, and its integrity level follows from that.
#pragma once
#include "sys/kernel_object.h"
#include "sys/wintypes.h"

namespace sys {

struct LUID {
    DWORD LowPart = 0;
    LONG HighPart = 0;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes = 0;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount = 0;
    LUID_AND_ATTRIBUTES Privileges[1];
};

constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr const wchar_t* SE_DEBUG_NAME = L"SeDebugPrivilege";
inline constexpr const wchar_t* SE_SHUTDOWN_NAME = L"SeShutdownPrivilege";
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;

constexpr DWORD SECURITY_MANDATORY_LOW_RID = 0x1000;
constexpr DWORD SECURITY_MANDATORY_MEDIUM_RID = 0x2000;
constexpr DWORD SECURITY_MANDATORY_HIGH_RID = 0x3000;
constexpr DWORD SECURITY_MANDATORY_SYSTEM_RID = 0x4000;

// A token of a process (close it with CloseHandle).
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Known privilege names; others fail with ERROR_NO_SUCH_PRIVILEGE.
BOOL LookupPrivilegeValue(const wchar_t* systemName, const wchar_t* name, LUID* luid);
// Enabling a privilege succeeds, unless the setting CORVALO_DEBUG_PRIVILEGE=deny (or
// SetPrivilegesDeniedForTest) makes it fail with ERROR_ACCESS_DENIED.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength);
void SetPrivilegesDeniedForTest(bool denied);

// Whether this process is elevated: root, or the setting CORVALO_ELEVATED (1/0).
bool IsProcessElevated();
void SetElevatedForTest(int elevated);  // 1, 0, or -1 to go back to the real answer

// The integrity level of a process (the last subauthority of its integrity SID):
// HIGH for an elevated (root) process, MEDIUM otherwise; 0 when the process is gone.
DWORD GetProcessIntegrityLevel(HANDLE process);

}  // namespace sys
