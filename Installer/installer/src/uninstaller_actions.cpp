// The uninstall actions: folders, files and the user's data, processes and services,
// registry keys and values, shortcuts and pins, the firewall exception and the file
// associations; and the table that binds every uninstall action's name to its operation.
#include "installer/uninstaller_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "installer/base_operation.h"
#include "installer/firewall_tools.h"
#include "installer/setup_platform.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/shell.h"

namespace {

using setup::ActionText;
using setup::ReplaceAll;
using setup::ReplaceFirst;

std::wstring W(const std::string& utf8) { return CCodeChange::UTF8toUTF16(utf8); }

// Event flags passed to NotifyShell after a shortcut is deleted or a Start-menu folder is removed.
constexpr long kDeleted = setup::platform::SHCNE_DELETE | setup::platform::SHCNE_INTERRUPT;
constexpr long kRemovedFolder = setup::platform::SHCNE_RMDIR | setup::platform::SHCNE_INTERRUPT;

std::wstring TrimSeparators(const std::wstring& path) { return setup::TrimRight(path, std::wstring(L"\\/")); }

// Refuses a link that TargetOnWritableDrive rejects. Otherwise it deletes the shortcut and then
// tells the shell the file is gone.
void DeleteLink(const std::wstring& link) {
    if (!setup::TargetOnWritableDrive(link, "Dorrin.exe=>delshortcut")) return;
    InstallTools::DeleteShortCut(link);
    InstallTools::NotifyShell(kDeleted, link);
}

// The first folder from `folder` up to the product folder (not included) that is a
// link; empty when none is. A folder outside the product folder is asked alone.
std::wstring LinkOnTheWay(const std::wstring& folder, const std::wstring& productFolder) {
    const std::wstring root = TrimSeparators(productFolder);
    auto below = [&root](const std::wstring& path) {
        return !root.empty() && path.size() > root.size() + 1 &&
               setup::EqualsNoCase(path.substr(0, root.size()), root) &&
               (path[root.size()] == L'\\' || path[root.size()] == L'/');
    };
    // Checks each folder from `folder` upward. For product "D:\app" and folder "D:\app\a\b", it
    // checks "D:\app\a\b" and then "D:\app\a". It stops before "D:\app" itself, because that
    // parent is no longer strictly below the root.
    for (std::wstring at = TrimSeparators(folder);; at = TrimSeparators(sys::PathParent(at))) {
        // A path that ToHostPath cannot map is not counted as a link. The walk just goes on
        // upward.
        const std::optional<std::filesystem::path> host = sys::ToHostPath(at);
        std::error_code ec;
        if (host && std::filesystem::is_symlink(std::filesystem::symlink_status(*host, ec))) return at;
        if (!below(TrimSeparators(sys::PathParent(at)))) return std::wstring();
    }
}

// A descriptor closed when it goes.
class OpenedFolder {
public:
    // Owns at most one descriptor. Reset closes the old one before taking the new one, and -1
    // means none is held.
    explicit OpenedFolder(int fd = -1) : fd_(fd) {}
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    ~OpenedFolder() { Reset(-1); }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// O_PATH descriptors serve only as starting points for the *at calls below. O_CLOEXEC keeps them
// from leaking into started programs.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The Windows error a removal's errno stands for, as the trace names it.
unsigned long RemovalError(int error) {
    switch (error) {
        case ENOENT:
            return sys::ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return sys::ERROR_PATH_NOT_FOUND;
        case ENOTEMPTY:
        case EEXIST:
            return sys::ERROR_DIR_NOT_EMPTY;
        default:
            return sys::ERROR_ACCESS_DENIED;
    }
}

// Removes what stands at `path` (only an empty folder with folderOnly; otherwise a
// file, an empty folder, or a link as a link) through the folders from the product
// folder down to it, each opened without following a link, so a folder of the product
// that became a link, or was swapped for one while the uninstall runs, leads nothing of
// someone else's away; a path outside the product folder is removed from its own
// folder. 0 when removed, else an errno (ELOOP with `link` naming the link met).
int RemoveWithoutFollowing(const std::wstring& path, const std::wstring& productFolder, bool folderOnly,
                           std::wstring& link) {
    namespace fs = std::filesystem;
    const std::optional<fs::path> host = sys::ToHostPath(TrimSeparators(path));
    if (!host) return ENOENT;
    const fs::path target = host->lexically_normal();
    std::optional<fs::path> root;
    if (!TrimSeparators(productFolder).empty()) root = sys::ToHostPath(TrimSeparators(productFolder));
    // For root /p and target /p/a/b/f, below is a/b/f. A target equal to the root or outside it
    // (".", or starting with "..") clears below. It is then handled from its own parent, which is
    // opened while following links.
    fs::path below = root ? target.lexically_relative(root->lexically_normal()) : fs::path();
    if (below.empty() || below == "." || *below.begin() == "..") below.clear();
    OpenedFolder at(::open((below.empty() ? target.parent_path() : *root).c_str(),
                           kFolderFlags | (below.empty() ? 0 : O_NOFOLLOW)));
    fs::path reached = below.empty() ? target.parent_path() : *root;
    auto linkAt = [&](int folder, const fs::path& name) {
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
        link = sys::ToWindowsPath(reached);
        return true;
    };
    // When the first folder cannot be opened, the code checks whether that folder is itself a
    // link, by looking at it from its parent. If so, it reports ELOOP and names the link;
    // otherwise it returns the open's errno.
    if (at.Get() < 0) {
        const int error = errno;
        OpenedFolder parent(::open(reached.parent_path().c_str(), kFolderFlags));
        return parent.Get() >= 0 && linkAt(parent.Get(), reached.filename()) ? ELOOP : error;
    }
    const fs::path name = below.empty() ? target.filename() : below.filename();
    // Only the intermediate folders are walked: for a/b/f that is a and b. A target directly under
    // the root walks nothing.
    for (const fs::path& step : below.parent_path()) {
        reached /= step;
        // Each step opens relative to the folder already held and refuses to follow a link. If the
        // open fails and the step is a link, the result is ELOOP.
        const int next = ::openat(at.Get(), step.c_str(), kFolderFlags | O_NOFOLLOW);
        if (next < 0) {
            const int error = errno;
            return linkAt(at.Get(), step) ? ELOOP : error;
        }
        at.Reset(next);
    }
    struct stat st {};
    // lstat-like check: a link to a folder is not S_ISDIR here. So without folderOnly it is
    // unlinked as a link and its target is untouched. With folderOnly it gives ENOTDIR.
    if (::fstatat(at.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (folderOnly && !S_ISDIR(st.st_mode)) return ENOTDIR;
    // A non-empty folder fails in unlinkat with an errno, such as ENOTEMPTY. The caller then maps
    // that errno through RemovalError.
    return ::unlinkat(at.Get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

bool IsEmptyFolder(const std::wstring& folder) {
    // Empty means a folder that FindFiles lists nothing for. A missing path or a file is never
    // empty.
    return sys::IsDirectory(folder) && sys::FindFiles(TrimSeparators(folder) + L"\\*").empty();
}

}  // namespace

// Without a controller the uninstall options are default-constructed. With one, they come from the
// controller's UninstallOptions.
Uninstaller::Uninstaller(std::shared_ptr<SetupManager> controller)
    : iInstaller(std::move(controller)),
      m_uninstallParameter(m_controller ? m_controller->UninstallOptions() : std::make_shared<_UninstallParameter>()) {
    using Op = bool (Uninstaller::*)(const Action&, std::wstring&);
    // Built once per process and shared by every Uninstaller. Each entry binds a script action
    // name to a member operation. Every operation in this file returns true even when nothing was
    // removed, so failures show only in the trace.
    static const std::pair<const char*, Op> kTable[] = {
        {"writereg", &Uninstaller::WriteReg},
        {"deldir", &Uninstaller::DelDir},
        {"delfile", &Uninstaller::DelFile},
        {"delregkey", &Uninstaller::DelRegKey},
        {"delregkeyex", &Uninstaller::DelRegKeyEx},
        {"delregvalue", &Uninstaller::DelRegValue},
        {"desktop", &Uninstaller::DeleteMyDesktop},
        {"quickstart", &Uninstaller::DeleteQuickstart},
        {"menu", &Uninstaller::DeleteMenuSC},
        {"killprocess", &Uninstaller::KillProcess},
        {"deluser", &Uninstaller::DelUser},
        {"uninstservice", &Uninstaller::UninstService},
        {"unpin", &Uninstaller::Unpin},
        {"removefirewall", &Uninstaller::RemoveFirewallApp},
        {"rewritechannelid", &Uninstaller::RewriteChannelId},
        {"removefileassociation", &Uninstaller::RemoveFileAssoc},
    };
    // Bound through the member pointer, so a variant's override is the one that runs.
    for (const auto& entry : kTable) {
        const Op op = entry.second;  // a copy: lambdas capture variables, not structured bindings
        RegisterAction(entry.first,
                       [this, op](const Action& action, std::wstring& out) { return (this->*op)(action, out); });
    }
}

Uninstaller::~Uninstaller() = default;

// Converted from the current component's UTF-8 install folder on every call, so it follows
// whatever component is current at that moment.
std::wstring Uninstaller::ProgramDir() const { return W(CurrentComponent().installDir); }

// ---- folders, files, the user's data --------------------------------------------------

bool Uninstaller::DelDir(const Action& action, std::wstring&) {
    // ReplaceFirst substitutes only the first $PROGRAMDIR$.
    const std::wstring path = ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir());
    const std::wstring folder = TrimSeparators(path);
    // Only an existing empty folder, removed directly: no command interpreter is
    // handed a path from a script.
    if (folder.size() > 2 && IsEmptyFolder(folder) && setup::TargetOnWritableDrive(folder, "Dorrin.exe=>deldir")) {
        std::wstring link;
        // Any error other than a link met on the way is dropped without a trace.
        if (RemoveWithoutFollowing(folder, ProgramDir(), true, link) == ELOOP && !link.empty())
            setup::Trace(L"Dorrin.exe=>deldir removes nothing through the link " + link + L",filepath=" + path + L"\n");
    }
    return true;
}

bool Uninstaller::DelFile(const Action& action, std::wstring&) {
    std::wstring path = ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir());
    // Only the exact "*.*" form counts as a wildcard. Any other path is treated as a single entry.
    const std::size_t wildcard = path.find(L"*.*");
    // For "D:\app\*.*" the drive check gets "D:\app\x", a name inside the folder, rather than the
    // pattern.
    if (!setup::TargetOnWritableDrive(wildcard == std::wstring::npos ? path : path.substr(0, wildcard) + L"x",
                                      "Dorrin.exe=>delfile"))
        return true;
    auto failed = [&](unsigned long error) {
        setup::Trace(L"Dorrin.exe=>delfile remove:" + W(setup::SystemMessage(error)) + L",filepath=" + path + L"\n");
    };
    if (wildcard != std::wstring::npos) {
        // Removes the pattern and keeps the trailing separator: "D:\app\*.*" becomes "D:\app\".
        path.erase(wildcard, 3);
        if (!sys::IsDirectory(path)) return true;
        // A folder that is a link (one put there after the install, say) leads to
        // someone else's files: its entries are not the product's to delete. The link
        // itself goes with the product folder.
        const std::wstring link = LinkOnTheWay(path, ProgramDir());
        if (!link.empty()) {
            setup::Trace(L"Dorrin.exe=>delfile lists nothing through the link " + link + L",filepath=" + path + L"\n");
            return true;
        }
        const std::wstring base = TrimSeparators(path) + L"\\";
        for (const sys::FindData& entry : sys::FindFiles(base + L"*")) {
            // Subfolders and their contents are skipped, so the wildcard clears only the files
            // directly inside.
            if (entry.attributes & sys::FILE_ATTRIBUTE_DIRECTORY) continue;
            if (!sys::DeleteFile(base + entry.name)) failed(sys::GetLastError());
        }
        return true;
    }
    std::wstring link;
    // Without folderOnly, an empty folder at the path is removed as well. A missing file is traced
    // as a failure under ERROR_FILE_NOT_FOUND.
    const int error = RemoveWithoutFollowing(path, ProgramDir(), false, link);
    if (error == ELOOP && !link.empty())
        setup::Trace(L"Dorrin.exe=>delfile removes nothing through the link " + link + L",filepath=" + path + L"\n");
    else if (error != 0)
        failed(RemovalError(error));
    return true;
}

bool Uninstaller::DelUser(const Action& action, std::wstring&) {
    // The user's data goes only when the uninstall options ask for deleteall.
    if (!m_uninstallParameter->deleteall) return true;
    const std::wstring location = ActionText(*action, "location");
    std::wstring base;
    const wchar_t* placeholder = L"$APPDATA$";
    // "MyDocument" substitutes $MYDOCUMENTS$ with the documents folder. Any other location
    // substitutes $APPDATA$ with the temp path.
    if (location == L"MyDocument") {
        placeholder = L"$MYDOCUMENTS$";
        base = sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL);
        if (base.empty()) {
            setup::Trace(L"Dorrin.exe=>deluser SHGetSpecialFolderLocation:2,strLocation=" + location + L"\n");
            return true;
        }
    } else {
        base = sys::GetTempPath();
        // An empty or over-long temp path is replaced by a temp folder on the system folder's
        // drive: "C:\Windows\System32" gives "C:\temp\". With no system folder, drive C is used.
        if (base.empty() || base.size() > 512) {
            const std::wstring system = sys::GetSpecialFolderPath(sys::CSIDL_SYSTEM);
            base = std::wstring(1, system.empty() ? L'C' : system[0]) + L":\\temp\\";
        }
    }
    const std::wstring path = ReplaceFirst(ActionText(*action, "path"), placeholder, base);
    // The user's data lies below the base folder: the base itself, or anything that is
    // not inside it, is never removed.
    const std::wstring target = setup::NormalizeFolder(path);
    const std::wstring root = setup::NormalizeFolder(base);
    // With root "C:\temp", target "C:\temp\x" passes. "C:\tempx" fails on the separator test, and
    // "C:\temp" fails on length.
    const bool inside = !setup::ClimbsOut(path) && target.size() > root.size() + 1 &&
                        setup::EqualsNoCase(target.substr(0, root.size()), root) && target[root.size()] == L'\\';
    if (!inside) {
        setup::Trace(L"Dorrin.exe=>deluser refused, not below the user's folder:" + path);
        return true;
    }
    if (!setup::TargetOnWritableDrive(target, "Dorrin.exe=>deluser")) return true;
    if (sys::IsDirectory(target))
        RemoveTreeIfExists(target);
    else
        sys::DeleteFile(target);
    return true;
}

// ---- processes and services ------------------------------------------------------------

bool Uninstaller::KillProcess(const Action& action, std::wstring&) {
    std::wstring path = ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir());
    path = ReplaceFirst(path, L"$PCSUITDIR$", W(m_uninstallParameter->productFolder));
    // The flag passed is whether the path holds a backslash: "D:\app\x.exe" gives true, "x.exe"
    // false.
    EndProcesses(path, path.find(L'\\') != std::wstring::npos);
    return true;
}

bool Uninstaller::UninstService(const Action& action, std::wstring&) {
    std::wstring path = ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir());
    path = ReplaceFirst(path, L"$SERVICEDIR$", W(m_uninstallParameter->serviceFolder));
    // The service program runs with "-u" and the script's "para". Whether it waits is taken from
    // the action's bWait flag.
    RunServiceProgram(path, ActionText(*action, "para"), L"-u", setup::JsonFlag(*action, "bWait"),
                      L"Dorrin.exe=>Uninstaller::UninstService:");
    return true;
}

