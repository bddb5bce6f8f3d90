// Fiber-local values whose storage outlives them: a value that ends with its fiber leaves its
// storage for a later thread's value of the slot, which must still start value-initialised and
// be destroyed exactly once.
#include <gtest/gtest.h>

#include <set>

#include "platform/kernel/fiber_local.h"
#include "platform/kernel/machine_thread.h"

namespace fiber_local_storage_test {

// No member initialisers: only value-initialisation clears what an earlier value left.
struct Plain {
    int value;
    int more[3];
};

struct Counted {
    static inline int made = 0;
    static inline int destroyed = 0;
    int value = 0;
    Counted() noexcept { ++made; }
    ~Counted() { ++destroyed; }
};

TEST(FiberLocalStorage, AValueInAnEndedValuesStorageStartsValueInitialised) {
    static KzFiberLocal<Plain> local;
    constexpr int kThreads = 40;
    int freshSeen = 0;
    std::set<const void*> addresses;
    for (int i = 0; i < kThreads; ++i) {
        KzMachineThread([&] {
            const Plain& seen = *local;
            freshSeen += seen.value == 0 && seen.more[0] == 0 && seen.more[2] == 0 ? 1 : 0;
            addresses.insert(&seen);
            *local = Plain{i + 1, {i + 2, i + 3, i + 4}};
        }).Join();
    }
    EXPECT_EQ(freshSeen, kThreads);
    // The point of the kept storage: the threads one after the other reuse it.
    EXPECT_LT(addresses.size(), static_cast<std::size_t>(kThreads));
}

TEST(FiberLocalStorage, EachValueIsMadeAndDestroyedOnceWhateverStorageItIsMadeIn) {
    static KzFiberLocal<Counted> local;
    constexpr int kThreads = 80;  // past the fibers and the storage kept
    int freshSeen = 0;
    for (int i = 0; i < kThreads; ++i) {
        KzMachineThread([&] {
            freshSeen += local->value == 0 ? 1 : 0;
            local->value = i + 1;
        }).Join();
    }
    EXPECT_EQ(freshSeen, kThreads);
    EXPECT_EQ(Counted::made, kThreads);
    EXPECT_EQ(Counted::destroyed, kThreads);
}

}  // namespace fiber_local_storage_test
