// KzOversampler: the rate-changing path of the oversampled shaper. The front end writes the
// frames of a block at the base rate; Upsample interpolates them to N times the rate through the
// factor's polyphase table (the curve then runs on the oversampled samples in place); Downsample
// brings them back to the base rate with fixed IIR decimators:
//   N = 1: copied through;
//   N = 2: half-band stage 1;
//   N = 4: half-band stage 1 to twice the rate, then half-band stage 2;
//   N = 6: the third-band stage to twice the rate, then half-band stage 1.
// The base and oversampled buffers keep a few samples of the previous block in front of the
// current one: the interpolator's taps reach back into the base buffer, and the decimators read
// the oversampled buffer from its start, hO samples behind what the curve wrote. The intermediate
// (twice-rate) buffer is written and read within one block from its start.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/rate/half_band_stage.h"
#include "kernel/blocks/shaper/dc_blocker.h"
#include "kernel/blocks/shaper/oversampling_tables.h"
#include "kernel/blocks/shaper/shaper_curves.h"
#include "kernel/engine/block.h"

// One factor's configuration: history lengths, interpolator table and the latency of the dry
// copy that matches the shaped path.
struct KzOversamplingSetup {
    std::uint32_t factor = 1;
    std::uint32_t baseHistory = 0;  // hB: base-rate samples kept for the interpolator's taps
    std::uint32_t overHistory = 0;  // hO: oversampled samples of delay
    std::uint32_t midHistory = 0;   // hI: 1 for N = 4 and 6; nothing of it carries over
    std::uint32_t latency = 1;      // frames
    const KzOversamplingTable* table = nullptr;  // null only for factor 1
};

// Whether the shaper has a processing path for a factor: 1, 2, 4 or 6.
bool KzIsOversamplingFactor(std::uint32_t factor);
// The setup of a factor at a sample rate. False for a factor without a path, and for a factor
// above 1 at a rate without tables (only 44100 and 48000 Hz have them).
bool KzFindOversamplingSetup(std::uint32_t factor, float rate, KzOversamplingSetup& setup);

// 3:1 decimator: three first-order allpass branches on the three phases of each triple,
// output (a + b + c) x 0.3333. As in KzHalfBandStage the inputs carry the anti-denormal value.
struct KzThirdBandStage {
    static constexpr float kA = 0.7396f;      // 0.739600003
    static constexpr float kB = 0.3513f;      // 0.351300001
    static constexpr float kC = 0.1013f;      // 0.101300001
    static constexpr float kScale = 0.3333f;  // 0.333299994

    float a = KZ_ANTI_DENORMAL;
    float b = KZ_ANTI_DENORMAL;
    float c = KZ_ANTI_DENORMAL;
    float x0Prev = KZ_ANTI_DENORMAL;

    void Reset() { a = b = c = x0Prev = KZ_ANTI_DENORMAL; }
    std::uint32_t Sanitize();

    float Step(float x0, float x1, float x2) {
        x0 = x0 + KZ_ANTI_DENORMAL;
        x1 = x1 + KZ_ANTI_DENORMAL;
        x2 = x2 + KZ_ANTI_DENORMAL;
        a = kA * x0 + x0Prev - kA * a;
        x0Prev = x0;
        b = kB * x1 + x0 - kB * b;
        c = kC * x2 + x1 - kC * c;
        return (a + b + c) * kScale;
    }

    // Input samples per output, and the step on the triple at `in` (for KzRunStageCascade).
    static constexpr std::uint32_t kRatio = 3;
    float StepAt(const float* in) { return Step(in[0], in[1], in[2]); }

    // Decimates 3 x outCount samples of `in` into outCount samples of `out`.
    void Run(const float* in, float* out, std::uint32_t outCount) {
        KzThirdBandStage s = *this;
        for (std::uint32_t k = 0; k < outCount; ++k) {
            out[k] = s.Step(in[3 * k], in[3 * k + 1], in[3 * k + 2]);
        }
        *this = s;
    }
};

