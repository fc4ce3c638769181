// The prefix: the folder that holds the programs' drives, registry and named objects.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace sys {

// Host folder of the prefix: $CORVALO_PREFIX, else ~/.corvalo. Created (with drive_c,
// dosdevices/z: -> /, registry, run and the usual C:\ folders) on first use.
const std::filesystem::path& PrefixRoot();

// Points this process at another prefix (tests) and creates it. Also sets
// CORVALO_PREFIX so that child processes use the same prefix.
void SetPrefixRoot(const std::filesystem::path& root);

// Changes whenever the process is pointed at another prefix: anything cached per
// prefix compares it to notice the change.
std::uint64_t PrefixGeneration();

// Creates the prefix's folders if they are missing. Idempotent, safe for several processes.
void EnsurePrefix(const std::filesystem::path& root);

// Sub-folders of the prefix.
std::filesystem::path PrefixRegistryDir();  // registry/
std::filesystem::path PrefixRunDir();       // run/ (named kernel objects)
std::filesystem::path PrefixDriveC();       // drive_c/

}  // namespace sys
