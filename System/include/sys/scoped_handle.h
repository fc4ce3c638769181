// Owners of kernel handles and registry keys: what they hold is closed when they go out
// of scope, on every path.
#pragma once
#include "sys/kernel_object.h"
#include "sys/registry.h"

namespace sys {

template <typename T, auto Close>
class ScopedObject {
public:
    explicit ScopedObject(T value = nullptr) : value_(value) {}
    ~ScopedObject() { Reset(); }
    ScopedObject(const ScopedObject&) = delete;
    ScopedObject& operator=(const ScopedObject&) = delete;
    ScopedObject(ScopedObject&& other) noexcept : value_(other.Release()) {}
    ScopedObject& operator=(ScopedObject&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Closes what is held and holds value instead.
    void Reset(T value = nullptr) {
        if (value_ != nullptr) Close(value_);
        value_ = value;
    }
    // Gives up ownership without closing.
    [[nodiscard]] T Release() {
        T value = value_;
        value_ = nullptr;
        return value;
    }
    // For an out parameter (RegOpenKeyEx(..., key.Receive())): closes what is held first.
    T* Receive() {
        Reset();
        return &value_;
    }

private:
    T value_;
};

using ScopedHandle = ScopedObject<HANDLE, &CloseHandle>;
using ScopedKey = ScopedObject<HKEY, &RegCloseKey>;

}  // namespace sys
