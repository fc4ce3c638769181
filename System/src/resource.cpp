/*
 * Keeps a process-wide table of resource byte spans by type and id: RegisterResource fills it and
 * FindResource reads it, both under one mutex. Type names are upper-cased on both paths, so "icon"
 * and "ICON" reach the same entry.
 */
#include "sys/resource.h"

#include <map>
#include <mutex>
#include <utility>

#include "sys/text.h"

namespace sys {
namespace {

struct Resources {
    std::mutex lock;
    // Keyed by upper-case type, as resource type names are compared without regard to case.
    std::map<std::pair<std::wstring, int>, std::span<const std::uint8_t>> items;
};

Resources& Table() {
    static Resources table;
    return table;
}

}  // namespace

void RegisterResource(const std::wstring& type, int id, const void* data, std::size_t size) {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    // Only the pointer and size are kept, so the caller's bytes must outlive every lookup;
    // registering the same type and id again replaces the span.
    t.items[{ToUpper(type), id}] = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size);
}

std::optional<std::span<const std::uint8_t>> FindResource(const std::wstring& type, int id) {
    auto& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.items.find({ToUpper(type), id});
    if (it == t.items.end()) return std::nullopt;
    return it->second;
}

}  // namespace sys
