#include "plovis/pack_scheme.h"

#include <algorithm>
#include <cctype>

#include "setupbase/code_change.h"
#include "setupbase/log_bridge.h"
#include "sys/resource.h"

namespace Plovis {

namespace {

constexpr const char* kFilePrefix = "file://";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes with hex digits of either case, so "a%2Fb" becomes "a/b"; a '%' not followed
// by two hex digits is copied as it stands, as in "50%zz".
std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Gives the lower-cased text after the last dot, or empty when there is no dot or the last dot
// lies in a folder name: "/img/Logo.PNG" gives "png", "/v1.2/readme" gives "".
std::string Extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return Lower(path.substr(dot + 1));
}

PageResource ResolveProgramResource(const std::string& uri) {
    // res:TYPE/ID: a resource of the program by its type name (or number) and id.
    PageResource answer;
    std::string rest = uri.substr(std::string(kResScheme).size() + 1);
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    const auto slash = rest.find('/');
    // A missing slash, an empty type or an empty id leaves the answer not found.
    if (slash == std::string::npos || slash == 0 || slash + 1 >= rest.size()) return answer;
    const std::string type = rest.substr(0, slash);
    const std::string id = rest.substr(slash + 1);
    // Only all-digit ids of at most nine digits pass, so std::stoi below stays within int range;
    // "12a" or "png/1/2" (id "1/2") fail here.
    if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) || id.size() > 9) {
        return answer;
    }
    auto bytes = sys::FindResource(CCodeChange::UTF8toUTF16(type), std::stoi(id));
    if (!bytes) return answer;
    answer.found = true;
    answer.bytes.assign(bytes->begin(), bytes->end());
    const std::string t = Lower(type);
    // Only a type named png, in any case, gets an image type; every other resource is served as
    // octet-stream.
    answer.mime = t == "png" ? "image/png" : "application/octet-stream";
    return answer;
}

}  // namespace

std::string ToPackUri(const std::string& url) {
    if (!StartsWith(Lower(url.substr(0, 7)), kFilePrefix)) return url;
    std::string rest = url.substr(7);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    return std::string(kPackOrigin) + "/" + rest;
}

bool IsPackUri(const std::string& uri) {
    const std::string origin = kPackOrigin;
    // The url's prefix is lower-cased before the compare, and the origin must be followed by a
    // slash, so the bare origin does not count.
    return StartsWith(Lower(uri.substr(0, origin.size() + 1)), origin + "/");
}

std::optional<std::string> PackPath(const std::string& uri) {
    if (!IsPackUri(uri)) return std::nullopt;
    // The path keeps its leading slash. Query and fragment are cut before decoding, so an encoded
    // %3F stays part of the name.
    std::string path = uri.substr(std::string(kPackOrigin).size());
    const auto cut = path.find_first_of("?#");
    if (cut != std::string::npos) path.erase(cut);
    path = PercentDecode(path);
    // A NUL would end the name early for the loader (".../install.htm%00.png" served the
    // page as a picture); no file of the pack has a control character in its name.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // Besides bytes below 0x20 and 0x7F, this also rejects the UTF-8 form of U+0080..U+009F,
        // the C1 controls: 0xC2 followed by 0x80..0x9F.
        const bool c1 = c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(path[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) return std::nullopt;
    }
    return path;
}

// Turns "/css/main.css" into L"css\\main.css", the form handed to the loader; a path of only
// slashes gives an empty name.
std::wstring LoaderRequestFor(const std::string& packPath) {
    std::string path = packPath;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    std::replace(path.begin(), path.end(), '/', '\\');
    return CCodeChange::UTF8toUTF16(path);
}

std::string MimeTypeFor(const std::string& path) {
    static const std::map<std::string, std::string> kTypes = {
        {"htm", "text/html"},       {"html", "text/html"},        {"css", "text/css"},   {"js", "text/javascript"},
        {"tis", "text/javascript"}, {"json", "application/json"}, {"txt", "text/plain"}, {"xml", "text/xml"},
        {"svg", "image/svg+xml"},   {"png", "image/png"},         {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},       {"ico", "image/x-icon"},      {"bmp", "image/bmp"},  {"webp", "image/webp"},
        {"woff", "font/woff"},      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},   {"otf", "font/otf"}};
    // A missing or unknown extension gives octet-stream. Text types get a charset, so "a.JSON"
    // gives "application/json; charset=utf-8" and "a.png" gives plain "image/png".
    auto it = kTypes.find(Extension(path));
    if (it == kTypes.end()) return "application/octet-stream";
    const bool text =
        StartsWith(it->second, "text/") || it->second == "application/json" || it->second == "image/svg+xml";
    return text ? it->second + "; charset=utf-8" : it->second;
}

// Replaces any bytes already stored for the path. Keys must match what PackPath returns, decoded
// and with the leading slash, or ResolvePageResource never finds them.
void PackOverrides::Set(const std::string& packPath, std::string bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    bytes_[packPath] = std::move(bytes);
}

// Returns a copy made under the lock, so the caller keeps valid bytes even if another thread calls
// Set afterwards.
std::optional<std::string> PackOverrides::Find(const std::string& packPath) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = bytes_.find(packPath);
    if (it == bytes_.end()) return std::nullopt;
    return it->second;
}

PageResource ResolvePageResource(const std::string& uri, iResLoader* loader, const PackOverrides* overrides) {
    PageResource answer;
    // A res: url, in any case, goes only to the program's resources, with no override or loader
    // lookup.
    if (StartsWith(Lower(uri.substr(0, 4)), std::string(kResScheme) + ":")) {
        answer = ResolveProgramResource(uri);
    } else if (auto path = PackPath(uri)) {
        // An override wins over the loader's copy of the same path.
        if (overrides) {
            if (auto bytes = overrides->Find(*path)) {
                answer.found = true;
                answer.bytes = std::move(*bytes);
            }
        }
        if (!answer.found && loader) {
            ResRequest request;
            request.url = LoaderRequestFor(*path);
            // An empty request name is never sent to the loader.
            if (!request.url.empty() && loader->Load(request)) {
                answer.found = true;
                // The bytes are copied before Release hands the url back to the loader that served
                // it.
                answer.bytes.assign(reinterpret_cast<const char*>(request.data), request.size);
                loader->Release(request);
            }
        }
        // The type comes from the decoded path's extension, for overrides as well as loader hits.
        if (answer.found) answer.mime = MimeTypeFor(*path);
    }
    // Every miss is logged, including urls of neither kind.
    if (!answer.found) setup::Trace("Dorrin.exe=>page resource not found: " + uri);
    return answer;
}

}  // namespace Plovis
