/*
 * Adds and removes a program's authorized-application entry in firewall profiles, reporting
 * outcomes as HRESULT-style codes and text printed to stdout. AddFirewall and RemoveFirewall walk
 * profile types 0 to 2 (current, domain, standard); AddFirewall is limited to one type when
 * profileName names it. Each type gets a Profile from WindowsFirewallInitialize, which is passed
 * to AddFirewallAppToProfile or RemoveFirewallFromProfile. Adding first checks for an enabled
 * entry, adds one only when there is none, then checks again. A failure in any profile stops the
 * walk with false, and profiles already changed stay changed.
 */
#include "installer/firewall_tools.h"

#include <cstdio>

#include "setupbase/log_bridge.h"

namespace {

// Unit name passed to the assertion reports.
constexpr const char* kUnit = "FirewallTools";
using HRESULT = FirewallTools::HRESULT;
constexpr HRESULT kOk = 0;
// The well-known E_FAIL, E_INVALIDARG and E_OUTOFMEMORY values, all negative as signed numbers.
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);

// Mirrors HRESULT_FROM_WIN32 and keeps only the low 16 bits: error 5 becomes 0x80070005. Any
// nonzero error comes out negative, so the callers' hr < 0 tests catch it.
HRESULT FromWin32(sys::DWORD error) { return error == 0 ? kOk : static_cast<HRESULT>(0x80070000u | (error & 0xFFFF)); }
// Reinterprets the code as unsigned so %08lx prints its eight hex digits.
unsigned long Code(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

}  // namespace

FirewallTools::HRESULT FirewallTools::WindowsFirewallInitialize(Profile& profile, int type) {
    // The profile is emptied first, so an unknown type leaves the caller no profile.
    profile.reset();
    switch (type) {
        case 0:
            profile = sys::NET_FW_PROFILE_CURRENT;
            break;
        case 1:
            profile = sys::NET_FW_PROFILE_DOMAIN;
            break;
        case 2:
            profile = sys::NET_FW_PROFILE_STANDARD;
            break;
        default:
            // No such profile: an error for the caller, never a profile it cannot use.
            std::printf("get_CurrentProfile failed: 0x%08lx\n", Code(kFail));
            return kFail;
    }
    return kOk;
}

// An empty profile or path returns kInvalidArg and leaves enabled untouched. A missing entry and a
// disabled entry both give kOk with enabled false.
FirewallTools::HRESULT FirewallTools::WindowsFirewallAppIsEnabled(const Profile& profile, const std::wstring& imagePath,
                                                                  bool& enabled) {
    if (!profile) {
        SETUP_ASSERT_FAILED(kUnit, "fwProfile");
        return kInvalidArg;
    }
    if (imagePath.empty()) {
        SETUP_ASSERT_FAILED(kUnit, "fwProcessImageFileName");
        return kInvalidArg;
    }
    enabled = false;
    std::optional<sys::FirewallApplication> app = sys::FirewallFindApplication(*profile, imagePath);
    if (app && app->enabled) {
        enabled = true;
        std::printf("Authorized application %ls is enabled in the firewall.\n", imagePath.c_str());
    } else {
        std::printf("Authorized application %ls is disabled in the firewall.\n", imagePath.c_str());
    }
    return kOk;
}

