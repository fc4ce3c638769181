// The install actions for shortcuts and pins, processes and services, the firewall
// exception and file associations.
#include <utility>

#include "installer/base_operation.h"
#include "installer/firewall_tools.h"
#include "installer/installer_actions.h"
#include "installer/setup_platform.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/folders.h"

namespace {

using setup::ActionText;
using setup::ReplaceFirst;

// Script text is UTF-8 while the shell calls take UTF-16.
std::wstring W(const std::string& utf8) { return CCodeChange::UTF8toUTF16(utf8); }

// "params" and "icon" count only when they are JSON text.
std::wstring TextOnly(const ScriptAction& action, const char* key) {
    // A missing key or a number, object or bool yields an empty string instead of a converted
    // value.
    const Json::Value& value = setup::Member(action, key);
    return value.isString() ? W(value.asString()) : std::wstring();
}

// A special folder, or empty with the trace of the failed look-up.
std::wstring Folder(int csidl, const ScriptAction& action, const std::string& lookupTrace) {
    std::wstring folder = sys::GetSpecialFolderPath(csidl, true);
    // The action is written out in full so the trace shows which script entry lost its folder.
    if (folder.empty()) setup::Trace(lookupTrace + "2,key=" + setup::JsonWriteStyled(action) + "\n");
    return folder;
}

std::wstring FileNameOf(const std::wstring& path) {
    auto cut = path.rfind(L'\\');
    // A path with no backslash is taken as a bare file name and returned whole.
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Unpins and pins the link on the taskbar or the Start menu.
void Repin(const std::wstring& link, bool taskbar) {
    // Unpinning comes first so that an earlier pin of the same link is dropped before the new pin.
    setup::platform::ShellPinVerb(taskbar ? L"taskbarunpin" : L"startunpin", link);
    setup::platform::ShellPinVerb(taskbar ? L"TaskbarPin" : L"StartPin", link);
}

void DeleteIfExists(const std::wstring& path) {
    // Deletion needs both that the file exists and that its drive passes the writable check;
    // otherwise nothing happens and nothing is reported.
    if (sys::PathExists(path) && setup::TargetOnWritableDrive(path, "Dorrin.exe=>delete")) sys::DeleteFile(path);
}

// GetQuickLaunchPath: with its trailing backslash, empty when unknown.
std::wstring GetQuickLaunchPath() {
    std::wstring appData = sys::GetSpecialFolderPath(sys::CSIDL_APPDATA);
    // The trailing backslash lets callers append a relative part such as "User Pinned\StartMenu\"
    // directly.
    return appData.empty() ? std::wstring() : appData + L"\\Microsoft\\Internet Explorer\\Quick Launch\\";
}

// The Quick Launch folder (no trailing backslash), created when missing so a link
// can be saved in it.
std::wstring QuickLaunch(const ScriptAction& action, const std::string& tag) {
    std::wstring q = GetQuickLaunchPath();
    if (q.empty()) {
        setup::Trace("Dorrin.exe=>" + tag + " SHGetSpecialFolderLocation :2,key=" + setup::JsonWriteStyled(action) +
                     "\n");
        return q;
    }
    // Drops the trailing backslash that GetQuickLaunchPath adds, so callers join names with their
    // own "\\".
    q.pop_back();
    // A failed creation is not checked here; it shows up later as a failed link.
    if (!sys::IsDirectory(q)) sys::CreateDirectories(q);
    return q;
}

}  // namespace

bool Installer::MakeLink(const ScriptAction& action, const std::wstring& target, const std::wstring& folder,
                         const std::wstring& linkName, bool expandIcon) {
    // ReplaceFirst changes only the first "$PROGRAMDIR$", so a target naming it twice keeps the
    // second one.
    const std::wstring path = ReplaceFirst(target, L"$PROGRAMDIR$", ProgramDir());
    std::wstring icon = TextOnly(action, "icon");
    // The icon is expanded only when asked; desktop and Quick Launch links always ask, menu links
    // only when an icon is given.
    if (expandIcon) icon = ReplaceFirst(icon, L"$PROGRAMDIR$", ProgramDir());
    const std::wstring params = TextOnly(action, "params");
    // The full link path is checked before anything is written, and a refused drive gives false
    // without creating a link.
    if (!setup::TargetOnWritableDrive(folder + L"\\" + linkName, "Dorrin.exe=>shortcut")) return false;
    return CreateFileShortcut(path, folder.c_str(), linkName.c_str(), icon.c_str(), params.c_str());
}

bool Installer::CreateMyDesktop(const Action& action, std::wstring&) {
    setup::Trace(std::wstring(L"Dorrin.exe=>CreateMyDesktop begin"));
    // Returns true on every path, so a skipped or failed desktop link never stops the action list;
    // failures leave only a trace.
    if (!m_installParameter->desktop) return true;
    setup::Trace(std::wstring(L"Dorrin.exe=>CreateMyDesktop middle"));
    // The common (all-users) desktop is used here, while DeleteUserDesktop removes from the
    // per-user desktop.
    std::wstring desktop =
        Folder(sys::CSIDL_COMMON_DESKTOPDIRECTORY, *action, "Dorrin.exe=>desktop SHGetSpecialFolderLocation:");
    if (desktop.empty()) return true;
    if (!MakeLink(*action, ActionText(*action, "path"), desktop, ActionText(*action, "name") + L".lnk", true))
        setup::Trace("Dorrin.exe=>desktop CreateFileShortcut error,key=" + setup::JsonWriteStyled(*action) + "\n");
    return true;
}

bool InstallerForWin7::CreateQuickstart(const Action& action, std::wstring&) {
    setup::Trace(std::wstring(L"Dorrin.exe=>CreateQuickstart begin"));
    if (!m_installParameter->quick) return true;
    setup::Trace(std::wstring(L"Dorrin.exe=>CreateQuickstart middle"));
    const std::wstring q = QuickLaunch(*action, "quickstart_win7");
    if (q.empty()) return true;
    const std::wstring linkName = ActionText(*action, "name") + L".lnk";
    if (!MakeLink(*action, ActionText(*action, "path"), q, linkName, true))
        setup::Trace(L"Dorrin.exe=>CreateQuickstart error lnkname=" + linkName);
    // Only the exact text "need" asks for a taskbar pin; any other value or a missing key stops
    // after the link is made.
    if (setup::JsonText(*action, "pin") != "need") return true;
    const Json::Value& checklist = setup::Member(*action, "checklist");
    if (checklist.isString() && !checklist.asString().empty()) {
        // The checklist text is joined to the folder with no separator added, then ".lnk" is
        // appended.
        const std::wstring existing = q + W(checklist.asString()) + L".lnk";
        if (sys::PathExists(existing)) {
            // A stale pinned copy with the same file name is removed before that existing link is
            // pinned again, and the new link is then left unpinned.
            DeleteIfExists(q + L"\\User Pinned\\TaskBar\\" + FileNameOf(existing));
            Repin(existing, true);
            return true;
        }
    }
    // Without a usable checklist link the freshly made link is pinned, after removing any pinned
    // copy of the same name.
    DeleteIfExists(q + L"\\User Pinned\\TaskBar\\" + linkName);
    const std::wstring full = q + L"\\" + linkName;
    setup::Trace(L"Dorrin.exe=>CreateQuickstart lnk_fullpath=" + full);
    Repin(full, true);
    return true;
}

bool InstallerForXP::CreateQuickstart(const Action& action, std::wstring&) {
    if (!m_installParameter->quick) return true;
    const std::wstring q = QuickLaunch(*action, "quickstart_xp");
    if (q.empty()) return true;
    // Links are only made here, with no pinning, and a failed link is not even traced.
    MakeLink(*action, ActionText(*action, "path"), q, ActionText(*action, "name") + L".lnk", true);
    return true;
}

namespace {
// The Start-menu folder part and link name of "menu"; false when the folder cannot be had.
bool MenuTarget(const ScriptAction& action, const std::string& tag, std::wstring& programs, std::wstring& folder,
                std::wstring& name) {
    // The common Programs folder stands for "$STARTMENU$" in the action's path.
    programs = sys::GetSpecialFolderPath(sys::CSIDL_COMMON_PROGRAMS);
    if (programs.empty()) {
        setup::Trace("Dorrin.exe=>" + tag + " SHGetSpecialFolderLocation :2,key=" + setup::JsonWriteStyled(action) +
                     "\n");
        return false;
    }
    const std::wstring path = ActionText(action, "path");
    auto cut = path.rfind(L'\\');
    // Everything before the last backslash is the folder and the rest is the link name, so
    // "$STARTMENU$\App\App.lnk" gives folder "<programs>\App" and name "App.lnk"; with no
    // backslash the folder is empty.
    folder = ReplaceFirst(cut == std::wstring::npos ? std::wstring() : path.substr(0, cut), L"$STARTMENU$", programs);
    name = cut == std::wstring::npos ? path : path.substr(cut + 1);
    if (!setup::TargetOnWritableDrive(folder + L"\\" + name, "Dorrin.exe=>" + tag)) return false;
    // A missing folder is created first, and only a failed creation stops the link.
    if (!sys::IsDirectory(folder) && !sys::CreateDirectories(folder)) {
        setup::Trace("Dorrin.exe=>menu_Win7 create_directories :" + setup::SystemMessage(sys::GetLastError()) +
                     ",key=" + setup::JsonWriteStyled(action) + "\n");
        return false;
    }
    return true;
}
}  // namespace

bool InstallerForWin7::CreateMenuSC(const Action& action, std::wstring&) {
    std::wstring programs, folder, name;
    // A false from MenuTarget has already been traced, and the action still reports success.
    if (!MenuTarget(*action, "menu_win7", programs, folder, name)) return true;
    const bool pin = setup::JsonText(*action, "pin") == "need";
    // The menu link points at "dst", while "path" names where the link goes.
    if (!MakeLink(*action, ActionText(*action, "dst"), folder, name, !TextOnly(*action, "icon").empty()))
        setup::Trace(L"Dorrin.exe=>CreateMenuSC error lnkname=" + name);
    if (!pin) return true;
    // Start-menu pins live under the Quick Launch folder's "User Pinned\StartMenu\".
    const std::wstring pinned = GetQuickLaunchPath() + L"User Pinned\\StartMenu\\";
    const Json::Value& checklist = setup::Member(*action, "checklist");
    if (checklist.isString() && !checklist.asString().empty()) {
        // The checklist names an existing link by its full path, with "$STARTMENU$" expanded like
        // the menu path.
        const std::wstring existing = ReplaceFirst(W(checklist.asString()), L"$STARTMENU$", programs);
        if (sys::PathExists(existing)) {
            // A pinned copy is cleared only when the checklist path has a folder part to take a
            // file name from.
            if (existing.find(L'\\') != std::wstring::npos) DeleteIfExists(pinned + FileNameOf(existing));
            Repin(existing, false);
            return true;
        }
    }
    DeleteIfExists(pinned + name);
    const std::wstring full = folder + L"\\" + name;
    setup::Trace(L"Dorrin.exe=>CreateMenuSC lnk_fullpath=" + full);
    // false selects the Start-menu verbs in Repin instead of the taskbar ones.
    Repin(full, false);
    return true;
}

bool InstallerForXP::CreateMenuSC(const Action& action, std::wstring&) {
    std::wstring programs, folder, name;
    if (!MenuTarget(*action, "menu_xp", programs, folder, name)) return true;
    MakeLink(*action, ActionText(*action, "dst"), folder, name, !TextOnly(*action, "icon").empty());
    return true;
}

bool Installer::DeleteUserDesktop(const Action& action, std::wstring&) {
    const std::wstring name = ActionText(*action, "name");
    // The per-user desktop is searched, so a link on the common desktop is left alone.
    const std::wstring desktop = sys::GetSpecialFolderPath(sys::CSIDL_DESKTOP);
    if (desktop.empty()) {
        setup::Trace("Dorrin.exe=>deldesktop SHGetSpecialFolderLocation:2,name=" + setup::JsonText(*action, "name") +
                     "\n");
        return true;
    }
    const std::wstring link = desktop + L"\\" + name + L".lnk";
    setup::Trace(L"Dorrin.exe=>deldesktop DeleteShortCut path:" + link);
    if (!setup::TargetOnWritableDrive(link, "Dorrin.exe=>deldesktop")) return true;
    DeleteShortCut(link);
    // The shell is told of the deletion so the icon disappears without a refresh.
    NotifyShell(setup::platform::SHCNE_DELETE | setup::platform::SHCNE_INTERRUPT, link);
    return true;
}

bool Installer::KillProcess(const Action& action, std::wstring&) {
    // "$PCSUITDIR$" and "$SERVICEDIR$" both resolve to the install path here, unlike RunService,
    // where "$SERVICEDIR$" is the service folder.
    std::wstring path = ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir());
    path = ReplaceFirst(path, L"$PCSUITDIR$", W(m_installParameter->installPath));
    path = ReplaceFirst(path, L"$SERVICEDIR$", W(m_installParameter->installPath));
    // Not the updater that started this install: it waits for the install to end.
    EndProcesses(path, true, SetupSettings::Get().updaterProcessId);
    return true;
}

