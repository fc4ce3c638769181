// The partial file of an address in a working folder and its metadata file.
//
// Both are named after a hash of the address, so a later task for the same address
// (in this process or the next) finds them, and nothing the server sends can choose
// their names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tolvar {

struct PartialMetadata {
    std::string url;           // the address as the caller gave it (UTF-8)
    std::string etag;          // strong validator, or empty
    std::string lastModified;  // used when there is no strong ETag
    std::int64_t size = -1;    // total size, -1 when unknown
    std::wstring name;         // the final name chosen from the first answer
};

struct PartialPaths {
    std::wstring data;      // Windows path of the partial file
    std::wstring metadata;  // Windows path of its metadata file
};

PartialPaths PartialPathsFor(const std::wstring& folder, const std::string& url);

// Reads the metadata; nullopt when missing, unreadable or for another address.
std::optional<PartialMetadata> ReadPartialMetadata(const std::wstring& path, const std::string& url);
bool WritePartialMetadata(const std::wstring& path, const PartialMetadata& meta);

// Deletes the partial file and its metadata (missing ones are fine).
void DeletePartial(const PartialPaths& paths);

}  // namespace tolvar