// An entry that is already enabled returns kOk with nothing added. An empty name is refused with
// kOutOfMemory before anything is added.
FirewallTools::HRESULT FirewallTools::WindowsFirewallAddApp(const Profile& profile, const std::wstring& imagePath,
                                                            const std::wstring& name) {
    if (!profile) {
        SETUP_ASSERT_FAILED(kUnit, "fwProfile");
        return kInvalidArg;
    }
    if (imagePath.empty()) {
        SETUP_ASSERT_FAILED(kUnit, "fwProcessImageFileName");
        return kInvalidArg;
    }
    bool enabled = false;
    HRESULT hr = WindowsFirewallAppIsEnabled(profile, imagePath, enabled);
    if (hr < 0) {
        std::printf("WindowsFirewallAppIsEnabled failed: 0x%08lx\n", Code(hr));
        return hr;
    }
    if (enabled) return kOk;
    if (name.empty()) {
        std::printf("SysAllocString failed: 0x%08lx\n", Code(kOutOfMemory));
        return kOutOfMemory;
    }
    // The new entry is added enabled, and the add call's Win32 error goes through FromWin32.
    hr = FromWin32(sys::FirewallAddApplication(*profile, sys::FirewallApplication{imagePath, name, true}));
    if (hr < 0)
        std::printf("Add failed: 0x%08lx\n", Code(hr));
    else
        std::printf("Authorized application %ls is now enabled in the firewall.\n", imagePath.c_str());
    return hr;
}

// The add is trusted only after a second read finds the entry enabled.
bool FirewallTools::AddFirewallAppToProfile(Profile profile, const std::wstring& name, const std::wstring& imagePath) {
    HRESULT hr = WindowsFirewallAddApp(profile, imagePath, name);
    if (hr < 0) {
        std::printf("WindowsFirewallAddApp failed: 0x%08lx\n", Code(hr));
        return false;
    }
    bool enabled = false;
    hr = WindowsFirewallAppIsEnabled(profile, imagePath, enabled);
    if (hr < 0) {
        std::printf("WindowsFirewallAppIsEnabled failed: 0x%08lx\n", Code(hr));
        std::printf("WindowsFirewallAddApp failed: 0x%08lx\n", Code(hr));
        return false;
    }
    if (!enabled) {
        // No call failed here, so zero is printed as the code.
        std::printf("WindowsFirewallAddApp failed: 0x%08lx\n", 0ul);
        return false;
    }
    return true;
}

bool FirewallTools::AddFirewall(const std::wstring& name, const std::wstring& imagePath,
                                const std::wstring& profileName) {
    // Only the exact names Current, Domain and Standard pick one type. Any other name, including
    // an empty one, covers all three.
    int only = -1;
    if (profileName == L"Current") only = 0;
    if (profileName == L"Domain") only = 1;
    if (profileName == L"Standard") only = 2;
    for (int type = 0; type <= 2; ++type) {
        if (only >= 0 && type != only) continue;
        Profile profile;
        HRESULT hr = WindowsFirewallInitialize(profile, type);
        if (hr < 0) {
            std::printf("WindowsFirewallInitialize failed: 0x%08lx\n", Code(hr));
            return false;
        }
        if (!AddFirewallAppToProfile(profile, name, imagePath)) return false;
    }
    return true;
}

// Removes from all three profiles and stops at the first failure.
bool FirewallTools::RemoveFirewall(const std::wstring& imagePath) {
    if (imagePath.empty()) {
        std::printf("RemoveFirewall strExePath is null");
        return false;
    }
    for (int type = 0; type <= 2; ++type) {
        Profile profile;
        HRESULT hr = WindowsFirewallInitialize(profile, type);
        if (hr < 0) {
            std::printf("WindowsFirewallInitialize failed: 0x%08lx\n", Code(hr));
            return false;
        }
        if (!RemoveFirewallFromProfile(profile, imagePath)) return false;
    }
    return true;
}

bool FirewallTools::RemoveFirewallFromProfile(Profile profile, const std::wstring& imagePath) {
    // An empty profile returns false without printing anything.
    if (!profile) return false;
    if (imagePath.empty()) {
        std::printf("bstrProcessImageFileName: length is 0\n");
        return false;
    }
    HRESULT hr = FromWin32(sys::FirewallRemoveApplication(*profile, imagePath));
    if (hr < 0) {
        std::printf("RemoveFirewall Remove failed: 0x%08lx\n", Code(hr));
        return false;
    }
    return true;
}
