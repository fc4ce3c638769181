/*
 * Computes MD5 through OpenSSL's EVP interface. Any OpenSSL failure sets ok_ to false, after which
 * Update does nothing and Hex returns an empty string.
 */
#include "Md5.h"

#include <openssl/evp.h>

namespace hesper_detail {

// ok_ depends on ctx_ and is initialized after it, because members initialize in declaration
// order.
Md5::Md5() : ctx_(EVP_MD_CTX_new()), ok_(ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1) {}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Update(const void* data, std::size_t size) {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_, data, size) == 1;
}

std::string Md5::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &len) != 1) return {};
    // Hex finalizes the digest, so a second call returns an empty string.
    ok_ = false;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace hesper_detail
