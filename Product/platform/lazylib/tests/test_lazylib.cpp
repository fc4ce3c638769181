// libcurl and libcrypto loaded on first use: calls reach the real libraries, and a library
// that cannot be loaded makes every call fail as the library's own would, with one report.
// A library is loaded once per process, so the cases of a missing one run in a child.
#include <gtest/gtest.h>

#include <string>

#include "lazylib/lazylib.h"
#include "sys/debug.h"

namespace {

// Each byte becomes two lowercase digits, high nibble first; 0x90 gives "90", so a 16-byte MD5
// digest gives 32 characters.
std::string Hex(const unsigned char* bytes, unsigned int size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

TEST(LazyCurl, CallsReachLibcurl) {
    CURLU* url = curl_url();
    ASSERT_NE(url, nullptr);
    // With CURLU_URLENCODE the space becomes %20, and the scheme comes back lowercased while the
    // host keeps its case.
    ASSERT_EQ(curl_url_set(url, CURLUPART_URL, "HTTP://Example.COM/a b", CURLU_URLENCODE), CURLUE_OK);
    char* full = nullptr;
    ASSERT_EQ(curl_url_get(url, CURLUPART_URL, &full, 0), CURLUE_OK);
    EXPECT_STREQ(full, "http://Example.COM/a%20b");
    // The text from curl_url_get is released through curl_free, which also goes through the
    // wrapper.
    curl_free(full);
    curl_url_cleanup(url);

    // A long, a string, a large number and a function each reach libcurl as their type.
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    // A string option takes the pointer branch of the setopt wrapper.
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L), CURLE_OK);
    // 1 << 40 is 1099511627776, past 32 bits. It survives only because the wrapper reads options
    // from CURLOPTTYPE_OFF_T up as a long, the same type as curl_off_t here.
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(1) << 40), CURLE_OK);
    // libcurl rejects the unknown protocol name, which shows the string arrived intact rather than
    // being read as a number.
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "no such protocol"), CURLE_UNSUPPORTED_PROTOCOL);
    char* effective = nullptr;
    // getinfo hands the pointer straight through; before any transfer the effective URL is the one
    // set above.
    EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_STREQ(effective, "http://127.0.0.1:9/");
    curl_slist* list = curl_slist_append(nullptr, "X-A: 1");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->data, "X-A: 1");
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    std::string why;
    // why is filled only on failure, so the streamed text stays empty while loading works.
    EXPECT_TRUE(lazylib::LoadCurl(&why)) << why;
}

TEST(LazyCrypto, CallsReachLibcrypto) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // These are the standard MD5 and SHA-256 answers for "abc". The SHA-256 input is fed in two
    // updates to show the context keeps state between calls.
    ASSERT_EQ(EVP_Digest("abc", 3, digest, &size, EVP_md5(), nullptr), 1);
    EXPECT_EQ(Hex(digest, size), "900150983cd24fb0d6963f7d28e17f72");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "a", 1), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "bc", 2), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, digest, &size), 1);
    EXPECT_EQ(Hex(digest, size), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EVP_MD_CTX_free(ctx);
}

// Exits 0 when every check holds; what failed goes to stderr.
#define CHECK_OR_EXIT(cond)                              \
    do {                                                 \
        if (!(cond)) {                                   \
            std::fprintf(stderr, "failed: %s\n", #cond); \
            std::exit(1);                                \
        }                                                \
    } while (0)

// EXPECT_EXIT runs the body in a child process. The missing file name must be set before the first
// curl call, because the name is read only when the library is first loaded.
TEST(LazyCurl, MissingLibraryFailsEveryCallWithOneReport) {
    EXPECT_EXIT(
        {
            int reports = 0;
            std::wstring said;
            sys::SetDebugOutputSink([&](const std::wstring& line) {
                // Counting lines lets the check below prove that many failing calls produced a
                // single report.
                ++reports;
                said = line;
            });
            lazylib::SetCurlFileForTests("libcurl-missing-for-test.so.4");
            CHECK_OR_EXIT(curl_easy_init() == nullptr);
            CHECK_OR_EXIT(curl_url() == nullptr);
            CHECK_OR_EXIT(curl_slist_append(nullptr, "X-A: 1") == nullptr);
            CHECK_OR_EXIT(curl_easy_setopt(nullptr, CURLOPT_MAXREDIRS, 1L) == CURLE_FAILED_INIT);
            CHECK_OR_EXIT(curl_easy_perform(nullptr) == CURLE_FAILED_INIT);
            curl_easy_cleanup(nullptr);
            curl_slist_free_all(nullptr);
            std::string why;
            CHECK_OR_EXIT(!lazylib::LoadCurl(&why));
            CHECK_OR_EXIT(why.find("libcurl-missing-for-test.so.4") != std::string::npos);
            CHECK_OR_EXIT(reports == 1);
            CHECK_OR_EXIT(said.find(L"libcurl cannot be loaded: libcurl-missing-for-test.so.4") != std::wstring::npos);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// EVP_sha256 gives null here, and EVP_Digest still returns 0 from the wrapper without using that
// type.
TEST(LazyCrypto, MissingLibraryFailsEveryCallWithOneReport) {
    EXPECT_EXIT(
        {
            int reports = 0;
            sys::SetDebugOutputSink([&](const std::wstring&) { ++reports; });
            lazylib::SetCryptoFileForTests("libcrypto-missing-for-test.so.3");
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            CHECK_OR_EXIT(EVP_md5() == nullptr);
            CHECK_OR_EXIT(EVP_Digest("abc", 3, digest, &size, EVP_sha256(), nullptr) == 0);
            CHECK_OR_EXIT(EVP_MD_CTX_new() == nullptr);
            CHECK_OR_EXIT(EVP_DigestInit_ex(nullptr, nullptr, nullptr) == 0);
            EVP_MD_CTX_free(nullptr);
            std::string why;
            CHECK_OR_EXIT(!lazylib::LoadCrypto(&why));
            CHECK_OR_EXIT(why.find("libcrypto-missing-for-test.so.3") != std::string::npos);
            CHECK_OR_EXIT(reports == 1);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
