/*
 * Maps a Windows-style module API onto the host's dynamic loader. A fixed table of built-in
 * modules, whose exports point at this layer's own functions, is checked by name first; any other
 * name is searched for on disk and opened with dlopen. A built-in module's HMODULE is the address
 * of its table entry, so FreeLibrary, GetProcAddress and GetModuleFileName compare a handle
 * against that table before treating it as a dlopen handle. Failures set the last error and return
 * null or zero.
 */
#include "sys/module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include "internal.h"
#include "sys/folders.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

// A system module that this layer provides itself.
struct BuiltinModule {
    const wchar_t* name;
    std::map<std::string, FARPROC> exports;
};

std::vector<BuiltinModule>& Builtins() {
    // The table is allocated once, never freed and never resized, so the entry addresses handed
    // out as handles stay valid for the whole run, even during static destruction.
    static auto* modules = new std::vector<BuiltinModule>{
        {L"psapi.dll",
         {{"EnumProcesses", reinterpret_cast<FARPROC>(&EnumProcesses)},
          {"EnumProcessModules", reinterpret_cast<FARPROC>(&EnumProcessModules)},
          {"GetModuleFileNameExW", reinterpret_cast<FARPROC>(&GetModuleFileNameEx)},
          {"GetProcessImageFileNameW", reinterpret_cast<FARPROC>(&GetProcessImageFileName)}}},
    };
    return *modules;
}

BuiltinModule* FindBuiltin(const std::wstring& fileName) {
    for (auto& m : Builtins()) {
        if (EqualsNoCase(fileName, m.name)) return &m;
    }
    return nullptr;
}

BuiltinModule* AsBuiltin(HMODULE module) {
    for (auto& m : Builtins()) {
        if (module == &m) return &m;
    }
    return nullptr;
}

bool HasFolder(const std::wstring& name) {
    // A separator anywhere, or a drive prefix such as "C:", means the caller named a location, so
    // no folder search is done.
    return name.find_first_of(L"\\/") != std::wstring::npos || (name.size() >= 2 && name[1] == L':');
}

// "x" -> "x.dll", as the loader implies the extension.
std::wstring WithExtension(const std::wstring& name) {
    // Only the file-name part is checked: "dir.v1\x" becomes "dir.v1\x.dll", while "x.ocx" is kept
    // as it is.
    return PathFileName(name).find(L'.') == std::wstring::npos ? name + L".dll" : name;
}

std::optional<fs::path> FindModuleFile(const std::wstring& name) {
    std::vector<std::wstring> candidates;
    if (HasFolder(name)) {
        candidates.push_back(name);
    } else {
        // The search order is the executable's folder, the system folder, the Windows folder, then
        // the current folder, and the first regular file found wins.
        for (const auto& folder :
             {ToWindowsPath(internal::SelfExecutable().parent_path()), GetSpecialFolderPath(CSIDL_SYSTEM),
              GetSpecialFolderPath(CSIDL_WINDOWS), GetCurrentDirectory()}) {
            candidates.push_back(PathCombine(folder, name));
        }
    }
    for (const auto& c : candidates) {
        auto host = ToHostPath(c);
        std::error_code ec;
        // Names that do not map to a host path, or that are not regular files, are skipped; the
        // error_code keeps is_regular_file from throwing.
        if (host && fs::is_regular_file(*host, ec)) return host;
    }
    return std::nullopt;
}

HMODULE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

struct LoadedSearch {
    std::wstring wanted;  // file name (no folder) or full host path
    bool byPath = false;
    std::string found;
};

// dl_iterate_phdr callback: returning 1 stops the walk at the first match. Entries with an empty
// name are skipped. A path search compares the whole host path; otherwise only the file-name part
// is compared, ignoring case.
int MatchLoaded(dl_phdr_info* info, size_t, void* data) {
    auto* s = static_cast<LoadedSearch*>(data);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    std::wstring name = Utf8ToWide(info->dlpi_name);
    bool match = s->byPath ? EqualsNoCase(name, s->wanted)
                           : EqualsNoCase(Utf8ToWide(fs::path(info->dlpi_name).filename().string()), s->wanted);
    if (match) {
        s->found = info->dlpi_name;
        return 1;
    }
    return 0;
}

}  // namespace

