/*
 * File and INI operations carried out directly through the sys layer: making folders, finding a
 * free file name, deleting, moving and writing INI values. Each returns what the sys call reports.
 */
#include "ovlin/UACManager.h"

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"

bool UACManager::CreateDirectoryW(const std::wstring& path, sys::DWORD* error) {
    // An existing folder counts as success. An empty path fails without touching the file system
    // and reports ERROR_INVALID_PARAMETER.
    bool ok = !path.empty() && (sys::IsDirectory(path) || sys::CreateDirectories(path));
    if (error != nullptr) {
        *error = ok ? sys::ERROR_SUCCESS : (path.empty() ? sys::ERROR_INVALID_PARAMETER : sys::GetLastError());
    }
    return ok;
}

std::wstring UACManager::RenameFile(const std::wstring& path) {
    if (path.empty() || !sys::PathExists(path)) {
        return path;
    }
    const std::wstring folder = sys::PathParent(path);
    const std::wstring name = sys::PathFileName(path);
    const std::size_t dot = name.rfind(L'.');
    // A leading dot belongs to the stem, so ".ini" becomes ".ini(1)" rather than "(1).ini".
    const std::wstring stem = (dot == std::wstring::npos || dot == 0) ? name : name.substr(0, dot);
    const std::wstring ext = (dot == std::wstring::npos || dot == 0) ? L"" : name.substr(dot);
    // Tries n = 1, 2, ... until a name is free. With song.mp3 and song(1).mp3 present, it returns
    // song(2).mp3.
    for (int n = 1;; ++n) {
        std::wstring candidate = sys::PathCombine(folder, stem + L"(" + std::to_wstring(n) + L")" + ext);
        if (!sys::PathExists(candidate)) {
            return candidate;
        }
    }
}

bool UACManager::UACDeleteFile(const std::wstring& path) { return sys::DeleteFile(path); }

bool UACManager::MoveFileW(const std::wstring& from, const std::wstring& to) { return sys::MoveFile(from, to); }

bool UACManager::WriteIniFile(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                              const std::wstring& value, bool /*elevate*/) {
    return sys::WritePrivateProfileString(section, key, value, path);
}
