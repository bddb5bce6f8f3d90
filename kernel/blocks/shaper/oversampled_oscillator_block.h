// KzOversampledOscillatorBlock (type 0x247): a dual oscillator generated at four times the rate
// and decimated by two half-band stages to output 0. Input 0 is the frequency as a fraction of the
// sample rate: oscillator k runs at about p_k x input x fs Hz, its pitch swept slowly between
// half and twice (dual_saw_oscillator.h). The base increments follow input 0 every N1 + 1 frames,
// the sweep steps every N2 + 1 frames (N1, N2 from the rate).
//
// Parameters (floats; a non-finite value answers 2; ids 0 and above 10 answer 3):
//   1, 2   frequency factors p1, p2            7, 8   sweep rates p7, p8 (growth
//   3, 4   sawtooth levels p3, p4 (limited            d = exp(r x -2 pi x p / 39062.5); a rate
//          to -1 .. 1)                                 whose d overflows answers 2)
//   5, 6   pulse levels p5, p6 (limited; the   9, 10  sweep depths p9, p10
//          offset -(p5 + p6) / 2 follows)
// The levels start at 0, so the block is silent until they are set.
#pragma once

#include <cstdint>

#include "kernel/blocks/rate/half_band_stage.h"
#include "kernel/blocks/shaper/dual_saw_oscillator.h"
#include "kernel/engine/block.h"

class KzOversampledOscillatorBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kFactor = 4;
    // A counter start above any period, so that the first frame updates everything.
    static constexpr std::uint32_t kCounterStart = 100;

    KzOversampledOscillatorBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs);

    // Work buffers and decimators 1e-15, phases 0, sweeps 1.0001, counters 100.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    // Work buffers and decimators to 1e-15, phase fields to 0, sweep values to 1.0001.
    std::uint32_t Sanitize() override;
    // Periods, sweep constant and growth factors for the new rate; answers 0.
    std::uint32_t Update() override;

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzOversampledOscillatorReferenceLoop;
    friend struct KzOscillatorPhaseGroupsReference;
    friend struct KzOscillatorCalmRunsReference;

    struct SweepControls;
    SweepControls LoadControls() const;
    void StoreControls(const SweepControls& c);
    // The block with every level at zero: the phases and sweeps step as ever, the samples are
    // all the anti-denormal value, and stages that have settled into their cycle fill their
    // outputs. Answers false, having
    // changed nothing, when a phase is not finite at the end of the run.
    bool ProcessSilent(const float* frequency, float* dst, std::uint32_t n);

    void SetFrequencyFactor(std::uint32_t k, float v) { frequencyFactor_[k] = v; }
    void SetSaw(std::uint32_t k, float v) {
        (k == 0 ? levels_.saw1 : levels_.saw2) = KzDualSawLevels::Limit(v);
    }
    void SetPulse(std::uint32_t k, float v) {
        k == 0 ? levels_.SetPulse1(v) : levels_.SetPulse2(v);
    }
    std::uint32_t SetSweepRate(std::uint32_t k, float v);
    void SetSweepDepth(std::uint32_t k, float v) { sweepDepth_[k] = v; }

    float frequencyFactor_[2] = {1.0f, 1.0f};  // p1, p2
    float sweepRate_[2] = {1.0f, 1.0f};        // p7, p8
    float sweepDepth_[2] = {1.0f, 1.0f};       // p9, p10
    KzPitchSweep sweep_[2];
    KzSweepTiming timing_;
    std::uint32_t frequencyCounter_ = kCounterStart;
    std::uint32_t sweepCounter_ = kCounterStart;
    float baseIncrement_[2] = {0.0f, 0.0f};  // f1, f2
    KzDualSawOscillator oscillator_;
    KzDualSawLevels levels_;
    float oversampled_[kFactor * KZ_BLOCK_FRAMES] = {};
    // How many leading samples of oversampled_ hold the silent value, which the silent path need
    // not write again.
    std::uint32_t silentSamples_ = 0;
    float twice_[2 * KZ_BLOCK_FRAMES] = {};
    KzHalfBandStage stage1_;
    KzHalfBandStage stage2_;
};
