/*
 * Enciphers and deciphers script bytes with AES-128 in OFB mode through OpenSSL EVP. The key text
 * comes from a process-wide override set by SetScriptKeyText, else from the
 * CORVALO_SETUP_SCRIPT_KEY environment variable, else from kDefaultScriptKeyText. EncryptWithKey
 * uses the first 16 bytes of that key text as the vector. Because OFB XORs the data with a key
 * stream, running the same transform again restores the input, so DecryptWithKey is the same call.
 */
#include "installer/script_cipher.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace setup {
namespace {

// Function-local statics are built on first use, so the lock and the override exist before any
// caller reaches them.
std::mutex& KeyLock() {
    static std::mutex lock;
    return lock;
}
std::string& KeyOverride() {
    static std::string key;
    return key;
}

}  // namespace

std::string ScriptKeyText() {
    {
        std::lock_guard<std::mutex> guard(KeyLock());
        // An empty override means none is set, and the look-up falls through to the environment.
        if (!KeyOverride().empty()) return KeyOverride();
    }
    const char* env = std::getenv("CORVALO_SETUP_SCRIPT_KEY");
    // The environment key counts only at exactly 16 characters; any other length falls back to the
    // default.
    if (env != nullptr && std::string(env).size() == 16) return env;
    return kDefaultScriptKeyText;
}

void SetScriptKeyText(const std::string& keyText) {
    std::lock_guard<std::mutex> guard(KeyLock());
    KeyOverride() = keyText;
}

std::string AesOfbTransform(const std::string& bytes, const std::string& keyText, const std::string& iv) {
    // Only the first 16 bytes of key and vector are read by AES-128; shorter text would overrun,
    // so it yields an empty result, as empty input does.
    if (keyText.size() < 16 || iv.size() < 16) return {};
    if (bytes.empty()) return {};
    // A fresh context (and so a fresh vector and stream position) for every call:
    // every call enciphers from the start of the key stream.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return {};
    const auto* key = reinterpret_cast<const unsigned char*>(keyText.data());
    const auto* vec = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ofb(), nullptr, key, vec) != 1) return {};
    std::string out(bytes.size(), '\0');
    std::size_t done = 0;
    // EVP takes int lengths; feed long inputs in pieces (OFB keeps its stream across them).
    while (done < bytes.size()) {
        // 1 << 30 keeps each piece well inside int; a 3 GiB input goes in as three pieces.
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[done]), &written,
                              reinterpret_cast<const unsigned char*>(bytes.data() + done), chunk) != 1 ||
            written != chunk)
            return {};
        done += static_cast<std::size_t>(chunk);
    }
    return out;
}

std::string EncryptWithKey(const std::string& bytes) {
    std::string key = ScriptKeyText();
    // The key is taken once and reused as the vector, so both stay consistent even if the override
    // changes meanwhile.
    return AesOfbTransform(bytes, key, key.substr(0, 16));
}

std::string DecryptWithKey(const std::string& bytes) { return EncryptWithKey(bytes); }

}  // namespace setup
