// libcrypto's digest calls that the programs make, handed on to libcrypto loaded on the
// first one.
// The definitions stay inside the program: it does not export them, so a library that
// links the real one (a test's HTTP server linking libssl) still gets the real calls.
#pragma GCC visibility push(hidden)
#include <openssl/evp.h>
#pragma GCC visibility pop

#include "lazylib/lazylib.h"
#include "open.h"

namespace {

// OpenSSL 3's interface (Debian's libssl3).
const char* g_file = "libcrypto.so.3";

// libcrypto's calls, with the types its header gives them.
struct Api {
    decltype(&EVP_MD_CTX_new) ctx_new;
    decltype(&EVP_MD_CTX_free) ctx_free;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;
    decltype(&EVP_Digest) digest;
    decltype(&EVP_md5) md5;
    decltype(&EVP_sha256) sha256;
};

bool Fill(void* l, const char* f, Api* a, std::string* why) {
    using lazylib_detail::Bind;
    return Bind(l, f, "EVP_MD_CTX_new", &a->ctx_new, why) && Bind(l, f, "EVP_MD_CTX_free", &a->ctx_free, why) &&
           Bind(l, f, "EVP_DigestInit_ex", &a->init, why) && Bind(l, f, "EVP_DigestUpdate", &a->update, why) &&
           Bind(l, f, "EVP_DigestFinal_ex", &a->final, why) && Bind(l, f, "EVP_Digest", &a->digest, why) &&
           Bind(l, f, "EVP_md5", &a->md5, why) && Bind(l, f, "EVP_sha256", &a->sha256, why);
}

const lazylib_detail::Library<Api>& TheLibrary() {
    static const lazylib_detail::Library<Api> library("libcrypto", g_file, &Fill);
    return library;
}

const Api* Calls() { return TheLibrary().Calls(); }

}  // namespace

namespace lazylib {

bool LoadCrypto(std::string* why) { return TheLibrary().Usable(why); }

void SetCryptoFileForTests(const char* file) { g_file = file; }

}  // namespace lazylib

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new() {
    const Api* api = Calls();
    return api != nullptr ? api->ctx_new() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    if (const Api* api = Calls(); api != nullptr) api->ctx_free(ctx);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
    const Api* api = Calls();
    return api != nullptr ? api->init(ctx, type, impl) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
    const Api* api = Calls();
    return api != nullptr ? api->update(ctx, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
    const Api* api = Calls();
    return api != nullptr ? api->final(ctx, md, size) : 0;
}

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
    const Api* api = Calls();
    return api != nullptr ? api->digest(data, count, md, size, type, impl) : 0;
}

const EVP_MD* EVP_md5() {
    const Api* api = Calls();
    return api != nullptr ? api->md5() : nullptr;
}

const EVP_MD* EVP_sha256() {
    const Api* api = Calls();
    return api != nullptr ? api->sha256() : nullptr;
}

}  // extern "C"
