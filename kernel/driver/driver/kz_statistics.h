// The driver's side of the statistics block (shared/kz_statistics.h): the
// one block of the loaded driver and the calls that raise its counters. Code
// anywhere in the driver (any thread, any IRQL) raises them; the command
// interface copies the whole block out for user-mode tools.
#pragma once

#include <cstdint>

#include "shared/kz_statistics.h"

// The one block of the loaded driver.
extern KzStatisticsBlock g_KzStatistics;

// Zeroes every counter (at registration).
void KzStatisticsZero();

// Counts one event in `counter` and in KzStatEvents, which counts every counted event.
void KzStatisticsCount(KzStatCounter counter);

// Adds `amount` to `counter` alone (byte totals and the like; no event is counted).
void KzStatisticsAdd(KzStatCounter counter, std::uint32_t amount);

// Lowers `counter` by one (counters that track how many of something are open).
void KzStatisticsDecrement(KzStatCounter counter);

// Stores a value in `counter` (last status, last result, bit sets).
void KzStatisticsStore(KzStatCounter counter, std::uint32_t value);

std::uint32_t KzStatisticsRead(KzStatCounter counter);

// Copies the whole block (300 bytes) to `destination`, counter by counter.
void KzStatisticsCopy(KzStatisticsBlock* destination);
