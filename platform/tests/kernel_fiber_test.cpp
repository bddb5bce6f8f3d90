// The machine's threads as fibers of one host thread under virtual time: what
// belongs to a simulated thread stays its own across switches (the exception
// being handled, the last error, the IRQL), ended fibers are freed, and the
// clock refuses to leave virtual time while fibers are alive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/fiber.h"
#include "platform/kernel/fiber_local.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"
#include "platform/kit/kernel_event.h"
#include "platform/win32/win_types.h"

#if defined(__SANITIZE_ADDRESS__)
#define KZ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_TEST_ASAN 1
#endif
#endif
#if defined(KZ_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

bool FibersOn() {
    return KzSchedulerStartsFibers();
}

TEST(KernelFiber, ThreadsStartedUnderVirtualTimeShareTheMainHostThread) {
    if (!FibersOn()) {
        GTEST_SKIP() << "fibers are switched off (KZ_FIBERS=0)";
    }
    const std::size_t before = KzFibersAlive();
    std::thread::id ranOn;
    {
        KzMachineThread thread([&] { ranOn = std::this_thread::get_id(); });
        EXPECT_EQ(KzFibersAlive(), before + 1);
    }
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // The ended fiber is gone; a stream of short threads leaves none behind.
    for (int i = 0; i < 200; ++i) {
        KzMachineThread([] {}).Join();
    }
    EXPECT_EQ(KzFibersAlive(), before);
}

// An ended fiber's stack is kept for the next one and its shadow handed back in whole pages:
// whatever its frames left poisoned, near the top, in the middle or near the bottom of the
// stack (16 MB under the sanitizer), reads clean once the fiber is gone.
TEST(KernelFiber, AnEndedFibersStackReadsClean) {
    if (!FibersOn()) {
        GTEST_SKIP() << "fibers are switched off (KZ_FIBERS=0)";
    }
#if defined(KZ_TEST_ASAN)
    constexpr std::size_t kDepths[] = {std::size_t{256} << 10, std::size_t{8} << 20,
                                       (std::size_t{16} << 20) - (std::size_t{64} << 10)};
    std::vector<char*> poisoned;
    for (int round = 0; round < 2; ++round) {
        KzMachineThread([&] {
            char here = 0;
            for (std::size_t depth : kDepths) {
                char* at = &here - depth;
                ASAN_POISON_MEMORY_REGION(at, 4096 + 24);  // not page-aligned at its end
                poisoned.push_back(at);
            }
        }).Join();
        for (char* at : poisoned) {
            EXPECT_EQ(__asan_region_is_poisoned(at, 4096 + 24), nullptr) << round;
        }
        poisoned.clear();
    }
#else
    GTEST_SKIP() << "only AddressSanitizer poisons a stack";
#endif
}

// Each thread catches its own exception and waits inside the catch block;
// the first rethrows while the second still waits in its own: each must get
// its own exception back, and see no exception in flight but its own.
TEST(KernelFiber, EachThreadKeepsTheExceptionItIsHandlingAcrossSwitches) {
    KernelEvent firstCaught(NotificationEvent, FALSE);
    KernelEvent secondCaught(NotificationEvent, FALSE);
    KernelEvent firstDone(NotificationEvent, FALSE);
    std::string rethrown[2];
    int inFlight[2] = {-1, -1};
    auto body = [&](int index, KernelEvent& caught, KernelEvent& waitFor, KernelEvent* done) {
        try {
            try {
                throw std::runtime_error("thread " + std::to_string(index));
            } catch (const std::runtime_error&) {
                caught.Set();
                waitFor.Wait();  // the other thread runs inside its own catch block meanwhile
                inFlight[index] = std::uncaught_exceptions();
                throw;
            }
        } catch (const std::runtime_error& error) {
            rethrown[index] = error.what();
        }
        if (done != nullptr) {
            done->Set();
        }
    };
    {
        KzMachineThread first([&] { body(0, firstCaught, secondCaught, &firstDone); });
        KzMachineThread second([&] { body(1, secondCaught, firstDone, nullptr); });
    }
    EXPECT_EQ(rethrown[0], "thread 0");
    EXPECT_EQ(rethrown[1], "thread 1");
    EXPECT_EQ(inFlight[0], 0);
    EXPECT_EQ(inFlight[1], 0);
    EXPECT_EQ(std::uncaught_exceptions(), 0);
}

// The last error and the IRQL are the simulated thread's, and a fiber-local
// value is made fresh for each thread.
TEST(KernelFiber, PerThreadStateIsKeptPerSimulatedThread) {
    static KzFiberLocal<int> counter;
    KernelEvent firstSet(NotificationEvent, FALSE);
    KernelEvent secondSet(NotificationEvent, FALSE);
    struct Seen {
        DWORD lastError = 0;
        KIRQL irql = HIGH_LEVEL;
        int counter = -1;
    } seen[2];
    SetLastError(7);
    ++*counter;
    auto body = [&](int index, KernelEvent& mine, KernelEvent& other) {
        SetLastError(100 + static_cast<DWORD>(index));
        *counter += 10 + index;
        KIRQL old = KeRaiseIrqlToDpcLevel();
        KeLowerIrql(index == 0 ? APC_LEVEL : PASSIVE_LEVEL);
        (void)old;
        mine.Set();
        other.Wait();
        seen[index] = {GetLastError(), KeGetCurrentIrql(), *counter};
        KeLowerIrql(PASSIVE_LEVEL);
    };
    {
        KzMachineThread first([&] { body(0, firstSet, secondSet); });
        KzMachineThread second([&] { body(1, secondSet, firstSet); });
    }
    EXPECT_EQ(seen[0].lastError, 100u);
    EXPECT_EQ(seen[1].lastError, 101u);
    EXPECT_EQ(seen[0].irql, APC_LEVEL);
    EXPECT_EQ(seen[1].irql, PASSIVE_LEVEL);
    EXPECT_EQ(seen[0].counter, 10);
    EXPECT_EQ(seen[1].counter, 11);
    EXPECT_EQ(GetLastError(), 7u);
    EXPECT_EQ(*counter, 1);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    *counter = 0;
}

