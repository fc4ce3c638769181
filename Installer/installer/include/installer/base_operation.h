// Registry helpers of the install and uninstall actions, and the file associations
// built on them: a ProgID with icon and open command, the extension pointing at it,
// and the user's per-extension choice reset so that the binding wins.
#pragma once
#include <string>

#include "sys/registry.h"

namespace BaseOperation {

bool SetRegValue(const std::wstring& key, const std::wstring& valueName, const std::wstring& value, sys::HKEY root);
// Deletes the key with everything below it (root may be an open key). A subkey that
// cannot be deleted ends the walk instead of being tried forever; the key then stays.
bool RegDeleteKeyRecursive(const std::wstring& key, sys::HKEY root);
bool ResetExtUserChoice(const std::wstring& ext, const std::wstring& appKey, const std::wstring& fileExtsRoot);

}  // namespace BaseOperation

// The two roots of the user's per-extension choice.
inline constexpr const wchar_t* kExplorerFileExts = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
inline constexpr const wchar_t* kRoamingFileExts = L"Software\\Microsoft\\Windows\\Roaming\\OpenWith\\FileExts";

bool CheckFileAssociation(const std::wstring& ext, const std::wstring& appKey, const std::wstring& appPath);
bool CheckExtUserChoice(const std::wstring& ext, const std::wstring& appKey, const std::wstring& fileExtsRoot,
                        bool& keyExists);
bool WriteFileAssociation(const std::wstring& ext, const std::wstring& appPath, const std::wstring& appKey,
                          const std::wstring& iconPath, const std::wstring& description,
                          const std::wstring& commandName, const std::wstring& commandArg, bool notify);
// Removes the association of ext with appKey. An extension (or a user's choice) that
// points at another program by now is left alone; the ProgID itself goes. True.
bool RemoveFileAssociation(const std::wstring& ext, const std::wstring& appKey, bool notify);
