// The shell: links (.lnk files, written in desktop-entry form), the pin verbs,
// SHChangeNotify (recorded in a log that tests read) and ShellExecute.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "sys/wintypes.h"

namespace sys {

struct HWND__;
using HWND = HWND__*;
using HINSTANCE = void*;

// ---- Links ----

struct ShellLink {
    std::wstring target;  // Windows path of the program or file
    std::wstring arguments;
    std::wstring workingDirectory;
    std::wstring iconPath;
    int iconIndex = 0;
    std::wstring description;
    int showCommand = 1;  // SW_SHOWNORMAL
};

// Writes the link file (a Windows path, usually ending in ".lnk"); false with the last
// error set when the folder is missing or the file cannot be written.
bool SaveShellLink(const std::wstring& linkPath, const ShellLink& link);
// Reads a link written by SaveShellLink; nothing when the file is missing or not a link.
std::optional<ShellLink> LoadShellLink(const std::wstring& linkPath);

// ---- Pins ----

// The folders that hold pinned copies of links: the Quick Launch folder's
// "User Pinned\TaskBar" and "User Pinned\StartMenu".
std::wstring QuickLaunchFolder();  // ...\Microsoft\Internet Explorer\Quick Launch
std::wstring PinnedTaskBarFolder();
std::wstring PinnedStartMenuFolder();

// Carries out a pin verb on a link file: "TaskbarPin" / "StartPin" copy the link into
// the pinned folder, "taskbarunpin" / "startunpin" remove the copy (verbs without regard
// to case). Every other verb is refused (false, ERROR_NOT_SUPPORTED), as is every verb on
// a Windows version before 6.1, which has no pinning. A missing link: ERROR_FILE_NOT_FOUND.
bool InvokePinVerb(const std::wstring& linkPath, const std::wstring& verb);
bool IsPinVerb(const std::wstring& verb);

// ---- Change notifications ----

constexpr LONG SHCNE_CREATE = 0x00000002;
constexpr LONG SHCNE_DELETE = 0x00000004;
constexpr LONG SHCNE_MKDIR = 0x00000008;
constexpr LONG SHCNE_RMDIR = 0x00000010;
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_UPDATEITEM = 0x00002000;
constexpr LONG SHCNE_ASSOCCHANGED = 0x08000000;
constexpr LONG SHCNE_INTERRUPT = static_cast<LONG>(0x80000000u);
constexpr UINT SHCNF_IDLIST = 0x0000;
constexpr UINT SHCNF_PATHA = 0x0001;
constexpr UINT SHCNF_PATHW = 0x0005;
constexpr UINT SHCNF_TYPE = 0x00FF;
constexpr UINT SHCNF_FLUSH = 0x1000;
constexpr UINT SHCNF_FLUSHNOWAIT = 0x3000;

// Appends the notification to the prefix's log (run/shell-notify.log). Items are read
// as wide paths with SHCNF_PATHW, narrow paths with SHCNF_PATHA, and ignored otherwise.
void SHChangeNotify(LONG eventId, UINT flags, const void* item1, const void* item2);

struct ShellNotification {
    DWORD eventId = 0;
    UINT flags = 0;
    std::wstring item1;
    std::wstring item2;
};
std::vector<ShellNotification> ReadShellNotifications();

// ---- ShellExecute ----

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_NOASSOC = 31;

// ShellExecuteW. Returns a value above 32 on success, else an SE_ERR_ number (cast).
// - "open" (or no verb) of an http/https address: the address is handed to the URL
//   opener by argv (xdg-open; the setting CORVALO_URL_OPENER names another program).
// - "open" (or no verb) of a program: started with the parameters, working folder and
//   show command; "runas" of a program: started as is (elevation is the caller's fact).
// - "open" of a link: its target with its arguments; of another file: the program that
//   HKEY_CLASSES_ROOT associates with its extension ("%1" replaced by the file).
// - the pin verbs on a link: InvokePinVerb.
HINSTANCE ShellExecute(HWND hwnd, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                       const wchar_t* directory, int showCommand);

}  // namespace sys
