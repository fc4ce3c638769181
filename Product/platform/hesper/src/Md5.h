// Incremental MD5 (OpenSSL) written as lower-case hexadecimal digits.
#pragma once
#include <cstddef>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace hesper_detail {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void Update(const void* data, std::size_t size);
    std::string Hex();  // empty when OpenSSL failed

private:
    EVP_MD_CTX* ctx_;
    bool ok_;
};

}  // namespace hesper_detail
