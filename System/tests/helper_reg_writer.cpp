// Registry writer and reader in a process of its own, for test_registry.
//   write KEY COUNT TAG      HKCU\KEY: COUNT REG_DWORD values TAG_<i> = i
//   loop KEY TAG             HKCU\KEY: values TAG_<i> for ever (the test kills it)
//   set KEY NAME TEXT        HKLM\KEY (32-bit program's view): NAME = TEXT
//   expect KEY NAME TEXT     exit 0 when HKLM\KEY NAME is TEXT, 2 when missing, 3 when different
#include <cstdlib>
#include <string>

#include "sys/cmdline.h"
#include "sys/registry.h"
#include "sys/text.h"

namespace {

int Write(const std::wstring& keyPath, long count, const std::wstring& tag, bool forever) {
    sys::HKEY key;
    if (sys::RegCreateKeyEx(sys::HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, sys::KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != sys::ERROR_SUCCESS)
        return 1;
    for (long i = 0; forever || i < count; ++i) {
        std::wstring name = tag + L"_" + std::to_wstring(i);
        sys::LONG rc = sys::RegSetDword(key, name.c_str(), static_cast<sys::DWORD>(i));
        if (rc == sys::ERROR_SUCCESS && forever)
            rc = sys::RegSetString(key, (name + L"_s").c_str(), std::wstring(200, L'x'));
        if (rc != sys::ERROR_SUCCESS) return 10 + static_cast<int>(rc % 100);
    }
    sys::RegCloseKey(key);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sys::InitCommandLine(argc, argv);
    if (argc < 3) return 100;
    std::string mode = argv[1];
    std::wstring key = sys::Utf8ToWide(argv[2]);
    if (mode == "write" && argc == 5) return Write(key, std::atol(argv[3]), sys::Utf8ToWide(argv[4]), false);
    if (mode == "loop" && argc == 4) return Write(key, 0, sys::Utf8ToWide(argv[3]), true);
    if (mode == "set" && argc == 5) {
        sys::HKEY k;
        if (sys::RegCreateKey(sys::HKEY_LOCAL_MACHINE, key.c_str(), &k) != sys::ERROR_SUCCESS) return 1;
        sys::LONG rc = sys::RegSetString(k, sys::Utf8ToWide(argv[3]).c_str(), sys::Utf8ToWide(argv[4]));
        sys::RegCloseKey(k);
        return rc == sys::ERROR_SUCCESS ? 0 : 1;
    }
    if (mode == "expect" && argc == 5) {
        auto v = sys::RegGetString(sys::HKEY_LOCAL_MACHINE, key, sys::Utf8ToWide(argv[3]));
        if (!v) return 2;
        return *v == sys::Utf8ToWide(argv[4]) ? 0 : 3;
    }
    return 100;
}
