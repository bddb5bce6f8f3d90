// KzStatisticsBlock: the driver's 75 driver-wide u32 counters, its only diagnostic
// output. Code anywhere in the driver (any thread, any IRQL) raises them; the
// command interface copies the whole block out for user-mode tools.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t KZ_STATISTICS_COUNTERS = 75;

struct KzStatisticsBlock {
    std::uint32_t counters[KZ_STATISTICS_COUNTERS];
};
static_assert(sizeof(KzStatisticsBlock) == 300, "the statistics block is 300 bytes");

// The one block of the loaded driver.
extern KzStatisticsBlock g_KzStatistics;

// Zeroes every counter (at registration).
void KzStatisticsZero();

// Counts one event in `counter` and in counter 0, which counts every counted event.
void KzStatisticsCount(std::size_t counter);

// Adds `amount` to `counter` alone (byte totals and the like; no event is counted).
void KzStatisticsAdd(std::size_t counter, std::uint32_t amount);

// Lowers `counter` by one (counters that track how many of something are open).
void KzStatisticsDecrement(std::size_t counter);

// Stores a value in `counter` (last status, last result, bit sets).
void KzStatisticsStore(std::size_t counter, std::uint32_t value);

std::uint32_t KzStatisticsRead(std::size_t counter);

// Copies the whole block (300 bytes) to `destination`, counter by counter.
void KzStatisticsCopy(KzStatisticsBlock* destination);
