// A local HTTP server for tests: cpp-httplib on 127.0.0.1 at a free port.
//
// Serves files with Range, If-Range, ETag and Last-Modified, optional
// Content-Disposition, a slow drip, a body shorter than its Content-Length and a
// dropped connection; redirects and plain status answers; and any custom handler.
// Every request is recorded (method, path, headers, body) before it is answered, so a
// test can assert what a client sent, e.g. that a Range request was seen.
#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvalo_testing {

struct RecordedRequest {
    std::string method;
    std::string path;                                // without the query
    std::multimap<std::string, std::string> params;  // query (and form) parameters
    httplib::Headers headers;                        // names compare without regard to case
    std::string body;

    bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string Header(const std::string& name) const;
};

// How AddFile serves a body.
struct FileOptions {
    // Strong ETag sent and checked against If-Range; "" = none. Default: derived from the body.
    std::optional<std::string> etag{};
    std::string lastModified{};        // sent (and accepted in If-Range) when not empty
    std::string contentDisposition{};  // sent when not empty
    std::string contentType = "application/octet-stream";
    bool acceptRanges = true;  // false: Range is ignored, always 200 with the whole body
    bool chunked = false;      // no Content-Length: chunked transfer encoding
    // Slow drip: this many bytes, then a pause, until the body is out.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripPause{0};
    // Stop after this many bytes of the answer's body and close the connection: with
    // a Content-Length the body is shorter than announced; chunked, the connection
    // simply drops in the middle.
    std::optional<std::size_t> cutAfter{};
};

class HttpServer {
public:
    using Handler = httplib::Server::Handler;

    HttpServer();   // listening when constructed
    ~HttpServer();  // stops, ends drips at once and waits for the listener
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    std::string BaseUrl() const;                     // "http://127.0.0.1:<port>"
    std::string Url(const std::string& path) const;  // BaseUrl() + path

    // Adding a path again replaces what it served (e.g. a changed file with a new ETag).
    void AddFile(const std::string& path, std::string body, FileOptions options = {});
    void AddRedirect(const std::string& path, const std::string& location, int status = 302);
    void AddStatus(const std::string& path, int status, std::string body = "");
    // Never answers a GET of path while the server runs: a server slower than any
    // client's time-out, without a wait of a fixed length.
    void AddNoAnswer(const std::string& path);
    // Any method ("GET", "POST", "PUT", "DELETE"); runs on a server thread.
    void AddHandler(const std::string& method, const std::string& path, Handler handler);
    void Remove(const std::string& path);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsFor(const std::string& path) const;
    void ClearRequests();
    // Waits until at least count requests for path arrived; false on time-out.
    bool WaitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The strong ETag AddFile derives from a body when none is given.
    static std::string EtagFor(const std::string& body);

private:
    struct Route;
    void Dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res);
    void ServeFile(const Route& route, const httplib::Request& req, httplib::Response& res);

    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::map<std::string, std::shared_ptr<Route>> routes_;  // key: method + " " + path
    std::vector<RecordedRequest> requests_;
};

}  // namespace corvalo_testing
