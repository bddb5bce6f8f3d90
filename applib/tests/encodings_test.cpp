// The text encodings: sequence lengths and decoding, conversions both ways
// with their bounds (malformed and cut-short input, full output, size 0),
// walking by characters, cutting at a byte limit, and the fold table.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applib/support/kz_fold_case.h"
#include "applib/support/kz_utf.h"

namespace {

std::u16string ToUtf16(const char* text, std::uint32_t size) {
    std::vector<WCHAR> out(size + 4, u'#');
    const std::uint32_t units = KzUtf8ToUtf16(out.data(), text, size);
    return std::u16string(out.data(), units);
}

struct DecodeCase {
    const char* bytes;
    std::uint32_t code;
    std::uint32_t length;
};

TEST(KzUtfTest, DecodeReadsWholeSequencesOnly) {
    const DecodeCase cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF8\x88\x80\x80\x80", 0x200000, 5},
        {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
        {"\x80", 0, 0},      // a continuation byte does not start one
        {"\xFE", 0, 0},      // nor does 0xFE
        {"\xE2\x82", 0, 0},  // cut short by the terminator
        {"\xE2", 0, 0},
        {"\xC3"
         "A",
         0, 0},  // cut short by another character
        {"\xF0\x9F\x98", 0, 0},
        {"", 0, 1},  // the terminator is a one-byte sequence of 0
    };
    for (const DecodeCase& c : cases) {
        std::uint32_t length = 99;
        EXPECT_EQ(KzUtf8Decode(c.bytes, &length), c.code) << c.bytes;
        EXPECT_EQ(length, c.length) << c.bytes;
    }
    EXPECT_EQ(KzUtf8Decode(nullptr, nullptr), 0u);
    EXPECT_EQ(KzUtf8SequenceLength("\xE2"), 3u);  // the lead byte alone says 3
    EXPECT_EQ(KzUtf8WholeLength("\xE2"), 0u);
    EXPECT_EQ(KzUtf8SequenceLength(nullptr), 0u);
}

TEST(KzUtfTest, LengthStopsWhereTheTextStopsBeingWhole) {
    EXPECT_EQ(KzUtf8Length("h\xC3\xA9llo"), 5u);
    EXPECT_EQ(KzUtf8Length("ab\xFF"
                           "cd"),
              2u);
    EXPECT_EQ(KzUtf8Length("ab\xE2\x82"), 2u);
    EXPECT_EQ(KzUtf8Length(""), 0u);
    EXPECT_EQ(KzUtf8Length(nullptr), 0u);
}

struct RoundTripCase {
    const char* utf8;
    std::u16string utf16;
};

TEST(KzUtfTest, TextsRoundTripThroughUtf16) {
    const RoundTripCase cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\x84rger \xE2\x82\xAC 5", u"\u00C4rger \u20AC 5"},
        {"\xEF\xBF\xBF\xDF\xBF\x7F", u"\uFFFF\u07FF\u007F"},
        {"C:\\Dokumente\\\xE6\x97\xA5\xE6\x9C\xAC.lang", u"C:\\Dokumente\\\u65E5\u672C.lang"},
    };
    for (const RoundTripCase& c : cases) {
        EXPECT_EQ(ToUtf16(c.utf8, 64), c.utf16) << c.utf8;
        std::vector<char> back(64, '#');
        const std::uint32_t bytes =
            KzUtf16ToUtf8(static_cast<std::uint32_t>(back.size()), c.utf16.c_str(), back.data());
        EXPECT_EQ(std::string(back.data(), bytes), c.utf8);
        EXPECT_EQ(back[bytes], 0);
        EXPECT_EQ(KzUtf16Utf8Size(c.utf16.c_str()), std::strlen(c.utf8));
    }
}

TEST(KzUtfTest, ToUtf16KeepsToItsRoomAndStopsAtMalformedInput) {
    EXPECT_EQ(ToUtf16("abcdef", 4), u"abc");  // size - 1 units and the terminator
    EXPECT_EQ(ToUtf16("abc", 1), u"");
    EXPECT_EQ(ToUtf16("ab\xE2\x82", 16), u"ab");  // a sequence cut short ends the text
    EXPECT_EQ(ToUtf16("ab\x80"
                      "cd",
                      16),
              u"ab");
    EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80!", 16), u"\uF600!");  // beyond U+FFFF: the low 16 bits
    EXPECT_EQ(ToUtf16(nullptr, 16), u"");

    WCHAR guard[3] = {u'x', u'y', u'z'};
    EXPECT_EQ(KzUtf8ToUtf16(guard + 1, "abc", 0), 0u);  // size 0: nothing written
    EXPECT_EQ(guard[0], u'x');
    EXPECT_EQ(guard[1], u'y');
    EXPECT_EQ(guard[2], u'z');
}

