// The containers: the array's growth, compaction and failures, the map's
// order, ties and erasure with its red-black rules, and the two sorts.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "applib/support/kz_array.h"
#include "applib/support/kz_heap.h"
#include "applib/support/kz_map.h"
#include "applib/support/kz_sort.h"
#include "applib/support/kz_string_ex.h"

namespace {

// Refuses every allocation while set.
bool RefuseAll(std::size_t) {
    // Ignores the size, so each allocation is refused for as long as the hook is installed.
    return true;
}

// Installs the refusing hook for the life of a block; the destructor removes it, so the checks
// after the block can allocate again.
class HeapRefused {
  public:
    HeapRefused() { KzHeapSetFailureHook(RefuseAll); }
    ~HeapRefused() { KzHeapSetFailureHook(nullptr); }
};

// An array that lets a test see its layout and take elements off the front,
// as a user that consumes the array from the front would.
template <typename T>
class ArrayView : public KzArray<T> {
  public:
    std::uint32_t Start() const { return this->start_; }
    std::uint32_t End() const { return this->end_; }
    // Destroys the first n elements in place and advances start_, leaving their slots as free room
    // at the front without freeing any storage.
    void DropFront(std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            this->items_[this->start_++].~T();
        }
    }
};

// Capacity starts at 8 and stays there through eight Adds; the ninth Add raises it to 16.
TEST(KzArrayTest, GrowsByEightAndCompactsWhenTheFrontIsFree) {
    ArrayView<int> array;
    EXPECT_EQ(array.Capacity(), 8u);
    const std::uint32_t capacities[] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16};
    for (int i = 0; i < 10; ++i) {
        array.Add(i);
        EXPECT_EQ(array.Capacity(), capacities[i]) << "after " << i + 1;
    }
    EXPECT_EQ(array.Count(), 10u);
    EXPECT_EQ(array.At(9), 9);

    ArrayView<int> front;
    for (int i = 0; i < 8; ++i) {
        front.Add(i);
    }
    // With start 3 and end 8, equal to the capacity, Add finds no room at the end but free room in
    // front, so it shifts the five elements down to start 2 and appends at 7.
    front.DropFront(3);  // start 3, end at the room
    front.Add(8);        // moves down one place instead of growing
    EXPECT_EQ(front.Capacity(), 8u);
    EXPECT_EQ(front.Start(), 2u);
    EXPECT_EQ(front.End(), 8u);
    // At counts from start, so At(0) is 3 and At(5) is 8.
    for (std::uint32_t i = 0; i < front.Count(); ++i) {
        EXPECT_EQ(front.At(i), static_cast<int>(i) + 3);
    }
}

TEST(KzArrayTest, AtBeyondTheElementsAndFailedAllocationsThrowMinusOne) {
    KzArray<KzStringEx> names;
    names.Add("first");
    // The argument refers to an element of the array itself, and the copy must still read "first".
    names.Add(names.At(0));  // an element of its own
    EXPECT_STREQ(names.At(1).CStr(), "first");
    // With a count of 2, At(2) throws the int -1; the inner catch checks the value and rethrows it
    // for EXPECT_THROW.
    EXPECT_THROW(
        {
            try {
                names.At(2);
            } catch (int code) {
                EXPECT_EQ(code, -1);
                throw;
            }
        },
        int);
    // Fills the array to its capacity of 8, so the next Add would have to grow.
    for (int i = 2; i < 8; ++i) {
        names.Add("x");
    }
    {
        HeapRefused refused;
        EXPECT_THROW(names.Add("ninth"), int);  // the string's own copy fails first
        // Construction itself allocates, so even an empty array throws while allocations are
        // refused.
        EXPECT_THROW(KzArray<int>(), int);
    }
    EXPECT_EQ(names.Count(), 8u);  // nothing half-added
    EXPECT_STREQ(names.At(7).CStr(), "x");
    names.Clear();
    EXPECT_EQ(names.Count(), 0u);
    // Clear empties the array but keeps the capacity of 8.
    EXPECT_EQ(names.Capacity(), 8u);
}

