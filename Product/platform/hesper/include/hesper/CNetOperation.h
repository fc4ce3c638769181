// URL text helpers and plain HTTP calls (libcurl).
#pragma once
#include <string>

class CNetOperation {
public:
    // Percent-encoding of UTF-8 bytes: letters, digits and "-_.~" stay, every other
    // byte becomes %XX (upper-case hex). The wide form encodes the text's UTF-8 bytes.
    static std::string URLEncode(const std::string& utf8);
    static std::wstring URLEncode(const std::wstring& text);
    // %XX becomes its byte and "+" a blank; a "%" not followed by two hex digits stays.
    static std::string URLDecode(const std::string& text);
    // Decodes to UTF-8 bytes and reads them as UTF-8.
    static std::wstring UnicodeURLDecode(const std::wstring& text);

    // True for an "http://" or "https://" address (scheme in any case) with something
    // after the scheme: the only addresses the programs fetch from outside input.
    static bool IsWebAddress(const std::string& url);
    static bool IsWebAddress(const std::wstring& url);

    // Host part of an address: "http://user@a.b:80/x?y" -> "a.b"; "" when none.
    static std::string GetUrlHost(const std::string& url);
    static std::wstring GetUrlHostW(const std::wstring& url);

    // GET / POST (body as application/x-www-form-urlencoded). The answer body of a
    // 2xx answer; empty on any failure.
    static std::string Get(const std::string& url);
    static std::string Post(const std::string& url, const std::string& body);

    // Downloads into a temporary file beside path and moves it into place once
    // complete, so a failed download never leaves a partial file at path. With
    // replaceExisting false an existing file is kept and counts as success.
    // True when the file exists at path afterwards.
    static bool DownloadFile(const std::string& url, const std::wstring& path, bool replaceExisting);

    // Time limits (milliseconds) of the calls above: connecting, and a whole Get or
    // Post. A download is limited by stalling instead (no byte for stallMs).
    static void SetTimeouts(long connectMs, long requestMs, long stallMs);
};
