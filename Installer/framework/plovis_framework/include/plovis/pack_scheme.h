// Addresses of the page files. Pages name their files "file://app/..." as they are
// laid out in the pack; the engine never hands "file:" to a handler of ours, so the
// host serves the pack on a scheme of its own with a fixed authority:
//   file://app/installer/install.htm  ->  plovis://pack/app/installer/install.htm
// Relative references resolve inside that one origin ("../../sdk/x.js" from
// /app/installer/ reaches /sdk/x.js). Resources of the program itself are
// "res:TYPE/ID" (for example "res:PNG/104"); other forms miss.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "plovis/ires_loader.h"
#include "plovis/page_engine.h"

namespace Plovis {

inline constexpr const char* kPackScheme = "plovis";
inline constexpr const char* kPackOrigin = "plovis://pack";
inline constexpr const char* kResScheme = "res";

// "file://app/x.htm" -> "plovis://pack/app/x.htm"; other addresses unchanged.
std::string ToPackUri(const std::string& url);
// Whether an address lies in the pack's origin.
bool IsPackUri(const std::string& uri);
// The path of a pack address, percent-decoded, without query or fragment
// ("/app/x.htm"); nullopt for other addresses and for a path that decodes to a control
// character (NUL included).
std::optional<std::string> PackPath(const std::string& uri);
// The loader's request for a pack path: without the leading "/", "\" between names.
std::wstring LoaderRequestFor(const std::string& packPath);
// MIME type by extension (".tis" is script); text types carry "; charset=utf-8".
std::string MimeTypeFor(const std::string& path);

// Bytes served in place of a pack path, set by force_img_refresh. Thread-safe: the
// engine may ask from its own threads.
class PackOverrides {
public:
    void Set(const std::string& packPath, std::string bytes);
    std::optional<std::string> Find(const std::string& packPath) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> bytes_;
};

// Answers one request: the overrides first, then the loader (pack), "res:" from the
// program's resources. A miss is traced.
PageResource ResolvePageResource(const std::string& uri, iResLoader* loader, const PackOverrides* overrides);

}  // namespace Plovis
