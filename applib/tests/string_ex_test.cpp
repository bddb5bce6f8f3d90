// KzStringEx: its growth steps, counts by character, comparisons with and
// without case, searches and edits, number parsing and formatting, and the
// path operations.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "applib/support/kz_string_ex.h"
#include "applib/support/kz_string_path.h"

namespace {

// A 30-character text gets the 32-byte step, but a 31-character one gets 64, even though 31 bytes
// plus a terminator would fill 32 exactly.
TEST(KzStringExTest, CapacityGrowsByTheLibrarysSteps) {
    const std::string thirty(30, 'x');
    const std::string thirtyOne(31, 'x');
    EXPECT_EQ(KzStringEx(thirty.c_str()).Capacity(), 32u);
    EXPECT_EQ(KzStringEx(thirtyOne.c_str()).Capacity(), 64u);

    struct {
        std::uint32_t n;
        std::uint32_t capacity;
    } allocations[] = {{0, 32}, {31, 32}, {32, 64}, {200, 256}, {1023, 1024}, {1024, 1025}};
    for (const auto& a : allocations) {
        KzStringEx s;
        s.Allocate(a.n);
        EXPECT_EQ(s.Capacity(), a.capacity) << a.n;
        // Allocate leaves an empty text.
        EXPECT_EQ(s.CStr()[0], 0);
    }

    const std::string twoThousand(2000, 'y');
    KzStringEx s(twoThousand.c_str());
    s.Reserve(2002);
    EXPECT_EQ(s.Capacity(), 3027u);  // need 2003 plus 1024
    s.Reserve(12000);
    EXPECT_EQ(s.Capacity(), 22241u);  // need 12001 plus 10240
    // Growing keeps the text intact.
    EXPECT_EQ(std::string(s.CStr()), twoThousand);

    KzStringEx small("ab");
    small.Reserve(40);  // from 32: the first step that holds 41 bytes
    EXPECT_EQ(small.Capacity(), 64u);
    // Starting from 64 bytes, a need of 301 bytes lands on 1024 rather than 512.
    small.Reserve(300);
    EXPECT_EQ(small.Capacity(), 1024u);
}

TEST(KzStringExTest, CountsCharactersNotBytes) {
    KzStringEx s("\xC3\xA9t\xC3\xA9");  // "été"
    EXPECT_EQ(s.ByteLength(), 5u);
    EXPECT_EQ(s.CharCount(), 3u);
    // Indexes count characters: index 1 is 't', although its byte offset is 2. An index past the
    // end answers 0.
    EXPECT_EQ(s.CharAt(0), 0xE9u);
    EXPECT_EQ(s.CharAt(1), static_cast<std::uint32_t>('t'));
    EXPECT_EQ(s.CharAt(3), 0u);
    // Mid clamps a count that runs past the end. Tail(n) drops the first n characters, so Tail(2)
    // is the last é.
    EXPECT_STREQ(s.Mid(1, 5).CStr(), "t\xC3\xA9");
    EXPECT_STREQ(s.Left(1).CStr(), "\xC3\xA9");
    EXPECT_STREQ(s.Tail(2).CStr(), "\xC3\xA9");
    // A start past the end gives an empty text.
    EXPECT_STREQ(s.Mid(7, 1).CStr(), "");

    KzStringEx malformed(
        "ab\xFF"
        "cd");
    EXPECT_EQ(malformed.ByteLength(), 5u);
    EXPECT_EQ(malformed.CharCount(), 2u);  // counting stops at 0xFF
    malformed.Append("ef");
    // Appending after the bad byte does not raise the count, since counting still stops at 0xFF.
    EXPECT_EQ(malformed.CharCount(), 2u);

    KzStringEx built;
    built.Append("a").AppendChar16(0x20AC).AppendChar('b').AppendUtf16(u"\u00FC");
    EXPECT_STREQ(built.CStr(),
                 "a\xE2\x82\xAC"
                 "b\xC3\xBC");
    EXPECT_EQ(built.CharCount(), 4u);
    built.AppendChar(0).AppendChar16(0);  // a 0 would end the text: nothing
    // 1 + 3 + 1 + 2 = 7 bytes, unchanged by the two zeros.
    EXPECT_EQ(built.ByteLength(), 7u);
    auto wide = built.ToUtf16();
    EXPECT_EQ(std::u16string(wide.get()), u"a\u20ACb\u00FC");
}

TEST(KzStringExTest, AssigningAndAppendingItselfOrItsOwnPartsIsSafe) {
    KzStringEx s("abcdef");
    // Assigning a text to itself, or from a pointer into its own buffer, must read the source
    // before overwriting it.
    s.Assign(s);
    EXPECT_STREQ(s.CStr(), "abcdef");
    s.Assign(s.CStr() + 2);
    EXPECT_STREQ(s.CStr(), "cdef");
    for (int i = 0; i < 5; ++i) {
        s.Append(s);  // grows past its block while reading itself
    }
    // Each Append doubles the length: 4, 8, 16, 32, 64, 128 = 4 × 32. It crosses several capacity
    // steps while reading from the text itself.
    EXPECT_EQ(s.ByteLength(), 4u * 32);
    EXPECT_EQ(std::string(s.CStr()).substr(0, 8), "cdefcdef");
    // Both arguments are read from s while Format rewrites s. Left(2) is "cd", and offset 124 of
    // the 128-byte text is its last "cdef".
    s.Format("%s|%s", s.Left(2).CStr(), s.CStr() + 124);
    EXPECT_STREQ(s.CStr(), "cd|cdef");
}

TEST(KzStringExTest, FillAndNullTexts) {
    // Takes a character code and a repeat count. é takes two bytes, so three of them make six.
    KzStringEx filled(0x00E9, 3);
    EXPECT_STREQ(filled.CStr(), "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(filled.CharCount(), 3u);
    EXPECT_STREQ(KzStringEx(u'x', 0).CStr(), "");
    KzStringEx none;
    // A default text reads as "" rather than null.
    EXPECT_STREQ(none.CStr(), "");
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.Compare(KzStringEx("")), 0);
    none.Assign(static_cast<const char*>(nullptr));
    EXPECT_STREQ(none.CStr(), "");
    KzStringEx n;
    // AssignN counts characters: 2 takes "h" and both bytes of é. A count past the end stops at
    // the end.
    n.AssignN("h\xC3\xA9llo", 2);
    EXPECT_STREQ(n.CStr(), "h\xC3\xA9");
    n.AssignN("ab", 5);
    EXPECT_STREQ(n.CStr(), "ab");
}

struct CompareCase {
    const char* a;
    const char* b;
    // The number of characters compared, or 0 for all of them.
    std::uint32_t n;
    // The character of a where the comparison begins.
    std::uint32_t start;
    // The exact answer of Compare: −1, 0 or 1.
    int withCase;
    int withoutCase;
};

// Order is by code point, so "b" sorts before ä, and with case Ä sorts before ä. Without case, Ä
// and ä fold together, and so do the micro sign and mu. A start past the end leaves an empty text,
// which sorts before "ab".
TEST(KzStringExTest, ComparesByCodePointWithAndWithoutCase) {
    const CompareCase cases[] = {
        {"\xC3\x84rger", "\xC3\xA4rger", 0, 0, -1, 0},  // Ärger, ärger
        {"abc", "abcd", 0, 0, -1, -1},
        {"abcd", "abc", 0, 0, 1, 1},
        {"", "", 0, 0, 0, 0},
        {"", "a", 0, 0, -1, -1},
        {"a", "", 0, 0, 1, 1},
        {"ABCx", "abcy", 3, 0, -1, 0},  // only three characters
        {"xxHello", "hello", 0, 2, -1, 0},
        {"ab", "ab", 0, 5, -1, -1},             // a start past the end leaves nothing
        {"\xC2\xB5", "\xCE\xBC", 0, 0, -1, 0},  // micro sign and mu
        {"b", "\xC3\xA4", 0, 0, -1, -1},
    };
    for (const CompareCase& c : cases) {
        KzStringEx a(c.a);
        EXPECT_EQ(a.Compare(KzStringEx(c.b), c.n, c.start), c.withCase) << c.a << " " << c.b;
        EXPECT_EQ(a.CompareNoCase(c.b, c.n, c.start), c.withoutCase) << c.a << " " << c.b;
    }
    // A null text sorts before any text that is not empty.
    EXPECT_EQ(KzStringEx("a").CompareNoCase(nullptr), 1);
    EXPECT_TRUE(KzStringEx("abc").Equals("abc"));
    // Equals keeps case.
    EXPECT_FALSE(KzStringEx("abc").Equals("ABC"));
    EXPECT_TRUE(KzStringEx("a") < KzStringEx("b"));
}

TEST(KzStringExTest, SearchesCountCharacters) {
    KzStringEx s(
        "\xC3\xA9"
        "a\\b\\c");
    // Indexes count characters, é included: 0 é, 1 a, 2 \, 3 b, 4 \, 5 c.
    EXPECT_EQ(s.FindLast('\\'), 4);
    // The second argument searches backward from that index: from 3 the nearest backslash is at 2,
    // and from 1 there is none. An index of 100 is cut to the end.
    EXPECT_EQ(s.FindLast('\\', 3), 2);
    EXPECT_EQ(s.FindLast('\\', 1), -1);
    EXPECT_EQ(s.FindLast('\\', 100), 4);
    EXPECT_EQ(s.FindLast(0xE9), 0);
    EXPECT_EQ(KzStringEx().FindLast('a'), -1);
    EXPECT_EQ(s.FindFirstOf("cb"), 3);
    // From index 3, 'b' is not in the set, so the next match is the backslash at 4.
    EXPECT_EQ(s.FindFirstOf("c\\", 3), 4);
    // A set member may span several bytes.
    EXPECT_EQ(s.FindFirstOf("\xC3\xA9"), 0);
    EXPECT_EQ(s.FindFirstOf(""), -1);
    // Start 6 is the length, so nothing is left to search.
    EXPECT_EQ(s.FindFirstOf("a", 6), -1);
    EXPECT_EQ(s.FindFirstOf("xyz"), -1);
}

TEST(KzStringExTest, EditsInPlaceOrRebuild) {
    KzStringEx s("path\\ \\/");
    // Drops every trailing character found in the set and returns the remaining length: "path"
    // gives 4, and an all-space text gives 0.
    EXPECT_EQ(s.TrimRight("\\/ "), 4u);
    EXPECT_STREQ(s.CStr(), "path");
    EXPECT_EQ(KzStringEx("   ").TrimRight(" "), 0u);

    KzStringEx t(
        "a\xC3\xA9"
        "c");
    t.SetCharAt(0, 'x');  // same width: in place
    EXPECT_STREQ(t.CStr(),
                 "x\xC3\xA9"
                 "c");
    t.SetCharAt(1, 'e');  // two bytes to one: rebuilt
    EXPECT_STREQ(t.CStr(), "xec");
    // A one-byte 'c' becomes a three-byte character, and the count stays at 3.
    t.SetCharAt(2, 0x20AC);
    EXPECT_STREQ(t.CStr(), "xe\xE2\x82\xAC");
    EXPECT_EQ(t.CharCount(), 3u);
    t.SetCharAt(9, 'z');  // beyond the end: nothing
    EXPECT_STREQ(t.CStr(), "xe\xE2\x82\xAC");
    t.SetCharAt(1, 0);  // 0 ends the text
    // Setting 0 cuts the text at that index.
    EXPECT_STREQ(t.CStr(), "x");
    EXPECT_EQ(t.CharCount(), 1u);
}

struct NumberCase {
    const char* text;
    std::uint32_t value;
};

// ParseHex accepts an h suffix or a #, $, 0x or 0X prefix around at most eight hex digits. Any
// other character, a ninth digit, an empty text, or a prefix or suffix on its own gives 0, the
// same answer as a real 0.
TEST(KzStringExTest, ParseHexReadsTheLibrarysForms) {
    const NumberCase cases[] = {
        {"1Fh", 31},
        {"#1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"1F2", 498},
        {"123456789", 0},
        {"12G", 0},
        {"", 0},
        {"12345678", 0x12345678},
        {"FFFFFFFFh", 0xFFFFFFFF},
        {"$FF", 255},
        {"#G1", 0},
        {"1Fhx", 0},
        {"0x", 0},
        {"h", 0},
        {"x1", 0},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(KzStringEx(c.text).ParseHex(), c.value) << c.text;
    }
}

// Values past 32 bits saturate at 0xFFFFFFFF. A minus sign negates in 32 bits, so −5 gives
// 0xFFFFFFFB and −1 matches the saturated value. Leading spaces and + are skipped, parsing stops
// at the first non-digit, and 0x switches to hex.
TEST(KzStringExTest, ParseNumberSaturatesAtThirtyTwoBits) {
    const NumberCase cases[] = {
        {"1234", 1234},
        {"0x1F", 31},
        {"0XffffFFFF", 0xFFFFFFFF},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF},  // the host's 64-bit strtoul would give 2^32 (0 in 32 bits)
        {"99999999999999999999999", 0xFFFFFFFF},
        {"0x100000000", 0xFFFFFFFF},
        {"-1", 0xFFFFFFFF},
        {"-5", 0xFFFFFFFB},
        {"-4294967296", 0xFFFFFFFF},
        {"  +42x", 42},
        {"", 0},
        {"abc", 0},
        {"0x", 0},
        {"017", 17},  // base 10: no octal
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(KzStringEx(c.text).ParseNumber(), c.value) << c.text;
    }
}

TEST(KzStringExTest, ToBoolKnowsItsFiveWords) {
    // Only these exact spellings count: matching keeps case, and nothing may follow, so "1 " is
    // false.
    for (const char* yes : {"True", "Yes", "Y", "T", "1"}) {
        EXPECT_TRUE(KzStringEx(yes).ToBool()) << yes;
    }
    for (const char* no : {"true", "yes", "", "0", "False", "1 "}) {
        EXPECT_FALSE(KzStringEx(no).ToBool()) << no;
    }
}

TEST(KzStringExTest, FormattingAndNumbers) {
    KzStringEx s;
    s.Format("%s-%d-%05.1f", "x", -3, 2.25);
    // "%05.1f" prints 2.25 with one decimal, zero-padded to five characters: 002.2.
    EXPECT_STREQ(s.CStr(), "x--3-002.2");
    s.Clear();
    // −2147483647 − 1 is the least int, written this way so that every literal fits in an int.
    s.AppendUnsigned(4000000000u).AppendChar(' ').AppendInt(-2147483647 - 1);
    EXPECT_STREQ(s.CStr(), "4000000000 -2147483648");
    s.Clear();
    s.AppendHexByte(0x0A).AppendHex32(0xDEADBEEF);
    // AppendHexByte writes two uppercase digits and AppendHex32 writes eight.
    EXPECT_STREQ(s.CStr(), "0ADEADBEEF");

    // At most the format's length + 1023 bytes: 4 + 1023 of them.
    const std::string big(5000, 'q');
    s.Format("[%s]", big.c_str());
    EXPECT_EQ(s.ByteLength(), 1027u);
    EXPECT_GE(s.Capacity(), 1029u);
    // The bound cuts the output at 1027 bytes, "[" and 1026 q's, so the closing bracket is lost.
    EXPECT_EQ(std::string(s.CStr()), "[" + big.substr(0, 1026));

    // A two-byte character that the bound cuts in half is left out whole.
    std::string wide(1022, 'w');
    wide += "\xC3\xA9\xC3\xA9";
    s.Format("%s", wide.c_str());  // room for 2 + 1023 bytes: 1022, é, the first byte of é
    // 1022 + 2 = 1024 bytes, and 1022 + 1 = 1023 characters.
    EXPECT_EQ(s.ByteLength(), 1024u);
    EXPECT_EQ(s.CharCount(), 1023u);
}

struct PathCase {
    const char* in;
    const char* out;
};

// Removing drops a trailing backslash, or a trailing 0x7F byte in the same way, and an empty text
// stays empty. Adding appends a backslash unless the text already ends in one or in 0x7F, and an
// empty text becomes a single backslash.
TEST(KzStringPathTest, SeparatorsJoinsAndFileNames) {
    const PathCase removed[] = {
        {"C:\\dir\\", "C:\\dir"}, {"C:\\dir", "C:\\dir"}, {"C:\\dir\x7F", "C:\\dir"}, {"", ""}};
    for (const PathCase& c : removed) {
        KzStringEx path(c.in);
        KzSetTrailingSeparator(path, false);
        EXPECT_STREQ(path.CStr(), c.out) << c.in;
    }
    const PathCase added[] = {{"C:\\dir", "C:\\dir\\"},
                              {"C:\\dir\\", "C:\\dir\\"},
                              {"C:\\dir\x7F", "C:\\dir\x7F"},
                              {"", "\\"},
                              {"a/", "a/\\"}};  // the slash is no separator
    for (const PathCase& c : added) {
        KzStringEx path(c.in);
        KzSetTrailingSeparator(path, true);
        EXPECT_STREQ(path.CStr(), c.out) << c.in;
    }

    KzStringEx joined;
    // KzJoinPath adds a separator only when the folder does not already end in one.
    KzJoinPath(joined, "C:\\dir", "a.lang");
    EXPECT_STREQ(joined.CStr(), "C:\\dir\\a.lang");
    KzJoinPath(joined, "C:\\dir\\", "a.lang");
    EXPECT_STREQ(joined.CStr(), "C:\\dir\\a.lang");

    // KzFileNamePart keeps what follows the last backslash. A path that ends in a backslash, or
    // has none at all, is returned whole.
    const PathCase names[] = {{"C:\\dir\\a.lang", "a.lang"},
                              {"C:\\dir\\", "C:\\dir\\"},
                              {"file.txt", "file.txt"},
                              {"\\x", "x"}};
    for (const PathCase& c : names) {
        KzStringEx name;
        KzFileNamePart(name, c.in);
        EXPECT_STREQ(name.CStr(), c.out) << c.in;
    }

    KzStringEx target;
    // KzPathInFolder joins the folder with the source's file name. An empty source or an empty
    // folder gives an empty target.
    KzPathInFolder(target, "C:\\t\\x.tmp", "D:\\out");
    EXPECT_STREQ(target.CStr(), "D:\\out\\x.tmp");
    KzPathInFolder(target, "C:\\t\\x.tmp", "");
    EXPECT_STREQ(target.CStr(), "");
    KzPathInFolder(target, "", "D:\\out");
    EXPECT_STREQ(target.CStr(), "");
}

}  // namespace
