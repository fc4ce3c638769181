/*
 * Keeps the harnesses' prefix folders under one temporary base, made by mkdtemp on first use and
 * removed at exit; SetPrefixRoot points the system layer at whichever prefix is current. Violated
 * prints the property and its detail, then aborts.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sys/prefix.h"

namespace fuzz {
namespace {

std::filesystem::path g_base;
std::filesystem::path g_prefix;
int g_generation = 0;

void RemoveBase() {
    std::error_code ec;
    if (!g_base.empty()) std::filesystem::remove_all(g_base, ec);
}

const std::filesystem::path& Base() {
    if (g_base.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalo-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Violated("a temporary folder can be made", pattern);
        g_base = pattern;
        std::atexit(RemoveBase);
    }
    return g_base;
}

}  // namespace

const std::filesystem::path& Prefix() {
    if (g_prefix.empty()) return OtherPrefix();
    return g_prefix;
}

const std::filesystem::path& OtherPrefix() {
    // The first call gives p1, the next p0, then p1 again, so a switch always lands on the folder
    // not in use.
    g_prefix = (Base() / "p") += std::to_string(++g_generation % 2);
    sys::SetPrefixRoot(g_prefix);
    return g_prefix;
}

std::string Bytes(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

void Violated(const char* property, const std::string& detail) {
    std::fprintf(stderr, "fuzz property violated: %s\n%s\n", property, detail.c_str());
    std::abort();
}

}  // namespace fuzz
