// The registry's memory of where it found a value: it answers only while that value is still
// its key's, whatever removed it, put another value in its node or replaced its key since.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace registry_found_values_test {

const std::u16string kKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzFound";

// The value's DWORD through UseValue (the look-up that fills and tries the memory).
std::optional<std::uint32_t> Read(const KzRegistry& registry, std::u16string_view name) {
    std::optional<std::uint32_t> read;
    registry.UseValue(kKey, name, [&read](const KzRegistryValue& value) {
        read = value.data.size() == 4 ? static_cast<std::uint32_t>(value.data[0]) : 0xFFFFFFFFu;
    });
    return read;
}

struct Case {
    const char* what;
    void (*change)(KzRegistry& registry);
    std::optional<std::uint32_t> gain;  // what MonitorGain3-5 reads after
    std::optional<std::uint32_t> mute;  // what MonitorMute3-5 reads after
};

TEST(RegistryFoundValuesTest, AValueFoundBeforeIsAnsweredOnlyWhileItIsStillItsKeys) {
    const Case cases[] = {
        {"nothing", [](KzRegistry&) {}, 7, 9},
        {"the value deleted", [](KzRegistry& r) { r.DeleteValue(kKey, u"MonitorGain3-5"); },
         std::nullopt, 9},
        {"the value deleted, its node taken by a new one",
         [](KzRegistry& r) {
             r.DeleteValue(kKey, u"MonitorGain3-5");
             r.SetDword(kKey, u"MonitorGain3-6", 4);
         },
         std::nullopt, 9},
        {"the value deleted, its node taken by the same name in another key",
         [](KzRegistry& r) {
             r.DeleteValue(kKey, u"MonitorGain3-5");
             r.SetDword(kKey + u"\\Other", u"MonitorGain3-5", 4);
         },
         std::nullopt, 9},
        {"the value written again", [](KzRegistry& r) { r.SetDword(kKey, u"monitorgain3-5", 5); },
         5, 9},
        {"the key deleted", [](KzRegistry& r) { r.DeleteKey(kKey); }, std::nullopt, std::nullopt},
        {"the key deleted and made again with other values",
         [](KzRegistry& r) {
             r.DeleteKey(kKey);
             r.SetDword(kKey, u"MonitorMute3-5", 2);
         },
         std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KzRegistry registry;
        registry.SetDword(kKey, u"MonitorGain3-5", 7);
        registry.SetDword(kKey, u"MonitorMute3-5", 9);
        ASSERT_EQ(Read(registry, u"MonitorGain3-5"), 7u);
        ASSERT_EQ(Read(registry, u"MonitorMute3-5"), 9u);
        c.change(registry);
        EXPECT_EQ(Read(registry, u"MonitorGain3-5"), c.gain);
        EXPECT_EQ(Read(registry, u"MonitorMute3-5"), c.mute);
    }
}

TEST(RegistryFoundValuesTest, ARestoreRemovesAndPutsBackValuesFoundBefore) {
    KzRegistry registry;
    registry.SetDword(kKey, u"MonitorGain3-5", 7);
    const KzRegistry::Snapshot snapshot = registry.TakeSnapshot(kKey);
    registry.DeleteValue(kKey, u"MonitorGain3-5");
    registry.SetDword(kKey, u"MonitorGain3-6", 6);
    ASSERT_EQ(Read(registry, u"MonitorGain3-6"), 6u);
    ASSERT_EQ(Read(registry, u"MonitorGain3-5"), std::nullopt);

    registry.Restore(snapshot);
    EXPECT_EQ(Read(registry, u"MonitorGain3-6"), std::nullopt);
    EXPECT_EQ(Read(registry, u"MonitorGain3-5"), 7u);
    registry.SetDword(kKey, u"MonitorGain3-5", 8);
    EXPECT_EQ(Read(registry, u"MonitorGain3-5"), 8u);
}

}  // namespace registry_found_values_test

namespace registry_found_values_test {

// More values than the memory has pairs of slots, so that some share one: each read, deleted and
// read again, then written again, answers as the key holds it, whichever of its pair it was in.
TEST(RegistryFoundValuesTest, ValuesSharingTheirSlotsAreAnsweredOnlyWhileTheirKeysHoldThem) {
    constexpr int kValues = 1500;
    KzRegistry registry;
    std::vector<std::u16string> names;
    for (int n = 0; n < kValues; ++n) {
        std::u16string text = u"MonitorGain";
        for (const char c : std::to_string(n)) {
            text += static_cast<char16_t>(c);
        }
        names.push_back(text);
        registry.SetDword(kKey, text, static_cast<std::uint32_t>(n % 200));
    }
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < kValues; ++n) {
            ASSERT_EQ(Read(registry, names[n]), static_cast<std::uint32_t>(n % 200)) << n;
        }
    }
    for (int n = 0; n < kValues; n += 2) {
        registry.DeleteValue(kKey, names[n]);
    }
    for (int n = 0; n < kValues; ++n) {
        ASSERT_EQ(Read(registry, names[n]),
                  n % 2 == 0 ? std::nullopt : std::optional(static_cast<std::uint32_t>(n % 200)))
            << n;
    }
    for (int n = 0; n < kValues; n += 2) {
        registry.SetDword(kKey, names[n], 201);
    }
    for (int n = 0; n < kValues; ++n) {
        ASSERT_EQ(Read(registry, names[n]), n % 2 == 0 ? 201u : static_cast<std::uint32_t>(n % 200))
            << n;
    }
}

}  // namespace registry_found_values_test
