/*
 * Wraps libcurl for simple GET and POST requests and file downloads, and adds percent-encoding,
 * percent-decoding, host extraction and web-address checks. Each wide-string variant converts to
 * UTF-8, runs the narrow version and converts the result back. Three process-wide atomic timeouts,
 * set by SetTimeouts, are read when each request is built, so a change affects only requests
 * started afterwards. Request and DownloadFile both start from NewHandle, which applies the
 * connect timeout. Only Request also applies the total-time cap.
 */
#include "hesper/CNetOperation.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "WebRequest.h"
#include "hesper/CStrOperation.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

using hesper_detail::CurlHandle;

// Times in milliseconds, loaded at each call so a SetTimeouts from another thread reaches the next
// request without a lock.
std::atomic<long> g_connectMs{10000};
std::atomic<long> g_requestMs{30000};
std::atomic<long> g_stallMs{30000};

// The -1 result lets URLDecode keep a malformed escape such as "%zz" as literal text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

CurlHandle NewHandle(const std::string& url) {
    CurlHandle curl = hesper_detail::NewWebRequest(url);
    if (curl) curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, g_connectMs.load());
    return curl;
}

// fwrite returns the number of items it wrote. A short write returns fewer than libcurl passed,
// which libcurl treats as a write error, so the transfer fails instead of being silently
// truncated.
size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(user));
}

// Runs a GET or POST and gives the body of a 2xx answer; empty otherwise.
std::string Request(const std::string& url, const std::string* postBody) {
    CurlHandle curl = NewHandle(url);
    if (!curl) return {};
    std::string body;
    // Only Request caps the whole transfer time. DownloadFile instead aborts on a stall, so large
    // files are not cut off by a fixed limit.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, g_requestMs.load());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, hesper_detail::AppendToString);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (postBody) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, postBody->c_str());
        // The explicit size sends the whole body even if it holds zero bytes. libcurl reads the
        // caller's buffer during perform, which finishes before postBody goes out of scope.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }
    // A failed transfer and an empty body both give an empty string, so callers cannot tell them
    // apart.
    if (curl_easy_perform(curl.get()) != CURLE_OK) return {};
    return body;
}

}  // namespace

// Keeps the unreserved characters A-Z, a-z, 0-9, "-", "_", "." and "~", and turns every other byte
// into %XX with upper-case digits. For example, "a b/é" becomes "a%20b%2F%C3%A9". The reserve
// covers the worst case of three characters per byte.
std::string CNetOperation::URLEncode(const std::string& utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::wstring CNetOperation::URLEncode(const std::wstring& text) {
    return sys::Utf8ToWide(URLEncode(sys::WideToUtf8(text)));
}

// Turns "+" into a space and "%XX" into its byte only when both following characters are hex
// digits. For example, "a%2Fb+c" becomes "a/b c", while "%4" at the end is kept as is. The result
// may be any byte sequence, including invalid UTF-8.
std::string CNetOperation::URLDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring CNetOperation::UnicodeURLDecode(const std::wstring& text) {
    return sys::Utf8ToWide(URLDecode(sys::WideToUtf8(text)));
}

std::string CNetOperation::GetUrlHost(const std::string& url) {
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#\\", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {  // [v6 address]:port
        std::size_t close = authority.find(']');
        // An IPv6 literal keeps its brackets. Without a closing bracket the whole authority is
        // returned.
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    std::size_t colon = authority.find(':');
    return colon == std::string::npos ? authority : authority.substr(0, colon);
}

std::wstring CNetOperation::GetUrlHostW(const std::wstring& url) {
    return sys::Utf8ToWide(GetUrlHost(sys::WideToUtf8(url)));
}

std::string CNetOperation::Get(const std::string& url) { return Request(url, nullptr); }

std::string CNetOperation::Post(const std::string& url, const std::string& body) { return Request(url, &body); }

bool CNetOperation::DownloadFile(const std::string& url, const std::wstring& path, bool replaceExisting) {
    if (path.empty()) return false;
    // An existing file counts as success without any download. A directory at the path does not
    // count, so the download is attempted.
    if (!replaceExisting && sys::PathExists(path) && !sys::IsDirectory(path)) return true;
    // The download goes to a file of its own beside the target, so a broken transfer
    // never replaces or leaves a partial file at the path.
    const std::wstring partial = path + L".part";
    auto host = sys::ToHostPath(partial);
    if (!host) return false;
    CurlHandle curl = NewHandle(url);
    if (!curl) return false;
    std::FILE* file = std::fopen(host->c_str(), "wb");
    if (!file) return false;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The stall option takes whole seconds with a floor of 1. For example, 30000 ms gives 30 s and
    // 500 ms gives 1 s. Less than 1 byte/s for that long aborts the transfer.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, std::max(1L, g_stallMs.load() / 1000));
    CURLcode rc = curl_easy_perform(curl.get());
    // The fclose result is checked because buffered data is flushed only here and can still fail.
    bool written = std::fclose(file) == 0;
    // On any failure the ".part" file is deleted, so a later call starts afresh.
    if (rc != CURLE_OK || !written || !sys::MoveFileReplace(partial, path)) {
        sys::DeleteFile(partial);
        return false;
    }
    return sys::PathExists(path);
}

// Values are stored unchecked and apply only to requests built after this call.
void CNetOperation::SetTimeouts(long connectMs, long requestMs, long stallMs) {
    g_connectMs = connectMs;
    g_requestMs = requestMs;
    g_stallMs = stallMs;
}

bool CNetOperation::IsWebAddress(const std::string& url) {
    for (const std::string scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() && CStrOperation::CompareUnCase(url.substr(0, scheme.size()), scheme) == 0) {
            return true;
        }
    }
    return false;
}

bool CNetOperation::IsWebAddress(const std::wstring& url) { return IsWebAddress(sys::WideToUtf8(url)); }
