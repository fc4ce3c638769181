// The firewall's authorised applications, per profile: type 0 the profile in force,
// 1 the domain profile, 2 the standard profile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "sys/firewall.h"

class FirewallTools {
public:
    using HRESULT = std::int32_t;  // negative: failure
    // A profile that was obtained; empty when none could be had.
    using Profile = std::optional<sys::NET_FW_PROFILE_TYPE>;

    static HRESULT WindowsFirewallInitialize(Profile& profile, int type);
    static HRESULT WindowsFirewallAppIsEnabled(const Profile& profile, const std::wstring& imagePath, bool& enabled);
    static HRESULT WindowsFirewallAddApp(const Profile& profile, const std::wstring& imagePath,
                                         const std::wstring& name);
    static bool AddFirewallAppToProfile(Profile profile, const std::wstring& name, const std::wstring& imagePath);
    static bool AddFirewall(const std::wstring& name, const std::wstring& imagePath, const std::wstring& profileName);
    static bool RemoveFirewall(const std::wstring& imagePath);
    static bool RemoveFirewallFromProfile(Profile profile, const std::wstring& imagePath);
};
