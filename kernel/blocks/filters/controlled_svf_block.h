// KzControlledSvfBlock (type 0x22f) and KzScaledControlSvfBlock (type 0x22e): a state-variable
// filter whose tuning follows a control bus. Input 0 is the audio, input 1 the control m; per
// frame F = m * k1 + k0 (k0 = 2 pi base / fs; k1 = 2 pi depth / fs for 0x22f, 2 pi depth for
// 0x22e, whose control is a frequency as a fraction of the rate). Output 0 is the band-pass and
// output 1 the low-pass, both the states before the frame's update.
//
// F is limited to 0 .. Fmax, Fmax = 35156.25 / fs (about 5595 Hz) or less where the damping
// needs it to stay stable (see svf_stability.h): a negative control beyond -k0 holds the filter.
//
// The filter runs while both the enabled flag (SetEnabled, set by the chain) and the on flag
// (parameter 5, on at construction) are set; otherwise input 0 is copied to outputs 0 and 1.
//
// Parameters (f32 except 5; a value that fails the finite-float rule answers 2, other ids answer
// 0 and change nothing): 1 input gain dB, 2 Q (> 0), 3 depth (Hz per control unit), 4 base
// frequency Hz, 5 on flag (the integer 1 turns it on, any other word off).
#pragma once

#include <cstdint>

#include "kernel/blocks/filters/controlled_svf_steps.h"
#include "kernel/engine/block.h"

class KzControlledSvfBlock : public KzBlock {
  public:
    static constexpr double kMaxTuningRate = 35156.25;  // Fmax * fs

    KzControlledSvfBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t SetEnabled(std::uint8_t on) override;
    std::uint32_t Update() override;

    // Runs the first of `count` filters that would run one after another (a chain's consecutive
    // filters, or two chains' in turn), or the first two (of two or three) or four together in one
    // frame loop where their buses allow it (see controlled_svf_series.cpp); answers how many ran.
    static std::uint32_t ProcessSeries(KzBlock* const* blocks, std::uint32_t count,
                                       std::uint32_t frames);
    // Two filters (either form: they share Process) in the series runner's loop, the second a
    // group of frames behind the first, so that their recursions overlap. A chain pair hands the
    // filters of both chains to the series runner instead (block_chain.h), so that up to four
    // recursions overlap where each chain alone overlaps two.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;
    // Control scale for a depth: 2 pi depth / fs here, 2 pi depth in the scaled form.
    virtual float ScaleFor(float d) const;
    // k0 and Fmax from the rate (and k1 in the unscaled form); the limit follows.
    void Retune(bool withScale);

  private:
    friend struct KzControlLoopReference;
    friend struct KzSvfSeriesProbe;

    // Two filters that ProcessSeries found able to run together, the second a group of frames
    // behind the first; four, as the lanes of one vector, filter f lag[f] groups behind.
    static void RunTwo(KzControlledSvfBlock* first, KzControlledSvfBlock* second,
                       std::uint32_t frames);
    static void RunFour(KzControlledSvfBlock* const* filters, const std::uint32_t* lag,
                        std::uint32_t frames);
    // A filter at rest through the run: where Process would filter, each input holds one word
    // over the run and the step gives the state back (KzSvfStepHolds), and every output bus is an
    // input bus or apart from it and from the other output, writes each frame's outputs (the
    // state) and answers true; otherwise touches nothing and answers false. In silence a filter
    // settles there, and its recursion would cost as much as it does sounding.
    bool RunAtRest(std::uint32_t frames);
    // True when Process would filter (rather than copy input 0) with every bus bound.
    bool FiltersWithAllBuses() const;
    // The frame loop's buses and settings. Inline, so that the loop stays in registers.
    KzSvfLoop Loop() const {
        return KzSvfLoop{.x = in[0],
                         .m = in[1],
                         .bandOut = out[0],
                         .lowOut = out[1],
                         .k1 = k1_,
                         .k0 = k0_,
                         .limit = limit_,
                         .gq = gq_,
                         .damping = damping_};
    }
    void UpdateLimit();
    void SetInputGain(float gain);
    std::uint32_t SetQ(float q);
    void SetDepth(float d);
    void SetBase(float f);

    float base_ = 1000.0f;   // Hz
    float depth_ = 1000.0f;  // Hz per control unit (0x22f)
    float k1_ = 0.0f;        // control scale
    float k0_ = 0.0f;        // control offset
    float fmax_ = 0.0f;      // tuning limit of the control path
    float band_ = 0.0f;
    float low_ = 0.0f;
    float g_ = 1.0f;        // input gain
    float gq_ = 0.5f;       // g * damping
    float damping_ = 0.5f;  // 1/Q
    float limit_ = 0.0f;    // min(fmax, the stable limit for the damping)
    std::uint8_t enabled_ = 0;
    std::uint8_t on_ = 1;
};

class KzScaledControlSvfBlock : public KzControlledSvfBlock {
  public:
    // Built with the unscaled defaults (k1 = 2 pi 1000 / fs) before it takes its own form.
    KzScaledControlSvfBlock(const KzEngineContext* host, float* const* inputs,
                            float* const* outputs)
        : KzControlledSvfBlock(host, inputs, outputs) {}

    std::uint32_t Update() override;

  protected:
    float ScaleFor(float d) const override;
};
