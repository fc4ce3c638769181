// Checks on the texts of a download that come from outside (links, web lists, the
// engine): file names, save folders, request header lines and log lines.
#pragma once
#include <string>
#include <vector>

namespace download_safety {

// One plain file name: characters a file name may not hold become "_", a name that
// would climb or name nothing ("", ".", "..", only dots and blanks) becomes "download",
// trailing dots and blanks (dropped by Windows) are removed, and the name is cut to
// 200 characters keeping its extension.
std::wstring SafeFileName(const std::wstring& name);

// The final name of a downloaded file from the engine's name and the requested base
// name and extension (either may be empty to keep the engine's), as one safe name.
std::wstring BuildFinalFileName(const std::wstring& engineName, const std::wstring& fileName,
                                const std::wstring& fileExt);

// A Windows folder path with "." and ".." resolved, separators as "\" and no trailing
// separator; empty when it is not an absolute drive path or ".." climbs above the drive.
std::wstring NormalizeFolder(const std::wstring& folder);

// Whether folder (normalised) lies in root or below it, ignoring letter case.
bool IsInsideFolder(const std::wstring& folder, const std::wstring& root);

// Header lines for the engine: each line must be "Name: value" with a token name;
// other lines are dropped. Lines are joined with CR LF and end with CR LF.
std::wstring SanitizeHeaderLines(const std::wstring& text);

// One header value or cookie text: CR, LF and NUL removed, so it cannot start a line.
std::wstring SanitizeHeaderValue(const std::wstring& text);

// A text for one log line: CR and LF shown as blanks.
std::wstring OneLogLine(const std::wstring& text);

}  // namespace download_safety