// Half-band stage 1's step (KzHalfBandStage::Step) with its two branches side by side: branch A
// in lane 0, branch B in lane 1 (lanes 2 and 3 run on zero coefficients and are never read). Per
// pair (e, o), with e' and o' the inputs plus the anti-denormal value, lane 0 forms
//   ((A e' + 1 xA) + -0) - A yA) - +0
// and lane 1
//   ((B0 o' + B1 x1) + x2) - B1 y1) - B0 y2,
// Step's sums in Step's order: adding -0 and subtracting +0 give every value back as it was
// (zeros keep their sign) and 1 xA is xA. One vector operation does both branches' step where
// the scalar step took one for each, which the decimators' loop, bound by its float operations,
// feels; each branch's recursion keeps its length. The vectors stay in registers only while the
// object is a local.
struct KzHalfBandLanes {
    using Lanes = float __attribute__((vector_size(16)));

    explicit KzHalfBandLanes(const KzHalfBandStage& s)
        : x{s.xA, s.x1, 0.0f, 0.0f},
          older{-0.0f, s.x2, -0.0f, -0.0f},
          y{s.yA, s.y1, 0.0f, 0.0f},
          yOlder{0.0f, s.y2, 0.0f, 0.0f} {}

    // One output from the pair (e, o) in lanes 0 and 1 of `pair`.
    float Step(Lanes pair) {
        const Lanes in = pair + offset;
        Lanes v = k * in + x * carry;
        v = v + older;
        v = (v - feedback * y) - feedbackOlder * yOlder;
        // x2 <- x1 and y2 <- y1 (lane 0 held at -0 and +0), then the new inputs and outputs.
        older = __builtin_shufflevector(x, negativeZero, 4, 1, 6, 7);
        yOlder = __builtin_shufflevector(y, Lanes{}, 4, 1, 6, 7);
        x = in;
        y = v;
        return (v[0] + v[1]) * 0.5f;
    }

    void Store(KzHalfBandStage& s) const {
        s.xA = x[0];
        s.x1 = x[1];
        s.x2 = older[1];
        s.yA = y[0];
        s.y1 = y[1];
        s.y2 = yOlder[1];
    }

    const Lanes k = {KZ_HALF_BAND_A, KZ_HALF_BAND_B0, 0.0f, 0.0f};
    const Lanes carry = {1.0f, KZ_HALF_BAND_B1, 0.0f, 0.0f};
    const Lanes feedback = {KZ_HALF_BAND_A, KZ_HALF_BAND_B1, 0.0f, 0.0f};
    const Lanes feedbackOlder = {0.0f, KZ_HALF_BAND_B0, 0.0f, 0.0f};
    const Lanes offset = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};
    const Lanes negativeZero = {-0.0f, -0.0f, -0.0f, -0.0f};
    Lanes x;       // (xA, x1): the last inputs
    Lanes older;   // (-0, x2)
    Lanes y;       // (yA, y1): the last outputs
    Lanes yOlder;  // (+0, y2)
};

// The third-band stage and half-band stage 1 that decimate factor 6, as values for a loop that
// steps them itself. The third-band stage's three branches run side by side in lanes 0 to 2 of
// one vector (lane 3 runs on a zero coefficient and is never read); every branch does the same
// steps in the same order as KzThirdBandStage::Step. Per triple (x0, x1, x2) the lanes form
// (k x + p) - k s with k = (kA, kB, kC), x = (x0, x1, x2) and p = (x0 of the triple before, x0,
// x1); each output sums (a + b) + c, both outputs of a frame in the lanes of one vector. For
// lanes that it does not use ThirdBand(i) reads up to in[6 i + 8], which must lie inside the
// buffer. The half-band stage steps as KzHalfBandStage (Half) or as KzHalfBandLanes, the same
// bits. The vectors stay in registers only while the object is a local.
template <class Half>
struct KzSixfoldSteps {
    using Lanes = float __attribute__((vector_size(16)));

