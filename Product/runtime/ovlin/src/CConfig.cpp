/*
 * Works out the program's folders and files. The program folder comes from the executable's link
 * in /proc (cached), unless it is set by hand. The data, config, dump, log and task-centre paths
 * lie under the application-data special folder, and the default download folder lies under the
 * personal folder. One CConfig serves the process, kept by a SingleInstance that is never ended.
 */
#include "ovlin/CConfig.h"

#include <filesystem>
#include <system_error>

#include "hesper/SingleInstance.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/path.h"

namespace {

// Adds a trailing backslash only when one is missing, so "C:\a" becomes "C:\a\"; an empty folder
// stays empty.
std::wstring WithSeparator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\') {
        folder += L'\\';
    }
    return folder;
}

// The folder of the running executable, as the programs see it.
std::wstring ExecutableFolder() {
    std::error_code error;
    // A failed link read yields an empty folder rather than an error.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::wstring() : sys::ToWindowsPath(exe.parent_path());
}

// Never ended: threads may still ask for the folders while the process ends.
constinit SingleInstance<CConfig> g_instance{SingleInstanceEnd::Never};

}  // namespace

CConfig* CConfig::GetInstance() {
    return g_instance.Get([] { return new CConfig(); });
}

std::wstring CConfig::GetProgramFolder() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Empty means not yet known, so a failed lookup is tried again on the next call.
    if (m_programFolder.empty()) {
        m_programFolder = ExecutableFolder();
    }
    return m_programFolder;
}

void CConfig::SetProgramFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_programFolder = folder;
    // Trailing backslashes are cut, but never below three characters, so "D:\App\\" becomes
    // "D:\App" while the drive root "C:\" keeps its separator.
    while (m_programFolder.size() > 3 && m_programFolder.back() == L'\\') {
        m_programFolder.pop_back();
    }
}

std::wstring CConfig::GetMainProgramPath() { return sys::PathCombine(GetProgramFolder(), L"Corvalo.exe"); }

std::wstring CConfig::GetDataFolder() {
    // Ends with a separator, so the folder and file names below are appended directly.
    return WithSeparator(sys::PathCombine(sys::GetSpecialFolderPath(sys::CSIDL_APPDATA), L"Quenzel\\Corvalo"));
}

std::wstring CConfig::GetTaskCenterIniFolder() { return GetDataFolder() + L"TaskCenter\\"; }

std::wstring CConfig::GetDefaultDownloadFolder() {
    return WithSeparator(sys::PathCombine(sys::GetSpecialFolderPath(sys::CSIDL_PERSONAL), L"Corvalo"));
}

std::wstring CConfig::GetConfigIniPath() { return GetDataFolder() + L"config.ini"; }

std::wstring CConfig::GetDumpFolder() { return GetDataFolder() + L"dump\\"; }

std::wstring CConfig::GetLogFolder() { return GetDataFolder() + L"log\\"; }

bool CConfig::MakeDownLoadPath() {
    const std::wstring folder = GetDefaultDownloadFolder();
    // An existing folder counts as success; otherwise the folder is created with its parents.
    return sys::IsDirectory(folder) || sys::CreateDirectories(folder);
}
