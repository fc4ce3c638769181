// INI files (settings written by any process of the user) read and written with the
// private-profile rules.
// Property: writing one key leaves every other key's value, and every other line's
// bytes, as they were.
#include <algorithm>
#include <map>
#include <vector>

#include "fuzz_support.h"
#include "sys/file.h"
#include "sys/ini.h"
#include "sys/text.h"

namespace {

const std::wstring kFile = L"C:\\fuzz.ini";

std::map<std::pair<std::wstring, std::wstring>, std::wstring> Values() {
  std::map<std::pair<std::wstring, std::wstring>, std::wstring> out;
  for (const std::wstring& section : sys::GetPrivateProfileSectionNames(kFile))
    for (const std::wstring& key : sys::GetPrivateProfileKeys(section, kFile))
      out[{sys::ToLower(section), sys::ToLower(key)}] = sys::GetPrivateProfileString(section, key, L"\x1f", kFile);
  return out;
}

// The file cut after each line feed: a byte, or a 16-bit unit in a UTF-16 file.
std::vector<std::string> Pieces(const std::string& bytes) {
  const bool utf16 = bytes.rfind("\xFF\xFE", 0) == 0;
  const std::size_t unit = utf16 ? 2 : 1;
  std::vector<std::string> out;
  std::size_t start = 0;
  if (utf16) {
    out.push_back(bytes.substr(0, 2));
    start = 2;
  }
  while (start < bytes.size()) {
    std::size_t end = start;
    while (end + unit <= bytes.size() && !(bytes[end] == '\n' && (unit == 1 || bytes[end + 1] == '\0'))) end += unit;
    end = end + unit <= bytes.size() ? end + unit : bytes.size();
    out.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Prefix();
  const std::string before = fuzz::Bytes(data, size);
  if (!sys::WriteFile(kFile, before)) fuzz::Violated("the file can be written", "");
  const auto valuesBefore = Values();
  // The key written: a new one in the first section, or the first key of it.
  const std::vector<std::wstring> sections = sys::GetPrivateProfileSectionNames(kFile);
  const std::wstring section = sections.empty() ? L"Fuzz" : sections.front();
  std::vector<std::wstring> keys = sys::GetPrivateProfileKeys(section, kFile);
  const std::wstring key = keys.empty() || (size % 2) ? L"FuzzKey" : keys.front();
  const std::wstring value = L"written";
  if (!sys::WritePrivateProfileString(section, key, &value, kFile)) return 0;
  auto valuesAfter = Values();
  const std::pair<std::wstring, std::wstring> written{sys::ToLower(section), sys::ToLower(key)};
  fuzz::Check(sys::GetPrivateProfileString(section, key, L"", kFile) == L"written", "the key reads back");
  valuesAfter.erase(written);
  auto expected = valuesBefore;
  expected.erase(written);
  fuzz::Check(valuesAfter == expected, "every other key keeps its value");

  // Bytes: the file is the old one with at most one line replaced (or given the line
  // end it lacked) and lines added.
  const std::string after = *sys::ReadFile(kFile);
  const std::vector<std::string> a = Pieces(after), b = Pieces(before);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  fuzz::Check(b.size() - prefix - suffix <= 1, "only the written line changes", after);
  return 0;
}
