// KzStereoReverbBlock (type 0x221): a reverberator whose two feedback loops (KzReverbTank) run
// at half the engine rate. The input is decimated 2:1 by a pair of allpass branches, feeds both
// tanks, and their weighted sum is interpolated back to the full rate with a seven-tap kernel
// and passed through two second-order sections. Outputs 0 and 1 receive the result, output 2 the
// interpolated signal before the sections, outputs 3 and 4 each tank's half-rate output.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/reverb/reverb_tank.h"
#include "kernel/blocks/reverb/stereo_reverb_decimator.h"
#include "kernel/blocks/reverb/stereo_reverb_output.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzStereoReverbBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kTanks = 2;
    static constexpr std::uint32_t kMaxHalfFrames = KZ_BLOCK_FRAMES / 2 + 1;
    static constexpr float kFadeSeconds = 0.0025f;
    static constexpr float kDampingSmoothing = 36.0f;  // Hz
    static constexpr float kDelaySmoothing = 18.0f;    // Hz
    static constexpr float kDefaultWet = 0.5f;
    // ln(1000): a decay time is the time to fall by 60 dB.
    static constexpr float kLn1000 = 6.907755f;

    KzStereoReverbBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    // At most KZ_BLOCK_FRAMES frames a call (more are not processed).
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Two reverbs as a pair: each block's own Process, one after the other (with each block's
    // tanks in one wide vector and its output stage beside them, two runs take less than the
    // four tanks in one loop did). False (nothing run) where the blocks' buses overlap or the
    // partner's input lies on one of this block's outputs, as when the pair read both inputs
    // first, so that the pairs a plan forms stay as they were.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

    // Whether the tanks run in the wide loops (where the processor has them): a block's two
    // tanks as the halves of one vector with the output stage beside them; off, the two tanks
    // side by side in four-lane vectors and the output stage after. The identity tests compare
    // both.
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }

    bool HasLines() const { return tanks_[0].HasLines() && tanks_[1].HasLines(); }
    const KzReverbTank& Tank(std::uint32_t t) const { return tanks_[t]; }

  protected:
    // Sections 3 and 4: tank 1 and 2 (1 prototype a, 2 prototype b, 3 delay s, 4 decay time s,
    // 5 allpass gain (-1 .. 1), 6 allpass line s, 7 damping dB; others 2; a decay and damping
    // under which the loop would not decay answer 2 and wait for the other, see
    // ApplyDecayAndDamping); section 5: wet levels dB
    // (1 or 64 tank 1, 2 or 65 tank 2; others 3); sections 7 and 8: output sections A and B;
    // sections 0, 1, 2, 6 and 9 answer 0, above 9 answer 1.
    const KzParamTable* Params() const override;

  private:
    std::uint32_t SetPrototypeA(const KzParamArg& arg);
    std::uint32_t SetPrototypeB(const KzParamArg& arg);
    std::uint32_t SetDelay(const KzParamArg& arg);
    std::uint32_t SetDecayTime(const KzParamArg& arg);
    std::uint32_t SetAllpassGain(const KzParamArg& arg);
    std::uint32_t SetAllpassSeconds(const KzParamArg& arg);
    std::uint32_t SetDamping(const KzParamArg& arg);
    std::uint32_t SetWet(const KzParamArg& arg);
    // Tank t's loop takes the wanted decay and damping together when its damping stage then
    // stays below unity gain, else keeps the pair it had and answers 2. The wanted values stay:
    // a preset's next setting completes the pair whichever of the two it sends first.
    std::uint32_t ApplyDecayAndDamping(std::uint32_t t);

    friend struct KzStereoReverbReferenceLoop;

    // The damping smoothers of both tanks, then both wet smoothers.
    static constexpr std::uint32_t kSmoothers = 2 * kTanks;
    static_assert(kSmoothers == KzStereoReverbDecimator::kSmoothers);
    static_assert(kMaxHalfFrames == KzStereoReverbDecimator::kRow);

    // The decimator of one call (reading the input where it is, its states and the smoothers'
    // in locals): it writes the decimated input and the steps of each smoother (steps rows in
    // kSmoothers order) as the tanks run it; then its states go back.
    KzStereoReverbDecimator StartDecimator(std::uint32_t frames, bool carriedAtEntry,
                                           float* halfRate,
                                           float (&steps)[kSmoothers][kMaxHalfFrames]);
    void FinishDecimator(const KzStereoReverbDecimator& decimator);
    // Interpolates the m new mix values into `frames` full-rate samples on output 2 (or dst).
    void Interpolate(std::uint32_t m, bool carriedAtEntry, std::uint32_t frames, float* dst);

    // One call's half-rate buffers and decimator, from Begin to Finish.
    struct Call {
        std::uint32_t frames;
        std::uint32_t m;
        bool carriedAtEntry;
        float halfRate[kMaxHalfFrames];
        // The smoothers' steps in kSmoothers order: the tanks' damping, then their wet levels.
        float steps[kSmoothers][kMaxHalfFrames];
        float tankOut[kTanks][kMaxHalfFrames];
        KzStereoReverbDecimator decimator;
        KzReverbTank::Plan plan;
        // Where the block runs its tanks in the wide loop: the output stage, which took the
        // frames that left the tanks in its full steps, and the sections' output.
        bool staged = false;
        KzStereoReverbOutputStage output;
        float sectioned[KZ_BLOCK_FRAMES];
    };
    // Whether every output is bound (Process does nothing otherwise).
    bool Bound() const;
    // Process in three parts: the filters' design, the half-rate count and the decimator's
    // start (input read); the tanks on the call's plan (in the wide loop with the output stage
    // beside them, where the block has the wide loops); the decimator's states back and the
    // outputs written.
    void Begin(std::uint32_t frames, Call& call);
    [[gnu::always_inline]] inline void FetchAhead(std::uint32_t frames) const;
    void RunTanks(Call& call);
    void Finish(Call& call);
    KzStereoReverbOutputStage StartOutput(Call& call);
    void FinishStaged(Call& call);

    std::uint32_t carry_ = 0;
    // A pair of input frames makes one half-rate frame, and after an odd count the pair spans
    // two calls: its first frame waits here (carry 1) until its partner comes.
    float waiting_ = 0.0f;
    // Decimator: first-order branch output t and input w; second-order branch outputs v, v'
    // and inputs u, u'.
    float t_ = 0.0f, w_ = 0.0f, v_ = 0.0f, v1_ = 0.0f, u_ = 0.0f, u1_ = 0.0f;
    KzParamSmoother fade_;
    KzParamSmoother damping_[kTanks];
    KzReverbTank tanks_[kTanks];
    // The decay and damping target last set for each tank, which its loop may not have taken.
    float wantedDecay_[kTanks] = {0.0f, 0.0f};
    float wantedDamping_[kTanks] = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};
    KzParamSmoother wet_[kTanks];
    float staging_[KZ_BLOCK_FRAMES + 2] = {};
    float mix_[3 + kMaxHalfFrames] = {};
    KzBiquadSection filterA_;
    KzBiquadSection filterB_;
    bool built_ = false;
    bool wide_ = KzWideVectorsAvailable();
};
