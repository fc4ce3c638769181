/*
 * Keeps firewall authorized-application entries in the registry, one string value per image path
 * under the profile's AuthorizedApplications list key, whose data reads "path:*:Enabled:name" or
 * the same with "Disabled". Parse and Format convert between that data and FirewallApplication,
 * and Write creates the key as needed and stores one entry. NET_FW_PROFILE_CURRENT is resolved
 * first to a test override, else to an environment variable choosing domain or standard.
 * FirewallSetApplicationEnabled reads an entry, changes its state and writes the whole entry back.
 */
#include "sys/firewall.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sys/registry.h"
#include "sys/text.h"

namespace sys {
namespace {

// Holds the test override; the value NET_FW_PROFILE_CURRENT means no override, so
// FirewallCurrentProfile falls back to the environment.
std::atomic<int> gCurrent{NET_FW_PROFILE_CURRENT};

const wchar_t* const kPolicy = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";

NET_FW_PROFILE_TYPE Resolve(NET_FW_PROFILE_TYPE profile) {
    return profile == NET_FW_PROFILE_CURRENT ? FirewallCurrentProfile() : profile;
}

// After resolving, every profile other than domain maps to StandardProfile.
std::wstring ListKey(NET_FW_PROFILE_TYPE profile) {
    return std::wstring(kPolicy) + (Resolve(profile) == NET_FW_PROFILE_DOMAIN ? L"DomainProfile" : L"StandardProfile") +
           L"\\AuthorizedApplications\\List";
}

// "path:*:Enabled:name" -> the entry (the path itself may hold colons: "C:\...").
FirewallApplication Parse(const std::wstring& valueName, const std::wstring& data) {
    FirewallApplication app;
    app.imagePath = valueName;
    // The path prefix is cut only when the data is longer than the name and starts with it,
    // ignoring case. Example: name "C:\a.exe", data "C:\a.exe:*:Enabled:App" gives rest
    // ":*:Enabled:App", so scope=2, state=10, word "Enabled", name "App".
    std::wstring rest = data.size() > valueName.size() && EqualsNoCase(data.substr(0, valueName.size()), valueName)
                            ? data.substr(valueName.size())
                            : data;
    // rest = ":*:Enabled:name"
    std::size_t scope = rest.find(L':', 1);
    std::size_t state = scope == std::wstring::npos ? std::wstring::npos : rest.find(L':', scope + 1);
    if (scope != std::wstring::npos) {
        std::wstring word =
            rest.substr(scope + 1, state == std::wstring::npos ? std::wstring::npos : state - scope - 1);
        // Any word other than "Disabled", in any case, counts as enabled; with no scope colon,
        // enabled and name stay as constructed.
        app.enabled = !EqualsNoCase(word, L"Disabled");
        if (state != std::wstring::npos) app.name = rest.substr(state + 1);
    }
    return app;
}

std::wstring Format(const FirewallApplication& app) {
    return app.imagePath + L":*:" + (app.enabled ? L"Enabled" : L"Disabled") + L":" + app.name;
}

DWORD Write(NET_FW_PROFILE_TYPE profile, const FirewallApplication& app) {
    HKEY key;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, ListKey(profile).c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // The value name is the image path, so adding a path already listed overwrites its entry.
    rc = RegSetString(key, app.imagePath.c_str(), Format(app));
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

}  // namespace

NET_FW_PROFILE_TYPE FirewallCurrentProfile() {
    int c = gCurrent.load();
    if (c != NET_FW_PROFILE_CURRENT) return static_cast<NET_FW_PROFILE_TYPE>(c);
    // Only consulted without an override: "domain" in any case selects domain, and anything else,
    // unset included, selects standard.
    const char* v = std::getenv("CORVALO_FIREWALL_PROFILE");
    return v && EqualsNoCase(Utf8ToWide(v), L"domain") ? NET_FW_PROFILE_DOMAIN : NET_FW_PROFILE_STANDARD;
}

void SetFirewallCurrentProfileForTest(NET_FW_PROFILE_TYPE profile) { gCurrent = profile; }

std::optional<FirewallApplication> FirewallFindApplication(NET_FW_PROFILE_TYPE profile, const std::wstring& imagePath) {
    if (imagePath.empty()) return std::nullopt;
    HKEY key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ListKey(profile).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key))
        return std::nullopt;
    std::wstring data;
    LONG rc = RegQueryString(key, imagePath.c_str(), &data);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // The stored path keeps its own spelling.
    FirewallApplication app = Parse(imagePath, data);
    // Takes the path's spelling from the leading characters of the stored data instead of from the
    // caller's argument.
    if (data.size() >= imagePath.size()) app.imagePath = data.substr(0, imagePath.size());
    return app;
}

std::vector<FirewallApplication> FirewallListApplications(NET_FW_PROFILE_TYPE profile) {
    std::vector<FirewallApplication> out;
    HKEY key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ListKey(profile).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key)) return out;
    std::wstring name;
    DWORD type;
    std::string bytes;
    for (DWORD i = 0; RegEnumValueData(key, i, &name, &type, &bytes) == ERROR_SUCCESS; ++i) {
        // Values of any type other than REG_SZ are skipped.
        if (type == REG_SZ) out.push_back(Parse(name, RegBytesToString(bytes)));
    }
    RegCloseKey(key);
    return out;
}

DWORD FirewallAddApplication(NET_FW_PROFILE_TYPE profile, const FirewallApplication& application) {
    if (application.imagePath.empty()) return ERROR_INVALID_PARAMETER;
    return Write(profile, application);
}

DWORD FirewallSetApplicationEnabled(NET_FW_PROFILE_TYPE profile, const std::wstring& imagePath, bool enabled) {
    auto app = FirewallFindApplication(profile, imagePath);
    // An empty path reports an invalid parameter rather than not found; the rewrite keeps the
    // stored name and path spelling.
    if (!app) return imagePath.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
    app->enabled = enabled;
    return Write(profile, *app);
}

DWORD FirewallRemoveApplication(NET_FW_PROFILE_TYPE profile, const std::wstring& imagePath) {
    if (imagePath.empty()) return ERROR_INVALID_PARAMETER;
    HKEY key;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, ListKey(profile).c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key);
    // A missing list key, like a missing value below, means nothing to remove and counts as
    // success.
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    rc = RegDeleteValue(key, imagePath.c_str());
    RegCloseKey(key);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(rc);
}

}  // namespace sys
