// INI files with the private-profile rules: sections and keys without regard to case,
// a missing file/section/key gives the default, writing creates the file and keeps the
// other lines.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace sys {

// GetPrivateProfileStringW: at most maxChars-1 characters of the value (maxChars 0 = no limit).
std::wstring GetPrivateProfileString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& defaultValue, const std::wstring& file,
                                     std::size_t maxChars = 0);
int GetPrivateProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                         const std::wstring& file);
// Write (value), or delete the key when value is null.
bool WritePrivateProfileString(const std::wstring& section, const std::wstring& key, const std::wstring* value,
                               const std::wstring& file);
inline bool WritePrivateProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                                      const std::wstring& file) {
    return WritePrivateProfileString(section, key, &value, file);
}
// The bytes WritePrivateProfileString writes to a file that does not exist yet: one
// section holding the one key. Nothing for the names and values it refuses.
std::optional<std::string> NewProfileText(const std::wstring& section, const std::wstring& key,
                                          const std::wstring& value);
std::vector<std::wstring> GetPrivateProfileSectionNames(const std::wstring& file);
std::vector<std::wstring> GetPrivateProfileKeys(const std::wstring& section, const std::wstring& file);

}  // namespace sys
