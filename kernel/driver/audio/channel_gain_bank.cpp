/*
 * Runs each channel's gain smoother from an input buffer of the engine's table into an output
 * buffer. Setup stores the format, chooses the outputs and allocates every smoother or none, and
 * only then marks the bank ready. Process skips the bank until it is ready. UpdateRate clears
 * ready if a smoother or the format is missing, or if the rate is refused. The input indexes are
 * atomics so SetInputs can retarget a running bank.
 */
#include "kernel/driver/audio/channel_gain_bank.h"

#include "kernel/driver/audio/pool_alloc.h"

bool KzChannelGainBank::Process(const KzChannelBufferTable& stream) {
    if (ready_ == 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < channels_; ++i) {
        // Each index is read once per transfer, so a concurrent SetInputs takes effect per
        // channel.
        float* in = stream.At(inputs_[i].load(std::memory_order_relaxed));
        float* out = stream.At(outputs_[i]);
        if (in == nullptr || out == nullptr || smoothers_[i] == nullptr) {
            continue;
        }
        smoothers_[i]->Process(in, stream.frames, out, accumulate_ != 0);
    }
    return false;
}

bool KzChannelGainBank::Setup(const KzEngineFormat* format, std::uint32_t inLeft,
                              std::uint32_t inRight, std::uint32_t outLeft, std::uint32_t outRight,
                              bool accumulate) {
    format_ = format;
    SetInputs(inLeft, inRight);
    accumulate_ = accumulate ? 1 : 0;
    if (outLeft != KZ_BANK_IN_PLACE && outRight != KZ_BANK_IN_PLACE) {
        outputs_[0] = outLeft;
        outputs_[1] = outRight;
    } else {
        outputs_[0] = inLeft;
        outputs_[1] = inRight;
    }
    // Release clears ready_ before allocating, so Process skips the bank while the smoothers are
    // being replaced.
    Release();
    for (std::uint32_t i = 0; i < channels_; ++i) {
        smoothers_[i] = KzPoolNew<KzGainSmoother>();
        if (smoothers_[i] == nullptr) {
            // Nothing half-built: a bank without every smoother holds none.
            Release();
            return false;
        }
    }
    // Every smoother exists at this point, so readiness depends only on the format.
    ready_ = format_ != nullptr ? 1 : 0;
    return ready_ != 0;
}

void KzChannelGainBank::UpdateRate() {
    if (format_ == nullptr) {
        ready_ = 0;
        return;
    }
    for (std::uint32_t i = 0; i < channels_; ++i) {
        if (smoothers_[i] == nullptr) {
            ready_ = 0;
            return;
        }
    }
    for (std::uint32_t i = 0; i < channels_; ++i) {
        KzGainSmoother& s = *smoothers_[i];
        if (s.SetSampleRate(format_->rate) != KZ_S_OK) {
            ready_ = 0;
            return;
        }
        // The state snaps to the target so the new rate starts without a ramp from the old gain.
        s.section.state = s.section.target;
        s.meter.Clear();
    }
}

void KzChannelGainBank::Release() {
    ready_ = 0;
    for (auto& smoother : smoothers_) {
        KzPoolDelete(smoother);
        smoother = nullptr;
    }
}
