/*
 * Stands in for a statistics endpoint. It records each POST to /user.ashx with its raw target, its
 * query pairs and its body, and always answers {"code":0}. The report list has its own mutex_ and
 * arrived_, so WaitForReports can block until enough reports arrive.
 */
#include "testing/stats_service.h"

namespace corvalo_testing {

// Splits on '&' and the first '=' without percent-decoding, keeping order, duplicates and empty
// parts. "a=1&b&&c=" gives (a,1), (b,""), ("","") and (c,""); empty text gives no pairs.
std::vector<std::pair<std::string, std::string>> SplitFormPairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        std::size_t end = text.find('&', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t eq = part.find('=');
        if (eq == std::string::npos) {
            pairs.emplace_back(part, "");
        } else {
            pairs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pairs;
}

std::vector<std::pair<std::string, std::string>> StatsReport::BodyPairs() const { return SplitFormPairs(body); }

// Returns the first pair with this key, or an empty string when there is none.
std::string StatsReport::Query(const std::string& key) const {
    for (const auto& [k, v] : query) {
        if (k == key) return v;
    }
    return {};
}

StatsService::StatsService() {
    server_.AddHandler("POST", "/user.ashx", [this](const httplib::Request& req, httplib::Response& res) {
        StatsReport report;
        report.target = req.target;
        std::size_t mark = req.target.find('?');
        // The query is taken after the first '?' of the raw target.
        if (mark != std::string::npos) report.query = SplitFormPairs(req.target.substr(mark + 1));
        report.body = req.body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(std::move(report));
        }
        // Notified after the lock is released, so waiters in WaitForReports can check the count at
        // once.
        arrived_.notify_all();
        res.set_content("{\"code\":0}", "application/json");
    });
}

std::vector<StatsReport> StatsService::Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

// Returns false if fewer than count reports exist when the timeout ends.
bool StatsService::WaitForReports(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

}  // namespace corvalo_testing
