// A local image server for preview tests: a PNG, a missing image (404), a slow image
// and one whose answer breaks off before its announced length.
#pragma once
#include <chrono>
#include <string>

#include "testing/http_server.h"

namespace corvalo_testing {

class PreviewServer {
public:
    // slowPause: the pause between the small pieces of the slow image (it has 20).
    explicit PreviewServer(std::chrono::milliseconds slowPause = std::chrono::milliseconds(25));

    // A small valid PNG (1x1) padded to a few kilobytes: the bytes each image serves.
    static const std::string& PngBytes();

    std::string PngUrl() const { return server_.Url("/preview/image.png"); }
    std::string MissingUrl() const { return server_.Url("/preview/missing.png"); }
    std::string SlowUrl() const { return server_.Url("/preview/slow.png"); }
    std::string TruncatedUrl() const { return server_.Url("/preview/truncated.png"); }

    // GET requests that reached the path of an address made above.
    std::size_t RequestCount(const std::string& url) const;

    HttpServer& server() { return server_; }

private:
    HttpServer server_;
};

}  // namespace corvalo_testing
