// KzBiquadSection: a second-order filter section with thirteen designs (pass-through, first- and
// second-order low/high-pass, first-order shelves, four peaking forms, two band-passes) from a
// smoothed frequency, gain and Q. Blocks embed it by value, forward their host context, Reset,
// Sanitize, SetParam and Update to it, call Design once per processed block of frames and
// ProcessSample (or ProcessBlock) for the samples. Pure computation: no allocation, no locks.
//
// Parameter ids: 0 and 1 the type (the 32-bit integer, not a float), 2 frequency in Hz,
// 3 gain in dB, 4 Q. The parameters glide once per Design at 64 Hz after Update, and jump to
// their targets when the type is set or the section is reset.
#pragma once

#include <cstdint>

#include "kernel/blocks/filters/cascades_side_by_side.h"
#include "kernel/blocks/filters/filter_step.h"
#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"

enum KzBiquadType : std::uint32_t {
    KZ_BIQUAD_PASS = 0,
    KZ_BIQUAD_LOWPASS1 = 1,
    KZ_BIQUAD_HIGHPASS1 = 2,
    KZ_BIQUAD_LOWPASS2 = 3,
    KZ_BIQUAD_HIGHPASS2 = 4,
    KZ_BIQUAD_LOW_SHELF1 = 5,
    KZ_BIQUAD_HIGH_SHELF1 = 6,
    KZ_BIQUAD_PEAK_CONSTANT_Q = 7,
    KZ_BIQUAD_BANDPASS = 8,
    KZ_BIQUAD_PEAK_UNIT_CENTRE = 9,
    KZ_BIQUAD_PEAK_BOOST = 10,
    KZ_BIQUAD_BANDPASS_LINEAR_GAIN = 11,
    KZ_BIQUAD_PEAK_LINEAR_GAIN = 12,
};
inline constexpr std::uint32_t KZ_BIQUAD_TYPE_COUNT = 13;

class KzBiquadSection : public KzObject {
  public:
    // Parameter ids.
    static constexpr std::uint32_t kParamType = 0;
    static constexpr std::uint32_t kParamTypeAlias = 1;
    static constexpr std::uint32_t kParamFrequency = 2;
    static constexpr std::uint32_t kParamGain = 3;
    static constexpr std::uint32_t kParamQ = 4;

    KzBiquadSection() = default;

    // Stores the context and hands it to the smoothers, sets their corner to 2304 Hz and the
    // targets to 1000 Hz, Q 0.7 and gain -1e-15 dB, then Reset.
    void SetHost(const KzEngineContext* ctx) override;
    // State to 0; the smoothed values jump to their targets.
    virtual void Reset();
    // f1, f2, b0, b1, b2, s1, s2 that fail the finite-float rule become 0; adds the smoothers'
    // repairs; answers the count.
    virtual std::uint32_t Sanitize();
    // See the ids above; a float that fails the finite-float rule (any id but 0 and 1), a
    // frequency outside 0 <= f < fs/2 and a negative Q answer 2 and change nothing; unknown ids
    // answer 0.
    virtual std::uint32_t SetParam(std::uint32_t id, const std::uint32_t* value) {
        return Params().Apply(*this, id, value, host);
    }
    // Type 0 with pass-through coefficients and cleared state.
    virtual void Clear();

    // After a sample-rate change: the smoothers recompute, their corner becomes 64 Hz, and the
    // type is set again (which resets the section).
    void Update();
    // Once per processed block: glide the parameters one step and compute the coefficients of
    // the current type (types above 12 keep the coefficients they have).
    void Design();
    // Whether a Design now would change nothing, bit for bit: each smoother's next step leaves it
    // where it is and at the value the last design used, and that design's record holds for the
    // host's rate. While the section's members and the host's rate stay as they are, every later
    // Design changes nothing either, so an owner may leave them out.
    bool Settled() const;