// ---- registry ---------------------------------------------------------------------------

std::wstring Uninstaller::DeletableKey(const ScriptAction& action, const char* actionName) const {
    // Unlike the path placeholders, every $REGKEY$ occurrence is replaced.
    const std::wstring key = ReplaceAll(ActionText(action, "KEY"), L"$REGKEY$", W(CurrentComponent().regkey));
    // A key of only separators, such as "\", counts as empty too. Callers take the empty return as
    // a refusal.
    if (setup::TrimLeft(TrimSeparators(key), std::wstring(L"\\/")).empty()) {
        // An empty key would name the whole root.
        setup::Trace(std::string("Dorrin.exe=>") + actionName +
                     " refused an empty key, nothing deleted,key=" + setup::JsonWriteStyled(action) + "\n");
        return {};
    }
    return key;
}

bool Uninstaller::DelRegKeyEx(const Action& action, std::wstring&) {
    sys::HKEY root = setup::RegistryRootFromClass(ActionText(*action, "CLASS"));
    if (!root) return true;
    const std::wstring key = DeletableKey(*action, "delregkeyex");
    if (key.empty()) return true;
    // The key with its whole subtree; a missing key or one that cannot go is left quietly.
    sys::RegDeleteTree(root, key.c_str());
    return true;
}

