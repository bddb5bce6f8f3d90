// The ordered map over the red-black tree: order, lookups and the red-black
// rules through insertions and erasures in an awkward order.
#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "devmgr/support/kzdm_map.h"

namespace {

using Map = KzDMMap<unsigned, int>;
using Node = Map::Tree::Node;

// The black height below a node, or -1 when the red-black rules are broken
// there (a red node with a red child, unequal black heights, bad parents).
int BlackHeight(const Node* n, const Node* parent) {
    if (n == nullptr) {
        return 1;
    }
    if (n->parent != parent) {
        return -1;
    }
    const bool red = Map::Tree::Colour(n) == Map::Tree::kRed;
    if (red && (Map::Tree::Colour(n->left) == Map::Tree::kRed ||
                Map::Tree::Colour(n->right) == Map::Tree::kRed)) {
        return -1;
    }
    const int left = BlackHeight(n->left, n);
    const int right = BlackHeight(n->right, n);
    if (left < 0 || left != right) {
        return -1;
    }
    return left + (red ? 0 : 1);
}

void ExpectSameAs(const Map& map, const std::map<unsigned, int>& reference) {
    ASSERT_EQ(map.Count(), reference.size());
    auto expected = reference.begin();
    for (auto it = map.First(); it != nullptr; it = Map::Next(it), ++expected) {
        EXPECT_EQ(it->key, expected->first);
        EXPECT_EQ(it->value, expected->second);
    }
    const Node* root = map.TheTree().Root();
    EXPECT_EQ(Map::Tree::Colour(root), Map::Tree::kBlack);
    EXPECT_GT(BlackHeight(root, nullptr), 0);
}

TEST(KzDMMapTest, KeepsOrderAndTheRedBlackRulesThroughInsertsAndErasures) {
    Map map;
    std::map<unsigned, int> reference;
    std::mt19937 random(7);
    std::vector<unsigned> keys(400);
    std::iota(keys.begin(), keys.end(), 1u);
    std::shuffle(keys.begin(), keys.end(), random);
    for (unsigned key : keys) {
        map[key] = static_cast<int>(key) * 3;
        reference[key] = static_cast<int>(key) * 3;
    }
    ExpectSameAs(map, reference);
    EXPECT_EQ(map.Find(1000), nullptr);
    EXPECT_EQ(map.Find(123)->value, 369);
    map[123] = -1;  // an existing key is found, not inserted again
    reference[123] = -1;
    // Erase every other key in shuffled order, the root among them.
    std::shuffle(keys.begin(), keys.end(), random);
    const unsigned rootKey = map.TheTree().Root()->key;
    map.Erase(map.Find(rootKey));
    reference.erase(rootKey);
    ExpectSameAs(map, reference);
    for (std::size_t i = 0; i < keys.size(); i += 2) {
        if (reference.erase(keys[i]) != 0) {
            map.Erase(map.Find(keys[i]));
        }
    }
    ExpectSameAs(map, reference);
    for (unsigned key : keys) {
        if (reference.erase(key) != 0) {
            map.Erase(map.Find(key));
        }
    }
    EXPECT_EQ(map.First(), nullptr);
    EXPECT_EQ(map.Count(), 0u);
}

}  // namespace
