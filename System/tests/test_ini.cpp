// INI files with the private-profile rules.
#include <gtest/gtest.h>

#include <tuple>

#include "sys/file.h"
#include "sys/ini.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"

using namespace sys;

class IniTest : public corvalo_testing::PrefixTest {
protected:
    const std::wstring file = L"C:\\config.ini";
};

TEST_F(IniTest, ReadingTable) {
    // The text mixes CRLF and bare LF line ends and holds a line before any section, a repeated
    // key, a commented-out key and a second [main] section, each of which a case below reads.
    ASSERT_TRUE(WriteFile(file,
                          "; comment\r\n"
                          "ignored=before any section\r\n"
                          "[Main]\r\n"
                          "  Name = Corvalo Suite  \r\n"
                          "Quoted=\"  spaced  \"\r\n"
                          "Single='x'\r\n"
                          "Empty=\r\n"
                          "Count=42\r\n"
                          "Hex=0x1F\r\n"
                          "Neg=-7\r\n"
                          "Junk=12abc\r\n"
                          "Word=abc\r\n"
                          "Name=second is ignored\r\n"
                          ";Hidden=comment\r\n"
                          "[ Other ]\n"
                          "Key=other\n"
                          "[main]\r\n"
                          "Late=in a repeated section\r\n"));
    struct Case {
        std::wstring section, key, want;
    };
    // Besides the marked cases: a missing key, a key that appears only on a comment line and one
    // before any section all give the default, and Name=second is ignored because the first line
    // of a key wins.
    const Case cases[] = {
        {L"Main", L"Name", L"Corvalo Suite"}, {L"MAIN", L"name", L"Corvalo Suite"},  // without regard to case
        {L"Main", L"Quoted", L"  spaced  "},                                         // quotes dropped, inside kept
        {L"Main", L"Single", L"x"},           {L"Main", L"Empty", L""},  // present but empty: not the default
        {L"Main", L"Missing", L"default"},    {L"Main", L";Hidden", L"default"},
        {L"Main", L"ignored", L"default"},    {L"Nope", L"Name", L"default"},
        {L"Other", L"key", L"other"},    // blanks around the section name
        {L"Main", L"Late", L"default"},  // only the first section of a name counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, L"default", file), c.want)
            << WideToUtf8(c.section) << "/" << WideToUtf8(c.key);
    }
    EXPECT_EQ(GetPrivateProfileString(L"Main", L"Name", L"d", L"C:\\missing.ini"), L"d");

    // Decimal, 0x hex (0x1F gives 31) and a minus sign are read; parsing stops at the first
    // non-digit, so 12abc gives 12 and abc gives 0; a present empty value gives 0, and only a
    // missing key gives the default 5.
    const std::pair<std::wstring, int> ints[] = {
        {L"Count", 42}, {L"Hex", 31}, {L"Neg", -7}, {L"Junk", 12}, {L"Word", 0}, {L"Empty", 0}, {L"Missing", 5},
    };
    for (const auto& [key, want] : ints)
        EXPECT_EQ(GetPrivateProfileInt(L"Main", key, 5, file), want) << WideToUtf8(key);

    // The caller's length: at most maxChars - 1 characters.
    EXPECT_EQ(GetPrivateProfileString(L"Main", L"Name", L"", file, 8), L"Corvalo");
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(GetPrivateProfileString(L"Main", L"Name", L"", file, 14), L"Corvalo Suite");
    EXPECT_EQ(GetPrivateProfileString(L"Main", L"Name", L"", file, 1), L"");

    // Section names come in file order, trimmed, each name once although [main] appears twice.
    EXPECT_EQ(GetPrivateProfileSectionNames(file), (std::vector<std::wstring>{L"Main", L"Other"}));
    // Keys come from the first Main section only, in file order, each once: the second Name, the
    // comment line and Late are left out.
    EXPECT_EQ(GetPrivateProfileKeys(L"main", file),
              (std::vector<std::wstring>{L"Name", L"Quoted", L"Single", L"Empty", L"Count", L"Hex", L"Neg", L"Junk",
                                         L"Word"}));
}