bool Uninstaller::DelRegKey(const Action& action, std::wstring&) {
    sys::HKEY root = setup::RegistryRootFromClass(ActionText(*action, "CLASS"));
    if (!root) return true;
    const std::wstring key = DeletableKey(*action, "delregkey");
    if (!key.empty()) sys::RegDeleteKey(root, key.c_str());  // only a key without subkeys goes
    return true;
}

bool Uninstaller::DelRegValue(const Action& action, std::wstring&) {
    sys::HKEY root = setup::RegistryRootFromClass(ActionText(*action, "CLASS"));
    if (!root) return true;
    const std::wstring key = DeletableKey(*action, "delregvalue");
    if (key.empty()) return true;
    sys::HKEY h = nullptr;
    sys::LONG rc = sys::RegOpenKeyEx(root, key.c_str(), 0, sys::KEY_ALL_ACCESS, &h);
    if (rc != sys::ERROR_SUCCESS) {
        setup::Trace("Dorrin.exe=>delregkey RegOpenKeyExA:" + std::to_string(rc) +
                     ",key=" + setup::JsonWriteStyled(*action) + "\n");
        return true;
    }
    // The value named by SUBKEY is deleted from the opened key. Its result is not checked.
    sys::RegDeleteValue(h, ActionText(*action, "SUBKEY").c_str());
    sys::RegCloseKey(h);
    return true;
}

