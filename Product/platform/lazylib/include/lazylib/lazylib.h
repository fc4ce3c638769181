// libcurl and OpenSSL's libcrypto, loaded the first time they are called rather than when
// the program starts.
//
// The programs call these libraries' own functions (<curl/curl.h>, <openssl/evp.h>); this
// library defines the ones they use and hands each call on to the library, which it loads
// (dlopen) on the first call. libcurl is then initialised once (curl_global_init with
// CURL_GLOBAL_DEFAULT; callers do not call it themselves). The programs do not link
// either library, so the dynamic loader neither maps nor relocates them, nor the two
// dozen libraries libcurl needs (TLS, HTTP/2, LDAP, SSH, Kerberos, ...), before main: a
// start that downloads and hashes nothing does not wait for them.
//
// When a library cannot be loaded, the loader's reason goes to the debugger output once,
// and every call fails as the library's own calls do when it has no memory:
// curl_easy_init, curl_url, curl_slist_append, EVP_MD_CTX_new and EVP_md5 give null,
// curl_easy_setopt, curl_easy_getinfo and curl_easy_perform CURLE_FAILED_INIT, the
// EVP_Digest calls 0; the clean-up calls do nothing.
#pragma once
#include <curl/curl.h>
#include <openssl/evp.h>

#include <string>

namespace lazylib {

// Loads the library if it is not loaded yet. False, with the loader's reason in *why (may
// be null), when it cannot be loaded; the answer of the first call holds for the process.
bool LoadCurl(std::string* why);
bool LoadCrypto(std::string* why);

// The files the first loads open (tests name ones that do not exist). Take effect only
// before the library's first load.
void SetCurlFileForTests(const char* file);
void SetCryptoFileForTests(const char* file);

}  // namespace lazylib
