// KzChannelGainBank: one stage of the streaming engine's monitor and send mix. It runs a smoothed,
// metered gain (KzGainSmoother) on a pair of the engine's float channel buffers and writes (or,
// with accumulate, adds) the result to another pair, or in place.
//
// The streaming engine owns a fixed set of banks, sets them up at each stream start (Setup),
// gives them the new rate at each restart (UpdateRate) and releases them at stop. The legacy
// requests set their gains and mutes through smoother(i). Process runs on the completion path:
// no allocation, no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/audio/channel_buffer_table.h"
#include "kernel/engine/audio/gain_smoother.h"
#include "kernel/engine/engine_types.h"

// Output index pair meaning "process in place".
inline constexpr std::uint32_t KZ_BANK_IN_PLACE = 999;

// A bank gain (1/65536 dB) with a boost added. The gain is a caller's and may be any 32-bit
// value: the sum is held to the 32-bit range instead of overflowing (KzDbToGain then limits the
// dB value further).
constexpr std::int32_t KzBoostedGain(std::int32_t gain, std::int32_t boost) {
    const std::int64_t sum = static_cast<std::int64_t>(gain) + boost;
    return sum > INT32_MAX   ? INT32_MAX
           : sum < INT32_MIN ? INT32_MIN
                             : static_cast<std::int32_t>(sum);
}

class KzChannelGainBank {
  public:
    static constexpr std::uint32_t kChannels = 2;

    KzChannelGainBank() = default;
    virtual ~KzChannelGainBank() { Release(); }
    KzChannelGainBank(const KzChannelGainBank&) = delete;
    KzChannelGainBank& operator=(const KzChannelGainBank&) = delete;

    // Runs each channel's smoother from its input buffer into its output buffer. Channels whose
    // index is outside the table or whose buffer is missing are skipped. Nothing when not ready.
    // Always false (the stage never ends the processing).
    virtual bool Process(const KzChannelBufferTable& stream);

    // Stores the stream description (not owned; UpdateRate reads its rate), the input indexes
    // and the accumulate flag; outputs (outLeft, outRight) unless either is KZ_BANK_IN_PLACE,
    // then the inputs. Replaces the smoothers by new ones. True when ready (a format and every
    // smoother); without memory the bank holds no smoother and is not ready.
    bool Setup(const KzEngineFormat* format, std::uint32_t inLeft, std::uint32_t inRight,
               std::uint32_t outLeft, std::uint32_t outRight, bool accumulate);

    // Each smoother takes the format's rate and jumps to its target; peak, over counter and clip
    // flag are cleared. Without a format or a smoother (or with an unusable rate) the bank is
    // no longer ready.
    void UpdateRate();

    // Points the bank at another input pair while it may be running (the completion path reads
    // each index once per transfer); the smoothers, their gains and meters and the outputs stay.
    void SetInputs(std::uint32_t left, std::uint32_t right) {
        inputs_[0].store(left, std::memory_order_relaxed);
        inputs_[1].store(right, std::memory_order_relaxed);
    }

    // Destroys the smoothers; the bank can be set up again.
    void Release();

    bool ready() const { return ready_ != 0; }
    bool accumulate() const { return accumulate_ != 0; }
    std::uint32_t channels() const { return channels_; }
    std::uint32_t input(std::uint32_t channel) const {
        return channel < kChannels ? inputs_[channel].load(std::memory_order_relaxed) : 0;
    }
    std::uint32_t output(std::uint32_t channel) const {
        return channel < kChannels ? outputs_[channel] : 0;
    }
    // The smoother of a channel, or null (channel beyond the bank, or not set up).
    KzGainSmoother* smoother(std::uint32_t channel) const {
        return channel < kChannels ? smoothers_[channel] : nullptr;
    }

  private:
    std::uint8_t ready_ = 0;
    const KzEngineFormat* format_ = nullptr;
    std::uint32_t channels_ = kChannels;
    std::uint8_t accumulate_ = 0;
    std::atomic<std::uint32_t> inputs_[kChannels] = {};
    std::uint32_t outputs_[kChannels] = {};
    KzGainSmoother* smoothers_[kChannels] = {};
};
