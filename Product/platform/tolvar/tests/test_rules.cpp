// The engine's input rules as tables: file names, Content-Disposition, header lines,
// cookies and addresses.
#include <gtest/gtest.h>

#include "file_name.h"
#include "request_text.h"

namespace tolvar {
namespace {

// Table-driven tests fix the rules for turning raw input into file names, header lines, cookies
// and addresses. Each table pairs an input with the exact expected output or refusal, and a loop
// checks every row. Some tests reuse one out-parameter across calls, which also checks that each
// call replaces its contents rather than appending.
TEST(CleanFileName, OneSafeComponent) {
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"setup.exe", L"setup.exe"},
        {L"../../etc/passwd", L".._.._etc_passwd"},
        {L"..\\..\\boot.ini", L".._.._boot.ini"},
        {L"C:\\evil.dll", L"C__evil.dll"},
        {L"..", L""},
        {L".", L""},
        {L"...", L""},
        {L"name. . ", L"name"},
        {L"  lead", L"lead"},
        {L"a<b>c|d?e*f\"g", L"a_b_c_d_e_f_g"},
        {std::wstring(L"tab\there\x01\x7f", 11), L"tabhere"},  // with the NUL after it
        {L"CON", L"_CON"},
        {L"con.txt", L"_con.txt"},
        {L"Lpt1.log", L"_Lpt1.log"},
        {L"COM10", L"COM10"},
        {L"conference.pdf", L"conference.pdf"},
        {L"0123456789abcdef0123456789abcdef.tdl", L"0123456789abcdef0123456789abcdef.tdl_"},
        {L"x.TDL.INFO", L"x.TDL.INFO_"},
        {L"\u6587\u4ef6.zip", L"\u6587\u4ef6.zip"},
    };
    // Every row is checked even after a failure, so all broken rules show up in one run.
    for (const auto& [raw, expected] : cases) EXPECT_EQ(CleanFileName(raw), expected);

    // 300 letters plus ".apk" exceeds the limit: the result is cut to 120 characters, and the
    // extension survives the cut.
    std::wstring longName = std::wstring(300, L'a') + L".apk";
    std::wstring cleaned = CleanFileName(longName);
    EXPECT_EQ(cleaned.size(), 120u);
    EXPECT_TRUE(cleaned.ends_with(L".apk"));
}

