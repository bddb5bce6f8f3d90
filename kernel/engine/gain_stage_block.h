// A stereo gain stage of the tone engine (the input stage on buses 3/29 and the four output
// stages): gain in dB, balance, polarity inversion, mute and mono sum, each change gliding in
// over 3 ms through two parameter smoothers, and a peak meter on each output. It processes its
// two buses in place. A new stage is muted and fades in from silence once unmuted.
//
// The setters run in the thread that configures the engine while processing may run on another
// processor: the smoothers' aims, the mute and the mono switch are lock-free parameter stores
// (parameter_store.h) that processing picks up at its next block.
#pragma once

#include <cstdint>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"
#include "kernel/engine/parameter_store.h"

class KzGainStageBlock : public KzBlock {
  public:
    KzGainStageBlock(const KzEngineContext* ctx, float* leftBus, float* rightBus);

    // Gain in dB. Answers 2 when the linear gain would not be finite (nothing changes).
    std::uint32_t SetGain(float db);
    // Balance in [-1, 1]: below 0 attenuates the right side, above 0 the left. Else answers 2.
    std::uint32_t SetBalance(float balance);
    // Mute when v is 1 (glides to silence), unmute otherwise.
    std::uint32_t SetMute(std::uint8_t v);
    // Inverts polarity when v is 1.
    std::uint32_t SetInvert(std::uint8_t v);
    // Sums both inputs to mono (both outputs carry the sum at their own balance factor).
    void SetMono(bool on) { KzStoreParameter(mono, static_cast<std::uint8_t>(on ? 1 : 0)); }

    // Restarts both glides from silence.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    KzPeakMeter meterA;  // left output
    KzPeakMeter meterB;  // right output
    float gain = 0.0f;   // linear, negated when inverted, 0 while muted
    float gainDb = 0.0f;
    float rightFactor = 1.0f;
    float leftFactor = 1.0f;
    std::uint8_t invert = 0;
    std::uint8_t mute = 1;
    std::uint8_t mono = 0;
    KzParamSmoother leftSmoother;
    KzParamSmoother rightSmoother;

  private:
    // gain from gainDb (double-precision power) with the inversion applied.
    float GainFromDb() const;
    // Both smoother targets from the current gain and balance factors.
    void RetargetSmoothers();
};