TEST_F(IniTest, WritingKeepsTheOtherLines) {
    EXPECT_TRUE(WritePrivateProfileString(L"Setup", L"Path", L"C:\\Program Files (x86)\\Corvalo", file));
    // A new file is UTF-8 without a BOM.
    EXPECT_EQ(*ReadFile(file), "[Setup]\r\nPath=C:\\Program Files (x86)\\Corvalo\r\n");

    ASSERT_TRUE(WriteFile(file,
                          "; keep me\r\n"
                          "[Setup]\r\n"
                          "Path=old\r\n"
                          "\r\n"
                          "[Other]\r\n"
                          "A=1\r\n"));
    // An existing key is matched without regard to case and rewritten in place, keeping the file's
    // spelling of section and key; a new key goes after the section's last key, before the blank
    // line; a new section goes at the end of the file.
    EXPECT_TRUE(WritePrivateProfileString(L"SETUP", L"path", L"new", file));
    EXPECT_TRUE(WritePrivateProfileString(L"setup", L"Lang", L"2052", file));
    EXPECT_TRUE(WritePrivateProfileString(L"Third", L"B", L"2", file));
    EXPECT_EQ(*ReadFile(file),
              "; keep me\r\n"
              "[Setup]\r\n"
              "Path=new\r\n"
              "Lang=2052\r\n"
              "\r\n"
              "[Other]\r\n"
              "A=1\r\n"
              "[Third]\r\n"
              "B=2\r\n");
    // A null value deletes the key; deleting a key that is not there still succeeds.
    EXPECT_TRUE(WritePrivateProfileString(L"Setup", L"Path", nullptr, file));
    EXPECT_TRUE(WritePrivateProfileString(L"Setup", L"Missing", nullptr, file));
    EXPECT_EQ(GetPrivateProfileString(L"Setup", L"Path", L"gone", file), L"gone");
    EXPECT_EQ(GetPrivateProfileString(L"Setup", L"Lang", L"", file), L"2052");

    // Line breaks or brackets would write lines nobody asked for.
    EXPECT_FALSE(WritePrivateProfileString(L"Setup", L"Path", L"x\r\n[Evil]\r\nk=v", file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A ']' in a section name or an '=' in a key name is refused as well, and the section list
    // below shows that no refused write added a section.
    EXPECT_FALSE(WritePrivateProfileString(L"Se]tup", L"Path", L"x", file));
    EXPECT_FALSE(WritePrivateProfileString(L"Setup", L"a=b", L"x", file));
    EXPECT_EQ(GetPrivateProfileSectionNames(file), (std::vector<std::wstring>{L"Setup", L"Other", L"Third"}));

    // A file whose folder is missing is not created, and the failure is reported.
    EXPECT_FALSE(WritePrivateProfileString(L"S", L"K", L"V", L"C:\\NoFolder\\x.ini"));
}

TEST_F(IniTest, NewFileTextIsWhatAWriteGivesAMissingFile) {
    for (const auto& [section, key, value] : {std::tuple{L"Setup", L"Path", L"C:\\Program Files (x86)\\Corvalo"},
                                              std::tuple{L"\u8bbe\u7f6e", L"K", L"\u503c"}}) {
        // The file is removed before each write so every write starts from no file; on the first
        // pass there is nothing to delete, hence the PathExists alternative.
        ASSERT_TRUE(DeleteFile(file) || !PathExists(file));
        ASSERT_TRUE(WritePrivateProfileString(section, key, value, file));
        // Checked once with ASCII text and once with non-ASCII section, key and value.
        EXPECT_EQ(NewProfileText(section, key, value), *ReadFile(file)) << WideToUtf8(section);
    }
    // What a write refuses gives no text.
    for (const auto& [section, key, value] : {std::tuple{L"", L"K", L"V"}, std::tuple{L"Se]tup", L"K", L"V"},
                                              std::tuple{L"S", L"a=b", L"V"}, std::tuple{L"S", L"K", L"x\n[Evil]"}})
        EXPECT_FALSE(NewProfileText(section, key, value)) << WideToUtf8(section) << WideToUtf8(key);
}

// Each case writes the same text in one encoding, reads a key back, adds a key and expects the
// whole file still in that encoding, with the same BOM or none and the new line after the others.
TEST_F(IniTest, EncodingIsDetectedAndKept) {
    const std::wstring text = L"[语言]\r\n名称=中文\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string prefix;  // how the rewritten file starts
        std::string (*encode)(std::wstring_view);
    };
    const Case cases[] = {
        {"utf16le-bom", "\xFF\xFE" + WideToUtf16Le(text), "\xFF\xFE", WideToUtf16Le},
        {"utf8-bom", "\xEF\xBB\xBF" + WideToUtf8(text), "\xEF\xBB\xBF", WideToUtf8},
        {"utf8", WideToUtf8(text), "", WideToUtf8},
        {"ansi", WideToAnsi(text), "", WideToAnsi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(file, c.bytes));
        EXPECT_EQ(GetPrivateProfileString(L"语言", L"名称", L"", file), L"中文");
        EXPECT_TRUE(WritePrivateProfileString(L"语言", L"版本", L"五点零", file));
        std::string want = c.prefix + c.encode(text + L"版本=五点零\r\n");
        EXPECT_EQ(*ReadFile(file), want);
    }
}

// A write changes only the line it writes: bytes that do not decode in the file's
// code page, a last line without its line end and mixed line ends all stay as they were.
TEST_F(IniTest, WritingOneKeyKeepsEveryOtherByte) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // once Main.Key is set to "new"
    };
    const std::string u16cr = WideToUtf16Le(L"\r\n");
    // The bytes 00 D8 form the little-endian UTF-16 unit 0xD800, a high surrogate with no low
    // surrogate after it.
    const std::string loneSurrogate("\x00\xD8", 2);
    // From the expected bytes: a missing last line end is supplied before an added key, in the
    // file's LF style; a rewritten line ends in CRLF even where it had LF; a trailing lone CR is
    // kept with a CRLF after it; and a stray odd byte at the end of a UTF-16 file is dropped.
    const Case cases[] = {
        {"lone 0xA4 in the ANSI page", "[Main]\r\nKey=old\r\nOther=\xA4\r\n", "[Main]\r\nKey=new\r\nOther=\xA4\r\n"},
        {"broken pair before the key", "[Main]\r\nA=\x81\x20\xFF\r\nKey=old\r\n",
         "[Main]\r\nA=\x81\x20\xFF\r\nKey=new\r\n"},
        {"invalid UTF-8 with a BOM", "\xEF\xBB\xBF[Main]\r\nB=\xC3(\r\nKey=old\r\n",
         "\xEF\xBB\xBF[Main]\r\nB=\xC3(\r\nKey=new\r\n"},
        {"no line end at the end", "[Main]\r\nKey=old\r\n[Z]\r\nC=\xA4", "[Main]\r\nKey=new\r\n[Z]\r\nC=\xA4"},
        {"added after a last line without its end", "[Main]\nC=\xA4", "[Main]\nC=\xA4\nKey=new\n"},
        {"mixed line ends", "[Main]\r\nKey=old\nD=1\r\n", "[Main]\r\nKey=new\r\nD=1\r\n"},
        {"UTF-16 with a lone surrogate", "\xFF\xFE" + WideToUtf16Le(L"[Main]\r\nKey=old\r\nE=") + loneSurrogate + u16cr,
         "\xFF\xFE" + WideToUtf16Le(L"[Main]\r\nKey=new\r\nE=") + loneSurrogate + u16cr},
        {"last line ending in a lone CR", "[Main]\nA=\xA4\r", "[Main]\nA=\xA4\r\r\nKey=new\n"},
        {"UTF-16 ending in half a unit", "\xFF\xFE" + WideToUtf16Le(L"[Main]\r\nA=1") + "\xD8",
         "\xFF\xFE" + WideToUtf16Le(L"[Main]\r\nA=1\r\nKey=new\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(file, c.before));
        EXPECT_TRUE(WritePrivateProfileString(L"Main", L"Key", L"new", file));
        EXPECT_EQ(*ReadFile(file), c.after);
    }
    // A key whose name does not decode keeps its name's bytes, so it still reads back.
    ASSERT_TRUE(WriteFile(file, "[Main]\r\n  K\xFF\xFF = old\r\nL=\xA4\r\n"));
    const std::vector<std::wstring> keys = GetPrivateProfileKeys(L"Main", file);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(WritePrivateProfileString(L"Main", keys[0], L"new", file));
    // The rewritten line loses the blanks around the name and the '=' but keeps the name's raw
    // bytes, and the other line is left as it was.
    EXPECT_EQ(*ReadFile(file), "[Main]\r\nK\xFF\xFF=new\r\nL=\xA4\r\n");
    EXPECT_EQ(GetPrivateProfileString(L"Main", keys[0], L"", file), L"new");
}
