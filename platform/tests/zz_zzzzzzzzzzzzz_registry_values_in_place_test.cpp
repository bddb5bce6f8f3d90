// A key's values put back by a restore in place and read into a caller's kept vector: the
// registry reads back exactly as one whose values were copied whole, whatever was changed, added
// or removed among them, and a kept vector reads as a fresh read whatever it held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace registry_values_in_place_test {

const std::u16string kKey =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KzInPlace\\Parameters";

// Names that share long beginnings and sort apart only at their ends, as a driver's do.
void WriteStored(KzRegistry& registry) {
    registry.SetDword(kKey, u"HWMonitorGain0_1", 1);
    registry.SetDword(kKey, u"HWMonitorGain0_3", 2);
    registry.SetBinary(kKey, u"HWMonitorGain1_0", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    registry.SetString(kKey, u"HWMonitorMute", u"text");
    registry.SetDword(kKey, u"Routing", 3);
}

using Values = std::vector<std::pair<std::u16string, KzRegistryValue>>;

// Every name's characters, type and bytes, in order.
std::vector<std::uint32_t> Flat(const Values& values) {
    std::vector<std::uint32_t> flat;
    for (const auto& [name, value] : values) {
        flat.push_back(static_cast<std::uint32_t>(name.size()));
        flat.insert(flat.end(), name.begin(), name.end());
        flat.push_back(value.type);
        flat.push_back(static_cast<std::uint32_t>(value.data.size()));
        flat.insert(flat.end(), value.data.begin(), value.data.end());
    }
    return flat;
}

struct Change {
    const char* what;
    std::function<void(KzRegistry&)> apply;
};

TEST(RegistryValuesInPlace, RestoreReadsBackAsTheStoredValuesWhateverChanged) {
    const Change changes[] = {
        {"the first removed", [](KzRegistry& r) { r.DeleteValue(kKey, u"HWMonitorGain0_1"); }},
        {"a middle one removed", [](KzRegistry& r) { r.DeleteValue(kKey, u"HWMonitorGain1_0"); }},
        {"the last removed", [](KzRegistry& r) { r.DeleteValue(kKey, u"Routing"); }},
        {"all removed",
         [](KzRegistry& r) {
             for (const std::u16string& name : r.ValueNames(kKey)) {
                 r.DeleteValue(kKey, name);
             }
         }},
        {"one added before all", [](KzRegistry& r) { r.SetDword(kKey, u"A", 9); }},
        {"one added between", [](KzRegistry& r) { r.SetDword(kKey, u"HWMonitorGain0_2", 9); }},
        {"one added after all", [](KzRegistry& r) { r.SetDword(kKey, u"Zone", 9); }},
        {"respelt", [](KzRegistry& r) { r.SetDword(kKey, u"hwmonitorgain0_3", 2); }},
        {"retyped and longer",
         [](KzRegistry& r) { r.SetBinary(kKey, u"Routing", std::vector<std::uint8_t>(40, 7)); }},
        {"shorter", [](KzRegistry& r) { r.SetBinary(kKey, u"HWMonitorGain1_0", {1}); }},
        {"removed, added and changed at once",
         [](KzRegistry& r) {
             r.DeleteValue(kKey, u"HWMonitorGain0_3");
             r.SetDword(kKey, u"HWMonitorGain0_39", 5);
             r.SetDword(kKey, u"HWMonitorMute", 0);
             r.DeleteValue(kKey, u"Routing");
             r.SetDword(kKey, u"Routing9", 4);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        KzRegistry registry;
        WriteStored(registry);
        const std::string stored = registry.SaveToText();
        const KzRegistry::Snapshot snapshot = registry.TakeSnapshot(kKey);
        // Twice: the second restore starts from nodes the first one kept.
        for (int round = 0; round < 2; ++round) {
            change.apply(registry);
            registry.Restore(snapshot);
            EXPECT_EQ(stored, registry.SaveToText());
            KzRegistry fresh;
            WriteStored(fresh);
            EXPECT_EQ(Flat(fresh.Values(kKey)), Flat(registry.Values(kKey)));
        }
    }
}

TEST(RegistryValuesInPlace, AKeptVectorReadsAsAFreshReadWhateverItHeld) {
    KzRegistry registry;
    WriteStored(registry);
    Values kept;
    registry.ValuesInto(kKey, kept);  // from empty
    EXPECT_EQ(Flat(registry.Values(kKey)), Flat(kept));
    registry.DeleteValue(kKey, u"HWMonitorGain0_3");
    registry.SetBinary(kKey, u"Routing", {1, 2});
    registry.ValuesInto(kKey, kept);  // fewer, one shorter
    EXPECT_EQ(Flat(registry.Values(kKey)), Flat(kept));
    registry.SetDword(kKey, u"A", 1);
    registry.SetDword(kKey, u"Zone", 2);
    registry.ValuesInto(kKey, kept);  // more
    EXPECT_EQ(Flat(registry.Values(kKey)), Flat(kept));
    registry.ValuesInto(kKey + u"\\Missing", kept);
    EXPECT_TRUE(kept.empty());
}

}  // namespace registry_values_in_place_test
