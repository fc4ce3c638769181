// Modules (DLLs) with the Win32 calling conventions, backed by dlopen/dlsym. A module
// named without a folder is looked for in the program's folder, C:\windows\system32,
// C:\windows and the current folder, without regard to case. A few system modules the
// programs load by name (PSAPI.DLL) are built in and export this layer's functions.
#pragma once
#include <cstddef>
#include <string>

#include "sys/wintypes.h"

namespace sys {

using HMODULE = void*;
using FARPROC = void (*)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

HMODULE LoadLibrary(const wchar_t* fileName);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the module has no such export.
FARPROC GetProcAddress(HMODULE module, const char* procName);

// GetModuleHandleW: a module that is already loaded in this process (never loads one);
// null name: the program itself. ".dll" is implied when the name has no extension.
HMODULE GetModuleHandle(const wchar_t* moduleName);
// GetModuleHandleExW with flags 0 (the module is not pinned or counted here).
BOOL GetModuleHandleEx(DWORD flags, const wchar_t* moduleName, HMODULE* module);

// GetModuleFileNameW: the module's (null: the program's) Windows path. Returns the
// length; a short buffer gets a cut, terminated text and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileName(HMODULE module, wchar_t* fileName, DWORD chars);
// The running program's image path as a Windows path.
std::wstring GetCurrentModulePath();

// Loads a shared object held in memory (a module the program carries as a resource, so
// the program can be copied anywhere on its own) through an anonymous memory file, with
// the program's symbols visible to it. The module stays loaded for the life of the
// process. Null, with the loader's reason in *error, when it cannot be loaded.
void* LoadModuleImage(const void* bytes, std::size_t size, const char* name, std::string* error);

}  // namespace sys
