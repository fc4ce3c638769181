/*
 * Builds the program's folder and file locations from CConfig and the temporary folder, and the
 * addresses of its web services, each of which an environment variable can replace.
 */
#include "shell/ShellPaths.h"

#include <cstdlib>

#include "hesper/CFileOperation.h"
#include "ovlin/CConfig.h"
#include "sys/file.h"
#include "sys/module.h"

namespace shell {
namespace {

// An unset or empty variable gives the fallback. Trailing slashes are removed so callers can
// append "/path": "x//" becomes "x".
std::string ServiceSetting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::string address = value != nullptr && *value != '\0' ? value : fallback;
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

// An empty folder stays empty rather than becoming a lone separator.
std::wstring WithSeparator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

}  // namespace

std::wstring ProgramFolder() { return CConfig::GetInstance()->GetProgramFolder(); }

std::wstring ModuleFolder() { return WithSeparator(ProgramFolder()); }

std::wstring UpdateRootFolder() { return CConfig::GetInstance()->GetDataFolder() + L"Update"; }

// 124 is the same number passed to the updater as /updateid.
std::wstring UpdateWorkFolder() { return CFileOperation::MakeFilePath(UpdateRootFolder(), L"124"); }

std::wstring ITunesSupportFolder() { return CConfig::GetInstance()->GetDataFolder() + L"iTunesSupport"; }

std::wstring CleanupFolder() { return WithSeparator(sys::GetTempPath()) + L"Corvalo\\"; }

std::wstring CleanupKeepText() { return L"_keep"; }

std::wstring ModuleLogFolder(const std::wstring& moduleFile) {
    return CConfig::GetInstance()->GetLogFolder() + CFileOperation::GetFileNameNoExt(moduleFile) + L"\\";
}

std::string FunctionConfigService() {
    return ServiceSetting("CORVALO_FUNCTION_CONFIG_SERVICE", "http://func.quenzel.example");
}

std::string DownloadService() { return ServiceSetting("CORVALO_DOWNLOAD_SERVICE", "http://dl.quenzel.example"); }

std::string TutorialSite() { return ServiceSetting("CORVALO_TUTORIAL_SITE", "https://www.quenzel.example"); }

}  // namespace shell
