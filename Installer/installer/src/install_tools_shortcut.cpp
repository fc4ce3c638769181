// Shortcut files of the install tools.
#include "installer/install_tools.h"
#include "sys/shell.h"

// Builds a shell link to target and saves it as folder\name, returning false for a null folder and
// otherwise the save's result. The working directory is target up to its last backslash, unset
// without one; a null or empty icon falls back to target.
bool InstallTools::CreateFileShortcut(const std::wstring& target, const wchar_t* folder, const wchar_t* name,
                                      const wchar_t* icon, const wchar_t* arguments) {
    if (folder == nullptr) return false;
    sys::ShellLink link;
    link.target = target;
    if (arguments != nullptr && *arguments != L'\0') link.arguments = arguments;
    auto cut = target.rfind(L'\\');
    if (cut != std::wstring::npos) link.workingDirectory = target.substr(0, cut);
    link.iconPath = icon != nullptr && *icon != L'\0' ? std::wstring(icon) : target;
    link.iconIndex = 0;
    link.description = target;
    link.showCommand = 1;
    return sys::SaveShellLink(std::wstring(folder) + L"\\" + (name ? name : L""), link);
}
