// Choosing the final file name of a download from what the server says.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tolvar {

// One safe path component: separators and characters a Windows file name may not
// hold become '_', control characters go, trailing dots and blanks go, reserved
// device names and names the engine keeps for itself get a '_', long names are cut
// (keeping the extension). Empty or "." / ".." gives an empty result.
std::wstring CleanFileName(std::wstring_view raw);

// The file name a Content-Disposition value offers (filename*=UTF-8''... before
// filename=...), not yet cleaned; nullopt when it offers none.
std::optional<std::wstring> FileNameFromContentDisposition(std::string_view value);

// The last path segment of an address, percent-decoded as UTF-8; empty when none.
std::wstring FileNameFromUrl(std::string_view url);

// Picks the final name: Content-Disposition, else the address's last segment, else
// "download"; always cleaned.
std::wstring ChooseFileName(std::string_view contentDisposition, std::string_view url);

// "name(n).ext" for n > 0, the name itself for n == 0.
std::wstring NumberedFileName(const std::wstring& name, int n);

// Suffixes of the engine's own files in a working folder.
inline constexpr std::wstring_view kPartialSuffix = L".tdl";
inline constexpr std::wstring_view kMetadataSuffix = L".tdl.info";

}  // namespace tolvar