TEST(KzArrayTest, AFailedGrowthKeepsTheElements) {
    KzArray<int> numbers;
    for (int i = 0; i < 8; ++i) {
        numbers.Add(i);
    }
    {
        HeapRefused refused;
        try {
            // The ninth element needs growth, which is refused; the throw is -1 and the eight
            // elements survive.
            numbers.Add(8);
            ADD_FAILURE() << "no throw";
        } catch (int code) {
            EXPECT_EQ(code, -1);
        }
    }
    EXPECT_EQ(numbers.Count(), 8u);
    EXPECT_EQ(numbers.At(7), 7);
}

TEST(KzStringExFailureTest, AFailedAllocationThrowsAndLeavesTheString) {
    KzStringEx s("short");
    const std::string longer(100, 'z');
    {
        HeapRefused refused;
        // Appending, building a five-character string and converting to UTF-16 all allocate, and
        // each throws while s keeps "short".
        EXPECT_THROW(s.Append(longer.c_str()), int);
        EXPECT_THROW(KzStringEx(u'x', 5), int);
        EXPECT_THROW(s.ToUtf16(), int);
    }
    EXPECT_STREQ(s.CStr(), "short");
    EXPECT_EQ(s.CharCount(), 5u);
}

// The red-black rules below every node: no red node with a red child, the
// same number of black nodes on every path; answers that number.
template <typename Map>
int BlackHeight(const typename Map::Node* n) {
    // An empty subtree counts as one black level.
    if (n == nullptr) {
        return 1;
    }
    if (Map::Colour(n) == Map::kRed) {
        EXPECT_NE(Map::Colour(n->left), Map::kRed);
        EXPECT_NE(Map::Colour(n->right), Map::kRed);
    }
    // Also checks that each child points back to its parent.
    if (n->left != nullptr) {
        EXPECT_EQ(n->left->parent, n);
    }
    if (n->right != nullptr) {
        EXPECT_EQ(n->right->parent, n);
    }
    const int left = BlackHeight<Map>(n->left);
    EXPECT_EQ(left, BlackHeight<Map>(n->right));
    // Both sides were checked to be equal, so the left height plus one for a black node is the
    // height of this subtree.
    return left + (Map::Colour(n) == Map::kBlack ? 1 : 0);
}

TEST(KzMapTest, KeepsOrderAndBalanceThroughInsertsAndErases) {
    using Map = KzMap<std::uint32_t, int>;
    Map map;
    std::vector<std::uint32_t> keys(200);
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        // 7919 mod 1000 is 919, which shares no factor with 1000, so i * 919 mod 1000 gives 200
        // distinct keys for i below 200.
        keys[i] = i * 7919u % 1000u;
    }
    for (std::uint32_t key : keys) {
        map.GetOrAdd(key) = static_cast<int>(key) * 2;
    }
    EXPECT_EQ(map.Count(), 200u);
    EXPECT_EQ(Map::Colour(map.Root()), Map::kBlack);
    BlackHeight<Map>(map.Root());
    std::vector<std::uint32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> walked;
    // An in-order walk from First through Next must give the keys in ascending order.
    for (Map::Node* n = map.First(); n != nullptr; n = Map::Next(n)) {
        walked.push_back(n->key);
    }
    EXPECT_EQ(walked, sorted);

    // Erase every other key: each answer is the node that followed.
    for (std::size_t i = 0; i < sorted.size(); i += 2) {
        // Erase answers the in-order successor of the node it removes.
        Map::Node* next = map.Erase(map.Find(sorted[i]));
        if (i + 1 < sorted.size()) {
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->key, sorted[i + 1]);
        } else {
            EXPECT_EQ(next, nullptr);
        }
        BlackHeight<Map>(map.Root());
    }
    EXPECT_EQ(map.Count(), 100u);
    EXPECT_EQ(map.Find(sorted[0]), nullptr);
    EXPECT_EQ(map.Find(sorted[1])->value, static_cast<int>(sorted[1]) * 2);
    // An absent key is inserted with a value-initialised int, 0.
    EXPECT_EQ(map.GetOrAdd(5000), 0);  // a new key: the default value
}

