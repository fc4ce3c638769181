// The string, code-page, URL, version and option helpers as tables of cases.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "hesper/CCodeOperation.h"
#include "hesper/GlobalOption.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"
#include "hesper/CVersion.h"
#include "testing/prefix_fixture.h"

namespace {

using W = std::wstring;
using Ws = std::vector<std::wstring>;

// The extremes are picked because their magnitude has no positive counterpart in the same type;
// 3LL << 30 is 3221225472, above INT_MAX, so the 64-bit path must keep every bit.
TEST(CStrOperation, DecimalTexts) {
  EXPECT_EQ(CStrOperation::IntToWString(INT_MIN), L"-2147483648");
  EXPECT_EQ(CStrOperation::Int64ToWString(3LL << 30), L"3221225472");
  EXPECT_EQ(CStrOperation::Int64ToWString(INT64_MIN), L"-9223372036854775808");
  EXPECT_EQ(CStrOperation::Int2string(-7), "-7");
  EXPECT_EQ(CCodeOperation::IntToWString(0), L"0");
}

// Case folding reaches non-ASCII letters too (Ä against ä), and a strict prefix is unequal. In
// byte order 'B' (0x42) would sort before 'a' (0x61), so the negative result for "a" against "B"
// shows the compare runs on folded text.
TEST(CStrOperation, CompareAndCase) {
  EXPECT_EQ(CStrOperation::CompareUnCase(W(L"HTTP://A.b/Ä"), W(L"http://a.B/ä")), 0);
  EXPECT_NE(CStrOperation::CompareUnCase(W(L"abc"), W(L"abd")), 0);
  EXPECT_NE(CStrOperation::CompareUnCase(W(L"abc"), W(L"ab")), 0);
  EXPECT_EQ(CStrOperation::CompareUnCase(std::string("9A0F"), std::string("9a0f")), 0);
  EXPECT_LT(CStrOperation::CompareUnCase(std::string("a"), std::string("B")), 0);
  EXPECT_EQ(CStrOperation::toUpperW(L"mp3-ä"), L"MP3-Ä");
  EXPECT_EQ(CStrOperation::toLower("APK"), "apk");
}

// The second argument is a set of characters to strip, not a substring. For "\\x\" with set "\",
// trimming the left drops both leading backslashes and leaves "x\".
TEST(CStrOperation, TrimAndStartsWith) {
  struct Case {
    W text, set, left, right;
  } cases[] = {
      {L"  a b  ", L" ", L"a b  ", L"  a b"},
      {L"\\\\x\\", L"\\", L"x\\", L"\\\\x"},
      {L"xxx", L"x", L"", L""},
      {L"", L" ", L"", L""},
      {L"abc", L"", L"abc", L"abc"},
  };
  // An empty set leaves the text unchanged, and text made only of set characters trims to empty
  // from either side.
  for (const auto& c : cases) {
    EXPECT_EQ(CStrOperation::trimLeftW(c.text, c.set), c.left) << c.text;
    EXPECT_EQ(CStrOperation::trimRightW(c.text, c.set), c.right) << c.text;
  }
  EXPECT_TRUE(CStrOperation::startsWith(W(L"fromweb&x"), W(L"fromweb")));
  EXPECT_FALSE(CStrOperation::startsWith(W(L"from"), W(L"fromweb")));
  // An empty prefix matches any string.
  EXPECT_TRUE(CStrOperation::startsWith(std::string("abc"), std::string("")));
}

// Without skipping, n separators give n+1 parts, so "&a&" gives "", "a", "". Empty input gives one
// empty part unless empties are skipped. A separator such as "\r\n" matches only as a whole, and
// an empty separator returns the text as a single part.
TEST(CStrOperation, ParseStrings) {
  struct Case {
    W text, sep;
    bool skipEmpty;
    Ws parts;
  } cases[] = {
      {L"a&b=1&&c", L"&", true, {L"a", L"b=1", L"c"}},
      {L"a&b=1&&c", L"&", false, {L"a", L"b=1", L"", L"c"}},
      {L"&a&", L"&", true, {L"a"}},
      {L"&a&", L"&", false, {L"", L"a", L""}},
      {L"", L"&", true, {}},
      {L"", L"&", false, {L""}},
      {L"l1\r\nl2", L"\r\n", true, {L"l1", L"l2"}},
      {L"abc", L"", true, {L"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CStrOperation::parseStringsW(c.text, c.sep, c.skipEmpty), c.parts) << c.text;
  EXPECT_EQ(CStrOperation::parseStrings("5.0..1", ".", false), (std::vector<std::string>{"5", "0", "", "1"}));
}

// Matches do not overlap and are taken left to right. In "aaa", the first "aa" becomes "a" and
// scanning resumes after it, so the result is "a" + "a" = "aa". An empty search string returns the
// text unchanged.
TEST(CStrOperation, ReplaceAndFileNames) {
  struct Case {
    W text, from, to, out;
  } cases[] = {
      {L"a/b/c", L"/", L"//", L"a//b//c"},  // continues after the inserted text
      {L"aaa", L"aa", L"a", L"aa"},
      {L"abc", L"", L"x", L"abc"},
      {L"", L"a", L"b", L""},
      {L"x;y;", L";", L"；", L"x；y；"},
  };
  for (const auto& c : cases) EXPECT_EQ(CStrOperation::ReplaceW(c.text, c.from, c.to), c.out) << c.text;
  EXPECT_EQ(CStrOperation::CheckAndReplaceFileName(L"a\\b/c:d*e?f\"g<h>i|j\tk.mp3", L'_'), L"a_b_c_d_e_f_g_h_i_j_k.mp3");
  EXPECT_EQ(CStrOperation::CheckAndReplaceFileName(L"歌曲 (1).mp3", L'_'), L"歌曲 (1).mp3");
}

// Below 1024, the plain count is followed by "B", except zero, which has no unit. Above that, the
// value is divided by 1024 per step and shown with two decimals: 1536 / 1024 gives 1.50KB. TB is
// the last unit, so 5 << 50 shows as 5120.00TB. A negative size keeps its sign.
TEST(CStrOperation, FormatFileSize) {
  struct Case {
    std::int64_t bytes;
    W text;
  } cases[] = {
      {0, L"0"},
      {1, L"1B"},
      {1023, L"1023B"},
      {1024, L"1.00KB"},
      {1536, L"1.50KB"},
      {5 * 1024 * 1024, L"5.00MB"},
      {3LL << 30, L"3.00GB"},
      {5LL << 40, L"5.00TB"},
      {5LL << 50, L"5120.00TB"},
      {-2048, L"-2.00KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(CStrOperation::FormatFileSize(c.bytes), c.text) << c.bytes;
}

// The digest is 32 lowercase hex digits. The last input holds two bytes, one of them NUL, so it is
// bounded by the string's length.
TEST(CStrOperation, Md5) {
  EXPECT_EQ(CStrOperation::GetMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CStrOperation::GetMD5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(CStrOperation::GetMD5(std::string("\0\xff", 2)).size(), 32u);
}

// U+1F600 lies outside the 16-bit range and must become four UTF-8 bytes and come back whole.
TEST(CCodeOperation, Utf8RoundTripsAndCodePages) {
  const W text = L"Zürich 歌曲 \U0001F600";
  EXPECT_EQ(CCodeOperation::UnicodeToUTF_8(text), "Z\xC3\xBCrich \xE6\xAD\x8C\xE6\x9B\xB2 \xF0\x9F\x98\x80");
  EXPECT_EQ(CCodeOperation::UTF_8ToUnicode(CCodeOperation::UnicodeToUTF_8(text)), text);
  // The length argument bounds how many bytes are read ("abc" with 2 gives "ab"), and a null
  // pointer gives an empty string.
  EXPECT_EQ(CCodeOperation::UTF_8ToUnicode("abc", 2), L"ab");
  EXPECT_EQ(CCodeOperation::UTF_8ToUnicode(nullptr, 3), L"");
  // The ANSI code page defaults to 936: Chinese text survives the round trip.
  EXPECT_EQ(CCodeOperation::StringToWstring(CCodeOperation::WstringToString(L"歌曲a")), L"歌曲a");
  EXPECT_EQ(CCodeOperation::WstringToString(L"歌"), "\xB8\xE8");
  // Both narrowing calls give the same bytes for this character.
  EXPECT_EQ(CCodeOperation::ws2s(L"歌"), CCodeOperation::UnicodeToGB2312(L"歌"));
  EXPECT_EQ(CCodeOperation::UTF_8ToGB2312("\xE6\xAD\x8C"), "\xB8\xE8");
  EXPECT_EQ(CCodeOperation::s2ws("\xB8\xE8"), L"歌");
}

// Letters, digits and - _ . ~ pass through. Every other byte becomes %XX in uppercase hex, NUL and
// 0xFF included. Each case is checked in both directions.
TEST(CNetOperation, UrlEncodeDecode) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a b&c=d/e?f%", "a%20b%26c%3Dd%2Fe%3Ff%25"},
      {"\xE6\xAD\x8C", "%E6%AD%8C"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CNetOperation::URLEncode(c.plain), c.encoded);
    EXPECT_EQ(CNetOperation::URLDecode(c.encoded), c.plain);
  }
  // Decoding is lenient: '+' becomes a space and lowercase hex is accepted. An escape with fewer
  // than two hex digits stays literal, so "%zz%41" gives "%zzA".
  struct Decode {
    std::string in, out;
  } decodes[] = {
      {"a+b", "a b"}, {"%e6%ad%8c", "\xE6\xAD\x8C"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz%41", "%zzA"},
  };
  for (const auto& d : decodes) EXPECT_EQ(CNetOperation::URLDecode(d.in), d.out) << d.in;
  // Wide text is encoded through its UTF-8 bytes.
  EXPECT_EQ(CNetOperation::URLEncode(W(L"歌 a")), L"%E6%AD%8C%20a");
  EXPECT_EQ(CNetOperation::UnicodeURLDecode(L"%E6%AD%8C%20a"), L"歌 a");
}

// The scheme is optional, user info and port are dropped, case is kept, and a bracketed IPv6 host
// keeps its brackets. The host also ends at '?', so a URL in the query is ignored.
TEST(CNetOperation, UrlHost) {
  struct Case {
    std::string url, host;
  } cases[] = {
      {"http://a.example.com/x?y=1", "a.example.com"},
      {"https://user:pw@h.cn:8080/p", "h.cn"},
      {"HTTP://Host.Cn", "Host.Cn"},
      {"h.cn/x", "h.cn"},
      {"http://[::1]:80/x", "[::1]"},
      {"http://h.cn?x=http://other/", "h.cn"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CNetOperation::GetUrlHost(c.url), c.host) << c.url;
  EXPECT_EQ(CNetOperation::GetUrlHostW(L"http://下载.cn/a"), L"下载.cn");
}

// Reading a file's version resolves a C:\ path, which needs a prefix of the test's own.
class CVersionTest : public corvalo_testing::PrefixTest {};

// At most four numbers are read, and extras are dropped. Empty pieces are skipped, so "1..3" is
// 1.3.0.0. A non-numeric piece still takes a slot as 0, so "x.7" is 0.7.0.0.
TEST_F(CVersionTest, ParseCompareAndText) {
  struct Parse {
    std::string text;
    CVersion v;
  } parses[] = {
      {"5.0.3.100", {5, 0, 3, 100}}, {"12.6", {12, 6, 0, 0}},     {"", {0, 0, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},   {"1..3", {1, 3, 0, 0}},      {"x.7", {0, 7, 0, 0}},
      {"1..2.3", {1, 2, 3, 0}},      {".5.", {5, 0, 0, 0}},      // empty pieces are skipped
  };
  for (const auto& p : parses) EXPECT_EQ(CVersion(p.text), p.v) << p.text;
  struct Compare {
    CVersion a, b;
    int result;
  } compares[] = {
      {{5, 0, 0, 1}, {5, 0, 0, 1}, 0},     {{5, 0, 0, 2}, {5, 0, 0, 1}, 1},  {{4, 9, 9, 9}, {5, 0, 0, 0}, -889},
      {{5, 1, 0, 0}, {5, 0, 9, 9}, 89},    {{12, 6, 0, 0}, {12, 10, 0, 0}, -100},
  };
  for (const auto& c : compares) EXPECT_EQ(c.a.CompareTo(c.b), c.result) << c.a.ToString() << " " << c.b.ToString();
  EXPECT_EQ(CVersion(5, 0, 0, 1).ToStringW(), L"5.0.0.1");
  // A file that does not exist yields a default-constructed version rather than an error.
  EXPECT_EQ(CVersion::GetFileVersion(L"C:\\no\\such.exe"), CVersion());
}

// GetInstance hands back the same object each time. Options are keyed by integers, and text values
// are stored verbatim, leading space and quotes included.
TEST(GlobalOption, TextAndIntegerOptions) {
  GlobalOption* options = GlobalOption::GetInstance();
  ASSERT_EQ(options, GlobalOption::GetInstance());
  options->Set(27, W(L" \"C:\\x\\Corvalo.exe\" fromweb&a"));
  options->Set(26, 1);
  options->SetBytes(1, "abc");  // not four bytes: not an integer
  EXPECT_EQ(options->Get(27), L" \"C:\\x\\Corvalo.exe\" fromweb&a");
  EXPECT_EQ(options->GetInt(26), 1);
  EXPECT_EQ(options->GetInt(1), std::nullopt);
  // An unknown key reads as nullopt for integers and as an empty string for text; after Remove, a
  // key reads as unknown again.
  EXPECT_EQ(options->GetInt(999), std::nullopt);
  EXPECT_EQ(options->Get(999), L"");
  options->Remove(26);
  EXPECT_EQ(options->GetInt(26), std::nullopt);
}

}  // namespace
