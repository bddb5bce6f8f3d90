// The registry's look-ups: names compared four characters at a time, folded all four at once (every
// character in every place of such a run orders and is found as its upper-cased form says), and a
// key found beside the last one walked to, through its parent's path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/unicode_string.h"
#include "platform/registry/registry.h"

namespace registry_folded_words_test {

const std::u16string kKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzFold";

TEST(RegistryFoldedWordsTest, EveryCharacterInEveryPlaceOfARunOrdersAsUpcaseDoes) {
    // Two runs of four: the character in the second, in each of its places in turn, beside a
    // lower-case letter (folded) and an upper-case one (kept). Characters with the top bit set
    // whose low bits spell a lower-case letter must stay as they are.
    KzRegistry registry;
    std::vector<std::u16string> expected;
    for (std::uint32_t code = 1; code < 0x10000; ++code) {
        std::u16string name = u"Gain_aZq";
        name[4 + code % 4] = static_cast<char16_t>(code);
        if (!registry.GetValue(kKey, KzUpcase(name)).has_value()) {
            expected.push_back(KzUpcase(name));
        }
        registry.SetDword(kKey, name, code);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::u16string> written = registry.ValueNames(kKey);
    ASSERT_EQ(expected.size(), written.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i], KzUpcase(written[i])) << i;
    }
    for (const std::u16string& name : expected) {
        ASSERT_TRUE(registry.GetValue(kKey, name).has_value());
    }
}

TEST(RegistryFoldedWordsTest, AKeyBesideTheLastOneWalkedToIsFoundOnlyWhileItsParentStands) {
    KzRegistry registry;
    registry.CreateKey(kKey + u"\\Parent\\A");
    registry.CreateKey(kKey + u"\\Parent\\B");
    ASSERT_TRUE(registry.KeyExists(kKey + u"\\Parent\\A"));  // walked: its parent kept
    EXPECT_TRUE(registry.KeyExists(kKey + u"\\Parent\\b"));
    EXPECT_TRUE(registry.KeyExists(kKey + u"\\Parent\\\\B"));
    EXPECT_FALSE(registry.KeyExists(kKey + u"\\Parent\\C"));
    EXPECT_TRUE(registry.KeyExists(kKey + u"\\Parent\\"));  // the parent itself
    // The parent goes, and its storage is taken by keys made elsewhere: a path through the old
    // parent finds nothing, not what now lives in its storage.
    ASSERT_TRUE(registry.KeyExists(kKey + u"\\parent\\a"));  // walked again, spelled anew
    registry.DeleteKey(kKey + u"\\Parent\\B");
    registry.DeleteKey(kKey + u"\\Parent");
    registry.CreateKey(kKey + u"\\Other\\C\\D");
    EXPECT_FALSE(registry.KeyExists(kKey + u"\\parent\\D"));
    EXPECT_FALSE(registry.KeyExists(kKey + u"\\Parent\\A"));
    EXPECT_TRUE(registry.KeyExists(kKey + u"\\Other\\C\\D"));
}

}  // namespace registry_folded_words_test
