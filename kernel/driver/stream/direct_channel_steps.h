// KzDirectChannelSteps: the per-channel steps of the streams that bypass the tone engine (stream
// mode 2): each device input channel goes from the raw samples that the codec unpacked into its
// engine channel buffer through the input converter selected for the stream's sample format, and
// each device output channel goes through an output gain step (a 3 ms gain smoother) before it is
// packed.
//
// Setup runs on the command thread at every start; the two steps run on the completion path and
// allocate nothing, wait for nothing and take no lock.
#pragma once

#include <cstdint>

#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/driver/stream/transfer_set.h"
#include "kernel/engine/audio/gain_smoother.h"
#include "kernel/engine/audio/input_converters.h"

class KzDirectChannelSteps {
  public:
    // Selects the mono input converter for one channel of the stream's samples (none when the
    // format has no converter) and gives every output gain step the stream's rate; each gain
    // stands at its target at once and its meter is cleared.
    void Setup(const KzStreamFormatBlock& block);

    // Each of the stream's input channels (at most the set's engine channel buffers): the raw
    // samples in its engine channel buffer become floats, through the set's device input channel
    // buffer of the same index as scratch. Without a converter the channel becomes silence rather
    // than raw bytes read as floats.
    void ConvertInputs(KzTransferSet* set) const;

    // Each of the stream's output channels through its gain step, in place.
    void ApplyOutputGains(KzTransferSet* set);

    bool HasInputConverter() const { return input_.read != nullptr; }
    KzGainSmoother& OutputGain(std::uint32_t channel) {
        return outputGains_[channel < KZ_MAX_OUT_CHANNELS ? channel : 0];
    }

  private:
    KzInputConverter input_{};
    KzGainSmoother outputGains_[KZ_MAX_OUT_CHANNELS];
};
