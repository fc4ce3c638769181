// Loaders that answer the page host's requests for page files: from the
// user-interface pack (CUidatLoader) or from a folder (CFileResLoader). A delivered
// buffer stays valid, and is handed out again for the same URL, until Unload.
// Used on the page window's thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "plovis/mem_files.h"

class CResLoader {
public:
    virtual std::wstring GetRoot() = 0;
    virtual bool Load(const std::wstring& url, const std::uint8_t** data, std::size_t* size) = 0;
    virtual bool Unload(const std::wstring& url) = 0;
    virtual ~CResLoader() = default;
};

// Buffers handed out, by the URL as it was requested.
class CResBufferCache {
public:
    bool Find(const std::wstring& url, const std::uint8_t** data, std::size_t* size) const;
    // Keeps a copy of bytes with a zero byte after them; hands out the copy.
    void Put(const std::wstring& url, const char* bytes, std::size_t count, const std::uint8_t** data,
             std::size_t* size);
    bool Drop(const std::wstring& url);

private:
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
    };
    std::map<std::wstring, Buffer> buffers_;
};

class CUidatLoader : public CResLoader {
public:
    explicit CUidatLoader(const std::string& pack);
    std::wstring GetRoot() override { return std::wstring(); }
    bool Load(const std::wstring& url, const std::uint8_t** data, std::size_t* size) override;
    bool Unload(const std::wstring& url) override { return cache_.Drop(url); }

    // The pack name a URL looks up: ANSI code page, "/" in front and between
    // components, lower case, blanks trimmed. Empty when the URL gives no name.
    static std::string PackKey(const std::wstring& url);

private:
    MemFiles files_;
    CResBufferCache cache_;
};

class CFileResLoader : public CResLoader {
public:
    static constexpr std::size_t kMaxPath = 260;
    static constexpr std::uint64_t kMaxFileSize = 1048576;

    explicit CFileResLoader(const std::wstring& folder);
    std::wstring GetRoot() override { return folder_; }
    bool Load(const std::wstring& url, const std::uint8_t** data, std::size_t* size) override;
    bool Unload(const std::wstring& url) override { return cache_.Drop(url); }

private:
    std::wstring folder_;
    CResBufferCache cache_;
};
