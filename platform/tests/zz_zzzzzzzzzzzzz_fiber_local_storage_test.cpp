// Fiber-local values whose storage outlives them: a value that ends with its fiber leaves its
// storage for a later thread's value of the slot, which must still start value-initialised
// (kernel_fiber_test.cpp counts that each is made and destroyed once).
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

}  // namespace fiber_local_storage_test