    float ProcessSample(float x) { return words_.Step(x); }
    // ProcessSample over n samples; in and out may be the same buffer.
    void ProcessBlock(const float* in, float* out, std::uint32_t n);
    // ProcessBlock of each section in turn (the first reads in, the rest work on out), with the
    // sections run in step: same samples, less time.
    template <std::uint32_t N>
    static void ProcessCascade(KzBiquadSection (&sections)[N], const float* in, float* out,
                               std::uint32_t n) {
        KzBiquadSection* pointers[N];
        for (std::uint32_t k = 0; k < N; ++k) {
            pointers[k] = &sections[k];
        }
        ProcessCascade(pointers, in, out, n);
    }
    // The same for sections that are not one array, in the order given.
    template <std::uint32_t N>
    static void ProcessCascade(KzBiquadSection* const (&sections)[N], const float* in, float* out,
                               std::uint32_t n) {
        KzSecondOrderWords* words[N];
        for (std::uint32_t k = 0; k < N; ++k) {
            words[k] = &sections[k]->words_;
        }
        KzRunSectionsInStep(words, in, out, n);
    }
    // ProcessCascade on three channels (cascade k from in[k] to out[k]) with the three cascades
    // stepped side by side; the caller checks KzRunThreeCascadesInStep's conditions.
    template <std::uint32_t N>
    static void ProcessThreeCascades(KzBiquadSection (&sections)[3][N], const float* const (&in)[3],
                                     float* const (&out)[3], std::uint32_t n) {
        KzSecondOrderWords* words[3][N];
        for (std::uint32_t c = 0; c < 3; ++c) {
            for (std::uint32_t k = 0; k < N; ++k) {
                words[c][k] = &sections[c][k].words_;
            }
        }
        KzRunThreeCascadesInStep(words[0], words[1], words[2], in, out, n);
    }
#if KZ_WIDE_VECTORS_BUILT
    // The same with each cascade in one 256-bit vector, on AVX-512 processors (N <= 8).
    template <std::uint32_t N>
    static void ProcessThreeCascadesWide(KzBiquadSection (&sections)[3][N],
                                         const float* const (&in)[3], float* const (&out)[3],
                                         std::uint32_t n) {
        KzSecondOrderWords* words[3][N];
        for (std::uint32_t c = 0; c < 3; ++c) {
            for (std::uint32_t k = 0; k < N; ++k) {
                words[c][k] = &sections[c][k].words_;
            }
        }
        KzRunThreeCascadesInStepWide(words[0], words[1], words[2], in, out, n);
    }
#endif
    // Whether the state is finite.
    bool StateFinite() const {
        return words_.s1 - words_.s1 == 0.0f && words_.s2 - words_.s2 == 0.0f;
    }

    std::uint32_t Type() const {
        return type_;
    }
    // The smoothed values that the last Design used.
    float Frequency() const {
        return frequency_;
    }
    float Gain() const {
        return gain_;
    }
    float Q() const {
        return q_;
    }
    // Coefficients and state.
    const KzSecondOrderWords& Words() const {
        return words_;
    }
    // Stores the state of a copy of Words() that a frame loop stepped in a local.
    void StoreState(const KzSecondOrderWords& stepped) {
        words_.s1 = stepped.s1;
        words_.s2 = stepped.s2;
    }

  private:
    // The identity test's design that ignores the last one.
    friend struct KzBiquadDesignReference;
    // The identity test's sections with coefficient words no design gives.
    friend struct KzBiquadWordsSetter;

    static const KzParamTableOf<KzBiquadSection>& Params();
    // The coefficients of the current type from the smoothed values and the rate (into words_).
    void DesignWords(float rate, float invRate);
    // The type word; the parameters jump to their targets.
    void SetType(std::uint32_t type);
    void SetFrequencyTarget(float f) {
        frequencySmoother_.SetTarget(f);
    }
    void SetGainTarget(float db) {
        gainSmoother_.SetTarget(db + KZ_ANTI_DENORMAL);
    }
    // A Q of 0 is kept: 1e-15 is added to it.
    void SetQTarget(float q) {
        qSmoother_.SetTarget(q + KZ_ANTI_DENORMAL);
    }

    std::uint32_t type_ = KZ_BIQUAD_PASS;
    float frequency_ = 0.0f;
    float gain_ = 0.0f;
    float q_ = 0.0f;
    // What the last design read beside the smoothed values above (which only Design writes).
    // While all of it holds bit for bit and the words are still that design's (every path that
    // writes them otherwise clears designed_), a design would write the same words again: it is
    // skipped, since the tangent and the powers cost more than the block's samples once the
    // smoothers have settled. Kept beside the words: a design touches no further cache line.
    bool designed_ = false;
    std::uint32_t designedType_ = 0;
    float designedRate_ = 0.0f;
    float designedInvRate_ = 0.0f;
    KzSecondOrderWords words_;
    KzParamSmoother frequencySmoother_;
    KzParamSmoother qSmoother_;
    KzParamSmoother gainSmoother_;
};
