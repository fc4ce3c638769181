#include "plovis/res_loader.h"

#include <cstring>

#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "sys/file.h"
#include "sys/path.h"

namespace {

// Web addresses are the engine's business, never a file of ours.
bool IsWebAddress(const std::wstring& url) {
    static const std::wstring kHttp = L"http://";
    return url.size() > kHttp.size() && url.compare(0, kHttp.size(), kHttp) == 0;
}

}  // namespace

bool CResBufferCache::Find(const std::wstring& url, const std::uint8_t** data, std::size_t* size) const {
    auto it = buffers_.find(url);
    if (it == buffers_.end()) return false;
    *data = it->second.bytes.get();
    *size = it->second.size;
    return true;
}

void CResBufferCache::Put(const std::wstring& url, const char* bytes, std::size_t count, const std::uint8_t** data,
                          std::size_t* size) {
    Buffer b;
    // One extra byte holds a terminating zero, so text can also be read as a C string. With count
    // 0 the buffer is a single zero byte with size 0, and memcpy is skipped so a null source is
    // never touched.
    b.bytes = std::make_unique<std::uint8_t[]>(count + 1);
    if (count) std::memcpy(b.bytes.get(), bytes, count);
    b.bytes[count] = 0;
    b.size = count;
    *data = b.bytes.get();
    *size = count;
    // The pointer handed out above stays valid after the move because the unique_ptr's heap block
    // does not move. Assigning over an existing URL frees the earlier buffer.
    buffers_[url] = std::move(b);
}

bool CResBufferCache::Drop(const std::wstring& url) { return buffers_.erase(url) > 0; }

CUidatLoader::CUidatLoader(const std::string& pack) { files_.Init(pack); }

// Builds the pack's key from a URL. For example "SDK\VeltUI.tis" becomes "/sdk/veltui.tis": a
// leading '/' is added, backslashes become '/', and ASCII letters are lowered. The result then
// goes through setup::Trim.
std::string CUidatLoader::PackKey(const std::wstring& url) {
    std::string key = CCodeChange::UTF16toANSI(url);
    if (key.empty()) return key;
    if (key[0] != '/' && key[0] != '\\') key.insert(key.begin(), '/');
    for (char& c : key) {
        if (c == '\\') c = '/';
        // Only ASCII letters: lowering other bytes would break double-byte characters.
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return setup::Trim(key);
}

bool CUidatLoader::Load(const std::wstring& url, const std::uint8_t** data, std::size_t* size) {
    if (IsWebAddress(url)) return false;
    if (cache_.Find(url, data, size)) return true;
    // A colon, as in a drive letter or a scheme, means the URL is not a pack path.
    if (url.find(L':') != std::wstring::npos) return false;
    std::string key = PackKey(url);
    if (key.empty()) return false;
    std::string_view file = files_.GetView(key);
    // An empty view counts as a miss, so a zero-length file in the pack is never served.
    if (file.empty()) return false;
    cache_.Put(url, file.data(), file.size(), data, size);
    return true;
}

CFileResLoader::CFileResLoader(const std::wstring& folder) : folder_(folder.substr(0, kMaxPath)) {}

bool CFileResLoader::Load(const std::wstring& url, const std::uint8_t** data, std::size_t* size) {
    if (IsWebAddress(url)) return false;
    if (cache_.Find(url, data, size)) return true;
    std::wstring path;
    if (url.find(L':') != std::wstring::npos) {
        path = url;
    } else {
        // As PathAppend: the URL's leading separators do not make it absolute.
        auto start = url.find_first_not_of(L"\\/");
        // A URL made only of separators resolves to the folder itself, which the directory check
        // below then refuses.
        path = start == std::wstring::npos ? folder_ : sys::PathCombine(folder_, url.substr(start));
    }
    if (path.size() > kMaxPath) return false;
    auto length = sys::GetFileSize(path);
    // Refuses a missing size, an empty file, a file over kMaxFileSize, and a directory, before
    // anything is read.
    if (!length || *length == 0 || *length > kMaxFileSize || sys::IsDirectory(path)) return false;
    auto bytes = sys::ReadFile(path);
    // The file may have changed between the two looks; the limits hold for what was read.
    if (!bytes || bytes->empty() || bytes->size() > kMaxFileSize) return false;
    cache_.Put(url, bytes->data(), bytes->size(), data, size);
    return true;
}
