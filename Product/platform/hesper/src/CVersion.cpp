/*
 * Holds a four-part version parsed from dotted text or read from a file's version resource. It
 * prints as "a.b.c.d" and compares field by field.
 */
#include "hesper/CVersion.h"

#include <cstdlib>

#include "hesper/CStrOperation.h"
#include "sys/version.h"

namespace {

int Sign(int a, int b) { return a > b ? 1 : (a < b ? -1 : 0); }

}  // namespace

CVersion::CVersion(int major, int minor, int build, int revision)
    : Major(major), Minor(minor), Build(build), Revision(revision) {}

CVersion::CVersion(const std::string& text) {
  // Empty pieces are skipped: "1..2.3" reads as 1.2.3.0.
  auto parts = CStrOperation::parseStrings(text, ".", true);
  int* fields[] = {&Major, &Minor, &Build, &Revision};
  // atoi turns a non-numeric piece into 0. Pieces beyond the fourth are ignored, and fields with
  // no piece keep their initial values.
  for (std::size_t i = 0; i < parts.size() && i < 4; ++i) *fields[i] = std::atoi(parts[i].c_str());
}

CVersion CVersion::GetFileVersion(const std::wstring& path) {
  auto info = sys::GetFileVersionInfo(path);
  // A file without version info gives a default-constructed version.
  if (!info) return {};
  const auto& v = info->fileVersion;
  return CVersion(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
}

std::string CVersion::ToString() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build) + "." +
         std::to_string(Revision);
}

std::wstring CVersion::ToStringW() const {
  return std::to_wstring(Major) + L"." + std::to_wstring(Minor) + L"." + std::to_wstring(Build) + L"." +
         std::to_wstring(Revision);
}

// The weights make the sign follow the most significant differing field, because 1000 exceeds
// 100+10+1. For example, 2.0 against 1.9 gives 1000-100 = 900, which is positive.
int CVersion::CompareTo(const CVersion& other) const {
  return 1000 * Sign(Major, other.Major) + 100 * Sign(Minor, other.Minor) + 10 * Sign(Build, other.Build) +
         Sign(Revision, other.Revision);
}
