// Registry hive files (SQLite files in the prefix that any process of the user can
// replace). The hive is opened, walked (depth and count bounded, so a hive whose keys
// form a cycle ends too) and written to.
#include <fstream>

#include "fuzz_support.h"
#include "sys/registry.h"

namespace {

void Walk(sys::HKEY key, int depth, int& budget) {
  for (sys::DWORD i = 0; budget > 0; ++i, --budget) {
    std::wstring name;
    sys::DWORD type = 0;
    std::string bytes;
    if (sys::RegEnumValueData(key, i, &name, &type, &bytes) != sys::ERROR_SUCCESS) break;
    std::wstring text;
    sys::RegQueryString(key, name.c_str(), &text);
  }
  if (depth >= 8) return;
  for (sys::DWORD i = 0; budget > 0; ++i, --budget) {
    std::wstring name;
    if (sys::RegEnumKeyName(key, i, &name) != sys::ERROR_SUCCESS) break;
    sys::HKEY child = nullptr;
    if (sys::RegOpenKeyEx(key, name.c_str(), 0, sys::KEY_READ, &child) != sys::ERROR_SUCCESS) continue;
    Walk(child, depth + 1, budget);
    sys::RegCloseKey(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The other prefix, so the hive is opened anew from this input.
  const std::filesystem::path& prefix = fuzz::OtherPrefix();
  {
    std::error_code ec;
    for (const char* file : {"HKCU.db-wal", "HKCU.db-shm", "HKCU.db-journal"})
      std::filesystem::remove(prefix / "registry" / file, ec);
    std::ofstream out(prefix / "registry" / "HKCU.db", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  int budget = 2000;
  Walk(sys::HKEY_CURRENT_USER, 0, budget);
  sys::HKEY key = nullptr;
  if (sys::RegCreateKey(sys::HKEY_CURRENT_USER, L"Software\\Fuzz", &key) == sys::ERROR_SUCCESS) {
    sys::RegSetString(key, L"v", L"x");
    sys::RegDeleteValue(key, L"v");
    sys::RegCloseKey(key);
  }
  return 0;
}
