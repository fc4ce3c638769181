// Process-wide option store keyed by number: 0 log folder, 1 largest log file in
// bytes, 26 logging on, 27 the main program's command line. A value is a byte
// string: texts are kept as wide text, integers as their four bytes.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class GlobalOption {
public:
    static GlobalOption* GetInstance();

    void Set(int option, const std::wstring& text);
    void Set(int option, std::int32_t value);
    void SetBytes(int option, const std::string& bytes);
    void Remove(int option);

    // The text of a text option; empty when missing.
    std::wstring Get(int option) const;
    // An integer option; nullopt when missing or when its value is not four bytes.
    std::optional<std::int32_t> GetInt(int option) const;
    std::optional<std::string> GetBytes(int option) const;

private:
    GlobalOption() = default;
    mutable std::mutex mutex_;
    std::map<int, std::string> values_;
};
