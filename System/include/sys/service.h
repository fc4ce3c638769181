// Installed services, kept in the registry as Windows keeps them:
//   HKLM\SYSTEM\CurrentControlSet\Services\<name>
//     ImagePath (REG_EXPAND_SZ), Start, Type, ErrorControl (REG_DWORD),
//     DisplayName, ObjectName (REG_SZ)
// Nothing runs the services; the store records what the programs install and remove.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sys/wintypes.h"

namespace sys {

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_INVALID_SERVICE_NAME = 123;

struct ServiceConfig {
    std::wstring name;         // key name
    std::wstring displayName;  // defaults to name
    std::wstring imagePath;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::wstring objectName = L"LocalSystem";
};

// ERROR_SERVICE_EXISTS when a service of that name (any case) is installed; a name
// that is empty or holds '\' or '/' is ERROR_INVALID_SERVICE_NAME.
DWORD InstallService(const ServiceConfig& config);
std::optional<ServiceConfig> QueryService(const std::wstring& name);
DWORD ChangeServiceStartType(const std::wstring& name, DWORD startType);
// ERROR_SERVICE_DOES_NOT_EXIST when it is not installed.
DWORD RemoveService(const std::wstring& name);
std::vector<std::wstring> ListServices();

}  // namespace sys
