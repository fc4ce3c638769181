// File operations that the program may need elevation for on Windows (protected
// folders). Here they are the plain file operations of the system layer.
#pragma once
#include <string>

#include "sys/wintypes.h"

class UACManager {
public:
    // Creates the folder with its parents. error (when given) receives the Win32 error,
    // 0 on success; an existing folder is success.
    bool CreateDirectoryW(const std::wstring& path, sys::DWORD* error = nullptr);
    // A path that names nothing yet: the path itself when free, else the first free of
    // "name(1).ext", "name(2).ext", ... in the same folder.
    std::wstring RenameFile(const std::wstring& path);
    bool UACDeleteFile(const std::wstring& path);
    // Moves a file or folder; refuses an existing target.
    bool MoveFileW(const std::wstring& from, const std::wstring& to);
    // Writes one INI value (the last argument, asking for elevation, has no effect here).
    bool WriteIniFile(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                      const std::wstring& value, bool elevate);
};
