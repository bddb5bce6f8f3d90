// The settings' names the model controls save and load under, and the bound of their buffers.
#include <gtest/gtest.h>

#include <string>

#include "kernel/driver/model/kz_framed_model_control.h"
#include "kernel/driver/model/kz_setting_names.h"

namespace setting_names_test {

struct NameCase {
    const char16_t* base;
    int indexes;
    std::uint32_t a;
    std::uint32_t b;
    const char16_t* expected;  // nullptr: refused
};

TEST(SettingNames, BuildTheNameOrRefuseOneThatDoesNotFit) {
    const NameCase cases[] = {
        {u"MonitorGain", 1, 0, 0, u"MonitorGain0"},
        {u"MonitorGain", 2, 3, 12, u"MonitorGain3-12"},
        {u"Mute", 2, 4294967295u, 10, u"Mute4294967295-10"},
        {u"Level", 0, 7, 7, u"Level"},
        // 31 characters and the terminator fill the 32 exactly (a name of 31 below); 32 do not fit.
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 12, 1, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ12-1"},
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 123, 4, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ123-4"},
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, 123, 45, nullptr},
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 0, 0, 0, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0, 0, 0, nullptr},
    };
    for (const NameCase& c : cases) {
        char16_t out[KZ_SETTING_NAME_CHARS + 1];
        out[KZ_SETTING_NAME_CHARS] = u'#';  // past the buffer the call is given
        const bool built =
            KzSettingValueName(out, KZ_SETTING_NAME_CHARS, c.base, c.indexes, c.a, c.b);
        ASSERT_EQ(built, c.expected != nullptr) << std::u16string(c.base).size();
        if (built) {
            EXPECT_EQ(std::u16string(out), c.expected);
        }
        EXPECT_EQ(out[KZ_SETTING_NAME_CHARS], u'#');
    }
}

TEST(SettingNames, APartThatDoesNotFitAppendsNothing) {
    char16_t out[8 + 1];
    out[8] = u'#';
    std::uint32_t at = 0;
    ASSERT_TRUE(KzAppendSettingText(out, 8, &at, u"abcd"));
    EXPECT_FALSE(KzAppendSettingText(out, 8, &at, u"efgh"));  // 8 with the terminator: no room
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(std::u16string(out), u"abcd");
    ASSERT_TRUE(KzAppendSettingText(out, 8, &at, u"efg"));
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(std::u16string(out), u"abcdefg");
    EXPECT_FALSE(KzAppendSettingText(out, 8, &at, u"h"));
    EXPECT_TRUE(KzAppendSettingText(out, 8, &at, u""));
    EXPECT_EQ(std::u16string(out), u"abcdefg");
    EXPECT_EQ(out[8], u'#');
}

}  // namespace setting_names_test