void Installer::RunService(const ScriptAction& action, const wchar_t* defaultSwitch, const wchar_t* traceText) {
    std::wstring path = ReplaceFirst(ActionText(action, "path"), L"$PROGRAMDIR$", ProgramDir());
    path = ReplaceFirst(path, L"$SERVICEDIR$", W(m_installParameter->serviceFolder));
    // defaultSwitch is "-i" for InstService and "-u" for UninstService, and "bWait" decides
    // whether the run is awaited.
    RunServiceProgram(path, ActionText(action, "para"), defaultSwitch, setup::JsonFlag(action, "bWait"), traceText);
}

bool Installer::InstService(const Action& action, std::wstring&) {
    RunService(*action, L"-i", L"Dorrin.exe=>Installer::InstService:");
    return true;
}

bool Installer::UninstService(const Action& action, std::wstring&) {
    RunService(*action, L"-u", L"Dorrin.exe=>Installer::UninstService:");
    return true;
}

bool Installer::AddFirewallApp(const Action& action, std::wstring&) {
    std::wstring path = ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir());
    // "$SERVICEDIR$" becomes the program folder here, not the service folder.
    path = ReplaceFirst(path, L"$SERVICEDIR$", ProgramDir());
    FirewallTools::AddFirewall(ActionText(*action, "name"), path, ActionText(*action, "type"));
    return true;
}

