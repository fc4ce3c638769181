// What the page host asks of its resource loader: the bytes of a page file by URL,
// handed back with Release once the engine has taken them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Plovis {

struct ResRequest {
    std::wstring url;                    // as the host asks for it, e.g. "app\installer\install.htm"
    const std::uint8_t* data = nullptr;  // filled by Load; zero-terminated, not counted in size
    std::size_t size = 0;
};

class iResLoader {
public:
    virtual bool Load(ResRequest& request) = 0;
    virtual void Release(ResRequest& request) = 0;
    virtual bool Init() = 0;
    virtual ~iResLoader() = default;
};

}  // namespace Plovis
