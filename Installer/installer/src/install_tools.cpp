#include "installer/install_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "installer/action_engine.h"
#include "installer/setup_platform.h"
#include "installer/setup_settings.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/log_bridge.h"
#include "setupbase/setup_resources.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/resource.h"
#include "sys/shell.h"
#include "sys/text.h"

namespace {

constexpr std::uint64_t kMinimumFreeBytes = 0x12C00000;  // 300 MiB
constexpr const wchar_t* kProbeFolder = L"8CE40F35C6D64a938D2DBF7555FBF48F";

std::optional<std::uint64_t> DriveFreeSpace(const std::wstring& drive) { return sys::GetDiskFreeSpace(drive + L"\\"); }

// Makes a probe folder with a file in it inside an existing folder and removes both;
// false when either cannot be made or removed. Whatever the probe made goes again.
bool ProbeWrite(const std::wstring& folder) {
    const std::wstring probe = sys::CreateTempDirectory(kProbeFolder, folder);
    if (probe.empty()) return false;
    const std::wstring file = probe + L"\\probe";
    bool ok = sys::WriteFile(file, std::string_view("probe"));
    if (sys::PathExists(file)) ok = sys::DeleteFile(file) && ok;
    return sys::RemoveDirectory(probe) && ok;
}

// The places on the way of a path that starts at a drive's root, outermost first:
// "D:\a\.\b" gives "D:\a" and "D:\a\b" (either separator; "." steps and doubled
// separators name nothing).
std::vector<std::wstring> PlacesOnTheWay(const std::wstring& path) {
    std::vector<std::wstring> places;
    std::wstring at = path.substr(0, 2);
    for (std::size_t start = 3; start <= path.size();) {
        std::size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring name = path.substr(start, end - start);
        if (!name.empty() && name != L".") {
            at += L"\\" + name;
            places.push_back(at);
        }
        start = end + 1;
    }
    return places;
}

// The folder a walk looks below, and how much it judges.
struct Walk {
    std::wstring folder;
    // The folder's real path on the host; empty while it does not exist (then nothing
    // stands below it).
    std::filesystem::path real;
    // Only the links on the way are judged (an installed product's folder, whose own
    // files and folders stand where the install writes).
    bool linksOnly = false;
};

// What stands at a place the install makes a folder at (folder) or writes a file to,
// looked at without following a link at the place itself: empty when the file actions
// take it, else why not. A missing place is taken (its folder is asked separately). A
// link is followed by the file actions, so it must lead somewhere, stay on its drive
// and, at a place below the walk's folder, end inside that folder: one that leads out
// would have the install write (and the uninstall delete) a person's own files.
std::string WhatStandsThere(const Walk& walk, const std::wstring& place, bool below, bool folder, bool& missing) {
    missing = false;
    const std::string name = sys::WideToUtf8(place);
    const std::optional<std::filesystem::path> host = sys::ToHostPath(place);
    struct stat st {};
    if (!host || ::lstat(host->c_str(), &st) != 0) {
        // What cannot be looked at holds no link to judge (the whole check refuses it).
        missing = (host && errno == ENOENT) || walk.linksOnly;
        if (missing) return std::string();
        if (!host) return name + " is no name a file can have";
        return name + " cannot be looked at (" + std::strerror(errno) + ")";
    }
    if (S_ISLNK(st.st_mode)) {
        if (::stat(host->c_str(), &st) != 0) {
            if (errno == ELOOP) return name + " is a link that leads round in a loop";
            if (errno == ENOENT || errno == ENOTDIR) return name + " is a link to a name that does not exist";
            return name + " is a link that cannot be followed (" + std::strerror(errno) + ")";
        }
        const std::string off = setup::WhyNotOnWritableDrive(place);
        if (!off.empty()) return name + " is a link the install may not follow: " + off;
        if (below) {
            std::error_code ec;
            const std::filesystem::path end = std::filesystem::canonical(*host, ec);
            const std::filesystem::path inside = ec ? std::filesystem::path() : end.lexically_relative(walk.real);
            if (walk.real.empty() || inside.empty() || *inside.begin() == "..")
                return name + " is a link that leads out of the folder " + sys::WideToUtf8(walk.folder);
        }
    }
    if (walk.linksOnly) return std::string();
    if (folder) {
        if (S_ISDIR(st.st_mode)) return std::string();
        return name + (S_ISREG(st.st_mode) ? " is a file" : " is no folder (a pipe, socket or device)") +
               " where the install makes a folder";
    }
    if (S_ISDIR(st.st_mode)) return name + " is a folder where the install writes a file";
    if (!S_ISREG(st.st_mode)) return name + " is no file (a pipe, socket or device) where the install writes a file";
    // An installed product's own file is written over in place.
    if (::access(host->c_str(), W_OK) != 0) return "this user cannot write " + name;
    return std::string();
}

// Looks at the folder and at each target as WhatStandsThere does, along every place on
// their way from the drive's root; a place that is missing is made, so (unless only the
// links are judged) the existing folder it is made in must take new entries from this
// user. Empty when everything is taken, else why not.
std::string WhyThePlacesRefuse(const std::wstring& path, const std::vector<InstallTools::WriteTarget>& targets,
                               bool linksOnly) {
    if (path.size() < 3 || path[1] != L':') return std::string();
    Walk walk{path, {}, linksOnly};
    if (const std::optional<std::filesystem::path> host = sys::ToHostPath(path)) {
        std::error_code ec;
        walk.real = std::filesystem::canonical(*host, ec);
        if (ec) walk.real.clear();
    }
    const std::vector<std::wstring> folderPlaces = PlacesOnTheWay(path);
    const std::size_t depth = folderPlaces.size();
    auto folderOf = [depth](const std::wstring& at, const std::vector<std::wstring>& places) {
        return sys::ToLower(depth == 0 ? at.substr(0, 2) : places[depth - 1]);
    };
    const std::wstring folderKey = folderOf(path, folderPlaces);
    std::vector<InstallTools::WriteTarget> chains{{path, true}};
    chains.insert(chains.end(), targets.begin(), targets.end());
    std::set<std::wstring> seen, missingPlaces, madeIn;
    for (const InstallTools::WriteTarget& chain : chains) {
        if (chain.path.size() < 3 || chain.path[1] != L':') continue;
        const std::vector<std::wstring> places = PlacesOnTheWay(chain.path);
        const bool inside = places.size() > depth && folderOf(chain.path, places) == folderKey;
        for (std::size_t i = 0; i < places.size(); ++i) {
            const std::wstring key = sys::ToLower(places[i]);
            if (missingPlaces.count(key) != 0) break;
            if (!seen.insert(key).second) continue;
            bool missing = false;
            const std::string why =
                WhatStandsThere(walk, places[i], inside && i >= depth, i + 1 < places.size() || chain.folder, missing);
            if (!why.empty()) return why;
            if (!missing) continue;
            missingPlaces.insert(key);
            madeIn.insert(i == 0 ? places[i].substr(0, 2) + L"\\" : places[i - 1]);
            break;
        }
    }
    if (linksOnly) return std::string();
    for (const std::wstring& folder : madeIn) {
        const std::optional<std::filesystem::path> host = sys::ToHostPath(folder);
        if (host && ::access(host->c_str(), W_OK | X_OK) != 0)
            return "this user cannot write into " + sys::WideToUtf8(folder) + " (" + std::strerror(errno) + ")";
    }
    return std::string();
}

}  // namespace

