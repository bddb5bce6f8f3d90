// The text forms of the packed version: printing in each form and reading
// version texts by their patterns.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "devmgr/device/kz_version.h"

namespace {

struct FormatCase {
    std::uint32_t value;
    int form;
    const char* text;
};

TEST(KzVersionTextTest, EachFormPrintsItsText) {
    const FormatCase cases[] = {
        {0x05140000, 2, "5.14.0"},
        {0x05140000, 0, "5.14"},
        {0x05140000, 1, "5.14"},
        {0x05140000, 3, "5.14"},
        {0x05140000, 4, "5.14"},
        {0x05140000, 5, "5.1.4"},
        {0x05140000, 6, "5.14.0.0"},
        {0x05140361, 0, "5.14.3a"},
        {0x05140361, 2, "5.14.3a"},
        {0x05140361, 3, "5.14.3a"},
        {0x05140361, 4, "5.14.3a"},
        {0x05140361, 1, "5.14a"},
        {0x05140361, 6, "5.14.3.1"},
        {0x0514037A, 6, "5.14.3.26"},
        {0x01800000, 0, "1.80"},
        {0x01800000, 6, "1.80.0.0"},
        {0x05140300, 3, "5.14"},
        {0x05140300, 4, "5.14.3"},
        {0x05140300, 9, "5.14.3"},
        {0x05140061, 0, "5.14a"},
        {0x05140061, 4, "5.14.0a"},
        // The short forms drop the build whatever the numbers' widths: two-digit
        // majors and builds keep their digits.
        {0x0A140000, 4, "10.14"},
        {0x0A140C61, 1, "10.14a"},
        {0x05140C61, 1, "5.14a"},
        {0xFFFFFF7A, 2, "255.1515.255z"},
    };
    for (const FormatCase& c : cases) {
        char text[KZ_VERSION_TEXT_SIZE];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(KzVersion::Format(c.value, text, c.form), c.value);
        EXPECT_STREQ(text, c.text) << std::hex << c.value << " form " << std::dec << c.form;
    }
    EXPECT_EQ(KzVersion::Format(0x05140000, nullptr, 2), 0x05140000u);
}

TEST(KzVersionTextTest, SetPacksPartsAndAnswersTheObject) {
    KzVersion v;
    EXPECT_EQ(v.Set(1, 8, 0, 0, 'B').GetValue(), 0x01800062u);
    EXPECT_EQ(v.Set(1, 8, 0, 0, '5').GetValue(), 0x01800000u);
    EXPECT_EQ(v.SetFromParts(5, 1, 4, 3, 'a'), 0x05140361u);
    EXPECT_EQ(v.SetValue(7).GetValue(), 7u);
    KzVersion other(0x04000000);
    EXPECT_EQ(v.CopyValue(other).GetValue(), 0x04000000u);
    EXPECT_TRUE(KzVersion(0x01800000).IsLessThan(KzVersion(0x80000000)));
}

struct ParseCase {
    const char* text;
    std::uint32_t value;
};

TEST(KzVersionTextTest, ParseTriesThePatternsInTurn) {
    const ParseCase cases[] = {
        {"2.0.8.9", 0x02000869},  // four numbers: letter 9 is 'i'
        {"1.80", 0x01800000},     // the last pattern
        {"5.14", 0x05140000},
        {"5.1.4", 0x05140000},  // major, digit, digit
        {"5.1.4b", 0x05140062},
        {"3.2b", 0x03200062},  // major, digit, letter
        {"4.5a", 0x04500061},
        {"4.56c", 0x04560063},   // major, two digits, letter
        {"5.14.3", 0x05140300},  // with a build
        {"5.14.3a", 0x05140361},
        {"2.0.8.0", 0x02000800},    // letter 0: none
        {"1.2.3.27", 0x01020300},   // past 'z': no letter
        {"2.255.0.0", 0x03950000},  // minor 255: tens 25 spills into the major field
        {" 7. 8 9", 0x07890000},    // blanks before numbers, as scanf skips them
        {"3.2.", 0x03200000},
        {"12", 0x0C000000},  // whatever the last pattern read
        {"", 0},
        {"x.y", 0},
        {"1.2.3.2147483648", 0x01020300},  // saturates; in 8 bits no letter
        {"99999999999.9", 0xFF900000},
    };
    for (const ParseCase& c : cases) {
        KzVersion v(0xDEADBEEF);
        EXPECT_EQ(v.Parse(c.text), c.value) << c.text;
        EXPECT_EQ(v.GetValue(), c.value) << c.text;
    }
    KzVersion v(5);
    EXPECT_EQ(v.Parse(nullptr), 0u);
}

TEST(KzVersionTextTest, TheFullFormReadsBackToItsValue) {
    const std::uint32_t values[] = {0x05140000, 0x05140361, 0x01800000,
                                    0xFF99FF7A, 0x00000100, 0x0A00007A};
    for (std::uint32_t value : values) {
        char text[KZ_VERSION_TEXT_SIZE];
        KzVersion::Format(value, text, 2);
        KzVersion v;
        EXPECT_EQ(v.Parse(text), value) << text;
    }
}

}  // namespace
