/*
 * Serves one fixed image under four paths for preview tests: a normal answer, a 404, a slow drip
 * and a truncated answer. RequestCount counts GET requests by full URL or by path.
 */
#include "testing/preview_server.h"

namespace corvalo_testing {

namespace {

// The fixed byte table is padded to this many bytes so the slow and cut answers have a known
// length.
constexpr std::size_t kImageSize = 4000;
constexpr std::size_t kSlowPieces = 20;

std::string MakePng() {
    static const unsigned char kOnePixel[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
        0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string png(reinterpret_cast<const char*>(kOnePixel), sizeof(kOnePixel));
    // Bytes after the end chunk are ignored by image readers; they give the slow and the
    // broken answers something to drip and to cut.
    for (std::size_t i = png.size(); i < kImageSize; ++i) png += static_cast<char>('a' + i % 26);
    return png;
}

}  // namespace

// A function-local static, built once on first use, with initialisation that the language makes
// thread-safe.
const std::string& PreviewServer::PngBytes() {
    static const std::string bytes = MakePng();
    return bytes;
}

PreviewServer::PreviewServer(std::chrono::milliseconds slowPause) {
    FileOptions png;
    png.contentType = "image/png";
    server_.AddFile("/preview/image.png", PngBytes(), png);

    server_.AddStatus("/preview/missing.png", 404, "not found");

    FileOptions slow = png;
    // 4000 / 20 gives 200 bytes per piece with slowPause after each, so the whole answer takes
    // about 20 × slowPause.
    slow.dripBytes = kImageSize / kSlowPieces;
    slow.dripPause = slowPause;
    server_.AddFile("/preview/slow.png", PngBytes(), slow);

    FileOptions truncated = png;
    // Sends 2000 of the 4000 bytes and then closes the connection, while Content-Length still says
    // 4000.
    truncated.cutAfter = kImageSize / 2;
    server_.AddFile("/preview/truncated.png", PngBytes(), truncated);
}

std::size_t PreviewServer::RequestCount(const std::string& url) const {
    const std::string base = server_.BaseUrl();
    // Strips the server's base URL when present, so a bare path also works. A query string stays
    // in the path and matches no recorded path.
    const std::string path = url.rfind(base, 0) == 0 ? url.substr(base.size()) : url;
    std::size_t count = 0;
    for (const RecordedRequest& r : server_.RequestsFor(path)) {
        if (r.method == "GET") ++count;
    }
    return count;
}

}  // namespace corvalo_testing