TEST(KzMapTest, EqualKeysAreBothKeptAndFindAnswersTheOneNearerTheRoot) {
    using Map = KzMap<std::uint32_t, int>;
    Map map;
    map.Insert(10, 1);
    map.Insert(10, 2);  // equal keys go right: below the first
    EXPECT_EQ(map.Count(), 2u);
    // Find stops at the first equal key it meets on the way down from the root.
    EXPECT_EQ(map.Find(10)->value, 1);
    map.Erase(map.Find(10));
    // After the first is erased, the second equal key is the one found.
    EXPECT_EQ(map.Find(10)->value, 2);
}

TEST(KzMapTest, TextAndWideNumberKeys) {
    KzMap<KzStringEx, KzStringEx> attributes;
    attributes.GetOrAdd("Version") = "1.80";
    attributes.GetOrAdd("Name") = "Box";
    // Keys compare byte by byte and case-sensitively.
    attributes.GetOrAdd("name") = "lower";  // case-sensitive: its own key
    EXPECT_EQ(attributes.Count(), 3u);
    EXPECT_STREQ(attributes.First()->key.CStr(), "Name");  // 'N' < 'V' < 'n'
    EXPECT_STREQ(attributes.Find("Version")->value.CStr(), "1.80");

    KzMap<std::uint64_t, int> table;  // group in the high word
    table.GetOrAdd(0x5245534C00000002ull) = 2;
    // Keys compare as unsigned 64-bit numbers, so 0x00000000FFFFFFFF sorts before both others, and
    // the order of values is 0, 1, 2.
    table.GetOrAdd(0x4153544E00000001ull) = 1;
    table.GetOrAdd(0x00000000FFFFFFFFull) = 0;
    std::vector<int> order;
    for (auto* n = table.First(); n != nullptr; n = decltype(table)::Next(n)) {
        order.push_back(n->value);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Orders the pointers by the values they point to and counts each call through the context.
int CompareInts(int* const* a, int* const* b, void* context) {
    ++*static_cast<int*>(context);
    return **a < **b ? -1 : **a > **b ? 1 : 0;
}

TEST(KzSortTest, BothSortsOrderPointersByTheComparator) {
    std::vector<std::vector<int>> inputs = {
        {}, {1}, {2, 1}, {3, 1, 2}, {5, 5, 5, 1, 1}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    // The fixed seed 7 gives the same 257 values in the range 0 to 49 on every run.
    std::mt19937 random(7);
    std::vector<int> mixed(257);
    for (int& v : mixed) {
        v = static_cast<int>(random() % 50);
    }
    inputs.push_back(mixed);
    for (const std::vector<int>& input : inputs) {
        std::vector<int> values = input;
        std::vector<int*> pointers;
        for (int& v : values) {
            pointers.push_back(&v);
        }
        std::vector<int> expected = input;
        std::sort(expected.begin(), expected.end());

        int calls = 0;
        std::vector<int*> quick = pointers;
        // Bounds are inclusive, 0 to size - 1, so an empty input passes 0 to -1.
        KzSortQuick<int*>(quick.data(), 0, static_cast<std::int32_t>(quick.size()) - 1, CompareInts,
                          &calls);
        KzArray<int*> heap;
        for (int* p : pointers) {
            heap.Add(p);
        }
        // Sorts the array in place, and adds its comparisons to the same counter as the quick
        // sort.
        KzSortHeap<int*>(heap, CompareInts, &calls);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(*quick[i], expected[i]);
            EXPECT_EQ(*heap.At(static_cast<std::uint32_t>(i)), expected[i]);
        }
        // The count covers both sorts together, and only inputs with two or more elements are
        // required to compare at all.
        if (input.size() > 1) {
            EXPECT_GT(calls, 0);
        }
    }
}

}  // namespace