std::string InstallTools::WhyALinkIsRefused(const std::wstring& folder, const std::vector<WriteTarget>& targets) {
    return WhyThePlacesRefuse(folder, targets, true);
}

namespace {

std::wstring WriteHelper(const std::wstring& folder, const wchar_t* name, const std::string& bytes) {
    std::wstring path = folder + name;
    if (setup::WriteStringToFile(path, bytes) != bytes.size()) return {};
    if (auto host = sys::ToHostPath(path)) {
        std::error_code ec;
        std::filesystem::permissions(*host, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
    }
    return path;
}

void StartHelper(const std::wstring& helper, const std::wstring& folder, const std::wstring& tempDir,
                 const wchar_t* traceText) {
    // The folder in quotes with a backslash before the closing quote. The folder ends
    // with its own backslash, so the two read as one and the quote still closes.
    std::wstring withSeparator = folder.back() == L'\\' ? folder : folder + L"\\";
    std::wstring parameter = L"\"" + withSeparator + L"\\\"";
    setup::Trace(std::wstring(traceText) + helper + L" " + parameter);
    setup::platform::ShellOpen(helper, parameter, tempDir, true);
}

}  // namespace

bool InstallTools::CheckInstallDir(const std::wstring& path, std::wstring& errorKey) {
    return CheckInstallDir(path, errorKey, InstallDirCheck());
}

bool InstallTools::CheckInstallDir(const std::wstring& path, std::wstring& errorKey,
                                   const FreeSpaceFunction& freeSpace) {
    InstallDirCheck how;
    how.freeSpace = freeSpace;
    return CheckInstallDir(path, errorKey, how);
}

bool InstallTools::CheckInstallDir(const std::wstring& path, std::wstring& errorKey, const InstallDirCheck& how) {
    std::string ignored;
    std::string& why = how.why ? *how.why : ignored;
    const FreeSpaceFunction& freeSpace = how.freeSpace ? how.freeSpace : FreeSpaceFunction(DriveFreeSpace);
    const FreeEntriesFunction& freeEntries =
        how.freeEntries
            ? how.freeEntries
            : FreeEntriesFunction([](const std::wstring& p) { return setup::platform::FreeFileEntries(p); });
    auto refuse = [&](const wchar_t* key, std::string text) {
        if (key != nullptr) errorKey = key;
        why = std::move(text);
        setup::Trace("Dorrin.exe=>CheckInstallDir refused " + sys::WideToUtf8(path) + ": " + why);
        return false;
    };
    auto colon = path.find(L':');
    if (colon == std::wstring::npos) return refuse(L"write", "it names no drive");
    // "C:Apps" is read against the current folder of C:, which differs from run to run
    // (and from the uninstaller's): only a folder from a drive's root names one place.
    const bool letter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    if (colon != 1 || !letter || path.size() < 3 || (path[2] != L'\\' && path[2] != L'/'))
        return refuse(L"write",
                      "it does not start at a drive's root (a drive letter, a colon and a backslash, "
                      "as in C:\\Apps)");
    auto lastUnit = path.find_last_not_of(L'\\');
    std::wstring component;
    if (lastUnit != std::wstring::npos) {
        auto sep = path.rfind(L'\\', lastUnit);
        component = path.substr(sep == std::wstring::npos ? 0 : sep + 1,
                                lastUnit - (sep == std::wstring::npos ? 0 : sep + 1) + 1);
    }
    const std::size_t limit = setup::EqualsNoCase(component, L"Quenzel") ? 158 : 150;
    if (sys::Utf16Length(path) > limit)
        return refuse(L"toolong", "it is longer than " + std::to_string(limit) + " characters");
    // A character no Windows folder name may hold is named, so the person knows what to
    // change (a later colon counts too: only the drive's may stand in a path); a control
    // character, which shows as nothing or as a gap, by its number.
    const auto control = std::find_if(path.begin(), path.end(), [](wchar_t c) { return c < 0x20; });
    if (control != path.end()) {
        char number[16];
        std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(*control));
        return refuse(L"write", std::string("it holds the control character ") + number +
                                    (*control == L'\t' ? " (a tab)" : "") + ", which no folder name may hold");
    }
    const std::size_t bad = path.find_first_of(L"<>\"|?*:", colon + 1);
    if (bad != std::wstring::npos) {
        std::string why = "it holds the character \"";
        why += sys::WideToUtf8(path.substr(bad, 1));
        why += "\", which no folder name may hold";
        return refuse(L"write", why);
    }
    // The file actions take no step that climbs: the folder is named as it is, not as a
    // way to it.
    const std::wstring step = setup::ClimbingStep(path);
    if (!step.empty())
        return refuse(L"write", "it holds the step \"" + sys::WideToUtf8(step) +
                                    "\", which climbs to the folder above: name the folder itself");
    // Windows could not make such a folder.
    const std::wstring reserved = setup::ReservedDeviceName(path);
    if (!reserved.empty()) {
        std::string why(1, '"');
        why += sys::WideToUtf8(reserved);
        why += "\" is a name Windows keeps for a device";
        return refuse(L"write", why);
    }
    // A folder the file actions would refuse (a drive that stands for the host's root,
    // one whose folder is missing, a name the file layer does not take, a link off its
    // drive) is refused here, before anything is written, rather than action by action later.
    const std::string drive = setup::WhyNotOnWritableDrive(path);
    if (!drive.empty()) return refuse(L"write", drive);
    // The path's length counts UTF-16 units; a name in it is also bounded, in bytes, by
    // the file system where it is made.
    std::uint64_t longest = 0;
    const std::string name = setup::platform::NameTooLong(path, &longest);
    if (!name.empty())
        return refuse(L"toolong", "its name \"" + name + "\" is " + std::to_string(name.size()) +
                                      " bytes long, more than the " + std::to_string(longest) +
                                      " its drive's file system takes");
    const std::wstring driveText = path.substr(0, colon + 1);
    std::optional<std::uint64_t> free = freeSpace(driveText);
    if (!free) return refuse(nullptr, "its drive cannot be asked for its free space");
    if (*free < kMinimumFreeBytes) return refuse(L"nospace", "its drive has less than 300 MiB free");
    std::wstring system = sys::GetSpecialFolderPath(sys::CSIDL_SYSTEM);
    auto systemColon = system.find(L':');
    if (systemColon == std::wstring::npos) return refuse(L"write", "the system folder names no drive");
    free = freeSpace(system.substr(0, systemColon + 1));
    if (!free) return refuse(nullptr, "the system drive cannot be asked for its free space");
    if (*free < kMinimumFreeBytes) return refuse(L"nospace", "the system drive has less than 300 MiB free");
    std::wstring probe = system + L"\\" + kProbeFolder;
    if (sys::PathExists(probe) || !setup::CreateDirectoryRecursive(probe) || !sys::RemoveDirectory(probe))
        return refuse(L"write", "nothing can be written in the system folder");

