// A process-wide table from handle values to objects (not a public header). Handle
// values are small numbers, never pointers, so a stale or made-up handle is refused
// instead of being followed.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace sys::internal {

template <typename T>
class HandleTable {
public:
    explicit HandleTable(std::uintptr_t first) : next_(first) {}

    std::uintptr_t Insert(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> g(mutex_);
        std::uintptr_t v = next_;
        next_ += 4;
        objects_.emplace(v, std::move(object));
        return v;
    }

    std::shared_ptr<T> Find(std::uintptr_t handle) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    // Takes the handle out; the caller lets the object go outside the table's lock.
    std::shared_ptr<T> Remove(std::uintptr_t handle) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex mutex_;
    std::uintptr_t next_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<T>> objects_;
};

}  // namespace sys::internal