bool Installer::SetFileAssociation(const Action& action, std::wstring&) {
    const std::wstring ext = ActionText(*action, "ext");
    const std::wstring appKey = ActionText(*action, "app_key");
    // "$SERVICEDIR$" is replaced before "$PROGRAMDIR$", each only at its first occurrence.
    auto expand = [&](const char* key) {
        std::wstring text =
            ReplaceFirst(ActionText(*action, key), L"$SERVICEDIR$", W(m_installParameter->serviceFolder));
        return ReplaceFirst(text, L"$PROGRAMDIR$", ProgramDir());
    };
    const std::wstring appPath = expand("app_path");
    const std::wstring iconPath = expand("icon_path");
    if (ext.empty() || appKey.empty()) {
        // An empty extension or ProgID would bind the classes root itself.
        setup::Trace("Dorrin.exe=>Installer::SetFileAssociation failed");
        return true;
    }
    // An association that already points at this ProgID and program is left untouched, so reruns
    // do not rewrite it.
    if (CheckFileAssociation(ext, appKey, appPath)) {
        setup::Trace("Dorrin.exe=>Installer::SetFileAssociation strExt has done,strExt=" +
                     setup::JsonText(*action, "ext"));
        return true;
    }
    // A missing icon is only traced; the association is still written with that icon path.
    if (iconPath.empty() || !sys::PathExists(iconPath))
        setup::Trace(L"Dorrin.exe=>Installer::SetFileAssociation strIconPath dose not exist,strIconPath=" + iconPath);
    if (!WriteFileAssociation(ext, appPath, appKey, iconPath, ActionText(*action, "description"),
                              ActionText(*action, "command_name"), ActionText(*action, "command_arg"), false))
        setup::Trace("Dorrin.exe=>Installer::SetFileAssociation failed");
    return true;
}
