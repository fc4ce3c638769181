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
    // How many more files and folders may be made where a path lies (nullopt when it
    // cannot be asked).
    using FreeEntriesFunction = std::function<std::optional<std::uint64_t>(const std::wstring& path)>;

    // A place inside the folder where the install makes a folder or writes a file.
    struct WriteTarget {
        std::wstring path;
        bool folder = false;
    };

    // What one folder check takes beyond the folder; the functions default to the drives'.
    struct InstallDirCheck {
        // Files and folders the install makes inside the folder (the folder itself and its
        // missing parents are counted by the check).
        std::uint64_t entriesInside = 0;
        // The places inside the folder the install makes or writes; each is looked at as
        // the folder itself is.
        std::vector<WriteTarget> targets;
        FreeSpaceFunction freeSpace;
        FreeEntriesFunction freeEntries;
        // Set to a few words on why the folder was refused.
        std::string* why = nullptr;
    };

    // Beyond the drive's and the system folder's free space and the probe in the system
    // folder, a folder is refused ("write") when it does not start at a drive's root
    // ("C:\"), when it holds a character no folder name may hold (control characters
    // among them) or a step that climbs (".."), when a component is a name Windows keeps
    // for a device, when its drive is not one the product may use, or when nothing can be
    // made where it lies (a probe folder and file in its nearest existing folder); when
    // what stands on its way or at one of the targets, looked at without following a link
    // there, is what the file actions refuse: a file where a folder is made, a folder or
    // anything but a regular file where a file is written, a link that leads nowhere or
    // round in a loop or off its drive, an existing folder this user cannot write into
    // where something is made, an existing file this user cannot write, a link below the
    // folder that leads out of it; ("toolong") when a name in it is longer than the file
    // system where it is made takes; and ("nospace") when that file system cannot take
    // the folder, its missing parents and the entries inside. So a folder that passes is
    // one the file actions take.
    static bool CheckInstallDir(const std::wstring& path, std::wstring& errorKey);
    static bool CheckInstallDir(const std::wstring& path, std::wstring& errorKey, const FreeSpaceFunction& freeSpace);
    static bool CheckInstallDir(const std::wstring& path, std::wstring& errorKey, const InstallDirCheck& how);
    // The link rules of CheckInstallDir alone, for a folder that holds the installed
    // product: why the install may not follow a link on the way to the folder or to one
    // of the targets (one that leads nowhere, round in a loop or off its drive, or, below
    // the folder, out of it). Empty when there is none.
    static std::string WhyALinkIsRefused(const std::wstring& folder, const std::vector<WriteTarget>& targets);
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
    // Ends the running copies of a program, at most 10 one after another; spared, while it
    // is this process's parent, is left running (0: none).
    static void EndProcesses(const std::wstring& nameOrPath, bool byPath, unsigned long spared = 0);
};

namespace setup {

// The first component of a path (after its drive) that is a name Windows keeps for a
// device: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case, also
// with an extension or trailing dots and blanks ("nul.txt", "Con ."); empty when none is.
std::wstring ReservedDeviceName(const std::wstring& path);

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
