// What the harnesses share: a prefix of their own and the check of a property.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Makes (once per process) a prefix in a temporary folder, removed at exit, and
// returns its root.
const std::filesystem::path& Prefix();
// Switches between two prefixes of this process, so state that the system layer keeps
// per prefix (the registry's open hives) starts anew; returns the one switched to.
const std::filesystem::path& OtherPrefix();

std::string Bytes(const std::uint8_t* data, std::size_t size);

// Ends the run (and so reports the input) when a property does not hold.
[[noreturn]] void Violated(const char* property, const std::string& detail);
inline void Check(bool holds, const char* property, const std::string& detail = {}) {
  if (!holds) Violated(property, detail);
}

}  // namespace fuzz
