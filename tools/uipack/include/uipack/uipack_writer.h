// Writer of the user-interface pack: a count, one record of four little-endian 32-bit
// numbers per file (name offset, name length, data offset, data length), then each
// file's name followed directly by its data, records in ascending byte order of names.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace uipack {

struct PackEntry {
    std::string name;  // "/app/installer/install.htm": ASCII, begins with "/"
    std::string data;
};

// The pack bytes of these files, or nullopt (with a reason in *error) when a name is
// not an ASCII path beginning with "/", two names are equal, or the pack would not
// fit the format's 32-bit offsets.
std::optional<std::string> BuildPack(std::vector<PackEntry> entries, std::string* error = nullptr);

// Every regular file below root, named by its path relative to root with "/" in front
// and "/" between components. Names in `excluded` (pack names such as
// "/CMakeLists.txt", with or without the leading "/") are left out. A missing root or an unreadable file is an error;
// an empty folder gives no entries.
std::optional<std::vector<PackEntry>> CollectFolder(const std::filesystem::path& root,
                                                    const std::vector<std::string>& excluded,
                                                    std::string* error = nullptr);

// Writes the pack of the folder to output in one step (temporary file, then rename),
// so an interrupted build never leaves a half-written pack behind.
bool WritePackFile(const std::filesystem::path& root, const std::vector<std::string>& excluded,
                   const std::filesystem::path& output, std::string* error = nullptr);

}  // namespace uipack