TEST(KzUtfTest, ToUtf8NeverSplitsAUnitOrPassesItsRoom) {
    // "a" then the euro sign (3 bytes): with 4 bytes of room it fits exactly;
    // with 2 or 3 bytes of room only "a" does, and the terminator follows it.
    const WCHAR text[] = {u'a', 0x20AC, 0};
    struct {
        std::uint32_t size;
        std::string out;
    } cases[] = {{5, "a\xE2\x82\xAC"}, {4, "a"}, {3, "a"}, {2, "a"}, {1, ""}};
    for (const auto& c : cases) {
        std::vector<char> out(8, '#');
        const std::uint32_t bytes = KzUtf16ToUtf8(c.size, text, out.data());
        EXPECT_EQ(std::string(out.data(), bytes), c.out) << c.size;
        EXPECT_EQ(out[bytes], 0);
        for (std::size_t i = c.size; i < out.size(); ++i) {
            EXPECT_EQ(out[i], '#') << "byte " << i << " written with room " << c.size;
        }
    }
    char untouched = '#';
    EXPECT_EQ(KzUtf16ToUtf8(0, text, &untouched), 0u);
    EXPECT_EQ(untouched, '#');
    char empty[2] = {'#', '#'};
    EXPECT_EQ(KzUtf16ToUtf8(2, nullptr, empty), 0u);
    EXPECT_EQ(empty[0], 0);
}

TEST(KzUtfTest, WalkingByCharactersStaysInsideTheText) {
    const char* text = "a\xC3\xA9\xE2\x82\xAC";
    const char* end = text + std::strlen(text);
    EXPECT_EQ(KzUtf8Previous(end, text), text + 3);
    EXPECT_EQ(KzUtf8Previous(text + 3, text), text + 1);
    EXPECT_EQ(KzUtf8Previous(text + 1, text), text);
    EXPECT_EQ(KzUtf8Previous(text, text), nullptr);
    EXPECT_EQ(KzUtf8Previous(text + 5, text), nullptr);  // inside the euro sign
    const char* tail = "\x82\xAC";                       // continuation bytes only
    EXPECT_EQ(KzUtf8Previous(tail + 2, tail), nullptr);

    EXPECT_EQ(KzUtf8Advance(text, 0), text);
    EXPECT_EQ(KzUtf8Advance(text, 2), text + 3);
    EXPECT_EQ(KzUtf8Advance(text, 3), end);
    EXPECT_EQ(KzUtf8Advance(text, 4), nullptr);
    EXPECT_EQ(KzUtf8Advance("a\xE2\x82", 2), nullptr);
}

TEST(KzUtfTest, CuttingToAByteLimitKeepsWholeSequences) {
    const char* text =
        "ab\xE2\x82\xAC"
        "c";  // a, b, euro (3 bytes), c
    const std::uint32_t expected[] = {0, 1, 2, 2, 2, 5, 6, 6};
    for (std::uint32_t limit = 0; limit < 8; ++limit) {
        EXPECT_EQ(KzUtf8CutBytes(text, limit), expected[limit]) << limit;
    }
    EXPECT_EQ(KzUtf8CutBytes(nullptr, 10), 0u);
}

struct FoldCase {
    const char* bytes;
    std::uint32_t folded;
};

TEST(KzFoldCaseTest, FoldsThroughTheCommonMappings) {
    const FoldCase cases[] = {
        {"A", 'a'},
        {"z", 'z'},
        {"\xC3\x84", 0xE4},        // Ä
        {"\xC2\xB5", 0x3BC},       // micro sign to Greek mu
        {"\xC5\xBF", 's'},         // long s
        {"\xCE\xA3", 0x3C3},       // Greek capital sigma
        {"\xD0\x96", 0x436},       // Cyrillic Zhe
        {"\xEF\xBC\xA1", 0xFF41},  // full-width A
        {"\xE1\xBA\x9E", 0x1E9E},  // capital sharp s: a full (F) mapping, not in the table
        {"\xE2\xB0\x80", 0x2C30},  // Glagolitic
        {"\xE1\x8E\xA0", 0x13A0},  // Cherokee folds only since Unicode 8
        {"1", '1'},
    };
    for (const FoldCase& c : cases) {
        std::uint32_t length = 0;
        EXPECT_EQ(KzFoldCase(&length, c.bytes), c.folded) << c.bytes;
        EXPECT_EQ(length, std::strlen(c.bytes));
    }
}

TEST(KzFoldCaseTest, TheTableHoldsItsPairsInOrderAndEndsWithZero) {
    std::uint32_t pairs = 0;
    for (const KzFoldPair* p = kKzFoldTable; p->unit != 0; ++p) {
        if (pairs > 0) {
            EXPECT_LT(p[-1].unit, p->unit);
        }
        EXPECT_NE(p->unit, p->folded);
        ++pairs;
    }
    EXPECT_EQ(pairs, KZ_FOLD_TABLE_PAIRS);
    EXPECT_EQ(kKzFoldTable[KZ_FOLD_TABLE_PAIRS].folded, 0);
}

}  // namespace
