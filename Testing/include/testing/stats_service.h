// A local stand-in for the statistics service (cpp-httplib on 127.0.0.1): it accepts
// POST /user.ashx and keeps every report exactly as it arrived, so a test can compare
// the raw body byte for byte and read the query of the address.
#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "testing/http_server.h"

namespace corvalo_testing {

struct StatsReport {
    std::string target;  // path and query as sent, e.g. "/user.ashx?proj=6900&act=7&mt=&osv=&sv=..."
    std::vector<std::pair<std::string, std::string>> query;  // the query's pairs in order, undecoded
    std::string body;                                        // the raw body

    // The body's key=value pairs in order (split at "&", then at the first "="), undecoded.
    std::vector<std::pair<std::string, std::string>> BodyPairs() const;
    // The value of a query key; empty when missing.
    std::string Query(const std::string& key) const;
};

class StatsService {
public:
    StatsService();

    // Scheme and host for the statistics-service setting: "http://127.0.0.1:<port>".
    std::string BaseUrl() const { return server_.BaseUrl(); }

    std::vector<StatsReport> Reports() const;
    // Waits until at least count reports arrived; false on time-out.
    bool WaitForReports(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;

    HttpServer& server() { return server_; }

private:
    HttpServer server_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<StatsReport> reports_;
};

// Splits "a=1&b=&c" into ("a","1"), ("b",""), ("c","") without decoding.
std::vector<std::pair<std::string, std::string>> SplitFormPairs(const std::string& text);

}  // namespace corvalo_testing
