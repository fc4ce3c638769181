// Four-part version (major.minor.build.revision).
#pragma once
#include <string>

class CVersion {
 public:
  CVersion() = default;
  CVersion(int major, int minor, int build, int revision);
  // Dot-separated text: empty pieces skipped, the first four read as integers, missing ones 0.
  explicit CVersion(const std::string& text);

  // File version of an executable at a Windows path; 0.0.0.0 when it has none.
  static CVersion GetFileVersion(const std::wstring& path);

  std::wstring ToStringW() const;  // "a.b.c.d"
  std::string ToString() const;

  // 1000*s(major) + 100*s(minor) + 10*s(build) + s(revision), s = sign of this - other:
  // greater than 0 when this version is newer.
  int CompareTo(const CVersion& other) const;

  bool operator==(const CVersion&) const = default;

  int Major = 0;
  int Minor = 0;
  int Build = 0;
  int Revision = 0;
};