bool Uninstaller::WriteReg(const Action& action, std::wstring&) {
    std::wstring value = ReplaceAll(ActionText(*action, "value"), L"$VERSIONCODE$", W(CurrentComponent().version));
    // Mode is read from the controller, so this action needs one.
    value = ReplaceAll(value, L"$MODE$", W(m_controller->Mode()));
    sys::HKEY h = setup::CreateActionKey(*action, ActionText(*action, "CLASS"), ActionText(*action, "KEY"),
                                         "Dorrin.exe=>writereg");
    // When CreateActionKey returns no key, no value is written.
    if (h)
        setup::SetActionValue(h, ActionText(*action, "SUBKEY"), value, *action, "Dorrin.exe=>writereg RegSetValueEx :");
    return true;
}

bool Uninstaller::RewriteChannelId(const Action& action, std::wstring&) {
    std::wstring name = ActionText(*action, "SUBKEY");
    // ChannelID is the default value name when the script gives no SUBKEY.
    if (name.empty()) name = L"ChannelID";
    sys::HKEY root = setup::RegistryRootFromClass(ActionText(*action, "CLASS"));
    if (!root) return true;
    const std::wstring parentKey = ActionText(*action, "KEY");
    const std::wstring current = ActionText(*action, "CURKEYNAME");
    sys::HKEY parent = nullptr;
    if (sys::RegOpenKeyEx(root, parentKey.c_str(), 0, sys::KEY_ALL_ACCESS, &parent) != sys::ERROR_SUCCESS) return true;
    std::vector<std::pair<std::wstring, std::wstring>> found;  // (InstallTime, subkey path)
    std::wstring sub;
    for (sys::DWORD i = 0; sys::RegEnumKeyName(parent, i, &sub) == sys::ERROR_SUCCESS; ++i) {
        // The subkey named by CURKEYNAME is never a candidate.
        if (sub == current) continue;
        const std::wstring path = parentKey + L"\\" + sub;
        sys::HKEY h = nullptr;
        if (sys::RegOpenKeyEx(sys::HKEY_LOCAL_MACHINE, path.c_str(), 0, sys::KEY_QUERY_VALUE, &h) != sys::ERROR_SUCCESS)
            continue;
        std::wstring app, time;
        // A candidate counts only if its AppInstallPath still exists on disk and it has an
        // InstallTime.
        const bool usable = sys::RegQueryString(h, L"AppInstallPath", &app, 519) == sys::ERROR_SUCCESS &&
                            sys::PathExists(app) &&
                            sys::RegQueryString(h, L"InstallTime", &time, 519) == sys::ERROR_SUCCESS;
        sys::RegCloseKey(h);
        // Of several candidates with the same InstallTime, only the first enumerated is kept.
        bool seen = std::any_of(found.begin(), found.end(), [&](const auto& p) { return p.first == time; });
        if (usable && !seen) found.emplace_back(time, path);
    }
    if (!found.empty()) {
        // The greatest InstallTime as text (ordinal), as the values are compared there.
        auto best = std::max_element(found.begin(), found.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
        sys::HKEY chosen = nullptr;
        if (sys::RegOpenKeyEx(root, best->second.c_str(), 0, sys::KEY_READ, &chosen) == sys::ERROR_SUCCESS) {
            std::wstring channel;
            // The channel is copied into the parent key only when the chosen key has a non-empty
            // one. Otherwise the parent keeps its current value.
            if (sys::RegQueryString(chosen, name.c_str(), &channel, 519) == sys::ERROR_SUCCESS && !channel.empty())
                sys::RegSetString(parent, name.c_str(), channel);
            sys::RegCloseKey(chosen);
        }
    }
    sys::RegCloseKey(parent);
    return true;
}

// ---- shortcuts and pins -----------------------------------------------------------------

bool Uninstaller::DeleteMyDesktop(const Action& action, std::wstring&) {
    const std::wstring name = ActionText(*action, "name");
    // Only the all-users desktop is searched. The link name is the script's "name" plus ".lnk".
    const std::wstring desktop = sys::GetSpecialFolderPath(sys::CSIDL_COMMON_DESKTOPDIRECTORY);
    if (desktop.empty()) {
        setup::Trace(L"Dorrin.exe=>deldesktop SHGetSpecialFolderLocation:2,name=" + name + L"\n");
        return true;
    }
    const std::wstring link = desktop + L"\\" + name + L".lnk";
    setup::Trace(L"Dorrin.exe=>deldesktop DeleteShortCut path:" + link);
    DeleteLink(link);
    return true;
}

std::wstring Uninstaller::QuickLaunchLink(const ScriptAction& action) const {
    const std::wstring appData = sys::GetSpecialFolderPath(sys::CSIDL_APPDATA);
    // An empty result tells the callers there is no link to remove.
    if (appData.empty()) return {};
    return appData + L"\\Microsoft\\Internet Explorer\\Quick Launch\\" + ActionText(action, "name") + L".lnk";
}

bool UninstallerForWin7::DeleteQuickstart(const Action& action, std::wstring&) {
    const std::wstring link = QuickLaunchLink(*action);
    if (link.empty()) return true;
    // Both pins are removed before the link itself is deleted.
    setup::platform::ShellPinVerb(L"taskbarunpin", link);
    setup::platform::ShellPinVerb(L"startunpin", link);
    DeleteLink(link);
    return true;
}

bool UninstallerForXP::DeleteQuickstart(const Action& action, std::wstring&) {
    const std::wstring link = QuickLaunchLink(*action);
    if (link.empty()) {
        setup::Trace(std::string("Dorrin.exe=>delquickstart_xp SHGetSpecialFolderLocation :2\n"));
        return true;
    }
    DeleteLink(link);
    return true;
}

void Uninstaller::DeleteMenuPasses(const ScriptAction& action, bool unpin, const char* traceTag,
                                   bool stopOnFolderError) {
    // Two passes: the all-users Programs folder first, then the user's own.
    for (int csidl : {sys::CSIDL_COMMON_PROGRAMS, sys::CSIDL_PROGRAMS}) {
        const std::wstring programs = sys::GetSpecialFolderPath(csidl);
        if (programs.empty()) {
            setup::Trace(std::string("Dorrin.exe=>") + traceTag + " SHGetSpecialFolderLocation :2\n");
            // With stopOnFolderError, a missing special folder ends both passes. Otherwise only
            // that pass is skipped.
            if (stopOnFolderError) return;
            continue;
        }
        const std::wstring path = ReplaceFirst(ActionText(action, "path"), L"$STARTMENU$", programs);
        // A trailing backslash marks a Start-menu folder. It is removed only when it exists and is
        // empty.
        if (!path.empty() && path.back() == L'\\') {
            const std::wstring folder = TrimSeparators(path);
            // This returns rather than continues, so a failure in the all-users pass also skips
            // the user's pass.
            if (!IsEmptyFolder(folder)) return;  // missing or still holding something: the action ends
            if (!setup::TargetOnWritableDrive(folder, std::string("Dorrin.exe=>") + traceTag)) return;
            sys::RemoveDirectory(folder);
            NotifyShell(kRemovedFolder, folder);
            continue;
        }
        if (unpin) {
            setup::platform::ShellPinVerb(L"startunpin", path);
            setup::platform::ShellPinVerb(L"taskbarunpin", path);
        }
        DeleteLink(path);
    }
}

bool UninstallerForWin7::DeleteMenuSC(const Action& action, std::wstring&) {
    DeleteMenuPasses(*action, true, "delmenu_win7", false);
    return true;
}

bool UninstallerForXP::DeleteMenuSC(const Action& action, std::wstring&) {
    DeleteMenuPasses(*action, false, "delmenu_xp", true);
    return true;
}

bool Uninstaller::Unpin(const Action& action, std::wstring&) {
    const std::wstring verb = ActionText(*action, "option");
    const std::wstring path = ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir());
    // The script names the verb: only the four pin verbs are carried out.
    if (!sys::IsPinVerb(verb)) {
        setup::Trace(L"Dorrin.exe=>unpin refused the verb:" + verb);
        return true;
    }
    setup::platform::ShellPinVerb(verb, path);
    return true;
}

// ---- firewall and file associations -----------------------------------------------------

bool Uninstaller::RemoveFirewallApp(const Action& action, std::wstring&) {
    FirewallTools::RemoveFirewall(ReplaceFirst(ActionText(*action, "path"), L"$PROGRAMDIR$", ProgramDir()));
    return true;
}

bool Uninstaller::RemoveFileAssoc(const Action& action, std::wstring&) {
    const std::wstring ext = ActionText(*action, "ext");
    const std::wstring appKey = ActionText(*action, "app_key");
    // Both the extension and the application key are required. Without either, nothing is removed.
    if (ext.empty() || appKey.empty()) {
        setup::Trace(std::string("Dorrin.exe=>removefileassociation refused an empty ext or app_key"));
        return true;
    }
    RemoveFileAssociation(ext, appKey, false);
    return true;
}
