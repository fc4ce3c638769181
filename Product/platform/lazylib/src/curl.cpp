// libcurl's calls that the programs make, handed on to libcurl loaded on the first one.
// The definitions stay inside the program: it does not export them, so a library that
// links the real one (a test's HTTP server linking libssl) still gets the real calls.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

#include <cstdarg>
#include <type_traits>

#include "lazylib/lazylib.h"
#include "open.h"

namespace {

// libcurl's interface number has been 4 since 2006 (Debian's libcurl4).
const char* g_file = "libcurl.so.4";

// libcurl's calls, with the types its header gives them.
struct Api {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_free) free;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
};

bool Fill(void* l, const char* f, Api* a, std::string* why) {
    using lazylib_detail::Bind;
    if (!(Bind(l, f, "curl_global_init", &a->global_init, why) && Bind(l, f, "curl_easy_init", &a->easy_init, why) &&
          Bind(l, f, "curl_easy_cleanup", &a->easy_cleanup, why) &&
          Bind(l, f, "curl_easy_setopt", &a->easy_setopt, why) &&
          Bind(l, f, "curl_easy_getinfo", &a->easy_getinfo, why) &&
          Bind(l, f, "curl_easy_perform", &a->easy_perform, why) &&
          Bind(l, f, "curl_slist_append", &a->slist_append, why) &&
          Bind(l, f, "curl_slist_free_all", &a->slist_free_all, why) && Bind(l, f, "curl_free", &a->free, why) &&
          Bind(l, f, "curl_url", &a->url, why) && Bind(l, f, "curl_url_cleanup", &a->url_cleanup, why) &&
          Bind(l, f, "curl_url_set", &a->url_set, why) && Bind(l, f, "curl_url_get", &a->url_get, why))) {
        return false;
    }
    if (a->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        *why = "curl_global_init failed";
        return false;
    }
    return true;
}

const lazylib_detail::Library<Api>& TheLibrary() {
    static const lazylib_detail::Library<Api> library("libcurl", g_file, &Fill);
    return library;
}

const Api* Calls() { return TheLibrary().Calls(); }

}  // namespace

namespace lazylib {

bool LoadCurl(std::string* why) { return TheLibrary().Usable(why); }

void SetCurlFileForTests(const char* file) { g_file = file; }

}  // namespace lazylib

extern "C" {

CURL* curl_easy_init() {
    const Api* api = Calls();
    return api != nullptr ? api->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
    if (const Api* api = Calls(); api != nullptr) api->easy_cleanup(curl);
}

// The value's type follows from the option's number (CURLOPTTYPE_*), as in libcurl: a
// long or a curl_off_t (one and the same integer on this platform) for the numbers, one
// pointer for everything else (objects, strings, lists, callback data, functions, blobs).
static_assert(std::is_same_v<curl_off_t, long>);
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    const Api* api = Calls();
    if (api == nullptr) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    const bool number = option < CURLOPTTYPE_OBJECTPOINT || (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB);
    CURLcode code = CURLE_OK;
    if (number) {
        const long value = va_arg(args, long);
        code = api->easy_setopt(curl, option, value);
    } else {
        void* pointer = va_arg(args, void*);
        code = api->easy_setopt(curl, option, pointer);
    }
    va_end(args);
    return code;
}

// Every CURLINFO takes a pointer to the place for its answer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
    const Api* api = Calls();
    if (api == nullptr) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode code = api->easy_getinfo(curl, info, va_arg(args, void*));
    va_end(args);
    return code;
}

CURLcode curl_easy_perform(CURL* curl) {
    const Api* api = Calls();
    return api != nullptr ? api->easy_perform(curl) : CURLE_FAILED_INIT;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Api* api = Calls();
    return api != nullptr ? api->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const Api* api = Calls(); api != nullptr) api->slist_free_all(list);
}

void curl_free(void* p) {
    if (const Api* api = Calls(); api != nullptr) api->free(p);
}

CURLU* curl_url() {
    const Api* api = Calls();
    return api != nullptr ? api->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (const Api* api = Calls(); api != nullptr) api->url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    const Api* api = Calls();
    return api != nullptr ? api->url_set(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    const Api* api = Calls();
    return api != nullptr ? api->url_get(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
