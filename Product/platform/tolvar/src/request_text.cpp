/*
 * Validates text a caller supplies before it reaches libcurl and converts what it accepts to
 * UTF-8. CheckAddress screens the scheme itself, then has libcurl parse the address and returns
 * libcurl's rebuilt form. ParseHeaderLines and CheckCookies refuse control characters, so no
 * supplied value can carry extra header lines.
 */
#include "request_text.h"

#include <curl/curl.h>

#include <memory>

#include "sys/text.h"

namespace tolvar {
namespace {

// These are the token characters of an HTTP field name; anything else, a space included, refuses
// the header line.
bool IsTokenChar(wchar_t c) {
    if (c >= L'0' && c <= L'9') return true;
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) return true;
    return std::wstring_view(L"!#$%&'*+-.^_`|~").find(c) != std::wstring_view::npos;
}

// Control characters other than horizontal tab may not appear in a field value.
bool HasControl(std::wstring_view s) {
    for (wchar_t c : s) {
        if ((c < 0x20 && c != L'\t') || c == 0x7f) return true;
    }
    return false;
}

std::wstring_view TrimBlanks(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
    return s;
}

// The scheme an address names ("file" in "file:..."), lower case; empty when none.
std::wstring SchemeOf(std::wstring_view address) {
    std::size_t colon = address.find(L':');
    if (colon == 0 || colon == std::wstring_view::npos) return L"";
    for (std::size_t i = 0; i < colon; ++i) {
        wchar_t c = address[i];
        bool alpha = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        if (!alpha && (i == 0 || !((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'))) return L"";
    }
    return sys::ToLower(address.substr(0, colon));
}

}  // namespace

AddressCheck CheckAddress(std::wstring_view address, std::string* normalised) {
    if (address.empty() || HasControl(address)) return AddressCheck::kMalformed;
    std::wstring scheme = SchemeOf(address);
    // This refuses other named schemes before any parsing, and the later check covers the scheme
    // libcurl itself finds.
    if (!scheme.empty() && scheme != L"http" && scheme != L"https") return AddressCheck::kSchemeRefused;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return AddressCheck::kMalformed;
    std::string utf8 = sys::WideToUtf8(address);
    // CURLU_URLENCODE makes libcurl percent-encode characters such as spaces, so the normalised
    // address can differ from the input.
    if (curl_url_set(url.get(), CURLUPART_URL, utf8.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
        return AddressCheck::kMalformed;
    }
    char* parsedScheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &parsedScheme, 0) != CURLUE_OK) return AddressCheck::kMalformed;
    std::string schemeText(parsedScheme);
    curl_free(parsedScheme);
    if (schemeText != "http" && schemeText != "https") return AddressCheck::kSchemeRefused;
    char* host = nullptr;
    // Only success matters here: an address without a host is refused, and the host string is
    // freed at once.
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return AddressCheck::kMalformed;
    curl_free(host);
    char* full = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return AddressCheck::kMalformed;
    *normalised = full;
    curl_free(full);
    return AddressCheck::kOk;
}

bool ParseHeaderLines(std::wstring_view text, std::vector<std::string>* lines) {
    lines->clear();
    while (!text.empty()) {
        std::size_t end = text.find(L"\r\n");
        std::wstring_view line = text.substr(0, end);
        text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 2);
        if (line.empty()) continue;
        if (line.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos) return false;
        std::size_t colon = line.find(L':');
        if (colon == 0 || colon == std::wstring_view::npos) return false;
        for (wchar_t c : line.substr(0, colon)) {
            if (!IsTokenChar(c)) return false;
        }
        std::wstring_view value = TrimBlanks(line.substr(colon + 1));
        if (HasControl(value)) return false;
        lines->push_back(sys::WideToUtf8(line.substr(0, colon)) + ": " + sys::WideToUtf8(value));
    }
    return true;
}

bool CheckCookies(std::wstring_view text, std::string* utf8) {
    // Tabs inside the value are allowed and blanks at both ends are trimmed. Empty text is
    // accepted and gives an empty string.
    if (HasControl(text)) return false;
    *utf8 = sys::WideToUtf8(TrimBlanks(text));
    return true;
}

}  // namespace tolvar