    // What stands where the folder and the files inside go, as the file actions will
    // meet it.
    const std::string places = WhyThePlacesRefuse(path, how.targets, false);
    if (!places.empty()) return refuse(L"write", places);

    // Free bytes say nothing of a file system that is read-only or out of entries: the
    // place itself is asked, where the folder and its missing parents will be made.
    std::wstring existing = path;
    std::uint64_t missing = 0;
    while (!sys::PathExists(existing)) {
        const std::wstring parent = sys::PathParent(existing);
        if (parent.empty() || parent == existing) return refuse(L"write", "no folder on its way exists");
        existing = parent;
        ++missing;
    }
    if (!sys::IsDirectory(existing))
        return refuse(L"write", sys::WideToUtf8(existing) + " on its way is a file, not a folder");
    const std::uint64_t needed = std::max<std::uint64_t>(missing + how.entriesInside, 2);  // the probe: 2
    std::optional<std::uint64_t> entries = freeEntries(existing);
    if (!entries) return refuse(nullptr, "its drive cannot be asked how many files it can take");
    if (*entries < needed)
        return refuse(L"nospace", "its drive can take " + std::to_string(*entries) +
                                      " more files and folders, the install makes " + std::to_string(needed));
    if (!ProbeWrite(existing)) return refuse(L"write", "nothing can be written in " + sys::WideToUtf8(existing));
    return true;
}

