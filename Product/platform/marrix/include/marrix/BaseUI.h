// User-interface texts by string key.
#pragma once
#include <map>
#include <string>

class BaseUI {
public:
    // The text of the key in the loaded string table, else in the string tables of the
    // loaded resource packs; the key itself when neither has it.
    static std::wstring LoadStringW(const std::wstring& key);

    // Replaces the string table (the shell loads it from the resource packs).
    static void SetStringTable(std::map<std::wstring, std::wstring> table);
};
