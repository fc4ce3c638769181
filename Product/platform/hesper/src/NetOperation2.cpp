/*
 * Runs a GET with caller headers given as newline-separated lines and an optional total time-out.
 * A non-null callback or an empty URL returns an empty string without any request.
 */
#include "hesper/NetOperation2.h"

#include <memory>
#include <sstream>

#include "WebRequest.h"

namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string NetOperation2::Get2(const std::string& url, const std::string& header, int timeoutMs, void* callback) {
    if (callback != nullptr || url.empty()) return {};
    hesper_detail::CurlHandle curl = hesper_detail::NewWebRequest(url);
    if (!curl) return {};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::istringstream lines(header);
    // Accepts LF or CRLF line ends. Blank lines are skipped rather than sent as empty headers.
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        // On an append failure the list built so far is still owned and freed by headers.
        if (grown == nullptr) return {};
        // The grown list starts with the old head: hand ownership over without freeing it.
        (void)headers.release();
        headers.reset(grown);
    }
    std::string body;
    // A zero or negative time-out sets no total limit here.
    if (timeoutMs > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    // libcurl reads the list during perform, and headers lives until the function returns.
    if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, hesper_detail::AppendToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.get()) != CURLE_OK) return {};
    return body;
}