    KzSixfoldSteps(const KzThirdBandStage& first, const KzHalfBandStage& second,
                   const float* oversampled, float* intermediate)
        : branches{first.a, first.b, first.c, 0.0f},
          previous{first.x0Prev, 0.0f, 0.0f, 0.0f},
          half(second),
          in(oversampled),
          mid(intermediate) {
        // `shifted` holds the next even triple moved up a lane.
        shifted = Load(in) + offset;
        shifted = __builtin_shufflevector(shifted, shifted, 0, 0, 1, 2);
    }

    // The third-band steps of frame i (frames in order), answering its (e, o) in lanes 0 and 1,
    // which also go to the intermediate buffer.
    Lanes ThirdBand(std::uint32_t i) { return ThirdBandAt(in + 6 * i, mid + 2 * i); }
    // ThirdBand on the next frame, `in` and `mid` moved on past it: for a loop that walks the
    // frames in order and keeps no index of its own for them.
    Lanes NextThirdBand() {
        const Lanes sums = ThirdBandAt(in, mid);
        in += 6;
        mid += 2;
        return sums;
    }
    // The third-band steps of the frame whose six samples start at x, its (e, o) stored at m.
    Lanes ThirdBandAt(const float* x, float* m) {
        Lanes even;
        if constexpr (std::is_same_v<Half, KzHalfBandStage>) {
            const Lanes xe = Load(x) + offset;
            const Lanes pe = __builtin_shufflevector(shifted, previous, 4, 1, 2, 3);
            branches = (k * xe + pe) - k * branches;
            even = branches;
            const Lanes xo = Load(x + 3) + offset;
            const Lanes po = __builtin_shufflevector(Load(x + 2) + offset, xe, 4, 1, 2, 3);
            branches = (k * xo + po) - k * branches;
            previous = xo;
            shifted = Load(x + 5) + offset;
        } else {
            // The loops built for 32 vector registers: the frame's samples and the next two
            // (x[0] to x[7]) take the offset in one 256-bit sum, and the triples and their
            // predecessors are lanes of it (each lane's value is the sum above); the even
            // triple's x0Prev comes from `previous`. `shifted` is left as it is.
            using Wide = float __attribute__((vector_size(8 * sizeof(float))));
            Wide all;
            __builtin_memcpy(&all, x, sizeof all);
            all = all + __builtin_shufflevector(offset, offset, 0, 1, 2, 3, 0, 1, 2, 3);
            const Lanes xe = __builtin_shufflevector(all, all, 0, 1, 2, 3);
            const Lanes pe = __builtin_shufflevector(xe, previous, 4, 0, 1, 2);
            branches = (k * xe + pe) - k * branches;
            even = branches;
            const Lanes xo = __builtin_shufflevector(all, all, 3, 4, 5, 6);
            const Lanes po = __builtin_shufflevector(all, all, 0, 3, 4, 5);
            branches = (k * xo + po) - k * branches;
            previous = xo;
        }
        // (e, o) from lanes 0, 1 and 2 of the two steps.
        const Lanes low = __builtin_shufflevector(even, branches, 0, 4, 1, 5);
        const Lanes high = __builtin_shufflevector(even, branches, 2, 6, 3, 7);
        const Lanes sums = ((low + __builtin_shufflevector(low, low, 2, 3, 2, 3)) + high) * scale;
        __builtin_memcpy(m, &sums, 2 * sizeof(float));
        return sums;
    }
    // The half-band step on a frame's (e, o).
    float HalfBand(Lanes sums) {
        if constexpr (std::is_same_v<Half, KzHalfBandStage>) {
            return half.Step(sums[0], sums[1]);
        } else {
            return half.Step(sums);
        }
    }
    // Both stages on the next frame (NextThirdBand). A loop takes its frames either all by
    // ThirdBand(i) or all by NextThirdBand, which moves `in` on.
    float NextFrame() { return HalfBand(NextThirdBand()); }

