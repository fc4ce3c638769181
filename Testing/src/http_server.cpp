/*
 * Runs an HTTP server on a free loopback port for tests, on top of cpp-httplib. Catch-all handlers
 * for six methods send every request to Dispatch. Dispatch logs the request under mutex_, wakes
 * waiters on arrived_, and looks up a route that the Add* methods stored under a "METHOD path"
 * key. File routes go through ServeFile, which answers Range and If-Range itself and can stream
 * the body in pieces, pause between them or cut it short. Routes are held by shared_ptr, so an
 * answer in flight keeps its route even after Remove or a replacement. The destructor raises the
 * shared stopping flag before stopping the library and joining the listener.
 */
#include "testing/http_server.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace corvalo_testing {

// One registered answer. kind picks which fields Dispatch reads: body and options for kFile,
// location and status for kRedirect, status and body for kStatus, handler for kHandler.
struct HttpServer::Route {
    enum class Kind { kFile, kRedirect, kStatus, kHandler } kind = Kind::kStatus;
    // Held as shared_ptr so that streaming provider lambdas keep the bytes alive after the route
    // is replaced or removed.
    std::shared_ptr<const std::string> body;
    FileOptions options;
    std::string location;
    int status = 200;
    Handler handler;
};

namespace {

// Sets how often Pause rechecks the stopping flag and the client connection.
constexpr auto kPauseStep = std::chrono::milliseconds(5);

// Builds keys such as "GET /a". Remove depends on the first space separating the method from the
// path.
std::string Key(const std::string& method, const std::string& path) { return method + " " + path; }

// "bytes=a-b", "bytes=a-" or "bytes=-n" over a body of size bytes; false for anything
// else (several ranges included), which is then served whole.
bool ParseSingleRange(const std::string& value, std::size_t size, std::size_t* first, std::size_t* last,
                      bool* unsatisfiable) {
    *unsatisfiable = false;
    // rfind(..., 0) is a prefix test. A comma means several ranges, which are refused so the whole
    // body is served.
    if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return false;
    std::string spec = value.substr(6);
    std::size_t dash = spec.find('-');
    if (dash == std::string::npos) return false;
    std::string a = spec.substr(0, dash);
    std::string b = spec.substr(dash + 1);
    // Accepts only non-empty all-digit strings. A digit string beyond the range of unsigned long
    // long makes std::stoull throw.
    auto number = [](const std::string& s, std::size_t* out) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
        *out = std::stoull(s);
        return true;
    };
    std::size_t x = 0;
    std::size_t y = 0;
    // Suffix form "-n" asks for the last n bytes. With size 10, "bytes=-3" gives 7..9 and
    // "bytes=-20" gives 0..9; n of 0 is refused.
    if (a.empty()) {
        if (!number(b, &y) || y == 0) return false;
        *first = size > y ? size - y : 0;
        *last = size - 1;
    } else {
        if (!number(a, &x)) return false;
        // An end before the start is refused, so the body is served whole.
        if (!b.empty() && (!number(b, &y) || y < x)) return false;
        // A start at or past the end gives 416. With size 10, "bytes=10-" is unsatisfiable, while
        // "bytes=2-100" is clamped to 2..9.
        if (x >= size) {
            *unsatisfiable = true;
            return true;
        }
        *first = x;
        *last = b.empty() ? size - 1 : std::min(y, size - 1);
    }
    // For an empty body the bounds above wrap through size - 1. Returning false discards them and
    // the body is served whole.
    return size > 0;
}

// Waits for pause in small steps; false when the server is stopping or the client left.
bool Pause(std::chrono::milliseconds pause, const std::atomic<bool>& stopping, httplib::DataSink& sink) {
    auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping.load() || !sink.is_writable()) return false;
        // Sleeps for the smaller of one step and the time left, so a 12 ms pause sleeps 5, 5 and
        // then 2 ms.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPauseStep, until - std::chrono::steady_clock::now()));
    }
    // Rechecked so that a stop during the last sleep is still reported.
    return !stopping.load();
}

}  // namespace

