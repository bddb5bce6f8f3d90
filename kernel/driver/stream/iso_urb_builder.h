// KzIsoUrbBuilder: fills both isochronous URBs of a transfer set before every submission, from
// the packet pattern of the current format and the set's packed output. One per engine.
#pragma once

#include <cstdint>

#include "kernel/driver/stream/packet_pattern.h"
#include "kernel/driver/stream/transfer_set.h"

// URB modes.
inline constexpr std::uint32_t KZ_URB_MODE_IN_ONLY = 0;
inline constexpr std::uint32_t KZ_URB_MODE_OUT_ONLY = 1;
inline constexpr std::uint32_t KZ_URB_MODE_BOTH = 2;

class KzIsoUrbBuilder {
  public:
    virtual ~KzIsoUrbBuilder() = default;

    // Fills the set's URBs for the current mode (see the file comment of the engine). False when
    // the set, either URB or either pipe is missing. Counts a carry overflow in statistics 17
    // and an OUT buffer left short in 18 (each only when the set had packed output).
    virtual bool Fill(KzTransferSet* set);

    KzPacketPattern& pattern() { return pattern_; }
    const KzPacketPattern& pattern() const { return pattern_; }
    void SetMode(std::uint32_t mode) { mode_ = mode; }
    std::uint32_t mode() const { return mode_; }
    void SetNextStartFrame(ULONG frame) { nextStartFrame_ = frame; }
    ULONG nextStartFrame() const { return nextStartFrame_; }

  private:
    void FillIn(KzTransferSet* set, bool patternStride);
    void FillOut(KzTransferSet* set);

    KzPacketPattern pattern_;
    std::uint32_t mode_ = KZ_URB_MODE_BOTH;
    ULONG nextStartFrame_ = 0;
};

// The first start frame of a stream: (current frame + offset) | 1.
inline ULONG KzStartFrame(ULONG currentFrame, ULONG offset) {
    return (currentFrame + offset) | 1u;
}
