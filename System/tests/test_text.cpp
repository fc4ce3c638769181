// Text conversions: Chinese text through UTF-8, UTF-16LE, CP936 and GB2312.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sys/text.h"

using namespace sys;

namespace {

// Builds a byte string from int values, each narrowed to char, so byte tables with values above
// 0x7F can be written as plain numbers instead of escapes; an empty list gives an empty string.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// Ten characters, each inside the Basic Multilingual Plane, so each takes one UTF-16 unit and,
// going by the table below, two bytes in CP936; Utf16Length later relies on that count of ten.
const std::wstring kChinese = L"中文测试：你好，世界";

}  // namespace

TEST(Text, ChineseRoundTripsThroughEveryEncoding) {
    const std::string utf8 =
        "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x9A\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96"
        "\xE7\x95\x8C";
    const std::string gbk = Bytes({0xd6, 0xd0, 0xce, 0xc4, 0xb2, 0xe2, 0xca, 0xd4, 0xa3, 0xba,
                                   0xc4, 0xe3, 0xba, 0xc3, 0xa3, 0xac, 0xca, 0xc0, 0xbd, 0xe7});
    const std::string utf16 = Bytes({0x2d, 0x4e, 0x87, 0x65, 0x4b, 0x6d, 0xd5, 0x8b, 0x1a, 0xff,
                                     0x60, 0x4f, 0x7d, 0x59, 0x0c, 0xff, 0x16, 0x4e, 0x4c, 0x75});
    EXPECT_EQ(WideToUtf8(kChinese), utf8);
    EXPECT_EQ(Utf8ToWide(utf8), kChinese);
    EXPECT_EQ(WideToUtf16Le(kChinese), utf16);
    EXPECT_EQ(Utf16LeToWide(utf16), kChinese);
    // ASSERT rather than EXPECT, because every Ansi conversion after it assumes the default code
    // page is 936; a different default stops the test here instead of piling up mismatches.
    ASSERT_EQ(AnsiCodePage(), 936u);
    EXPECT_EQ(WideToAnsi(kChinese), gbk);
    EXPECT_EQ(AnsiToWide(gbk), kChinese);
    EXPECT_EQ(WideToCodePage(kChinese, 936), gbk);
    EXPECT_EQ(WideToGb2312(kChinese), gbk);  // these characters are the same in both
    EXPECT_EQ(Gb2312ToWide(gbk), kChinese);
    // 65001 names UTF-8, so the generic code-page route must agree with Utf8ToWide on the same
    // bytes.
    EXPECT_EQ(CodePageToWide(utf8, 65001), kChinese);
}

TEST(Text, CharactersOutsideACodePage) {
    // 喆 is in CP936 (GBK) but not in GB2312; € is 0x80 in CP936.
    EXPECT_EQ(WideToAnsi(L"喆"), Bytes({0x86, 0xb4}));
    EXPECT_EQ(AnsiToWide(Bytes({0x86, 0xb4})), L"喆");
    // The character GB2312 lacks becomes exactly one "?", while the ASCII on both sides passes
    // through unchanged.
    EXPECT_EQ(WideToGb2312(L"a喆b"), "a?b");
    EXPECT_EQ(WideToAnsi(L"€"), Bytes({0x80}));
    // A character outside the BMP, a surrogate pair in UTF-16, also becomes a single "?" rather
    // than one per surrogate.
    EXPECT_EQ(WideToAnsi(L"x😀y"), "x?y");
    // A lead byte without its trail byte does not swallow the text after it.
    EXPECT_EQ(AnsiToWide(Bytes({'a', 0xd6, ' ', 'b'})).front(), L'a');
    // substr(2) skips the 'a' and whatever the lone lead byte became, so it assumes that byte
    // yields exactly one wide character; the space and 'b' after it must survive intact.
    EXPECT_EQ(AnsiToWide(Bytes({'a', 0xd6, ' ', 'b'})).substr(2), L" b");

    // The Ansi code page is process-wide state: switching to 1252 changes what WideToAnsi and
    // AnsiToWide do, and the reset to 936 at the end keeps later tests on the default.
    SetAnsiCodePage(1252);
    EXPECT_EQ(WideToAnsi(L"é€"), Bytes({0xe9, 0x80}));
    EXPECT_EQ(AnsiToWide(Bytes({0xe9})), L"é");
    SetAnsiCodePage(936);
}