std::string InstallTools::LoadResourceBytes(int id, const std::wstring& type) {
    auto bytes = sys::FindResource(type, id);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::wstring InstallTools::GetAgreementText() {
    std::string bytes = LoadResourceBytes(setup::kAgreementResourceId, setup::kBinResourceType);
    return sys::Utf16LeToWide(bytes);
}

void InstallTools::PostUninstallCleanup(const std::wstring& productFolder) {
    std::string helper = LoadResourceBytes(setup::kWendalResourceId, setup::kBinResourceType);
    if (helper.empty()) return;
    // The helper copies go into a folder made for this run, never a fixed name in the
    // shared temporary folder that someone else could have prepared.
    std::wstring tempDir = sys::CreateTempDirectory(L"Wendal");
    if (tempDir.empty()) return;
    if (tempDir.back() != L'\\') tempDir += L'\\';
    SetupSettings& settings = SetupSettings::Get();
    if (settings.serviceFound && !settings.serviceFolder.empty()) {
        std::wstring folder = settings.serviceFolder;
        std::wstring trimmed = folder.back() == L'\\' ? folder.substr(0, folder.size() - 1) : folder;
        auto sep = trimmed.rfind(L'\\');
        std::wstring last = sep == std::wstring::npos ? trimmed : trimmed.substr(sep + 1);
        if (last == L"Quenzel") {
            settings.serviceFolder += L"\\service\\";
            std::wstring target = setup::NormalizeFolder(settings.serviceFolder);
            if (setup::IsRemovableProductFolder(target)) {
                std::wstring path = WriteHelper(tempDir, L"Wendal.exe", helper);
                if (!path.empty()) StartHelper(path, target, tempDir, L"Dorrin.exe=>Delete the Service path:");
            }
        }
    }
    if (!productFolder.empty() && setup::IsRemovableProductFolder(productFolder)) {
        std::wstring path = WriteHelper(tempDir, L"Wendal2.exe", helper);
        if (!path.empty())
            StartHelper(path, setup::NormalizeFolder(productFolder), tempDir, L"Dorrin.exe=>Remove the product path:");
    }
    // When nothing was started the private folder is empty and goes now.
    sys::RemoveDirectory(tempDir);
}

bool InstallTools::FindProcess(const std::wstring& nameOrPath, bool byPath) {
    return setup::platform::IsProcessRunning(nameOrPath, byPath);
}

void InstallTools::NotifyShell(long event, const std::wstring& path) {
    setup::platform::ShChangeNotify(event, path);
    auto cut = path.rfind(L'\\');
    std::wstring parent = cut == std::wstring::npos ? path : path.substr(0, cut);
    setup::platform::ShChangeNotify(setup::platform::SHCNE_UPDATEDIR | setup::platform::SHCNE_INTERRUPT, parent);
}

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

bool InstallTools::DeleteShortCut(const std::wstring& path) {
    sys::SetLastError(0);
    sys::DeleteFile(path);
    sys::DWORD error = sys::GetLastError();
    if (error != 0) {
        setup::Trace(L"Dorrin.exe=>InstallTools::DeleteShortCut :" + std::to_wstring(error));
        setup::Trace(L",file=" + path + L"\n");
    }
    return true;
}

void InstallTools::RemoveTreeIfExists(const std::wstring& path) {
    if (sys::PathExists(path)) sys::RemoveTree(path);
}

void InstallTools::RunProgram(const std::wstring& commandLine, bool wait) {
    setup::platform::StartProcess(commandLine, L"", true, wait);
}

void InstallTools::RunServiceProgram(const std::wstring& path, std::wstring para, const wchar_t* defaultSwitch,
                                     bool wait, const wchar_t* traceText) {
    if (para.empty()) para = defaultSwitch;
    const std::wstring command = L"\"" + path + L"\" " + para;
    setup::Trace(std::wstring(traceText) + command);
    RunProgram(command, wait);
}

void InstallTools::EndProcesses(const std::wstring& nameOrPath, bool byPath, unsigned long spared) {
    if (nameOrPath.empty()) return;
    for (int attempt = 0; attempt < 10; ++attempt)
        if (!setup::platform::TerminateFirstProcess(nameOrPath, byPath, 5000, spared)) return;
}

namespace setup {

std::wstring NormalizeFolder(const std::wstring& folder) {
    std::wstring full = sys::GetFullPathName(folder);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return ReplaceAll(full, L"/", L"\\");
}

bool IsRemovableProductFolder(const std::wstring& folder) {
    // Only a full path below a drive root, as the uninstall worked it out.
    if (folder.size() <= 3 || folder[1] != L':' || (folder[2] != L'\\' && folder[2] != L'/')) return false;
    const std::wstring target = NormalizeFolder(folder);
    // Below a drive root: "X:\name" at least.
    if (target.size() <= 3 || target[1] != L':' || target[2] != L'\\') return false;
    auto host = sys::ToHostPath(target);
    if (!host) return false;
    std::error_code ec;
    if (std::filesystem::is_symlink(*host, ec) || !std::filesystem::is_directory(*host, ec)) return false;

    // Compared as real host folders, so another drive letter or a link to the same
    // place does not slip past.
    const std::filesystem::path real = std::filesystem::weakly_canonical(*host, ec);
    if (ec) return false;
    std::vector<std::filesystem::path> guarded;
    for (int csidl : {sys::CSIDL_PROFILE, sys::CSIDL_DESKTOPDIRECTORY, sys::CSIDL_PERSONAL, sys::CSIDL_APPDATA,
                      sys::CSIDL_LOCAL_APPDATA, sys::CSIDL_COMMON_APPDATA, sys::CSIDL_COMMON_DESKTOPDIRECTORY,
                      sys::CSIDL_STARTMENU, sys::CSIDL_COMMON_STARTMENU, sys::CSIDL_PROGRAMS,
                      sys::CSIDL_COMMON_PROGRAMS, sys::CSIDL_WINDOWS, sys::CSIDL_SYSTEM, sys::CSIDL_SYSTEMX86,
                      sys::CSIDL_PROGRAM_FILES, sys::CSIDL_PROGRAM_FILESX86, sys::CSIDL_PROGRAM_FILES_COMMON}) {
        std::wstring windows = sys::GetSpecialFolderPath(csidl);
        if (auto h = windows.empty() ? std::nullopt : sys::ToHostPath(windows)) guarded.push_back(*h);
    }
    if (auto h = sys::ToHostPath(sys::GetTempPath())) guarded.push_back(*h);
    if (auto h = sys::ToHostPath(L"C:\\")) guarded.push_back(*h);
    guarded.push_back(sys::PrefixRoot());
    if (const char* home = std::getenv("HOME")) guarded.push_back(home);
    guarded.push_back(std::filesystem::temp_directory_path(ec));
    for (const std::filesystem::path& g : guarded) {
        if (g.empty()) continue;
        std::error_code gec;
        std::filesystem::path guard = std::filesystem::weakly_canonical(g, gec);
        if (gec) continue;
        // The folder may not be a guarded folder nor hold one.
        auto rel = guard.lexically_relative(real);
        if (!rel.empty() && *rel.begin() != "..") return false;
    }
    return true;
}

std::wstring ReservedDeviceName(const std::wstring& path) {
    const auto colon = path.find(L':');
    std::size_t start = colon == std::wstring::npos ? 0 : colon + 1;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring name = path.substr(start, end - start);
        // Windows drops trailing dots and blanks, and the device name stands before the
        // first dot: "nul.txt", "CON ." and "aux .log" all name the device.
        std::wstring base = name.substr(0, name.find(L'.'));
        base = TrimRight(base, std::wstring(L" "));
        bool reserved = false;
        for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"})
            reserved = reserved || EqualsNoCase(base, device);
        if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9')
            reserved = EqualsNoCase(base.substr(0, 3), L"COM") || EqualsNoCase(base.substr(0, 3), L"LPT");
        if (reserved) return name;
        start = end + 1;
    }
    return std::wstring();
}

bool DeleteFolderTree(const std::wstring& folder) {
    if (!sys::IsDirectory(folder)) return true;
    sys::RemoveTree(folder);  // never follows links
    return !sys::PathExists(folder);
}

void DeleteOwnFile() {
    std::wstring self = GetModulePath();
    if (self.empty()) return;
    InstallTools::NotifyShell(platform::SHCNE_DELETE, self);
    Trace(L"Dorrin.exe=>Delete your own:" + self);
    sys::DeleteFile(self);
    auto cut = self.rfind(L'\\');
    if (cut != std::wstring::npos) sys::RemoveDirectory(self.substr(0, cut));  // only when empty
}

}  // namespace setup
