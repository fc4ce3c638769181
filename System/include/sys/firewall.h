// The firewall's authorised applications, per profile (domain, standard), kept in the
// registry where Windows keeps them:
//   HKLM\SYSTEM\CurrentControlSet\Services\SharedAccess\Parameters\FirewallPolicy
//     \DomainProfile (or \StandardProfile) \AuthorizedApplications\List
// one REG_SZ value per program: name = image path, data = "path:*:Enabled:name"
// (or ":*:Disabled:"). Image paths compare without regard to case.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sys/wintypes.h"

namespace sys {

enum NET_FW_PROFILE_TYPE { NET_FW_PROFILE_DOMAIN = 0, NET_FW_PROFILE_STANDARD = 1, NET_FW_PROFILE_CURRENT = 2 };

struct FirewallApplication {
    std::wstring imagePath;
    std::wstring name;
    bool enabled = true;
};

// The profile that is in force: the setting CORVALO_FIREWALL_PROFILE ("domain" or
// "standard", default standard), or the test override.
NET_FW_PROFILE_TYPE FirewallCurrentProfile();
void SetFirewallCurrentProfileForTest(NET_FW_PROFILE_TYPE profile);  // CURRENT: back to the setting

// Each takes NET_FW_PROFILE_CURRENT as the profile in force. Results are Win32 error
// numbers (ERROR_INVALID_PARAMETER for an empty path, ERROR_ACCESS_DENIED when the
// store cannot be written).
std::optional<FirewallApplication> FirewallFindApplication(NET_FW_PROFILE_TYPE profile, const std::wstring& imagePath);
std::vector<FirewallApplication> FirewallListApplications(NET_FW_PROFILE_TYPE profile);
// Adds the program, or replaces its entry (name and enabled state).
DWORD FirewallAddApplication(NET_FW_PROFILE_TYPE profile, const FirewallApplication& application);
// ERROR_FILE_NOT_FOUND when the program has no entry.
DWORD FirewallSetApplicationEnabled(NET_FW_PROFILE_TYPE profile, const std::wstring& imagePath, bool enabled);
// Removing a program that has no entry succeeds (nothing to do).
DWORD FirewallRemoveApplication(NET_FW_PROFILE_TYPE profile, const std::wstring& imagePath);

}  // namespace sys
