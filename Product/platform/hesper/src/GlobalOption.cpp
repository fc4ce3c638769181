/*
 * Keeps a process-wide map from option number to raw bytes, guarded by a mutex. Text is stored as
 * its wchar_t bytes and integers as their four native bytes, and the getters reinterpret those
 * bytes. A value set as one kind can therefore be read back as another when its size fits.
 */
#include "hesper/GlobalOption.h"

#include <cstring>

#include "hesper/SingleInstance.h"

namespace {

constinit SingleInstance<GlobalOption> g_instance{SingleInstanceEnd::AtExitNewestFirst};

}  // namespace

GlobalOption* GlobalOption::GetInstance() {
    // The lambda creates the instance on the first call.
    return g_instance.Get([] { return new GlobalOption(); });
}

void GlobalOption::Set(int option, const std::wstring& text) {
    SetBytes(option, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}

void GlobalOption::Set(int option, std::int32_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    SetBytes(option, std::string(bytes, sizeof bytes));
}

void GlobalOption::SetBytes(int option, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    values_[option] = bytes;
}

void GlobalOption::Remove(int option) {
    std::lock_guard lock(mutex_);
    values_.erase(option);
}

std::optional<std::string> GlobalOption::GetBytes(int option) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(option);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::wstring GlobalOption::Get(int option) const {
    auto bytes = GetBytes(option);
    if (!bytes) return {};
    // A trailing byte count that is not a multiple of sizeof(wchar_t) is dropped.
    std::wstring text(bytes->size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes->data(), text.size() * sizeof(wchar_t));
    return text;
}

std::optional<std::int32_t> GlobalOption::GetInt(int option) const {
    auto bytes = GetBytes(option);
    // Only a value of exactly four bytes reads as an integer. A four-byte text passes this check
    // too.
    if (!bytes || bytes->size() != sizeof(std::int32_t)) return std::nullopt;
    std::int32_t value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}