// Ended fibers are kept with their tables of values for the threads that follow: past the number
// kept, each thread still starts without a value and has its own destroyed at its end, whether
// the value's storage goes with it or (a type made without throwing) is kept for a later value.
template <bool kMadeWithoutThrowing>
struct CountedLocal {
    static inline int made = 0;
    static inline int destroyed = 0;
    int value = 0;
    CountedLocal() noexcept(kMadeWithoutThrowing) { ++made; }
    ~CountedLocal() { ++destroyed; }
};

template <class Local>
void ExpectEachThreadStartsWithoutAValue() {
    static KzFiberLocal<Local> local;
    constexpr int kThreads = 80;
    int freshSeen = 0;
    for (int i = 0; i < kThreads; ++i) {
        KzMachineThread([&] {
            freshSeen += local->value == 0 ? 1 : 0;
            local->value = i + 1;
        }).Join();
    }
    EXPECT_EQ(freshSeen, kThreads);
    EXPECT_EQ(Local::made, kThreads);
    EXPECT_EQ(Local::destroyed, kThreads);
}

TEST(KernelFiber, EachThreadStartsWithoutValuesHoweverManyEndedBeforeIt) {
    ExpectEachThreadStartsWithoutAValue<CountedLocal<false>>();
    ExpectEachThreadStartsWithoutAValue<CountedLocal<true>>();
}

volatile bool g_stopRecursing = false;  // never set: the recursion ends in the guard page

int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (g_stopRecursing) {
        return 0;
    }
    return Recurse(depth + 1) + frame[0];
}

TEST(KernelFiberDeathTest, LeavingVirtualTimeWithFibersAliveIsABugCheckNamingTheFix) {
    if (!FibersOn()) {
        GTEST_SKIP() << "fibers are switched off (KZ_FIBERS=0)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KernelEvent never(NotificationEvent, FALSE);
            KzMachineThread waiter("a waiting fiber", [&] { never.Wait(); });
            KzRunUntilIdle();
            KzClockSetMode(KzClockMode::RealTime);
        },
        "switch to real time before starting the machine's threads(.|\n)*a waiting fiber");
}

TEST(KernelFiberDeathTest, AStackOverflowStopsInTheGuardPage) {
    if (!FibersOn()) {
        GTEST_SKIP() << "fibers are switched off (KZ_FIBERS=0)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ KzMachineThread deep([] { std::printf("%d\n", Recurse(0)); }); }, "");
}

#if defined(__SANITIZE_ADDRESS__)
// A frame that never returned leaves its red zones poisoned on the fiber's stack; once the fiber
// is freed nothing of that stays behind for the next mapping at those addresses, whether the
// poisoned bytes lie in whole pages of the stack's shadow, at its edges or across them.
TEST(KernelFiber, AnEndedFibersStackLeavesNothingPoisoned) {
    if (!FibersOn()) {
        GTEST_SKIP() << "fibers are switched off (KZ_FIBERS=0)";
    }
    std::vector<std::pair<const char*, std::size_t>> poisoned;
    KzMachineThread([&] {
        char here = 0;
        // In the stack's unused part below the running frames: near them and far below.
        const char* top = &here - 64 * 1024;
        for (std::size_t depth : {std::size_t{4096}, std::size_t{3} << 20}) {
            const char* at = top - depth;
            ASAN_POISON_MEMORY_REGION(at, 8192);
            poisoned.emplace_back(at, 8192);
        }
    }).Join();
    KzMachineThread([] {}).Join();  // the next fiber frees the ended one
    for (const auto& [at, bytes] : poisoned) {
        EXPECT_EQ(__asan_region_is_poisoned(const_cast<char*>(at), bytes), nullptr);
    }
}
#endif

// The work queues' idle workers end before the clock leaves virtual time and before it goes
// back to it; the queues start again in the new mode.
TEST(KernelFiber, IdleWorkersEndWhenTheClockChangesMode) {
    if (!FibersOn()) {
        GTEST_SKIP() << "fibers are switched off (KZ_FIBERS=0)";
    }
    struct Probe {
        WORK_QUEUE_ITEM item;
        std::atomic<int> runs{0};
    } probe;
    ExInitializeWorkItem(
        &probe.item, [](PVOID context) { ++static_cast<Probe*>(context)->runs; }, &probe);
    ExQueueWorkItem(&probe.item, DelayedWorkQueue);
    KzWorkQueuesDrain();
    KzClockSetMode(KzClockMode::RealTime);
    EXPECT_EQ(KzFibersAlive(), 0u);
    ExQueueWorkItem(&probe.item, DelayedWorkQueue);
    KzWorkQueuesDrain();
    KzClockReset();
    EXPECT_EQ(probe.runs.load(), 2);
    // The workers started in real time (host threads) ended before the clock went back: the
    // next item starts fibers again, and a wait in virtual time still finds the clock moving.
    ExQueueWorkItem(&probe.item, DelayedWorkQueue);
    KzWorkQueuesDrain();
    EXPECT_GT(KzFibersAlive(), 0u);
    LARGE_INTEGER delay;
    delay.QuadPart = KzRelativeMs(5);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
    EXPECT_EQ(probe.runs.load(), 3);
}

}  // namespace
