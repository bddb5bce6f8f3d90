// KzTappedDelayBlock (type 0x203): a multi-tap delay at half the engine rate. Eight fixed taps
// (groups A and B, four each) sit behind one smoothed pre-delay; each half-rate frame writes the
// eight tap values as one interleaved eight-channel frame (A1 B1 A2 B2 A3 B3 A4 B4) on output 0,
// and the same times the output gain on output 1.
//
// A bus holds 128 floats, that is 16 eight-channel frames, while one call may carry up to 64
// half-rate frames: the block writes only the frames that fit its output buses (the rest are
// processed through the line but not written), so it never writes past a bus.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzTappedDelayBlock : public KzBlock, public KzWideVectorChoice {
  public:
    static constexpr std::uint32_t kLineLength = 53760;
    static constexpr std::uint32_t kTaps = 4;  // per group
    static constexpr std::uint32_t kChannels = 2 * kTaps;
    static constexpr std::uint32_t kFramesPerBus = KZ_BLOCK_FRAMES / kChannels;
    static constexpr float kSmoothing = 18.0f;  // Hz
    // Shortest stored tap time: the time whose product with 24000 truncates to 1.
    static constexpr float kMinimumTime = 4.1666666e-5f;
    // A time that was never set (construction offsets stay in force).
    static constexpr float kUnset = -1.0f;

    KzTappedDelayBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // Carry 0, line cleared, pre-delay jumps to its target.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Half-rate frames the next Process(n) handles (advances nothing).
    std::uint32_t HalfRateFrames(std::uint32_t n) const;

  protected:
    // Low six bits: 1-4 tap times A1-A4, 5-8 B1-B4 (s, 0 .. 1); 9 pre-delay (s, >= 0);
    // 10 output gain (dB). Other ids, out-of-range and non-finite values: 2.
    const KzParamTable* Params() const override;

  private:
    friend struct KzTappedDelayReferenceLoop;

    std::int32_t OffsetFor(float seconds) const;
    // Tap k: A1-A4 (0 to 3), B1-B4 (4 to 7).
    void SetTapTime(std::uint32_t k, float seconds);
    void SetPreDelay(float seconds);

    KzReadWriteDelayLine line_{kLineLength};
    float tapTimes_[2][kTaps] = {{kUnset, kUnset, kUnset, kUnset},
                                 {kUnset, kUnset, kUnset, kUnset}};  // A, B
    std::int32_t offsets_[2][kTaps] = {};                            // half-rate samples
    float preDelayTime_ = kUnset;
    KzParamSmoother preDelay_;  // half-rate samples
    std::int32_t wholePreDelay_ = 0;
    float outputGain_ = 1.0f;
    std::uint32_t carry_ = 0;
};