    void Store(KzThirdBandStage& first, KzHalfBandStage& second) const {
        first.a = branches[0];
        first.b = branches[1];
        first.c = branches[2];
        first.x0Prev = previous[0];
        if constexpr (std::is_same_v<Half, KzHalfBandStage>) {
            second = half;
        } else {
            half.Store(second);
        }
    }

    static Lanes Load(const float* p) {
        Lanes v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }

    const Lanes k = {KzThirdBandStage::kA, KzThirdBandStage::kB, KzThirdBandStage::kC, 0.0f};
    const Lanes offset = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};
    const Lanes scale = {KzThirdBandStage::kScale, KzThirdBandStage::kScale,
                         KzThirdBandStage::kScale, KzThirdBandStage::kScale};
    Lanes branches;
    Lanes previous;  // lane 0: the last triple's x0
    Lanes shifted;
    Half half;
    const float* in;
    float* mid;
};

// The half-band stage stepped as KzHalfBandStage::Step: the reference, and the SSE2 loops'.
using KzSixfoldDecimation = KzSixfoldSteps<KzHalfBandStage>;
// Its branches in lanes (KzHalfBandLanes), for the loops built for 32 vector registers.
using KzSixfoldDecimationLanes = KzSixfoldSteps<KzHalfBandLanes>;

class KzOversampler {
  public:
    static constexpr std::uint32_t kMaxFactor = 6;
    // Work buffers: history plus a whole block (with room to spare, as the block's layout has).
    static constexpr std::uint32_t kBaseFrames = 133;
    static constexpr std::uint32_t kOverFrames = 773;
    static constexpr std::uint32_t kMidFrames = 261;
    // Upsample forms the outputs of this many frames at once, side by side.
    static constexpr std::uint32_t kGroupFrames = 4;

    KzOversampler() { Reset(); }

    const KzOversamplingSetup& Setup() const { return setup_; }
    // Takes a new setup found by KzFindOversamplingSetup; the buffers and decimator states are
    // kept as they are.
    void SetSetup(const KzOversamplingSetup& setup);

    // Work buffers and decimator states 1e-15.
    void Reset();
    // Work-buffer values that fail the finite-float rule become 0, decimator states 1e-15;
    // answers how many.
    std::uint32_t Sanitize();

