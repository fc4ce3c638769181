/*
 * Reads a registry string value; an absent value gives an empty string, indistinguishable from an
 * empty one.
 */
#include "hesper/CRegOperation.h"

std::wstring CRegOperation::GetRegValue(sys::HKEY root, const std::wstring& key, const std::wstring& valueName) {
    return sys::RegGetString(root, key, valueName).value_or(std::wstring());
}
