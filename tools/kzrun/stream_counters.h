// The driver's counters of dropped and late audio that the jobs report: the
// render tap found its FIFO short (the device read before the data arrived),
// the capture tap found its FIFO full (device input dropped), isochronous
// packets that failed on either side, and transfers that missed their start
// frame. The runner reads them as any user-mode tool does: the driver's
// statistics block through the legacy statistics command on the tunnel.
#pragma once

#include <cstdint>
#include <string>

#include "platform/io/device_object.h"
#include "shared/kz_statistics.h"

// Reads the driver's whole statistics block from the filter `filter`, in the calling thread's
// simulated process. False when the driver does not answer with the block.
bool KzReadDriverStatistics(PDEVICE_OBJECT filter, KzStatisticsBlock* block);

struct KzStreamCounters {
    std::uint32_t renderUnderruns = 0;
    std::uint32_t captureOverflows = 0;
    std::uint32_t outPacketErrors = 0;
    std::uint32_t inPacketErrors = 0;
    std::uint32_t lateStarts = 0;

    // The counters now, from the driver serving `filter` (all 0 when it does not answer). Runs
    // in the calling thread's simulated process.
    static KzStreamCounters Now(PDEVICE_OBJECT filter);
    // What was counted since `before`.
    KzStreamCounters Since(const KzStreamCounters& before) const;
    // e.g. "render underruns 0, capture overflows 0, failed packets in 0 / out 0, late starts 0"
    std::string Describe() const;
};