// A missing header gives an empty string, the same as a header whose value is empty.
std::string RecordedRequest::Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// stopping_ is a shared_ptr so that provider lambdas can keep the flag after the server object is
// gone.
HttpServer::HttpServer() : stopping_(std::make_shared<std::atomic<bool>>(false)) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        std::string m = method;
        // Every method uses the ".*" pattern, so all routing happens in Dispatch and routes can
        // change while the server runs without registering anything with the library again.
        auto handler = [this, m](const httplib::Request& req, httplib::Response& res) { Dispatch(m, req, res); };
        if (m == "GET") server_.Get(".*", handler);
        if (m == "POST") server_.Post(".*", handler);
        if (m == "PUT") server_.Put(".*", handler);
        if (m == "DELETE") server_.Delete(".*", handler);
        if (m == "PATCH") server_.Patch(".*", handler);
        if (m == "OPTIONS") server_.Options(".*", handler);
    }
    // Idle keep-alive connections must not hold the shutdown up for long.
    server_.set_keep_alive_timeout(1);
    // Binds only to loopback on a port the system picks. Failure throws, so no object ever exists
    // without a port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("HttpServer: cannot bind 127.0.0.1");
    // The listener thread runs the accept loop. The constructor then spins until the server
    // reports running, so a request sent right after construction finds it listening.
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
    {
        // The flag is set under mutex_ because AddNoAnswer's wait checks it under that mutex.
        // Setting it without the lock could let a waiter miss the notify.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_->store(true);
    }
    arrived_.notify_all();  // ends the requests that AddNoAnswer holds
    // Stopping only after the notify lets held handlers return, and Pause and the providers see
    // the flag and end their streams.
    server_.stop();
    if (listener_.joinable()) listener_.join();
}

std::string HttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::Url(const std::string& path) const { return BaseUrl() + path; }

// Gives the hex std::hash of the body, a dash and the decimal size, in quotes; a 5-byte body gives
// "<hex>-5". The hash depends on the standard library, so the tag is only stable within one build.
std::string HttpServer::EtagFor(const std::string& body) {
    std::ostringstream out;
    out << '"' << std::hex << std::hash<std::string>{}(body) << '-' << std::dec << body.size() << '"';
    return out.str();
}

// Registers for GET only and replaces any earlier route on the same path. An ETag is filled in
// when none is given. An explicitly empty etag turns the ETag header off, because ServeFile skips
// empty tags.
void HttpServer::AddFile(const std::string& path, std::string body, FileOptions options) {
    auto route = std::make_shared<Route>();
    route->kind = Route::Kind::kFile;
    if (!options.etag) options.etag = EtagFor(body);
    route->body = std::make_shared<const std::string>(std::move(body));
    route->options = std::move(options);
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[Key("GET", path)] = route;
}

// Registers for GET only. The answer carries the given status, a Location header and the body
// "moved".
void HttpServer::AddRedirect(const std::string& path, const std::string& location, int status) {
    auto route = std::make_shared<Route>();
    route->kind = Route::Kind::kRedirect;
    route->location = location;
    route->status = status;
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[Key("GET", path)] = route;
}

// Registers for GET only. The answer is the given status with the body as text/plain.
void HttpServer::AddStatus(const std::string& path, int status, std::string body) {
    auto route = std::make_shared<Route>();
    route->kind = Route::Kind::kStatus;
    route->status = status;
    route->body = std::make_shared<const std::string>(std::move(body));
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[Key("GET", path)] = route;
}

// Holds a server worker thread on arrived_ until shutdown. Each request's notify wakes it, but the
// predicate sends it back to waiting. The 503 is only produced while the server stops.
void HttpServer::AddNoAnswer(const std::string& path) {
    AddHandler("GET", path, [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [this] { return stopping_->load(); });
        res.status = 503;
    });
}

// The handler runs on a library worker thread after Dispatch has released mutex_, so it may call
// Requests or WaitForRequests without deadlock.
void HttpServer::AddHandler(const std::string& method, const std::string& path, Handler handler) {
    auto route = std::make_shared<Route>();
    route->kind = Route::Kind::kHandler;
    route->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[Key(method, path)] = route;
}

// Drops the routes for this path under every method by comparing the part of each key after the
// first space.
void HttpServer::Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = routes_.begin(); it != routes_.end();) {
        it = it->first.substr(it->first.find(' ') + 1) == path ? routes_.erase(it) : std::next(it);
    }
}

// Returns a copy, so the caller may read it while new requests keep arriving.
std::vector<RecordedRequest> HttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> HttpServer::RequestsFor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> out;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
                 [&](const RecordedRequest& r) { return r.path == path; });
    return out;
}

void HttpServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

// Counts every logged request for the path, of any method and including 404s and those made before
// the call; ClearRequests resets the count. Returns false if the timeout passes first.
bool HttpServer::WaitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                      [&](const RecordedRequest& r) { return r.path == path; })) >=
               count;
    });
}

