// File and product versions embedded in every executable of ours (an ELF note
// ".note.corvalo.version"), readable from any file by path.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sys {

struct FileVersionInfo {
    std::array<std::uint32_t, 4> fileVersion{};
    std::array<std::uint32_t, 4> productVersion{};
    std::wstring FileVersionText() const;  // "a.b.c.d"
    std::wstring ProductVersionText() const;
};

// Version of the executable at a Windows path; nullopt when it carries none.
std::optional<FileVersionInfo> GetFileVersionInfo(const std::wstring& windowsPath);
// Version of the running executable.
std::optional<FileVersionInfo> GetOwnVersionInfo();

}  // namespace sys