TEST(Text, CodePageToCodePageWithoutAWideCopy) {
    // GB18030 holds every character: what GB2312 turns into "?" comes back whole.
    struct Case {
        std::wstring text;
        bool inGb2312;
    } cases[] = {
        {L"网页歌曲 Web Song", true}, {L"Caf\u00e9", true}, {L"\uB178\uB798", false}, {L"\U0001F3B5 x", false}};
    for (const Case& c : cases) {
        const std::string utf8 = WideToUtf8(c.text);
        // Converts straight from UTF-8 to GB18030 and must give the same bytes as going through
        // the wide string.
        const std::string gb18030 = ConvertCodePage(utf8, 65001, 54936);
        EXPECT_EQ(gb18030, WideToCodePage(c.text, 54936)) << utf8;
        EXPECT_EQ(ConvertCodePage(gb18030, 54936, 65001), utf8);
        EXPECT_EQ(CodePageToWide(gb18030, 54936), c.text);
        // A "?" in the output is taken as the sign of loss, which only works because none of the
        // case texts holds a literal "?".
        EXPECT_EQ(ConvertCodePage(utf8, 65001, 20936).find('?') == std::string::npos, c.inGb2312) << utf8;
    }
    // Bytes the source does not hold become "?" and the rest goes on.
    EXPECT_EQ(ConvertCodePage(Bytes({'a', 0xff, 'b'}), 65001, 54936), "a?b");
    // Empty input gives empty output rather than a failure.
    EXPECT_EQ(ConvertCodePage("", 65001, 54936), "");
}

TEST(Text, AnsiCodePageIsASetting) {
    const std::pair<const char*, unsigned> cases[] = {
        {"1252", 1252}, {"65001", 65001}, {"936", 936},   {"", 936},
        {"12x", 936},   {"-1252", 936},   {"70000", 936}, {"4711", 936},  // not a 16-bit number; no such code page
    };
    for (const auto& [setting, want] : cases) {
        ::setenv("CORVALO_ACP", setting, 1);
        SetAnsiCodePage(0);
        EXPECT_EQ(AnsiCodePage(), want) << setting;
    }
    ::setenv("CORVALO_ACP", "1252", 1);
    SetAnsiCodePage(0);
    EXPECT_EQ(WideToAnsi(L"é"), Bytes({0xe9}));
    EXPECT_EQ(AnsiToWide(Bytes({0xe9})), L"é");
    ::unsetenv("CORVALO_ACP");
    SetAnsiCodePage(0);
    EXPECT_EQ(AnsiCodePage(), 936u);
}

TEST(Text, Utf16UnitsAndSurrogates) {
    const std::wstring emoji = L"a😀";
    EXPECT_EQ(Utf16Length(emoji), 3u);
    EXPECT_EQ(Utf16Length(kChinese), 10u);
    EXPECT_EQ(WideToUtf16Le(emoji), Bytes({0x61, 0x00, 0x3d, 0xd8, 0x00, 0xde}));
    EXPECT_EQ(Utf16LeToWide(WideToUtf16Le(emoji)), emoji);
    EXPECT_EQ(Utf16LeToWide(Bytes({0x61, 0x00, 0x62})), L"a");  // odd trailing byte dropped
    EXPECT_EQ(WideToUtf8(emoji), "a\xF0\x9F\x98\x80");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"a\xFF"
         "b",
         L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},  // truncated sequence
        {"\xE4\xB8"
         "x",
         L"\uFFFDx"},                                       // truncated in the middle
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong form
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Utf8ToWide(in), want);
}

TEST(Text, CaseWithoutRegardToCase) {
    EXPECT_TRUE(EqualsNoCase(L"Program Files", L"PROGRAM files"));
    EXPECT_TRUE(EqualsNoCase(L"Ünïcode", L"üNÏCODE"));
    EXPECT_FALSE(EqualsNoCase(L"abc", L"abd"));
    EXPECT_FALSE(EqualsNoCase(L"abc", L"abcd"));
    EXPECT_EQ(ToUpper(L"straße ä"), L"STRAßE Ä");
    EXPECT_EQ(ToLower(L"ÄBC 中"), L"äbc 中");
}
