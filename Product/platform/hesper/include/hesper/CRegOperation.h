// Registry reads by path.
#pragma once
#include <string>

#include "sys/registry.h"

class CRegOperation {
public:
    // The text value (REG_SZ or REG_EXPAND_SZ, not expanded) of root\key; empty when the
    // key or value is missing or is not text. The key is opened as a 32-bit program
    // opens it (HKLM\SOFTWARE lies in the 32-bit view on 64-bit Windows).
    static std::wstring GetRegValue(sys::HKEY root, const std::wstring& key, const std::wstring& valueName);
};
