// Stateless file, path, INI and text helpers of the setup program. Every path is a
// Windows path; the System layer maps it to the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace setup {

// Result numbers of the helpers that report a code.
constexpr long S_OK = 0;
constexpr long S_FALSE = 1;
constexpr long E_FAIL = static_cast<long>(0x80004005L);
constexpr long E_INVALIDARG = static_cast<long>(0x80070057L);
constexpr long E_ACCESSDENIED = static_cast<long>(0x80070005L);

std::string ReadFileToString(const std::wstring& path, bool binary);
std::size_t WriteStringToFile(const std::wstring& path, const std::string& bytes);
long WriteBufferToFile(const std::wstring& path, const void* data, std::size_t size);
bool CreateDirectoryRecursive(const std::wstring& path);

// Folder of the running program, ending with '\'. Tests may point it elsewhere.
std::wstring GetModuleDir();
std::wstring GetModulePath();
void SetModulePathForTest(const std::wstring& path);  // empty: the real one

std::wstring GetProgramFilesDir();
std::string GetProgramFilesDirA();
std::wstring GetFileName(const std::wstring& path);
std::wstring GetParentDir(const std::wstring& path);
std::wstring ToLongPathForm(const std::wstring& path);
// The path with every run of backslashes made one ("D:\\Apps \\Quenzel" gives
// "D:\Apps \Quenzel"): the one form a folder is recorded in.
std::wstring SingleSeparators(std::wstring path);
std::wstring ToShortPath(const std::wstring& path);
std::wstring ReadIniString(const std::wstring& file, const std::wstring& section, const std::wstring& key);

// Text helpers.
std::string TrimLeft(const std::string& text, const std::string& set);
std::wstring TrimLeft(const std::wstring& text, const std::wstring& set);
std::string TrimRight(const std::string& text, const std::string& set);
std::wstring TrimRight(const std::wstring& text, const std::wstring& set);
std::string Trim(const std::string& text);
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to);
// Replaces the first occurrence only (an empty text stays as it is).
std::wstring ReplaceFirst(std::wstring text, const std::wstring& from, const std::wstring& to);
std::string NextToken(const std::string& text, const std::string& delimiter, std::size_t& pos);
void Split(const std::string& text, const std::string& delimiter, std::vector<std::string>& out);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
int CompareNoCase(const std::wstring& a, const std::wstring& b);
bool EndsWith(const std::wstring& text, const std::wstring& suffix);
std::wstring IntToWString(std::int32_t value);
std::string CleanInstallPath(const std::string& path);
std::wstring CleanInstallPath(const std::wstring& path);

// System facts.
std::wstring GetSystemLanguageName();
std::wstring LanguageNameForId(unsigned langId);
// True for the names LanguageNameForId gives (exactly as written there).
bool IsLanguageName(const std::wstring& name);
bool IsVistaOrLater();

}  // namespace setup
