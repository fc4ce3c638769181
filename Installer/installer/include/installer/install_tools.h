// Operations that installs, uninstalls and the page interface share: the install
// folder check, the program's own resources, the clean-up after an uninstall,
// process look-up, shell notification, shortcuts, folder removal and hidden starts.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class InstallTools {
public:
    // Free bytes of the drive that holds a path (nullopt when it cannot be asked).
    using FreeSpaceFunction = std::function<std::optional<std::uint64_t>(const std::wstring& drive)>;

    static bool CheckInstallDir(const std::wstring& path, std::wstring& errorKey);
    static bool CheckInstallDir(const std::wstring& path, std::wstring& errorKey, const FreeSpaceFunction& freeSpace);
    static std::string LoadResourceBytes(int id, const std::wstring& type);
    static std::wstring GetAgreementText();
    // Starts the folder-deleting helper on the service folder (when the service went
    // with the uninstall) and on the product folder. Only folders that
    // IsRemovableProductFolder accepts are handed to it.
    static void PostUninstallCleanup(const std::wstring& productFolder);
    static bool FindProcess(const std::wstring& nameOrPath, bool byPath);
    static void NotifyShell(long event, const std::wstring& path);
    // Saves a link to the target as folder\name; the icon defaults to the target.
    // A null folder gives false without touching the disk.
    static bool CreateFileShortcut(const std::wstring& target, const wchar_t* folder, const wchar_t* name,
                                   const wchar_t* icon, const wchar_t* arguments);
    static bool DeleteShortCut(const std::wstring& path);
    static void RemoveTreeIfExists(const std::wstring& path);
    static void RunProgram(const std::wstring& commandLine, bool wait);
    // Ends the running copies of a program (by image path, or by file name), one per
    // attempt with up to 5 s for each to end, at most 10 attempts.
    // Runs a service program: the quoted path, a blank and its switch (defaultSwitch
    // when para is empty), traced behind traceText; with wait until it ends.
    static void RunServiceProgram(const std::wstring& path, std::wstring para, const wchar_t* defaultSwitch, bool wait,
                                  const wchar_t* traceText);
    static void EndProcesses(const std::wstring& nameOrPath, bool byPath);
};

namespace setup {

// True when a folder may be removed as a whole after an uninstall: an absolute
// folder below a drive root that is not a link, not a drive root, and neither is nor
// contains the user's profile folders, the temporary folder, the Windows and system
// folders or the Program Files folders.
bool IsRemovableProductFolder(const std::wstring& folder);

// Normalised form for comparing folders: full path, no trailing '\'.
std::wstring NormalizeFolder(const std::wstring& folder);

// Removes a folder tree without following links and without a shell; false when
// the folder still exists afterwards. A path that names no folder counts as removed.
bool DeleteFolderTree(const std::wstring& folder);

// Deletes the running program's file and then its folder when that is empty.
void DeleteOwnFile();

}  // namespace setup
