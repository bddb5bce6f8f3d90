/*
 * Holds the driver's one statistics block and updates each 32-bit counter through std::atomic_ref
 * with relaxed ordering, so concurrent raisers never lose an increment, but no update orders any
 * other memory. Count, Add, Decrement and Store each change one counter. Copy reads the counters
 * one by one, so counters copied together may come from different moments.
 */
#include "kernel/driver/driver/kz_statistics.h"

#include <atomic>

KzStatisticsBlock g_KzStatistics{};

namespace {

// Counters are raised from completion routines and threads at once; each update
// is one atomic operation on its own 32-bit word.
std::atomic_ref<std::uint32_t> Counter(std::size_t counter) {
    return std::atomic_ref<std::uint32_t>(g_KzStatistics.counters[counter]);
}

}  // namespace

void KzStatisticsZero() {
    for (std::size_t i = 0; i < KZ_STATISTICS_COUNTERS; ++i) {
        Counter(i).store(0, std::memory_order_relaxed);
    }
}

void KzStatisticsCount(KzStatCounter counter) {
    Counter(KzStatEvents).fetch_add(1, std::memory_order_relaxed);
    // Keeps KzStatEvents at one per call: counting KzStatEvents itself raises it once, not twice.
    if (counter != KzStatEvents) {
        Counter(counter).fetch_add(1, std::memory_order_relaxed);
    }
}

void KzStatisticsAdd(KzStatCounter counter, std::uint32_t amount) {
    Counter(counter).fetch_add(amount, std::memory_order_relaxed);
}

void KzStatisticsDecrement(KzStatCounter counter) {
    Counter(counter).fetch_sub(1, std::memory_order_relaxed);
}

void KzStatisticsStore(KzStatCounter counter, std::uint32_t value) {
    Counter(counter).store(value, std::memory_order_relaxed);
}

std::uint32_t KzStatisticsRead(KzStatCounter counter) {
    return Counter(counter).load(std::memory_order_relaxed);
}

void KzStatisticsCopy(KzStatisticsBlock* destination) {
    for (std::size_t i = 0; i < KZ_STATISTICS_COUNTERS; ++i) {
        destination->counters[i] = Counter(i).load(std::memory_order_relaxed);
    }
}