TEST(ContentDisposition, OfferedNames) {
    struct Case {
        std::string header;
        std::optional<std::wstring> name;
    };
    const std::vector<Case> cases = {
        {"attachment; filename=\"a b.zip\"", L"a b.zip"},
        {"attachment; filename=plain.bin", L"plain.bin"},
        {"attachment; FileName=\"Upper.bin\"", L"Upper.bin"},
        {"attachment; filename=\"q\\\"uote.txt\"", L"q\"uote.txt"},
        {"attachment; filename=\"semi;colon.txt\"", L"semi;colon.txt"},
        {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''%E4%B8%AD.txt", L"\u4e2d.txt"},
        {"attachment; filename*=utf-8''x%20y.txt", L"x y.txt"},
        {"attachment; filename*=ISO-8859-1''latin.txt; filename=\"ascii.txt\"", L"ascii.txt"},
        {"inline", std::nullopt},
        {"attachment; filename=\"\"", std::nullopt},
    };
    // A UTF-8 filename* beats a plain filename in either order, while an ISO-8859-1 filename*
    // loses to it; an empty quoted name counts as no name.
    for (const auto& c : cases) EXPECT_EQ(FileNameFromContentDisposition(c.header), c.name) << c.header;
}

TEST(ChooseFileName, DispositionThenAddressThenDefault) {
    EXPECT_EQ(ChooseFileName("attachment; filename=\"cd.apk\"", "http://h/p/url.apk"), L"cd.apk");
    // The offered ".." cleans to empty, so the name falls back to the address's last path segment,
    // without query or fragment.
    EXPECT_EQ(ChooseFileName("attachment; filename=\"..\"", "http://h/p/url.apk?x=1#f"), L"url.apk");
    EXPECT_EQ(ChooseFileName("", "http://h/p/%E6%96%87.apk"), L"\u6587.apk");
    // Percent-decoding comes before cleaning, so each decoded %2F becomes a separator and then
    // '_'.
    EXPECT_EQ(ChooseFileName("", "http://h/p/..%2F..%2Fx"), L".._.._x");
    // With no path segment at all, the default name "download" is used.
    EXPECT_EQ(ChooseFileName("", "http://h/"), L"download");
    EXPECT_EQ(ChooseFileName("", "http://h"), L"download");
    // The number goes before the last extension; a name whose only dot is the first character gets
    // the number at the end.
    EXPECT_EQ(NumberedFileName(L"setup.exe", 2), L"setup(2).exe");
    EXPECT_EQ(NumberedFileName(L"README", 1), L"README(1)");
    EXPECT_EQ(NumberedFileName(L".profile", 1), L".profile(1)");
}

TEST(HeaderLines, AcceptedAndRefused) {
    std::vector<std::string> lines;
    ASSERT_TRUE(ParseHeaderLines(L"X-A: 1\r\nX-B:2\r\n\r\nAuthorization: Bearer t  \r\n", &lines));
    // Blank lines are skipped, a space is put after a colon that lacks one, and trailing spaces
    // are trimmed.
    EXPECT_EQ(lines, (std::vector<std::string>{"X-A: 1", "X-B: 2", "Authorization: Bearer t"}));
    // The vector still holds three lines from the call above; after this call it must be empty.
    ASSERT_TRUE(ParseHeaderLines(L"", &lines));
    EXPECT_TRUE(lines.empty());

    // Refused: bare LF, bare CR, NUL, a stray CR, no colon, an empty name, a space in the name, a
    // control character in the value, and a non-ASCII name.
    const std::vector<std::wstring> refused = {
        L"X-A: 1\nX-B: 2",     L"X-A: 1\rX-B: 2", std::wstring(L"X-A: 1\0X-B: 2", 13),
        L"X-A: 1\r\n\rX-B: 2", L"NoColon",        L": value",
        L"Sp ace: x",          L"X-A: ctl\x1b",   L"X-\u00e9: x",
    };
    for (const auto& text : refused) EXPECT_FALSE(ParseHeaderLines(text, &lines)) << text.size();
}

TEST(Cookies, ControlCharactersRefused) {
    std::string out;
    // Only the outer spaces are trimmed.
    EXPECT_TRUE(CheckCookies(L" a=1; b=2 ", &out));
    EXPECT_EQ(out, "a=1; b=2");
    EXPECT_FALSE(CheckCookies(L"a=1\r\nX: y", &out));
    EXPECT_FALSE(CheckCookies(std::wstring(L"a=1\0b", 5), &out));
}

TEST(Address, OnlyHttpAndHttps) {
    struct Case {
        std::wstring url;
        AddressCheck result;
    };
    const std::vector<Case> cases = {
        {L"http://example.test/a.apk", AddressCheck::kOk},
        {L"HTTPS://Example.test/a.apk", AddressCheck::kOk},
        {L"http://example.test/a b.apk", AddressCheck::kOk},
        {L"file:///etc/passwd", AddressCheck::kSchemeRefused},
        {L"ftp://example.test/a", AddressCheck::kSchemeRefused},
        {L"javascript:alert(1)", AddressCheck::kSchemeRefused},
        {L"", AddressCheck::kMalformed},
        {L"example.test/a.apk", AddressCheck::kMalformed},
        {L"http://", AddressCheck::kMalformed},
        {L"http://example.test/\r\nX: y", AddressCheck::kMalformed},
    };
    for (const auto& c : cases) {
        std::string normalised;
        EXPECT_EQ(CheckAddress(c.url, &normalised), c.result) << normalised;
    }
    std::string normalised;
    ASSERT_EQ(CheckAddress(L"http://example.test/a b.apk", &normalised), AddressCheck::kOk);
    // A space in the path is percent-encoded in the normalised address.
    EXPECT_EQ(normalised, "http://example.test/a%20b.apk");
}

}  // namespace
}  // namespace tolvar