HMODULE LoadLibrary(const wchar_t* fileName) {
    if (!fileName || !*fileName) return Fail(ERROR_INVALID_PARAMETER);
    std::wstring name = WithExtension(fileName);
    // A built-in name is served even when a file with that name exists on disk.
    if (auto* b = FindBuiltin(PathFileName(name))) return b;
    auto file = FindModuleFile(name);
    if (!file) return Fail(ERROR_MOD_NOT_FOUND);
    // RTLD_NOW resolves every symbol here, so a missing dependency fails at load time rather than
    // at the first call.
    void* h = ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    // Every dlopen failure is reported as ERROR_BAD_EXE_FORMAT, whatever its cause.
    if (!h) return Fail(ERROR_BAD_EXE_FORMAT);
    return h;
}

BOOL FreeLibrary(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Built-in modules are never unloaded, so freeing one always succeeds.
    if (AsBuiltin(module)) return 1;
    return ::dlclose(module) == 0 ? 1 : 0;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (!module || !procName) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (auto* b = AsBuiltin(module)) {
        auto it = b->exports.find(procName);
        if (it == b->exports.end()) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return it->second;
    }
    ::dlerror();
    void* sym = ::dlsym(module, procName);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandle(const wchar_t* moduleName) {
    if (!moduleName) return ::dlopen(nullptr, RTLD_NOW);  // the program; stays valid, count irrelevant
    std::wstring name = WithExtension(moduleName);
    if (auto* b = FindBuiltin(PathFileName(name))) return b;
    LoadedSearch s;
    if (HasFolder(name)) {
        auto host = ToHostPath(name);
        if (!host) return Fail(ERROR_MOD_NOT_FOUND);
        s.byPath = true;
        s.wanted = Utf8ToWide(host->string());
    } else {
        s.wanted = name;
    }
    ::dl_iterate_phdr(&MatchLoaded, &s);
    if (s.found.empty()) return Fail(ERROR_MOD_NOT_FOUND);
    // RTLD_NOLOAD returns a handle only if the module is already loaded, and it adds a reference
    // that the following dlclose drops again.
    void* h = ::dlopen(s.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return Fail(ERROR_MOD_NOT_FOUND);
    ::dlclose(h);  // GetModuleHandle does not count a reference; the module stays loaded
    return h;
}

// The flags are ignored; the handle comes from GetModuleHandle, so no reference is taken.
BOOL GetModuleHandleEx(DWORD, const wchar_t* moduleName, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *module = GetModuleHandle(moduleName);
    return *module ? 1 : 0;
}

std::wstring GetCurrentModulePath() { return ToWindowsPath(internal::SelfExecutable()); }

DWORD GetModuleFileName(HMODULE module, wchar_t* fileName, DWORD chars) {
    std::wstring path;
    if (!module) {
        path = GetCurrentModulePath();
    } else if (auto* b = AsBuiltin(module)) {
        // Built-ins report a path in the system folder, such as the system folder joined with
        // "psapi.dll", without checking that the file exists.
        path = PathCombine(GetSpecialFolderPath(CSIDL_SYSTEM), b->name);
    } else {
        link_map* lm = nullptr;
        if (::dlinfo(module, RTLD_DI_LINKMAP, &lm) != 0 || !lm) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // An empty link-map name denotes the main program, so the executable's path is used
        // instead.
        path = (lm->l_name && *lm->l_name) ? ToWindowsPath(lm->l_name) : GetCurrentModulePath();
    }
    // An invalid handle is reported before the buffer is checked.
    if (!fileName || chars == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Example: for "C:\a\b.dll" (10 characters), chars=5 copies 4 characters and a terminator,
    // sets ERROR_INSUFFICIENT_BUFFER and returns 5; chars=11 copies all 10 characters and returns
    // 10.
    std::size_t n = std::min<std::size_t>(path.size(), chars - 1);
    std::wmemcpy(fileName, path.data(), n);
    fileName[n] = 0;
    SetLastError(n < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
    return n < path.size() ? chars : static_cast<DWORD>(n);
}

}  // namespace sys