    // The factor the buffers run at: the table's, 1 without one.
    std::uint32_t Factor() const { return setup_.table != nullptr ? setup_.table->factor : 1; }
    // Where the front end writes the n base-rate frames of the current block.
    float* Base() { return base_ + setup_.baseHistory; }
    // Interpolates the n frames written at Base() (n at most 128) to factor x n samples and
    // answers where they are, for the curve to shape them in place.
    float* Upsample(std::uint32_t n);
    // Upsample with the shaper's front end and curve folded in: each base frame is first
    // finished with a one-pole low-pass of h,
    //   b = (b - h[i]) c + h[i]; Base()[i] += b
    // (b carried in and out through `b`), and the oversampled samples are then shaped by
    // `curve` as curve.Run would shape them. The low-pass, and a curve that keeps no state, run
    // inside the interpolator's loop, so that the low-pass's recursion overlaps the
    // interpolation.
    float* Upsample(std::uint32_t n, const float* h, float c, float& b, KzShaperCurve& curve);
    // Upsample(n, h, c, b, curve) on this oversampler, then other.Upsample(n, otherH, otherC,
    // otherB, otherCurve), the same steps on each. Where both run the loops built for 32 vector
    // registers (WideVectors()) the other's low-pass steps in this one's interpolator loop beside
    // its own, so that its recursion overlaps work instead of waiting alone beside the other's
    // interpolator, whose base frames are then finished.
    void UpsampleBeside(KzOversampler& other, std::uint32_t n, const float* h, float c, float& b,
                        KzShaperCurve& curve, const float* otherH, float otherC, float& otherB,
                        KzShaperCurve& otherCurve);
    // Decimates this block's oversampled samples into n frames of `out`.
    void Downsample(std::uint32_t n, float* out);
    // Downsample, each frame then passed through `dc`: the same steps as dc.Run(out, n) after
    // Downsample, taken in the decimators' loop so that the blocker's recursion overlaps theirs.
    void Downsample(std::uint32_t n, float* out, KzDcBlocker& dc);
    // Whether the two calls above run their loops built for processors with 32 vector registers
    // (wide_vectors.h), the same steps in the same order: on from construction wherever the
    // processor has them. Tests and benchmarks hold an oversampler to the SSE2 loops to compare.
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }
    bool WideVectors() const { return wide_; }
    // For a loop that takes the decimators' steps itself, beside other work, at factor 6 only
    // (Factor() == 6): the decimators as values over this block's oversampled samples.
    // NextFrame() n times, then EndSixfold, take the steps Downsample(n, ...) takes before its
    // frames go on (n at most KZ_BLOCK_FRAMES).
    // BeginSixfoldLanes gives the same steps with the half-band stage's branches in lanes.
    KzSixfoldDecimation BeginSixfold() { return {third_, half1_, over_, mid_}; }
    KzSixfoldDecimationLanes BeginSixfoldLanes() { return {third_, half1_, over_, mid_}; }
    // (Inline, so that the steps' states stay in registers up to here.)
    template <class Half>
    void EndSixfold(const KzSixfoldSteps<Half>& steps, std::uint32_t n) {
        steps.Store(third_, half1_);
        KeepOversampledTail(6 * (n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES));
    }

  private:
    // Pairs: the interpolator forms two groups of frames at once in 256-bit vectors (only in
    // the loops built for them).
    template <bool Pairs>
    float* UpsampleThrough(std::uint32_t n, const float* h, float c, float& b,
                           KzShaperCurve& curve);
    float* UpsampleThroughWide(std::uint32_t n, const float* h, float c, float& b,
                               KzShaperCurve& curve);
    void UpsampleBesideWide(KzOversampler& other, std::uint32_t n, const float* h, float c,
                            float& b, KzShaperCurve& curve, const float* otherH, float otherC,
                            float& otherB, KzShaperCurve& otherCurve);
    // The interpolator with `finish` finishing the base frames, shaped by `curve`.
    template <bool Pairs, class Finish>
    float* UpsampleShaped(std::uint32_t n, Finish& finish, KzShaperCurve& curve);
    void DownsampleDcWide(std::uint32_t n, float* out, KzDcBlocker& dc);
    // Moves the history the next block's decimators read (the last hO of `used` oversampled
    // samples) to the front of the buffer.
    void KeepOversampledTail(std::uint32_t used);
    template <bool Pairs, class Finish, class Shape>
    float* UpsampleAfter(std::uint32_t n, Finish& finish, Shape shape);
    template <class Sixfold, class Post>
    void DownsampleThrough(std::uint32_t n, float* out, Post& post);

    KzOversamplingSetup setup_;
    bool wide_ = KzWideVectorsAvailable();
    float base_[kBaseFrames] = {};
    float over_[kOverFrames] = {};
    float mid_[kMidFrames] = {};
    // The table's taps laid out for a group of frames: for tap j, N x kGroupFrames values, value
    // m the tap of phase m / kGroupFrames (the same for each frame of the group); what the SSE2
    // loops read.
    float groupTaps_[KZ_OVERSAMPLING_MAX_TAPS * kGroupFrames * kMaxFactor] = {};
    // What a call reads of the object past the base history, together at its end (where a
    // block that holds the oversampler last has the members it reads next).
    KzHalfBandStage half1_;
    KzHalfBandStage half2_;
    KzThirdBandStage third_;
    // The table's taps, tap j of phase k at j x kMaxFactor + k: what the loops built for 32
    // vector registers read, each spread over a vector's lanes as it is loaded (three lines
    // where groupTaps_ takes nine).
    float taps_[KZ_OVERSAMPLING_MAX_TAPS * kMaxFactor] = {};
};
