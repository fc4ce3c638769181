// The uninstall script's cipher: AES-128-OFB with the format's key as key and vector.
#include <gtest/gtest.h>

#include "installer/script_cipher.h"

namespace {

// Computed independently with:
//   K=$(printf '7D09B5E2C48A613F' | xxd -p)
//   printf '{"installs":[],"mode":"silent"} Corvalo!' | openssl enc -aes-128-ofb -K $K -iv $K -nopad
const unsigned char kKnownCipher[] = {0xa3, 0x60, 0x08, 0xd2, 0x82, 0xf5, 0x6f, 0xf7, 0x54, 0x8c,
                                      0x3c, 0x50, 0xfa, 0x3b, 0xfb, 0x7a, 0x91, 0x34, 0x9a, 0x6f,
                                      0xf4, 0x44, 0xc5, 0xb8, 0x92, 0xf6, 0x5e, 0xcf, 0x04, 0x5b,
                                      0x28, 0x54, 0x1a, 0x14, 0x94, 0xa7, 0x3a, 0x9d, 0xb4, 0x5d};
// The text is 40 bytes, two full 16-byte blocks and a partial one, so the known answer also covers
// OFB's unpadded tail.
const std::string kKnownPlain = "{\"installs\":[],\"mode\":\"silent\"} Corvalo!";

class CipherTest : public ::testing::Test {
protected:
    void TearDown() override { setup::SetScriptKeyText(""); }
};

TEST_F(CipherTest, KnownAnswerOfTheFormatKey) {
    std::string expected(reinterpret_cast<const char*>(kKnownCipher), sizeof kKnownCipher);
    EXPECT_EQ(setup::EncryptWithKey(kKnownPlain), expected);
    EXPECT_EQ(setup::DecryptWithKey(expected), kKnownPlain);
}

// OFB acts as a stream, so the output length equals the input length for 0, for exact block
// multiples and for lengths around them. The plain text includes NUL bytes to show that strings
// are not cut at a zero.
TEST_F(CipherTest, RoundTripKeepsLengthForEveryLength) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 1000u}) {
        std::string plain(n, '\0');
        for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 7 + 1);  // NUL bytes included
        std::string cipher = setup::EncryptWithKey(plain);
        EXPECT_EQ(cipher.size(), n);
        EXPECT_EQ(setup::DecryptWithKey(cipher), plain) << n;
        // A repeated call gives the same bytes, so no state carries over from one call to the
        // next.
        EXPECT_EQ(setup::EncryptWithKey(plain), cipher) << "every call starts the stream afresh";
    }
}

// With a keystream, the first k output bytes depend only on the first k input bytes, even inside a
// block as with 20.
TEST_F(CipherTest, PrefixesArePreserved) {
    std::string whole = setup::EncryptWithKey(kKnownPlain);
    for (std::size_t k : {1u, 16u, 20u}) EXPECT_EQ(setup::EncryptWithKey(kKnownPlain.substr(0, k)), whole.substr(0, k));
}

// The key is read at each call: after it changes, both encrypt and decrypt use the new one, so the
// round trip still matches.
TEST_F(CipherTest, TheKeyIsASettingWhoseDefaultIsTheFormatKey) {
    EXPECT_EQ(setup::ScriptKeyText(), "7D09B5E2C48A613F");
    std::string standard = setup::EncryptWithKey(kKnownPlain);
    setup::SetScriptKeyText("0123456789ABCDEF");
    EXPECT_EQ(setup::ScriptKeyText(), "0123456789ABCDEF");
    std::string other = setup::EncryptWithKey(kKnownPlain);
    EXPECT_NE(other, standard);
    EXPECT_EQ(setup::DecryptWithKey(other), kKnownPlain);
    // A five-byte key and vector give an empty result instead of a transform.
    EXPECT_TRUE(setup::AesOfbTransform(kKnownPlain, "short", "short").empty());
}

}  // namespace
