// KzWindowedDelayBlock (type 0x114): a reverse delay. A buffer is written backwards and read
// forwards, so it plays back time-reversed segments of T seconds; a window (0 at each splice,
// 1 except within T/60 of one) hides the splices, and the output feeds back into the buffer.
//
// The buffer holds 4 x trunc(rate) samples and is replaced only by Update: the new one is
// allocated and cleared outside the engine lock, swapped in under it, and the old one freed
// after, so processing never sees a buffer being replaced.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"
#include "kernel/engine/memory/engine_array.h"

class KzWindowedDelayBlock : public KzBlock {
  public:
    static constexpr float kDefaultSegment = 1.0f;  // s
    static constexpr std::uint32_t kCapacitySeconds = 4;
    static constexpr float kWindowSlope = 30.0f;

    KzWindowedDelayBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // The used part of the buffer to 0, both positions 0, phase 0.
    void Reset() override;
    // Without a buffer the input is copied to the output.
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    std::uint32_t Capacity() const { return capacity_; }
    std::uint32_t UsedSize() const { return used_; }

  protected:
    // 1: segment time T in s (the used size 2 x trunc(T x rate) must be at least 2 and fit the
    // buffer: 0 < T <= 2 s, else 2); 3: feedback in dB. Other ids: 3.
    const KzParamTable* Params() const override;

  private:
    friend struct KzDelayFrameLoopReference;

    std::uint32_t SetSegment(float seconds);
    // 2 x trunc(T x rate), or 0 when T gives no usable size within `capacity`.
    std::uint32_t UsedSizeFor(float t, std::uint32_t capacity) const;
    void RetuneLfo();
    // New buffer for the rate, used size from T, positions and phase 0 (the Update); built: the
    // block may be processed elsewhere, so the buffer is exchanged under the engine lock.
    void Reallocate(bool built);

    KzOscillator::Ramp lfo_;           // one sweep of [-1, 1] per segment
    float segment_ = kDefaultSegment;  // T, seconds
    float feedback_ = 0.0f;            // linear; no feedback until set
    KzEngineArray<float> buffer_;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;  // S
    std::uint32_t readPosition_ = 0;
    std::uint32_t writePosition_ = 0;
};
