#include "tools/kzrun/stream_counters.h"

#include <cstdio>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/fifo/kz_audio_fifo.h"

namespace {

// Counters of the streaming engine: failed OUT packets, failed IN packets,
// transfers refused for a start frame already past.
constexpr std::size_t kOutPacketErrors = 65;
constexpr std::size_t kInPacketErrors = 67;
constexpr std::size_t kBadStartFrame = 1;

}  // namespace

KzStreamCounters KzStreamCounters::Now() {
    KzStreamCounters c;
    c.renderUnderruns = KzStatisticsRead(KZ_STAT_RENDER_UNDERRUN);
    c.captureOverflows = KzStatisticsRead(KZ_STAT_CAPTURE_OVERFLOW);
    c.outPacketErrors = KzStatisticsRead(kOutPacketErrors);
    c.inPacketErrors = KzStatisticsRead(kInPacketErrors);
    c.lateStarts = KzStatisticsRead(kBadStartFrame);
    return c;
}

KzStreamCounters KzStreamCounters::Since(const KzStreamCounters& before) const {
    KzStreamCounters d;
    d.renderUnderruns = renderUnderruns - before.renderUnderruns;
    d.captureOverflows = captureOverflows - before.captureOverflows;
    d.outPacketErrors = outPacketErrors - before.outPacketErrors;
    d.inPacketErrors = inPacketErrors - before.inPacketErrors;
    d.lateStarts = lateStarts - before.lateStarts;
    return d;
}

std::string KzStreamCounters::Describe() const {
    char text[160];
    std::snprintf(text, sizeof text,
                  "render underruns %u, capture overflows %u, failed packets in %u / out %u, "
                  "late starts %u",
                  renderUnderruns, captureOverflows, inPacketErrors, outPacketErrors, lateStarts);
    return text;
}
