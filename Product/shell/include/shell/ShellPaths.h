// Folders, files and service hosts of the main program beyond what CConfig gives: the
// updater's work folder, the iTunes support folder, the start-up clean-up folder, the
// device modules' log folders. Everything is worked out at each call, so a change of
// prefix (tests) is seen at once.
#pragma once
#include <string>

namespace shell {

// The program folder (no trailing separator) and the main program's path.
std::wstring ProgramFolder();
// Where "Resource\framework.zip" and the other packs lie: the program file's folder
// with its trailing backslash.
std::wstring ModuleFolder();
// data folder\Update ; the updater's work folder is that joined with "124".
std::wstring UpdateRootFolder();
std::wstring UpdateWorkFolder();
// data folder\iTunesSupport (no trailing separator).
std::wstring ITunesSupportFolder();
// Leftovers of earlier runs that the start-up worker removes: %TEMP%\Corvalo\ ; a
// sub-folder whose path holds the keep text after its start stays.
std::wstring CleanupFolder();
std::wstring CleanupKeepText();
// log folder\<module name without extension>\ for each device module's own log.
std::wstring ModuleLogFolder(const std::wstring& moduleFile);

// Service hosts ("http://host[:port]", no trailing slash): the settings
// CORVALO_FUNCTION_CONFIG_SERVICE and CORVALO_DOWNLOAD_SERVICE, else the maker's hosts.
std::string FunctionConfigService();
std::string DownloadService();
// The maker's web site with its tutorial pages: the setting CORVALO_TUTORIAL_SITE.
std::string TutorialSite();

}  // namespace shell
