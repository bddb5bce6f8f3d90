// The table of the pool's records and the dispatcher's thread objects, against an ordered map
// through runs of additions, replacements and removals: every entry still found after its
// neighbours in the probe order went, none found after it went, through every growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/pointer_table.h"

namespace pointer_table_test {

struct Entry {
    std::uint64_t value = 0;
};

const void* Key(std::uintptr_t n) {
    return reinterpret_cast<const void*>(n);
}

void ExpectSame(KzPointerTable<Entry>& table, const std::map<const void*, std::uint64_t>& model,
                const std::vector<const void*>& everyKey) {
    ASSERT_EQ(table.Size(), model.size());
    for (const void* key : everyKey) {
        const Entry* found = table.Find(key);
        const auto expected = model.find(key);
        if (expected == model.end()) {
            ASSERT_EQ(found, nullptr) << key;
        } else {
            ASSERT_NE(found, nullptr) << key;
            ASSERT_EQ(found->value, expected->second) << key;
        }
    }
    std::map<const void*, std::uint64_t> visited;
    table.ForEach([&](const void* key, const Entry& entry) { visited[key] = entry.value; });
    ASSERT_EQ(visited, model);
}

// Keys as the pool sees them: blocks 16 bytes apart (the densest the heap gives), and pages.
struct KeyKind {
    const char* name;
    std::uintptr_t base;
    std::uintptr_t step;
};

void PrintTo(const KeyKind& kind, std::ostream* out) {
    *out << kind.name;
}

class PointerTable : public ::testing::TestWithParam<KeyKind> {};

TEST_P(PointerTable, FindsWhatWasPutAndNothingErasedThroughGrowthAndRemovals) {
    constexpr std::size_t kKeys = 3000;
    std::vector<const void*> keys;
    for (std::size_t i = 0; i < kKeys; ++i) {
        keys.push_back(Key(GetParam().base + i * GetParam().step));
    }
    KzPointerTable<Entry> table;
    std::map<const void*, std::uint64_t> model;
    std::mt19937_64 random(7);
    std::uint64_t next = 1;
    // Fill up in bursts and empty out in between, so that removals meet long probe runs of every
    // table size.
    for (int round = 0; round < 6; ++round) {
        const std::size_t puts = 400 + 300 * static_cast<std::size_t>(round);
        for (std::size_t i = 0; i < puts; ++i) {
            const void* key = keys[random() % kKeys];
            table.Put(key, Entry{next});
            model[key] = next++;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(table, model, keys));
        for (std::size_t i = 0; i < puts / 2; ++i) {
            const void* key = keys[random() % kKeys];
            EXPECT_EQ(table.Erase(key), model.erase(key) == 1);
            if (i % 64 == 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectSame(table, model, keys));
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(table, model, keys));
    }
    for (const void* key : keys) {
        EXPECT_EQ(table.Erase(key), model.erase(key) == 1);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSame(table, model, keys));
    table.Put(keys[5], Entry{99});
    table.Clear();
    EXPECT_EQ(table.Find(keys[5]), nullptr);
    EXPECT_EQ(table.Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, PointerTable,
                         ::testing::Values(KeyKind{"heap", 0x602000000010, 16},
                                           KeyKind{"pages", 0x7f0000000000, 4096},
                                           KeyKind{"sparse", 0x10, 0x10000010}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace pointer_table_test