// Logs the request before the route lookup, so requests with no route are recorded too. The route
// is copied under the lock and used after releasing it, so a slow or blocking handler does not
// stall other requests or the test's queries.
void HttpServer::Dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Route> route;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        RecordedRequest record{method, req.path, {}, req.headers, req.body};
        for (const auto& [k, v] : req.params) record.params.emplace(k, v);
        requests_.push_back(std::move(record));
        // The lookup uses req.path, which leaves the query string out of the key.
        auto it = routes_.find(Key(method, req.path));
        if (it != routes_.end()) route = it->second;
    }
    // Notified after the lock is released, so woken waiters can take mutex_ straight away.
    arrived_.notify_all();
    if (!route) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    switch (route->kind) {
        case Route::Kind::kFile:
            ServeFile(*route, req, res);
            break;
        case Route::Kind::kRedirect:
            res.status = route->status;
            res.set_header("Location", route->location);
            res.set_content("moved", "text/plain");
            break;
        case Route::Kind::kStatus:
            res.status = route->status;
            res.set_content(*route->body, "text/plain");
            break;
        case Route::Kind::kHandler:
            route->handler(req, res);
            break;
    }
}

void HttpServer::ServeFile(const Route& route, const httplib::Request& req, httplib::Response& res) {
    const FileOptions& o = route.options;
    auto body = route.body;
    // Never null here, because AddFile always fills etag.
    const std::string& etag = *o.etag;
    // Ranges are answered here (If-Range decides between 206 and a whole 200), so the
    // library must not slice the answer a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (!etag.empty()) res.set_header("ETag", etag);
    if (!o.lastModified.empty()) res.set_header("Last-Modified", o.lastModified);
    if (!o.contentDisposition.empty()) res.set_header("Content-Disposition", o.contentDisposition);
    if (o.acceptRanges) res.set_header("Accept-Ranges", "bytes");

    std::size_t first = 0;
    std::size_t end = body->size();
    res.status = 200;
    // Range is looked at only when acceptRanges is set. Otherwise a ranged request still gets the
    // whole body with 200.
    if (o.acceptRanges && req.has_header("Range")) {
        std::string ifRange = req.get_header_value("If-Range");
        // The range counts only without If-Range, or when If-Range equals the ETag or the
        // Last-Modified text exactly. Any other validator gets the whole 200.
        bool honour = !req.has_header("If-Range") || (!etag.empty() && ifRange == etag) ||
                      (!o.lastModified.empty() && ifRange == o.lastModified);
        std::size_t a = 0;
        std::size_t b = 0;
        bool unsatisfiable = false;
        if (honour && ParseSingleRange(req.get_header_value("Range"), body->size(), &a, &b, &unsatisfiable)) {
            if (unsatisfiable) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
                return;
            }
            res.status = 206;
            // With 4000 bytes and "bytes=100-", this sends "bytes 100-3999/4000", with first 100
            // and end 4000.
            res.set_header("Content-Range",
                           "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(body->size()));
            first = a;
            end = b + 1;
        }
    }

    // A plain answer sets the whole slice at once. Any of the three options switches to a content
    // provider.
    bool streamed = o.chunked || o.dripBytes > 0 || o.cutAfter.has_value();
    if (!streamed) {
        res.set_content(body->substr(first, end - first), o.contentType);
        return;
    }
    std::size_t length = end - first;
    // Without dripBytes the stream is sent in 64 KiB pieces.
    std::size_t piece = o.dripBytes > 0 ? o.dripBytes : std::size_t(64 * 1024);
    // limit is how many bytes are actually sent. With a length of 4000 and cutAfter 2000, limit is
    // 2000 and cut is true, so the connection closes after 2000 bytes.
    std::size_t limit = o.cutAfter ? std::min(*o.cutAfter, length) : length;
    auto stopping = stopping_;
    auto pause = o.dripPause;
    bool cut = o.cutAfter.has_value() && *o.cutAfter < length;
    // Writes the next piece at offset; false ends the answer by closing the connection.
    auto provide = [body, first, length, limit, piece, pause, stopping, cut](std::size_t offset,
                                                                             httplib::DataSink& sink) {
        if (stopping->load()) return false;
        if (offset >= limit) {
            // Returning false closes the connection. Without chunking the client then sees fewer
            // bytes than Content-Length; with chunking the final chunk is missing.
            if (cut || offset < length) return false;
            sink.done();
            return true;
        }
        // Each call writes at most one piece. With dripBytes 200 that is 200 bytes, followed by a
        // pause.
        std::size_t n = std::min(piece, limit - offset);
        // offset counts from the start of the answer, so first adds the range start into the body.
        if (!sink.write(body->data() + first + offset, n)) return false;
        if (pause.count() > 0 && !Pause(pause, *stopping, sink)) return false;
        return true;
    };
    // Chunked answers carry no length. The other path announces the full range length up front, so
    // a cut shows as a short body.
    if (o.chunked) {
        res.set_chunked_content_provider(
            o.contentType, [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
        res.set_content_provider(
            length, o.contentType,
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    }
}

}  // namespace corvalo_testing
