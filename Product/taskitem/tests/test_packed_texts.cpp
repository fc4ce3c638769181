#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "taskcenter/PackedTexts.h"

namespace {

std::vector<std::wstring> Unpack(const PackedTexts& packed, std::size_t count) {
    std::vector<std::wstring> texts;
    for (std::size_t i = 0; i < count; ++i) texts.push_back(packed.Get(i));
    return texts;
}

// Texts come back exactly, whatever their characters: ASCII, CJK, characters beyond the
// basic plane, lone surrogates and values no encoding allows, a NUL inside a text.
TEST(PackedTextsTest, EveryTextComesBackExactly) {
    const std::vector<std::vector<std::wstring>> cases = {
        {L"", L"", L""},
        {L"Song number 1.mp3", L"", L"http://cdn.example.com/apps/1.apk?from=web"},
        {L"\u4e2d\u6587\u540d\u5b57.apk", std::wstring(1, static_cast<wchar_t>(0x1F600)), L"x"},
        {std::wstring{static_cast<wchar_t>(0xD800), L'a', static_cast<wchar_t>(0x7fffffff), static_cast<wchar_t>(-1)},
         std::wstring(L"a\0b", 3)},
        {std::wstring(5000, L'z'), L"", L"", L"", L"last"},
    };
    for (const auto& texts : cases) {
        std::vector<const std::wstring*> pointers;
        for (const auto& t : texts) pointers.push_back(&t);
        PackedTexts packed;
        // The initializer-list constructor, fed through Set for the longer cases.
        for (std::size_t i = 0; i < texts.size(); ++i) packed.Set(i, texts[i]);
        EXPECT_EQ(Unpack(packed, texts.size()), texts);
        const PackedTexts copy(packed);
        EXPECT_EQ(Unpack(copy, texts.size()), texts);
        EXPECT_EQ(copy.BlockSize(), packed.BlockSize());
        EXPECT_TRUE(packed.Get(texts.size() + 3).empty());
        // All at once, into strings that held something: each is replaced, and one past
        // the texts comes back empty.
        std::vector<std::wstring> all(texts.size() + 1, L"stale");
        switch (all.size()) {
            case 4:
                packed.GetAllInto({&all[0], &all[1], &all[2], &all[3]});
                break;
            case 3:
                packed.GetAllInto({&all[0], &all[1], &all[2]});
                break;
            case 6:
                packed.GetAllInto({&all[0], &all[1], &all[2], &all[3], &all[4], &all[5]});
                break;
            default:
                FAIL() << all.size();
        }
        std::vector<std::wstring> expected = texts;
        expected.emplace_back();
        EXPECT_EQ(all, expected);
    }
    const std::wstring a = L"alpha", b, c = L"\u00e9t\u00e9";
    const PackedTexts listed{&a, &b, &c, nullptr};
    EXPECT_EQ(Unpack(listed, 4), (std::vector<std::wstring>{a, b, c, L""}));
    EXPECT_TRUE(listed.IsEmpty(1));
    EXPECT_FALSE(listed.IsEmpty(2));
}

// The point of the block: ASCII costs a byte a character, empty texts about nothing, and
// a record with no text at all no block.
TEST(PackedTextsTest, SizeAndReplacement) {
    const std::wstring name = L"A game with a fairly long name 42.apk", empty;
    PackedTexts packed{&name, &empty, &empty, &empty};
    EXPECT_EQ(packed.BlockSize(), 1 + 1 + name.size() + 3);
    packed.Set(2, L"Pixel 7");
    EXPECT_EQ(packed.Get(0), name);
    EXPECT_EQ(packed.Get(2), L"Pixel 7");
    packed.Set(0, L"");
    packed.Set(2, L"");
    EXPECT_EQ(packed.BlockSize(), 0u);
    EXPECT_EQ((PackedTexts{&empty, &empty}).BlockSize(), 0u);
    packed.Set(9, L"far");
    EXPECT_EQ(packed.Get(9), L"far");
    EXPECT_TRUE(packed.Get(8).empty());
}

}  // namespace
