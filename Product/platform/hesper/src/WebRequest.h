// The curl handle of one web request of the helpers (CNetOperation, NetOperation2), made
// in one place so that every request follows the same rules.
#pragma once
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace hesper_detail {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A handle for url that follows at most 10 redirects, fails on an HTTP error status and
// speaks http and https only, after a redirect too: an address from outside never
// reaches file:// or another protocol. Null when curl cannot make one.
CurlHandle NewWebRequest(const std::string& url);

// A curl write function that appends the body to the std::string of its user pointer.
std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* user);

}  // namespace hesper_detail
