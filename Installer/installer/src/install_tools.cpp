#include "installer/install_tools.h"

#include <cstdlib>
#include <filesystem>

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
#include "sys/text.h"

namespace {

constexpr std::uint64_t kMinimumFreeBytes = 0x12C00000;  // 300 MiB
constexpr const wchar_t* kProbeFolder = L"8CE40F35C6D64a938D2DBF7555FBF48F";

std::optional<std::uint64_t> DriveFreeSpace(const std::wstring& drive) { return sys::GetDiskFreeSpace(drive + L"\\"); }

// Free-space step for one drive text such as "C:". False with no key when the drive
// cannot be asked.
bool EnoughSpace(const std::wstring& drive, std::wstring& key, const InstallTools::FreeSpaceFunction& freeSpace) {
    std::optional<std::uint64_t> free = freeSpace(drive);
    if (!free) return false;
    if (*free < kMinimumFreeBytes) {
        key = L"nospace";
        return false;
    }
    return true;
}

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
    return CheckInstallDir(path, errorKey, DriveFreeSpace);
}

bool InstallTools::CheckInstallDir(const std::wstring& path, std::wstring& errorKey,
                                   const FreeSpaceFunction& freeSpace) {
    auto colon = path.find(L':');
    if (colon == std::wstring::npos) {
        errorKey = L"write";
        return false;
    }
    auto lastUnit = path.find_last_not_of(L'\\');
    std::wstring component;
    if (lastUnit != std::wstring::npos) {
        auto sep = path.rfind(L'\\', lastUnit);
        component = path.substr(sep == std::wstring::npos ? 0 : sep + 1,
                                lastUnit - (sep == std::wstring::npos ? 0 : sep + 1) + 1);
    }
    const std::size_t limit = setup::EqualsNoCase(component, L"Quenzel") ? 158 : 150;
    if (sys::Utf16Length(path) > limit) {
        errorKey = L"toolong";
        return false;
    }
    // A folder the file actions would refuse (a drive that stands for the host's root,
    // a name the file layer does not take, a link off its drive) is refused here, before
    // anything is written, rather than action by action later.
    if (!setup::TargetOnWritableDrive(path, "Dorrin.exe=>CheckInstallDir")) {
        errorKey = L"write";
        return false;
    }
    if (!EnoughSpace(path.substr(0, colon + 1), errorKey, freeSpace)) return false;
    std::wstring system = sys::GetSpecialFolderPath(sys::CSIDL_SYSTEM);
    auto systemColon = system.find(L':');
    if (systemColon == std::wstring::npos) {
        errorKey = L"write";
        return false;
    }
    if (!EnoughSpace(system.substr(0, systemColon + 1), errorKey, freeSpace)) return false;
    std::wstring probe = system + L"\\" + kProbeFolder;
    if (sys::PathExists(probe) || !setup::CreateDirectoryRecursive(probe) || !sys::RemoveDirectory(probe)) {
        errorKey = L"write";
        return false;
    }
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

void InstallTools::EndProcesses(const std::wstring& nameOrPath, bool byPath) {
    if (nameOrPath.empty()) return;
    for (int attempt = 0; attempt < 10; ++attempt)
        if (!setup::platform::TerminateFirstProcess(nameOrPath, byPath, 5000)) return;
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
