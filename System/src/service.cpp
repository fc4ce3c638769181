/*
 * Keeps each service as a subkey of HKLM's Services key in the 64-bit view, named after the
 * service and holding its settings as values. A key counts as an installed service only when its
 * Start value can be read: InstallService writes Start last, QueryService returns nothing without
 * it, and ChangeServiceStartType, RemoveService and ListServices each go through QueryService
 * first. Names that are empty, longer than 256 characters or hold a slash or backslash are
 * refused, since they would reach outside one subkey.
 */
#include "sys/service.h"

#include "sys/registry.h"
#include "sys/text.h"

namespace sys {
namespace {

const wchar_t* const kServices = L"SYSTEM\\CurrentControlSet\\Services";

bool ValidName(const std::wstring& name) {
    return !name.empty() && name.size() <= 256 && name.find_first_of(L"\\/") == std::wstring::npos;
}

LONG OpenService(const std::wstring& name, REGSAM access, HKEY* key) {
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, (std::wstring(kServices) + L"\\" + name).c_str(), 0,
                        access | KEY_WOW64_64KEY, key);
}

}  // namespace

DWORD InstallService(const ServiceConfig& config) {
    if (!ValidName(config.name)) return ERROR_INVALID_SERVICE_NAME;
    HKEY key;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::wstring(kServices) + L"\\" + config.name).c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // A key without Start, such as one whose earlier install stopped before its last write, is
    // written over instead of refused.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        DWORD start;
        bool installed = RegQueryDword(key, L"Start", &start) == ERROR_SUCCESS;
        if (installed) {
            RegCloseKey(key);
            return ERROR_SERVICE_EXISTS;
        }
    }
    const std::wstring& display = config.displayName.empty() ? config.name : config.displayName;
    for (LONG r :
         {RegSetDword(key, L"Type", config.serviceType), RegSetDword(key, L"ErrorControl", config.errorControl),
          RegSetString(key, L"ImagePath", config.imagePath, REG_EXPAND_SZ), RegSetString(key, L"DisplayName", display),
          RegSetString(key, L"ObjectName", config.objectName),
          // Start last: its presence is what marks the service as installed.
          RegSetDword(key, L"Start", config.startType)}) {
        // All six writes run when the list is built, before this loop looks at them; rc keeps the
        // first failure, so ERROR_SUCCESS comes back only when every write succeeded.
        if (r != ERROR_SUCCESS && rc == ERROR_SUCCESS) rc = r;
    }
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

std::optional<ServiceConfig> QueryService(const std::wstring& name) {
    if (!ValidName(name)) return std::nullopt;
    HKEY key;
    if (OpenService(name, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    ServiceConfig c;
    c.name = name;
    bool installed = RegQueryDword(key, L"Start", &c.startType) == ERROR_SUCCESS;
    RegQueryDword(key, L"Type", &c.serviceType);
    RegQueryDword(key, L"ErrorControl", &c.errorControl);
    RegQueryString(key, L"ImagePath", &c.imagePath);
    RegQueryString(key, L"DisplayName", &c.displayName);
    RegQueryString(key, L"ObjectName", &c.objectName);
    // The key's own spelling of the name.
    HKEY parent;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServices, 0, KEY_READ | KEY_WOW64_64KEY, &parent) == ERROR_SUCCESS) {
        std::wstring n;
        // Walks every subkey and keeps the last case-insensitive match, so the returned name has
        // the stored case rather than the caller's.
        for (DWORD i = 0; RegEnumKeyName(parent, i, &n) == ERROR_SUCCESS; ++i) {
            if (EqualsNoCase(n, name)) c.name = n;
        }
        RegCloseKey(parent);
    }
    RegCloseKey(key);
    if (!installed) return std::nullopt;
    return c;
}

DWORD ChangeServiceStartType(const std::wstring& name, DWORD startType) {
    // QueryService both checks the name and confirms that Start exists, so a bare key is reported
    // as a missing service.
    if (!QueryService(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
    HKEY key;
    LONG rc = OpenService(name, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    rc = RegSetDword(key, L"Start", startType);
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

DWORD RemoveService(const std::wstring& name) {
    if (!QueryService(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
    HKEY services;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServices, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &services);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    rc = RegDeleteTree(services, name.c_str());
    RegCloseKey(services);
    return static_cast<DWORD>(rc);
}

std::vector<std::wstring> ListServices() {
    std::vector<std::wstring> out;
    HKEY services;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServices, 0, KEY_READ | KEY_WOW64_64KEY, &services) != ERROR_SUCCESS)
        return out;
    std::wstring n;
    for (DWORD i = 0; RegEnumKeyName(services, i, &n) == ERROR_SUCCESS; ++i) {
        // Subkeys without a readable Start value are left out of the list.
        if (QueryService(n)) out.push_back(n);
    }
    RegCloseKey(services);
    return out;
}

}  // namespace sys
