// HTTP GET with extra request headers and a time-out of its own (libcurl).
#pragma once
#include <string>

class NetOperation2 {
public:
    // GET of url with the header lines ("name:value", several separated by CR LF) and a
    // time-out in milliseconds for the whole request (0: none). callback is reserved
    // and must be null. The body of a 2xx answer; empty on any failure.
    static std::string Get2(const std::string& url, const std::string& header, int timeoutMs, void* callback = nullptr);
};
