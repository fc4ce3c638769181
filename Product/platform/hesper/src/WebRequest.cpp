/*
 * Builds a curl easy handle for one URL with the options every request shares, and gives a write
 * callback that collects the response body into a std::string.
 */
#include "WebRequest.h"

namespace hesper_detail {

CurlHandle NewWebRequest(const std::string& url) {
    CurlHandle curl(curl_easy_init());
    if (!curl) return curl;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // NOSIGNAL keeps curl from using signals, so a handle can run on threads other than the main
    // one.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    return curl;
}

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // Returning the full byte count tells curl the chunk was taken; a smaller value makes curl
    // stop the transfer.
    return size * count;
}

}  // namespace hesper_detail
