/*
 * Keeps the resume state of one address in a working folder. PartialPathsFor derives the data and
 * metadata paths from a hash of the address, and WritePartialMetadata stores the address,
 * validators, size and chosen name as key=value lines. ReadPartialMetadata returns them only for
 * the same address, and DeletePartial removes both files.
 */
#include "partial_store.h"

#include <openssl/evp.h>

#include <sstream>

#include "file_name.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace tolvar {
namespace {

std::wstring AddressHash(const std::string& url) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(url.data(), url.size(), digest, &length, EVP_sha256(), nullptr);
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring out;
    // The name is the first 16 bytes of the SHA-256 as 32 lowercase hex digits. The exact UTF-8
    // bytes are hashed, so two spellings of one address get different files.
    for (unsigned i = 0; i < 16 && i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

}  // namespace

PartialPaths PartialPathsFor(const std::wstring& folder, const std::string& url) {
    std::wstring base = sys::PathCombine(folder, AddressHash(url));
    return {base + std::wstring(kPartialSuffix), base + std::wstring(kMetadataSuffix)};
}

std::optional<PartialMetadata> ReadPartialMetadata(const std::wstring& path, const std::string& url) {
    auto bytes = sys::ReadFile(path);
    if (!bytes) return std::nullopt;
    PartialMetadata meta;
    std::istringstream in(*bytes);
    std::string line;
    bool sized = false;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        // Lines without '=' and unknown keys are ignored. A value is everything after the first
        // '=', and a repeated key keeps its last value.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "url") {
            meta.url = value;
        } else if (key == "etag") {
            meta.etag = value;
        } else if (key == "lastmodified") {
            meta.lastModified = value;
        } else if (key == "name") {
            meta.name = sys::Utf8ToWide(value);
        } else if (key == "size") {
            try {
                // stoll throws on a value that starts with no number or overflows, and that
                // rejects the whole file rather than leaving the size unknown.
                meta.size = std::stoll(value);
                sized = true;
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    // Matching the stored url against the one asked for keeps a hash collision or stale file from
    // being resumed. A file with no size line is refused as well.
    if (meta.url != url || !sized) return std::nullopt;
    return meta;
}

bool WritePartialMetadata(const std::wstring& path, const PartialMetadata& meta) {
    // Values come from headers (no CR or LF) and a checked address, so one per line holds.
    std::string text = "url=" + meta.url + "\netag=" + meta.etag + "\nlastmodified=" + meta.lastModified +
                       "\nsize=" + std::to_string(meta.size) + "\nname=" + sys::WideToUtf8(meta.name) + "\n";
    return sys::WriteFile(path, text);
}

void DeletePartial(const PartialPaths& paths) {
    // Results are not checked, so a file that is already missing does not matter.
    sys::DeleteFile(paths.data);
    sys::DeleteFile(paths.metadata);
}

}  // namespace tolvar
