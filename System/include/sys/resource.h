// Resources embedded in an executable at build time (corvalo_embed_resources in CMake),
// looked up by (type, id) like FindResource/LoadResource.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sys {

// Called by generated code before main. Type is a name ("BIN", "PNG") or a number ("100").
void RegisterResource(const std::wstring& type, int id, const void* data, std::size_t size);

// The bytes of a resource of this process, nullopt when there is none.
std::optional<std::span<const std::uint8_t>> FindResource(const std::wstring& type, int id);
inline std::optional<std::span<const std::uint8_t>> FindResource(int type, int id) {
    return FindResource(std::to_wstring(type), id);
}

}  // namespace sys
