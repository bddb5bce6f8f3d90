#include "kernel/blocks/modulation/composite_modulation_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KZ_WIDE_VECTORS_BUILT
#include <immintrin.h>
#endif

#include "kernel/blocks/common/buses_meet.h"
#include "kernel/blocks/common/fetch_stretch.h"
#include "kernel/blocks/common/float8_lanes.h"
#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

float Clip1(float v) {
    return std::fabs(v) > 1.0f ? std::copysign(1.0f, v) : v;
}

// Second-order sections in the lanes of one vector (four or eight floats, M its lane mask), each
// stepped on its own input with KzSecondOrderWords::Step's arithmetic in Step's order: lanes 0 to 3
// from `low`, 4 to 7 from `high`. A missing section leaves its lane with zero coefficients and
// state; what that lane computes is never stored. Eight lanes only on the loops built for AVX-512,
// always inlined there. (Vectors by reference: the default build passes none of 32 bytes by value.)
template <typename V, typename M>
struct SecondOrderLanes {
    static constexpr std::uint32_t kLanes = sizeof(V) / sizeof(float);
    V b0{}, b1{}, b2{}, f1{}, f2{}, s1{}, s2{};

    [[gnu::always_inline]] explicit SecondOrderLanes(KzSecondOrderWords* const (&low)[4],
                                                     KzSecondOrderWords* const* high = nullptr) {
        for (std::uint32_t k = 0; k < kLanes; ++k) {
            if (const KzSecondOrderWords* w = k < 4 ? low[k] : high[k - 4]) {
                b0[k] = w->b0;
                b1[k] = w->b1;
                b2[k] = w->b2;
                f1[k] = w->f1;
                f2[k] = w->f2;
                s1[k] = w->s1;
                s2[k] = w->s2;
            }
        }
    }

    [[gnu::always_inline]] void Store(KzSecondOrderWords* const (&low)[4],
                                      KzSecondOrderWords* const* high = nullptr) const {
        for (std::uint32_t k = 0; k < kLanes; ++k) {
            if (KzSecondOrderWords* w = k < 4 ? low[k] : high[k - 4]) {
                w->s1 = s1[k];
                w->s2 = s2[k];
            }
        }
    }

    // Every lane steps.
    [[gnu::always_inline]] void Step(const V& x, V& y) { Next(x, y, s1, s2); }

    // Only the lanes of `active` keep their new state.
    [[gnu::always_inline]] void StepWhere(const V& x, const M& active, V& y) {
        V n1, n2;
        Next(x, y, n1, n2);
        s1 = active ? n1 : s1;
        s2 = active ? n2 : s2;
    }

  private:
    [[gnu::always_inline]] void Next(const V& x, V& y, V& n1, V& n2) const {
        const V ad = V{} + KZ_ANTI_DENORMAL;
        y = b0 * x + s1 + ad;
        n1 = f1 * y + b1 * x + s2 + ad;
        n2 = f2 * y + b2 * x;
    }
};

using KzInt8 = std::int32_t __attribute__((vector_size(32)));
using SectionQuad = SecondOrderLanes<KzFloat4, KzInt4>;
// The staged step's two quads as one vector: the path's four sections in lanes 0 to 3, the
// side's in 4 to 7.
using SectionOct = SecondOrderLanes<KzFloat8, KzInt8>;

// |v| and copysign(magnitude, sign) by lane (for V = float, std::fabs and std::copysign).
template <typename V>
V LaneAbs(V v) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return std::fabs(v);
    } else {
        return reinterpret_cast<V>(reinterpret_cast<KzInt4>(v) & 0x7FFFFFFF);
    }
}

template <typename V>
V LaneCopySign(V magnitude, V sign) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return std::copysign(magnitude, sign);
    } else {
        const KzInt4 signBit = reinterpret_cast<KzInt4>(sign) & std::int32_t{-0x7FFFFFFF - 1};
        return reinterpret_cast<V>((reinterpret_cast<KzInt4>(magnitude) & 0x7FFFFFFF) | signBit);
    }
}

// Clip1 by lane, without a branch: the shaped LFO mix crosses the limit too often for a branch to
// be predicted well.
template <typename V>
V Clip1Select(V v) {
    if constexpr (sizeof(V) == sizeof(float)) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const std::uint32_t over = 0u - static_cast<std::uint32_t>(std::fabs(v) > 1.0f);
        const std::uint32_t one = (bits & 0x80000000u) | 0x3F800000u;  // copysign(1, v)
        bits = (one & over) | (bits & ~over);
        float clipped;
        std::memcpy(&clipped, &bits, sizeof clipped);
        return clipped;
    } else {
        const V one = KzSplat<V>(1.0f);
        return LaneAbs(v) > one ? LaneCopySign(one, v) : v;
    }
}

// v < 1 ? 1 : v by lane (NaN stays) without a branch: the SSE maximum answers its second operand
// when the first is not greater.
template <typename V>
V AtLeastOne(V v) {
#if defined(__SSE__)
    if constexpr (sizeof(V) == sizeof(float)) {
        return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(1.0f), _mm_set_ss(v)));
    }
#endif
    return KzLaneMax(KzSplat<V>(1.0f), v);
}

// [low, v[0], v[1], v[2]]: on SSE2 a byte shift and a move (the general shuffle the compiler
// would emit takes four or five instructions).
KzFloat4 ShiftUp(KzFloat4 v, float low) {
#if defined(__SSE2__)
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(low));
#else
    return __builtin_shufflevector(KzFloat4{low}, v, 0, 4, 5, 6);
#endif
}

// The drive stage: gain, then soft clipping and squaring where switched on.
struct DriveStage {
    float drive;
    bool clip;
    bool squaring;

    float operator()(float y) const {
        float e = y * drive;
        if (clip) {
            e = Clip1(e);
            e = e * (2.0f - std::fabs(e));
        }
        if (squaring) {
            e = e * e;
        }
        return e;
    }
};

// The swept band-pass after the read: its gain and damping words and its two states. A step
// answers the band state it held before.
struct SweptBandPass {
    float d;
    float q;
    float band;
    float low;

    float Step(float y, float f) {
        const float nextBand = (y * d - band * q - low) * f + band;
        const float nextLow = nextBand * f + low;
        y = band;
        band = nextBand;
        low = nextLow;
        return y;
    }
};

// Frames the staged loop keeps between the read and the output (on the SSE2 loops; the loops
// built for AVX-512 keep one more: StagedLoop).
constexpr std::uint32_t kStagedLag = 6;
constexpr std::uint32_t kWideStagedLag = kStagedLag + 1;

// One chunk's path through a line of at least kStagedLag + 1 samples whose reads all lie at
// least kStagedLag frames back: the chunk's buses and settings, and the state the loop carries
// (loaded into locals, stored back at the end).
struct StagedLine {
    const float* x;
    const float* times;
    const float* sweeps;
    float* left;
    float* right;
    float* ring;
    std::uint32_t length;
    bool bandOn;
    DriveStage drive;
    std::uint32_t* position;
    SweptBandPass* bandPass;
    KzSmootherGlide* fade;
    KzSmootherGlide* output;
    KzFeedbackOnePole* feedback;
    KzSecondOrderWords* const (&path)[4];  // the three biquads and section A
    KzSecondOrderWords* const (&side)[4];  // the input filter, sections B and C, none
    // Where not null, a sine stepped beside the line: its first KZ_BLOCK_FRAMES steps from
    // `sineFrom` (sine, cosine, increment) into sines and cosines.
    const float* sineFrom = nullptr;
    float* sines = nullptr;
    float* cosines = nullptr;
    // Where not null (with the sine), the plan's six smoothers stepped beside the line as one
    // eight-lane vector: their first KZ_BLOCK_FRAMES steps from `glideFrom` (states, coefficients,
    // increments, eight floats each) into glideSteps, eight floats a frame. Null where all six
    // have settled: the next plan then steps none of them.
    const float* glideFrom = nullptr;
    float* glideSteps = nullptr;
};

// The path through the line in stages: step t takes frame t through the read, frame t - 1
// through the first biquad, and so on to frame t - kStagedLag through the last output section.
// The read of frame t then finds every sample it takes already written (frame t - 5 writes
// earlier in the same step). Within a step the stages are independent and only each recursion's
// own chain links one step to the next, so the sections of a step run as the lanes of two
// vectors: the three biquads and section A (frames t - 1 to t - 4) in one, the input filter and
// section B (frame t - 5) and section C (frame t - 6) in the other (on the loops built for AVX-512
// as one vector, with sections B and C a frame later: StagedLoop). The loop's state lives in the
// object, which its runners keep in locals: inlined into the block's Process, the compiler kept
// the section states in memory, a store and a load on every step's chain.
// Each frame's read time split as KzDelayLine::ReadFractionalIn splits it: the whole samples
// back (the line's length for a time that reaches past the line) and the fraction. Kept apart
// from the loop's state, whose frame-indexed arrays would hold all of it in memory.
struct StagedReads {
    alignas(64) std::uint32_t backs[KZ_BLOCK_FRAMES];
    alignas(64) float fractions[KZ_BLOCK_FRAMES];
    alignas(64) float values[KZ_BLOCK_FRAMES];  // the reads taken ahead of the loop (ReadAhead)
};

// Each frame's read time split as KzDelayLine::ReadFractionalIn splits it, four frames at a time:
// the whole samples back and the fraction, or the line's length for a time that reaches past the
// line (the read then takes the oldest sample alone). The times here are at least kStagedLag and
// not NaN. Apart from the loop: a lambda that captured the loop's object kept its state in memory.
// Inlined into each staged run, so that the wide runs take it in their own build and make no call.
[[gnu::always_inline]] inline void SplitReadTimes(const StagedLine& line, std::uint32_t n,
                                                  StagedReads& reads) {
    const float* const times = line.times;
    const std::uint32_t length = line.length;
    const float lengthF = static_cast<float>(length);
    KzForEachLane(
        n, [&](auto lane, std::uint32_t i) __attribute__((always_inline)) {
            using V = decltype(lane);
            const V delay = KzLoad<V>(times + i);
            if constexpr (sizeof(V) == sizeof(float)) {
                const bool inRange = delay < lengthF;
                const std::uint32_t whole = inRange ? static_cast<std::uint32_t>(delay) : 0u;
                reads.backs[i] = inRange ? whole : length;
                reads.fractions[i] = delay - static_cast<float>(whole);
            } else {
                const KzInt4 inRange = delay < KzSplat<V>(lengthF);
                const KzInt4 whole = __builtin_convertvector(inRange ? delay : V{}, KzInt4);
                const KzInt4 back = inRange ? whole : static_cast<std::int32_t>(length);
                std::memcpy(reads.backs + i, &back, sizeof back);
                KzStore(reads.fractions + i, delay - __builtin_convertvector(whole, V));
            }
        });
}

// KzFeedbackOnePole's words and its Feed's arithmetic, without the object's table of virtual
// functions, which kept the whole loop's object (and its states) in memory.
struct FeedbackWords {
    float state;
    float gain;
    float pole;
    float inputGain;

    float Feed(float input, float returned, float limit) {
        const float u = std::fabs(returned) > limit ? std::copysign(limit, returned) : returned;
        const double next = (static_cast<double>(u) + 1e-15) * static_cast<double>(gain) +
                            static_cast<double>(pole * state);
        state = static_cast<float>(next);
        return input * inputGain + state;
    }
};

// The two quads of sections a staged step runs: apart (SectionQuad each) on the SSE2 loops, as one
// SectionOct on the loops built for AVX-512, where one eight-lane step takes the place of two
// four-lane ones.
struct QuadPair {
    SectionQuad path;
    SectionQuad side;

    QuadPair(KzSecondOrderWords* const (&pathSections)[4],
             KzSecondOrderWords* const (&sideSections)[4])
        : path(pathSections), side(sideSections) {}

    void Store(KzSecondOrderWords* const (&pathSections)[4],
               KzSecondOrderWords* const (&sideSections)[4]) const {
        path.Store(pathSections);
        side.Store(sideSections);
    }
};

// On the loops built for AVX-512 the eight sections step as one vector (SectionOct), and sections B
// and C take frames t - 6 and t - 7: the drive stage's output reaches section B a step after the
// ring's write takes it, so that the drive stage is off the chain from one step's vector to the
// next (the path's lanes would otherwise wait on it).
template <bool kWide>
class StagedLoop {
  public:
    static constexpr std::uint32_t kLag = kWide ? kWideStagedLag : kStagedLag;
    static constexpr std::uint32_t kSectionBLag = kLag - 1;

    [[gnu::always_inline]] StagedLoop(const StagedLine& line, std::uint32_t n, StagedReads& reads)
        : line_(&line),
          backs_(reads.backs),
          fractions_(reads.fractions),
          values_(reads.values),
          x_(line.x),
          sweeps_(line.sweeps),
          left_(line.left),
          right_(line.right),
          ring_(line.ring),
          length_(line.length),
          n_(n),
          bandOn_(line.bandOn),
          drive_(line.drive),
          position_(*line.position),
          readAt_(*line.position),
          bandPass_(*line.bandPass),
          fade_(*line.fade),
          output_(*line.output),
          feedback_{.state = line.feedback->state,
                    .gain = line.feedback->gain,
                    .pole = line.feedback->pole,
                    .inputGain = line.feedback->inputGain},
          sections_(line.path, line.side),
          sines_(line.sines),
          cosines_(line.cosines),
          glideSteps_(line.glideSteps) {
        if (sines_ != nullptr) {
            aheadSine_ = line.sineFrom[0];
            aheadCosine_ = line.sineFrom[1];
            aheadIncrement_ = line.sineFrom[2];
        }
        if (glideSteps_ != nullptr) {
            std::memcpy(&aheadGlide_, line.glideFrom, sizeof aheadGlide_);
            std::memcpy(&glideCoefficients_, line.glideFrom + 8, sizeof glideCoefficients_);
            std::memcpy(&glideIncrements_, line.glideFrom + 16, sizeof glideIncrements_);
        }
    }

    std::uint32_t Steps() const { return n_ + kLag; }

    // Step t; `kFull` where every stage has its frame (kLag <= t < n), `kAhead` where the
    // reads were taken before the loop (ReadAhead).
    template <bool kFull, bool kAhead, bool kSine>
    [[gnu::always_inline]] void Step(std::uint32_t t) {
        const std::uint32_t n = n_;
        auto has = [&](std::uint32_t lag) { return kFull || (t >= lag && t - lag < n); };
        auto lane = [&](std::uint32_t lag) { return has(lag) ? -1 : 0; };
        float sideOut[3];  // the input filter's, section B's and section C's outputs
        float pathLast;    // section A's output
        if constexpr (kWide) {
            // The step's inputs: the read, the path's outputs moved up a section, the input, the
            // drive stage's output of the step before last and section B's last output (section
            // C's frame is the one section B stepped in the step before, so it is never a resting
            // lane's). Lane 7, no section's, takes its own last output: its zero words keep that
            // finite.
            KzFloat4 fresh{};
            fresh[0] = read0_;
            fresh[1] = has(5) ? x_[t - 5] : 0.0f;
            fresh[2] = drivenBefore_;
            const KzFloat8 freshLanes =
                __builtin_shufflevector(fresh, fresh, 0, 1, 2, 3, -1, -1, -1, -1);
            const KzFloat8 in = __builtin_shufflevector(out_, freshLanes, 8, 0, 1, 2, 9, 10, 5, 7);
            KzFloat8 y;
            if constexpr (kFull) {
                sections_.Step(in, y);
            } else {
                sections_.StepWhere(in,
                                    KzInt8{lane(1), lane(2), lane(3), lane(4), lane(5),
                                           lane(kSectionBLag), lane(kLag), 0},
                                    y);
            }
            out_ = y;
            sideOut[0] = y[4];
            sideOut[1] = y[5];
            sideOut[2] = y[6];
            pathLast = y[3];
        } else {
            const KzFloat4 pathIn = ShiftUp(pathOut_, read0_);
            const KzFloat4 sideIn = {has(5) ? x_[t - 5] : 0.0f, driven_, sectionBOut_, 0.0f};
            KzFloat4 side;
            if constexpr (kFull) {
                sections_.path.Step(pathIn, pathOut_);
                sections_.side.Step(sideIn, side);
            } else {
                sections_.path.StepWhere(pathIn, KzInt4{lane(1), lane(2), lane(3), lane(4)},
                                         pathOut_);
                sections_.side.StepWhere(sideIn, KzInt4{lane(5), lane(5), lane(6), 0}, side);
            }
            sideOut[0] = side[0];
            sideOut[1] = side[1];
            sideOut[2] = side[2];
            pathLast = pathOut_[3];
        }
        if (has(kLag)) {
            const float z = sideOut[2];
            const float level = output_.Step();
            left_[t - kLag] = z * level;
            right_[t - kLag] = z * level;
        }
        if (has(5)) {
            ring_[position_] = feedback_.Feed(sideOut[0], driven_, 1.0f) * fade_.Step();
            position_ = Next(position_);
            if constexpr (!kWide) {
                sectionBOut_ = sideOut[1];
            }
        }
        if constexpr (kWide) {
            drivenBefore_ = driven_;
        }
        if (has(4)) {
            driven_ = drive_(pathLast);
        }
        if (kSine && t < KZ_BLOCK_FRAMES) {
            // KzOscillator::Quadrature::Advance's arithmetic in its order.
            aheadSine_ = aheadSine_ + aheadIncrement_ * aheadCosine_;
            aheadCosine_ = aheadCosine_ - aheadIncrement_ * aheadSine_;
            sines_[t] = aheadSine_;
            cosines_[t] = aheadCosine_;
            if (glideSteps_ != nullptr) {
                // KzSmootherGlide::Step's arithmetic, lane by lane.
                aheadGlide_ = aheadGlide_ * glideCoefficients_ + glideIncrements_;
                std::memcpy(glideSteps_ + 8 * t, &aheadGlide_, sizeof aheadGlide_);
            }
        }
        if (has(0) && kAhead) {
            float y = values_[t];
            if (bandOn_) {
                y = bandPass_.Step(y, sweeps_[t]);
            }
            read0_ = y;
        } else if (has(0)) {
            const std::uint32_t length = length_;
            const std::uint32_t back = backs_[t];
            const std::uint32_t i = readAt_ >= back ? readAt_ - back : readAt_ + length - back;
            const std::uint32_t j = i == 0 ? length - 1 : i - 1;
            const float y0 = ring_[i];
            float y = back == length ? y0 : (ring_[j] - y0) * fractions_[t] + y0;
            readAt_ = Next(readAt_);
            if (bandOn_) {
                y = bandPass_.Step(y, sweeps_[t]);
            }
            read0_ = y;
        }
    }

    [[gnu::always_inline]] void Store() const {
        sections_.Store(line_->path, line_->side);
        *line_->position = position_;
        *line_->bandPass = bandPass_;
        line_->fade->state = fade_.state;
        line_->output->state = output_.state;
        line_->feedback->state = feedback_.state;
    }

  private:
    std::uint32_t Next(std::uint32_t at) const { return at + 1 == length_ ? 0u : at + 1; }

    const StagedLine* line_;
    std::uint32_t* backs_;
    float* fractions_;
    float* values_;
    const float* x_;
    const float* sweeps_;
    float* left_;
    float* right_;
    float* ring_;
    std::uint32_t length_;
    std::uint32_t n_;
    bool bandOn_;
    DriveStage drive_;
    std::uint32_t position_;
    std::uint32_t readAt_;
    SweptBandPass bandPass_;
    KzSmootherGlide fade_;
    KzSmootherGlide output_;
    FeedbackWords feedback_;
    std::conditional_t<kWide, SectionOct, QuadPair> sections_;
    KzFloat4 pathOut_{};  // the last step's outputs of the four path sections (SSE2 loops)
    KzFloat8 out_{};      // the last step's outputs of the eight lanes (loops built for AVX-512)
    float read0_ = 0.0f;
    float driven_ = 0.0f;
    float sectionBOut_ = 0.0f;   // (SSE2 loops)
    float drivenBefore_ = 0.0f;  // the drive stage's output a step before driven_ (wide loops)
    float* sines_;
    float* cosines_;
    float aheadSine_ = 0.0f;
    float aheadCosine_ = 0.0f;
    float aheadIncrement_ = 0.0f;
    float* glideSteps_;
    KzFloat8 aheadGlide_{};
    KzFloat8 glideCoefficients_{};
    KzFloat8 glideIncrements_{};
};

// Every step of the loops in `loops` (of one frame count), step by step, each loop's step of t
// before the next loop's: the loops share no memory, so each gives what it gives alone, and
// their chains overlap.
template <bool kAhead, bool kSine = false, class... Loops>
[[gnu::always_inline]] inline void RunStagedLoops(std::uint32_t steps, Loops&... loops) {
    constexpr std::uint32_t kLag = std::max({Loops::kLag...});
    std::uint32_t t = 0;
    for (; t < kLag && t < steps; ++t) {
        (loops.template Step<false, kAhead, kSine>(t), ...);
    }
    for (; t + kLag < steps; ++t) {
        (loops.template Step<true, kAhead, kSine>(t), ...);
    }
    for (; t < steps; ++t) {
        (loops.template Step<false, kAhead, kSine>(t), ...);
    }
    (loops.Store(), ...);
}

[[gnu::noinline]] void RunStagedLine(const StagedLine& line, std::uint32_t n) {
    StagedReads reads;
    SplitReadTimes(line, n, reads);
    StagedLoop<false> loop(line, n, reads);
    RunStagedLoops<false>(loop.Steps(), loop);
}

// Two blocks' lines of one frame count side by side; on AVX-512 processors with both loops' states
// in the 32 vector registers.
[[gnu::noinline]] void RunStagedLinePair(const StagedLine& a, const StagedLine& b,
                                         std::uint32_t n) {
    StagedReads readsA;
    StagedReads readsB;
    SplitReadTimes(a, n, readsA);
    SplitReadTimes(b, n, readsB);
    StagedLoop<false> loopA(a, n, readsA);
    StagedLoop<false> loopB(b, n, readsB);
    RunStagedLoops<false>(loopA.Steps(), loopA, loopB);
}

#if KZ_WIDE_VECTORS_BUILT

// Where every read of the chunk lies at least n frames back (reads split), takes them all ahead
// of the staged loop into reads.values, eight at a time and gathered, and answers true. Each
// sample such a read takes was written before the chunk (the ring's other end included) or is
// one the chunk writes only after that read, so the values are those the loop's reads take.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline bool ReadAhead(const StagedLine& line,
                                                             std::uint32_t n, StagedReads& reads) {
    const std::uint32_t length = line.length;
    std::uint32_t nearest = length;
    for (std::uint32_t t = 0; t < n; ++t) {
        nearest = reads.backs[t] < nearest ? reads.backs[t] : nearest;
    }
    if (nearest < n) {
        return false;
    }
    const float* const ring = line.ring;
    const std::uint32_t position = *line.position;
    const auto lengthLanes = static_cast<std::int32_t>(length);
    std::uint32_t t = 0;
    for (; t + 8 <= n; t += 8) {
        KzInt8 back;
        std::memcpy(&back, reads.backs + t, sizeof back);
        // The write position of each frame, past the ring's end unwrapped: every read lies more
        // than its frame's place in the chunk back, so the difference stays below the length.
        const KzInt8 at = static_cast<std::int32_t>(position + t) + KzInt8{0, 1, 2, 3, 4, 5, 6, 7};
        const KzInt8 u = at - back;
        const KzInt8 i = u < 0 ? u + lengthLanes : u;
        const KzInt8 v = u - 1;
        const KzInt8 j = v < 0 ? v + lengthLanes : v;
        const KzFloat8 y0 =
            _mm256_mmask_i32gather_ps(_mm256_setzero_ps(), 0xFF, (__m256i)i, ring, 4);
        const KzFloat8 y1 =
            _mm256_mmask_i32gather_ps(_mm256_setzero_ps(), 0xFF, (__m256i)j, ring, 4);
        KzFloat8 fraction;
        std::memcpy(&fraction, reads.fractions + t, sizeof fraction);
        const KzFloat8 y = back == lengthLanes ? y0 : (y1 - y0) * fraction + y0;
        std::memcpy(reads.values + t, &y, sizeof y);
    }
    for (; t < n; ++t) {
        std::uint32_t at = position + t;
        at = at >= length ? at - length : at;
        const std::uint32_t back = reads.backs[t];
        const std::uint32_t i = at >= back ? at - back : at + length - back;
        const std::uint32_t j = i == 0 ? length - 1 : i - 1;
        const float y0 = ring[i];
        reads.values[t] = back == length ? y0 : (ring[j] - y0) * reads.fractions[t] + y0;
    }
    return true;
}

[[gnu::noinline]] KZ_WIDE_VECTORS void RunStagedLineWide(const StagedLine& line, std::uint32_t n) {
    StagedReads reads;
    SplitReadTimes(line, n, reads);
    StagedLoop<true> loop(line, n, reads);
    const bool ahead = ReadAhead(line, n, reads);
    if (line.sines != nullptr) {
        if (ahead) {
            RunStagedLoops<true, true>(loop.Steps(), loop);
        } else {
            RunStagedLoops<false, true>(loop.Steps(), loop);
        }
    } else if (ahead) {
        RunStagedLoops<true>(loop.Steps(), loop);
    } else {
        RunStagedLoops<false>(loop.Steps(), loop);
    }
}

// Two blocks' lines side by side; where both carry steps to take ahead (StagedLine::sines), each
// steps its block's sine and smoothers beside its own chain.
[[gnu::noinline]] KZ_WIDE_VECTORS void RunStagedLinePairWide(const StagedLine& a,
                                                             const StagedLine& b, std::uint32_t n) {
    StagedReads readsA;
    StagedReads readsB;
    SplitReadTimes(a, n, readsA);
    SplitReadTimes(b, n, readsB);
    StagedLoop<true> loopA(a, n, readsA);
    StagedLoop<true> loopB(b, n, readsB);
    const bool ahead = ReadAhead(a, n, readsA) && ReadAhead(b, n, readsB);
    if (a.sines != nullptr && b.sines != nullptr) {
        if (ahead) {
            RunStagedLoops<true, true>(loopA.Steps(), loopA, loopB);
        } else {
            RunStagedLoops<false, true>(loopA.Steps(), loopA, loopB);
        }
    } else if (ahead) {
        RunStagedLoops<true>(loopA.Steps(), loopA, loopB);
    } else {
        RunStagedLoops<false>(loopA.Steps(), loopA, loopB);
    }
}
#endif

// The staged line on the loop the block chose (KzWideVectorChoice).
void RunStagedLineOn(bool wide, const StagedLine& line, std::uint32_t n) {
#if KZ_WIDE_VECTORS_BUILT
    if (wide) {
        RunStagedLineWide(line, n);
        return;
    }
#endif
    (void)wide;
    RunStagedLine(line, n);
}

// What a chunk's plan reads and writes (its buses at the chunk's first frame; sineOut null where
// no sine steps in the plan) and the settings it applies.
struct PlanFrames {
    const float* mix[4];
    const float* sweepSource;
    float* sineOut;
    float* times;
    float* sweeps;
    float c0, c1, c2, c3, c4;
    float latency, sweep, centre, limit;
    bool bandOn;
    // Where not null, the fused sine's steps taken ahead (SineAhead), read in place of stepping it.
    const float* aheadSines = nullptr;
    const float* aheadCosines = nullptr;
    // Where not null, the smoothers' steps taken ahead (GlidesAhead, eight floats a frame: the four
    // weights, depth, base), read in place of stepping them.
    const float* aheadGlides = nullptr;
    // Every smoother settled (a step gives each its own bits): each frame takes their states,
    // neither stepped nor read from memory.
    bool glidesSettled = false;
};

// The recursions a chunk's plan steps: the four weights' smoothers as lanes, depth and base as
// two lanes of another vector (KzSmootherGlide::Step lane by lane), and the fused sine.
struct PlanGlides {
    KzFloat4 weights, weightCoefficients, weightIncrements;
    KzFloat4 times, timeCoefficients, timeIncrements;
    KzLfoSineSteps sine;
};

// The read times and the sweeps of a chunk's frames, and whether some read lies fewer than
// kStagedLag frames back (or its time is NaN). Four frames at a time: the recursions (the fused
// sine, the smoothers) step frame by frame, and each frame's own arithmetic from there runs in a
// lane. Everything the loop carries lives in the object, which its runners keep in locals: the
// sine's state went through memory on every group while the plan was a member of the call's
// object. On AVX-512 processors the six smoothers step as one eight-lane vector (weights in the
// low half, depth and base in the high) and one in-half transpose turns four frames of them into
// four frames each. A group at a time, so that two blocks' plans can run side by side.
template <bool kWide>
class PlanSteps {
  public:
    [[gnu::always_inline]] PlanSteps(const PlanFrames& frames, PlanGlides& glides)
        : glides_(&glides),
          f_(frames),
          sine_(glides.sine),
          weightLanes_(glides.weights),
          weightCoefficients_(glides.weightCoefficients),
          weightIncrements_(glides.weightIncrements),
          timeLanes_(glides.times),
          timeCoefficients_(glides.timeCoefficients),
          timeIncrements_(glides.timeIncrements) {}

    // Frames i to i + 3.
    [[gnu::always_inline]] void Group(std::uint32_t i) {
        KzFloat4 raw{};
        KzFloat4 w[4];
        KzFloat4 depths;
        KzFloat4 bases;
#if KZ_WIDE_VECTORS_BUILT
        if constexpr (kWide) {
            KzFloat8 glide =
                __builtin_shufflevector(weightLanes_, timeLanes_, 0, 1, 2, 3, 4, 5, 6, 7);
            const KzFloat8 coefficients = __builtin_shufflevector(
                weightCoefficients_, timeCoefficients_, 0, 1, 2, 3, 4, 5, 6, 7);
            const KzFloat8 increments =
                __builtin_shufflevector(weightIncrements_, timeIncrements_, 0, 1, 2, 3, 4, 5, 6, 7);
            KzFloat8 byFrame[4];
            if (f_.glidesSettled) {
                for (std::uint32_t j = 0; j < 4; ++j) {
                    StepSine(raw, i, j);
                    byFrame[j] = glide;
                }
            } else if (f_.aheadGlides != nullptr) {
                for (std::uint32_t j = 0; j < 4; ++j) {
                    StepSine(raw, i, j);
                    std::memcpy(&byFrame[j], f_.aheadGlides + 8 * (i + j), sizeof byFrame[j]);
                }
                glide = byFrame[3];
            } else {
                for (std::uint32_t j = 0; j < 4; ++j) {
                    StepSine(raw, i, j);
                    glide = glide * coefficients + increments;
                    byFrame[j] = glide;
                }
            }
            weightLanes_ = __builtin_shufflevector(glide, glide, 0, 1, 2, 3);
            timeLanes_ = __builtin_shufflevector(glide, glide, 4, 5, 6, 7);
            KzTranspose4Halves(byFrame);
            for (std::uint32_t k = 0; k < 4; ++k) {
                w[k] = __builtin_shufflevector(byFrame[k], byFrame[k], 0, 1, 2, 3);
            }
            depths = __builtin_shufflevector(byFrame[0], byFrame[0], 4, 5, 6, 7);
            bases = __builtin_shufflevector(byFrame[1], byFrame[1], 4, 5, 6, 7);
        }
#endif
        if constexpr (!kWide) {
            KzFloat4 timesByFrame[4];
            for (std::uint32_t j = 0; j < 4; ++j) {
                StepSine(raw, i, j);
                StepGlides(i + j);
                w[j] = weightLanes_;
                timesByFrame[j] = timeLanes_;
            }
            KzTranspose4(w);
            KzTranspose4(timesByFrame);
            depths = timesByFrame[0];
            bases = timesByFrame[1];
        }
        if (f_.sineOut != nullptr) {
            KzStore(f_.sineOut + i, sine_.amplitude * raw + sine_.offset);
        }
        far_ &= FrameTimes(KzFloat4{}, i, w, depths, bases) >=
                KzSplat<KzFloat4>(static_cast<float>(kStagedLag));
    }

    // Frames i to n - 1 one at a time; stores the recursions and answers whether some read of
    // the chunk lies near.
    [[gnu::always_inline]] bool Finish(std::uint32_t i, std::uint32_t n) {
        bool near = !KzAllLanes(far_);
        for (; i < n; ++i) {
            if (f_.aheadSines != nullptr) {
                f_.sineOut[i] = sine_.amplitude * f_.aheadSines[i] + sine_.offset;
            } else if (f_.sineOut != nullptr) {
                f_.sineOut[i] = sine_.Step();
            }
            StepGlides(i);
            const float w[4] = {weightLanes_[0], weightLanes_[1], weightLanes_[2], weightLanes_[3]};
            const float time = FrameTimes(0.0f, i, w, timeLanes_[0], timeLanes_[1]);
            near |= !(time >= static_cast<float>(kStagedLag));
        }
        glides_->weights = weightLanes_;
        glides_->times = timeLanes_;
        if (f_.aheadSines != nullptr && n > 0) {
            sine_.quad.sine = f_.aheadSines[n - 1];
            sine_.quad.cosine = f_.aheadCosines[n - 1];
        }
        glides_->sine = sine_;
        return near;
    }

  private:
    // The smoothers' step of frame i, stepped or taken ahead.
    [[gnu::always_inline]] void StepGlides(std::uint32_t i) {
        if (f_.glidesSettled) {
            return;
        }
        if (f_.aheadGlides != nullptr) {
            std::memcpy(&weightLanes_, f_.aheadGlides + 8 * i, sizeof weightLanes_);
            std::memcpy(&timeLanes_, f_.aheadGlides + 8 * i + 4, sizeof timeLanes_);
        } else {
            weightLanes_ = weightLanes_ * weightCoefficients_ + weightIncrements_;
            timeLanes_ = timeLanes_ * timeCoefficients_ + timeIncrements_;
        }
    }

    // The fused sine's next step into lane j of its four frames (raw: before its amplitude and
    // offset).
    [[gnu::always_inline]] void StepSine(KzFloat4& raw, std::uint32_t i, std::uint32_t j) {
        if (f_.aheadSines != nullptr) {
            raw[j] = f_.aheadSines[i + j];
        } else if (f_.sineOut != nullptr) {
            sine_.quad.Advance();
            raw[j] = sine_.quad.sine;
        }
    }

    // Each frame's own arithmetic from its weights, depth, base and the mixed LFOs on the buses
    // (the fused sine's frames stored there before); answers the read times.
    template <typename V>
    [[gnu::always_inline]] V FrameTimes(V, std::uint32_t i, const V (&w)[4], V depths, V bases) {
        const V ad = KzSplat<V>(KZ_ANTI_DENORMAL);
        V o = KzSplat<V>(0.0f);
#pragma GCC unroll 4
        for (std::uint32_t k = 0; k < 4; ++k) {
            o += (KzLoad<V>(f_.mix[k] + i) + ad) * w[k];
        }
        const V a = LaneAbs(o);
        const V shaped = (((f_.c4 * a + f_.c3) * a + f_.c2) * a + f_.c1) * o + f_.c0;
        const V time = AtLeastOne(depths * Clip1Select(shaped) + (bases + f_.latency));
        KzStore(f_.times + i, time);
        if (f_.bandOn) {
            const V f = KzLoad<V>(f_.sweepSource + i) * f_.sweep + f_.centre;
            KzStore(f_.sweeps + i,
                    LaneAbs(f) > f_.limit ? LaneCopySign(KzSplat<V>(f_.limit), f) : f);
        }
        return time;
    }

    PlanGlides* glides_;
    const PlanFrames f_;  // a copy, kept in registers by the runners
    KzLfoSineSteps sine_;
    KzFloat4 weightLanes_, weightCoefficients_, weightIncrements_;
    KzFloat4 timeLanes_, timeCoefficients_, timeIncrements_;
    KzInt4 far_ = {-1, -1, -1, -1};
};

template <bool kWide>
[[gnu::always_inline]] inline bool PlanTimes(const PlanFrames& frames, PlanGlides& glides,
                                             std::uint32_t n) {
    PlanSteps<kWide> plan(frames, glides);
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        plan.Group(i);
    }
    return plan.Finish(i, n);
}

[[gnu::noinline]] bool PlanTimesSse2(const PlanFrames& frames, PlanGlides& glides,
                                     std::uint32_t n) {
    return PlanTimes<false>(frames, glides, n);
}

#if KZ_WIDE_VECTORS_BUILT
[[gnu::noinline]] KZ_WIDE_VECTORS bool PlanTimesWide(const PlanFrames& frames, PlanGlides& glides,
                                                     std::uint32_t n) {
    return PlanTimes<true>(frames, glides, n);
}
#endif

// The plan on the loop the block chose (KzWideVectorChoice).
bool PlanTimesOn(bool wide, const PlanFrames& frames, PlanGlides& glides, std::uint32_t n) {
#if KZ_WIDE_VECTORS_BUILT
    if (wide) {
        return PlanTimesWide(frames, glides, n);
    }
#endif
    (void)wide;
    return PlanTimesSse2(frames, glides, n);
}

#if KZ_WIDE_VECTORS_BUILT
// Two blocks' plans of n frames side by side, a group of each in turn: their chains (the fused
// sines) overlap. Their buses lie apart (the caller's test), so each gives what it gives alone.
[[gnu::noinline]] KZ_WIDE_VECTORS void PlanTimesPairWide(const PlanFrames& framesA,
                                                         PlanGlides& glidesA,
                                                         const PlanFrames& framesB,
                                                         PlanGlides& glidesB, std::uint32_t n,
                                                         bool (&near)[2]) {
    PlanSteps<true> a(framesA, glidesA);
    PlanSteps<true> b(framesB, glidesB);
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a.Group(i);
        b.Group(i);
    }
    near[0] = a.Finish(i, n);
    near[1] = b.Finish(i, n);
}
#endif

}  // namespace

KzCompositeModulationBlock::KzCompositeModulationBlock(const KzEngineContext* host,
                                                       float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (KzBiquadSection& b : biquads_) {
        b.SetHost(host);
    }
    inputFilter_.SetHost(host);
    sectionC_.SetHost(host);
    base_.SetHost(host);
    base_.SetFrequency(18.0f);
    depth_.SetHost(host);
    depth_.SetFrequency(18.0f);
    line_.Resize(static_cast<std::uint32_t>(Rate() * kLineSeconds));
    fade_.Start3ms(host, 1.0f);
    sectionA_.SetHost(host);
    sectionB_.SetHost(host);
    runner_.Start(host);
    for (KzParamSmoother& w : weights_) {
        w.Start3ms(host, kDefaultWeight);
        w.state = KZ_ANTI_DENORMAL;
    }
    for (KzLfo& lfo : lfos_) {
        lfo = KzLfoRunner::SilentLfo(false);
    }
    lfos_[0] = KzLfoRunner::SilentLfo(true);
    output_.Start3ms(host, 1.0f);
    feedback_.SetHost(host);
    Update();
    feedback_.Recompute();
    Reset();
    built_ = true;
}

void KzCompositeModulationBlock::SetHost(const KzEngineContext* ctx) {
    feedback_.SetHost(ctx);
    host = ctx;
    for (KzBiquadSection& b : biquads_) {
        b.SetHost(ctx);
    }
    inputFilter_.SetHost(ctx);
    sectionC_.SetHost(ctx);
    base_.SetHost(ctx);
    depth_.SetHost(ctx);
    fade_.SetHost(ctx);
    sectionA_.SetHost(ctx);
    sectionB_.SetHost(ctx);
    runner_.SetHost(ctx);
    for (KzParamSmoother& w : weights_) {
        w.SetHost(ctx);
    }
    output_.SetHost(ctx);
}

void KzCompositeModulationBlock::RecomputeRateTerms() {
    const double twoPiOverRate = 2.0 * M_PI / static_cast<double>(Rate());
    sweepCoefficient_ = static_cast<float>(sweepFrequency_ * twoPiOverRate);
    centreCoefficient_ = static_cast<float>(centreFrequency_ * twoPiOverRate);
    limit_ = kLimitNumerator / Rate();
    latency_ = Rate() * kLatencySeconds;
}

void KzCompositeModulationBlock::Reset() {
    sectionA_.Reset();
    sectionB_.Reset();
    output_.state = output_.target;
    band_ = KZ_ANTI_DENORMAL;
    low_ = KZ_ANTI_DENORMAL;
    for (KzLfo& lfo : lfos_) {
        runner_.Prepare(lfo);
    }
    for (KzParamSmoother& w : weights_) {
        w.state = KZ_ANTI_DENORMAL;
    }
    feedback_.state = KZ_ANTI_DENORMAL;
    fade_.state = KZ_ANTI_DENORMAL;
    line_.Clear();
    for (KzBiquadSection& b : biquads_) {
        b.Reset();
    }
    inputFilter_.Reset();
    sectionC_.Reset();
    base_.state = base_.target;
    depth_.state = depth_.target;
}

std::uint32_t KzCompositeModulationBlock::Update() {
    const bool withHost = host != nullptr;
    if (withHost) {
        sectionA_.Update();
        sectionB_.Update();
    }
    RecomputeRateTerms();
    for (KzParamSmoother& w : weights_) {
        w.SetGlide3ms();
    }
    output_.Update();
    feedback_.Recompute();
    if (built_) {
        line_.ResizeUnderEngineLock(host, static_cast<std::uint32_t>(Rate() * kLineSeconds));
    }
    fade_.Update();
    depth_.SetTarget(depthSeconds_ * Rate() + KZ_ANTI_DENORMAL);
    base_.SetTarget(baseSeconds_ * Rate());
    depth_.Update();
    base_.Update();
    if (withHost) {
        for (KzBiquadSection& b : biquads_) {
            b.Update();
        }
        inputFilter_.Update();
        sectionC_.Update();
    }
    return 0;
}

std::uint32_t KzCompositeModulationBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (float* v :
         {&sweepFrequency_, &centreFrequency_, &sweepCoefficient_, &centreCoefficient_, &limit_,
          &band_, &low_, &bandGain_, &bandD_, &bandQ_, &latency_, &shaper_[0], &shaper_[1],
          &shaper_[2], &shaper_[3], &shaper_[4], &baseSeconds_, &depthSeconds_, &outputLevel_}) {
        replaced += KzSanitizeValue(*v, 0.0f);
    }
    replaced += KzSanitizeValue(drive_, KZ_ANTI_DENORMAL);
    replaced += feedback_.Sanitize() + runner_.Sanitize(lfos_, kLfos);
    for (KzParamSmoother& w : weights_) {
        replaced += w.Sanitize();
    }
    replaced += sectionA_.Sanitize() + sectionB_.Sanitize() + output_.Sanitize();
    replaced += line_.Sanitize() + inputFilter_.Sanitize() + sectionC_.Sanitize() +
                fade_.Sanitize() + depth_.Sanitize() + base_.Sanitize();
    for (KzBiquadSection& b : biquads_) {
        replaced += b.Sanitize();
    }
    return replaced;
}

// ---- Parameters ----

std::uint32_t KzCompositeModulationBlock::SetLfoField(std::uint32_t k, std::uint32_t field,
                                                      std::uint32_t word) {
    KzLfo& lfo = lfos_[k];
    const float value = KzFloatFromBits(word);
    const bool random =
        lfo.waveform == KzLfoRunner::kRandomStep || lfo.waveform == KzLfoRunner::kRandomStepAlt;
    switch (field) {
        case 0x10:
            if ((word & 0xFu) <= KzLfoRunner::kRandomStepAlt) {
                lfo.waveform = word & 0xFu;
            }
            runner_.Prepare(lfo);
            break;
        case 0x20:
            lfo.frequency = value;
            if (random) {
                lfo.hold = KzLfoRunner::HoldFrames(Rate(), value);
            }
            break;
        case 0x30:
            lfo.cutoff = value * 100.0f;
            break;
        case 0x40:
            lfo.amplitude = random ? std::fabs(value) : value;
            break;
        case 0x50:
            lfo.offset = value;
            break;
        default:
            break;
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzCompositeModulationBlock::SetMixedLfoField(const KzParamArg& arg) {
    const std::uint32_t k = arg.id & 0xFu;
    if (k >= kMixedLfos) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    return SetLfoField(k, arg.id & 0xF0u, *arg.raw);
}

std::uint32_t KzCompositeModulationBlock::SetFifthLfoField(const KzParamArg& arg) {
    if (arg.id < 16 || arg.id > 80 || arg.id % 16 != 0) {
        return KZ_ENGINE_OK;
    }
    return SetLfoField(4, arg.id, *arg.raw);
}

std::uint32_t KzCompositeModulationBlock::SetWeight(const KzParamArg& arg) {
    const std::uint32_t k = arg.id & 0xFu;
    if (k >= kMixedLfos) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    weights_[k].SetTarget(std::pow(10.0f, arg.value / 20.0f));
    return KZ_ENGINE_OK;
}

std::uint32_t KzCompositeModulationBlock::SetShaper(const KzParamArg& arg) {
    const std::uint32_t i = arg.id & 0x3Fu;
    if (i < 5) {
        shaper_[i] = arg.value;
    }
    return KZ_ENGINE_OK;
}

void KzCompositeModulationBlock::SetBaseSeconds(float v) {
    baseSeconds_ = v;
    base_.SetTarget(v * Rate());
}

void KzCompositeModulationBlock::SetDepthSeconds(float v) {
    depthSeconds_ = v;
    depth_.SetTarget(v * Rate() + KZ_ANTI_DENORMAL);
}

// The band-pass words are refused (2, nothing changes) where one would not be a finite number: a
// gain beyond what a float holds, a q of 0 (Q = 1/q), or a gain and Q whose product D overflows.
// A band-pass fed an infinite word answers NaN, and that would run round the feedback into the
// line. Every value whose words are finite is taken as ever.
std::uint32_t KzCompositeModulationBlock::SetBandWords(float gain, float qInverse) {
    const float d = gain * qInverse;
    if (!std::isfinite(gain) || !std::isfinite(qInverse) || !std::isfinite(d)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    bandGain_ = gain;
    bandQ_ = qInverse;
    bandD_ = d;
    return KZ_ENGINE_OK;
}

std::uint32_t KzCompositeModulationBlock::SetBandGain(float v) {
    return SetBandWords(std::pow(10.0f, v / 20.0f), bandQ_);
}

std::uint32_t KzCompositeModulationBlock::SetBandQ(float v) {
    return SetBandWords(bandGain_, 1.0f / v);
}

void KzCompositeModulationBlock::SetSweep(float v) {
    sweepFrequency_ = v;
    sweepCoefficient_ = static_cast<float>(v * 2.0 * M_PI / static_cast<double>(Rate()));
}

void KzCompositeModulationBlock::SetCentre(float v) {
    centreFrequency_ = v;
    centreCoefficient_ = static_cast<float>(v * 2.0 * M_PI / static_cast<double>(Rate()));
}

void KzCompositeModulationBlock::SetDriveMode(std::uint32_t mode) {
    driveMode_ = mode;
    clip_ = mode != 0;
}

void KzCompositeModulationBlock::SetDrive(float v) {
    drive_ = std::pow(10.0f, v / 20.0f) + KZ_ANTI_DENORMAL;
}

std::uint32_t KzCompositeModulationBlock::ForwardSectionB(const KzParamArg& arg) {
    sectionB_.SetParam(arg.id, arg.raw);
    return KZ_ENGINE_OK;
}

std::uint32_t KzCompositeModulationBlock::ForwardSectionC(const KzParamArg& arg) {
    sectionC_.SetParam(arg.id, arg.raw);
    return KZ_ENGINE_OK;
}

void KzCompositeModulationBlock::SetOutputLevel(float gain) {
    output_.SetTarget(gain);
    outputLevel_ = gain;
}

const KzParamTable* KzCompositeModulationBlock::Params() const {
    using Self = KzCompositeModulationBlock;
    static constexpr KzParamRow kTimeRows[] = {
        {.id = 64, .apply = &KzParamCall<&Self::SetBaseSeconds>},
        {.id = 192, .apply = &KzParamCall<&Self::SetDepthSeconds>},
        {.id = 320, .apply = &KzParamCall<&Self::SetBaseGlide>},
        {.id = 448, .apply = &KzParamCall<&Self::SetDepthGlide>},
    };
    static constexpr KzParamTable kTimeTable = KzParamTableFrom(kTimeRows, {.unknown = 0});
    // Non-finite values are ignored (0) except at the switch.
    static constexpr KzParamRow kBandRows[] = {
        {.id = 1, .apply = &KzParamCall<&Self::SetBandGain>},
        {.id = 2, .apply = &KzParamCall<&Self::SetBandQ>},
        {.id = 3, .apply = &KzParamCall<&Self::SetSweep>},
        {.id = 4, .apply = &KzParamCall<&Self::SetCentre>},
        {.id = 5, .kind = KzParamKind::kSwitch, .apply = &KzParamCall<&Self::SetBandOn>},
    };
    static constexpr KzParamTable kBandTable =
        KzParamTableFrom(kBandRows, {.unknown = 0, .nonFinite = 0, .valueFirst = false});
    // A non-finite drive is ignored (0) rather than passed into the signal path.
    static constexpr KzParamRow kDriveRows[] = {
        {.id = 1, .kind = KzParamKind::kInteger, .apply = &KzParamCall<&Self::SetDriveMode>},
        {.id = 2, .apply = &KzParamCall<&Self::SetDrive>},
    };
    static constexpr KzParamTable kDriveTable =
        KzParamTableFrom(kDriveRows, {.unknown = 0, .nonFinite = 0, .valueFirst = false});
    static constexpr KzParamRow kOutputRows[] = {
        {.id = 2, .kind = KzParamKind::kDecibel, .apply = &KzParamCall<&Self::SetOutputLevel>},
    };
    static constexpr KzParamTable kOutputTable = KzParamTableFrom(kOutputRows, {.unknown = 0});

    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_OK>),
        KzParamSectionRow(1, &KzParamCall<&Self::SetMixedLfoField>),
        {.id = 2, .sections = true, .apply = &KzParamCall<&Self::SetWeight>},
        {.id = 3, .sections = true, .apply = &KzParamCall<&Self::SetShaper>},
        {.id = 4, .sections = true, .apply = &KzParamSubTable<&kTimeTable>},
        KzParamSectionRow(5, &KzParamCall<&Self::SetFifthLfoField>),
        KzParamSectionRow(6, &KzParamSubTable<&kBandTable>),
        KzParamSectionRow(7, &KzParamForward<&Self::biquads_>).Count(3),
        KzParamSectionRow(10, &KzParamForward<&Self::sectionA_>),
        KzParamSectionRow(11, &KzParamSubTable<&kDriveTable>),
        KzParamSectionRow(12, &KzParamForward<&Self::inputFilter_>),
        KzParamSectionRow(13, &KzParamForward<&Self::feedback_>),
        {.id = 14, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(15, &KzParamCall<&Self::ForwardSectionB>),
        KzParamSectionRow(16, &KzParamCall<&Self::ForwardSectionC>),
        {.id = 17, .sections = true, .apply = &KzParamSubTable<&kOutputTable>},
        {.id = 18, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>},
        KzParamSectionRow(19, &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>).Count(KZ_PARAM_FROM_HERE),
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

bool KzCompositeModulationBlock::DrawsSharedRandom() const {
    return KzLfoRunner::AnyDraws(lfos_, kLfos);
}

bool KzCompositeModulationBlock::ParamChangesPlanAnswers(KzParamId id) const {
    const std::uint32_t section = KzParamSection(id);
    const std::uint32_t index = KzParamIndex(id);
    return (section == 1 && (index & 0xF0u) == 0x10u) || (section == 5 && index == 0x10u);
}

// ---- Processing ----

std::uint32_t KzCompositeModulationBlock::FusedSine(float* const (&lfoOut)[kLfos]) const {
    std::uint32_t last = kLfos;
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (lfos_[k].waveform == KzLfoRunner::kSine) {
            last = k;
        }
    }
    if (last >= kMixedLfos) {
        return kLfos;
    }
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (k != last && lfoOut[k] == lfoOut[last]) {
            return kLfos;
        }
    }
    return last;
}

// One call of the block: its buses, its LFOs run, its settings, smoothers, filter words,
// feedback and line position in locals (stored once, by End: as members they would go through
// memory every frame, since the buses could alias them as far as the compiler knows), and a
// chunk's read times and sweeps.
struct KzCompositeModulationBlock::Call {
    static constexpr std::uint32_t kChunk = KZ_BLOCK_FRAMES;

    KzCompositeModulationBlock& block;
    const float* src;
    float* lfoOut[kLfos];
    float* out0;
    float* out1;
    std::uint32_t fused = kLfos;
    KzLfoSineSteps sine{};
    float* sineOut = nullptr;
    float c0, c1, c2, c3, c4;
    float latency, sweep, centre, limit;
    bool bandOn;
    KzSmootherGlide weights[kMixedLfos];
    KzSmootherGlide depth;
    KzSmootherGlide base;
    KzSmootherGlide fade;
    KzSmootherGlide output;
    KzSecondOrderWords biquad0, biquad1, biquad2, sectionA, sectionB, sectionC, inputFilter;
    KzFeedbackOnePole feedback;
    float* ring;
    std::uint32_t length;
    std::uint32_t position;
    SweptBandPass bandPass;
    DriveStage driveStage;
    alignas(64) float times[kChunk];
    alignas(64) float sweeps[kChunk];

    // Whether the block runs at all: its input and outputs 0 to 6 are bound.
    static bool Bound(const KzCompositeModulationBlock& b) {
        if (b.in[0] == nullptr) {
            return false;
        }
        for (std::uint32_t k = 0; k < 2 + kLfos; ++k) {
            if (b.out[k] == nullptr) {
                return false;
            }
        }
        return true;
    }

    // Designs the sections and runs the LFOs but the one stepped in the read times' loop. The
    // last sine among the mixed LFOs steps inside the loop over the read times, where its
    // recursion overlaps the smoothers' and the shaper's work, when no later LFO is a sine (the
    // runner's oscillator is left as the last sine's) and no other LFO writes its bus. The other
    // LFOs run first, in their order.
    Call(KzCompositeModulationBlock& b, std::uint32_t frames)
        : block(b),
          src(b.in[0]),
          lfoOut{b.out[2], b.out[3], b.out[4], b.out[5], b.out[6]},
          out0(b.out[0]),
          out1(b.out[1]),
          c0(b.shaper_[0]),
          c1(b.shaper_[1]),
          c2(b.shaper_[2]),
          c3(b.shaper_[3]),
          c4(b.shaper_[4]),
          latency(b.latency_),
          sweep(b.sweepCoefficient_),
          centre(b.centreCoefficient_),
          limit(b.limit_),
          bandOn(b.bandOn_),
          weights{KzSmootherGlide(b.weights_[0]), KzSmootherGlide(b.weights_[1]),
                  KzSmootherGlide(b.weights_[2]), KzSmootherGlide(b.weights_[3])},
          depth(b.depth_),
          base(b.base_),
          fade(b.fade_),
          output(b.output_),
          biquad0((b.DesignSections(), b.biquads_[0].Words())),
          biquad1(b.biquads_[1].Words()),
          biquad2(b.biquads_[2].Words()),
          sectionA(b.sectionA_.Words()),
          sectionB(b.sectionB_.Words()),
          sectionC(b.sectionC_.Words()),
          inputFilter(b.inputFilter_.Words()),
          feedback(b.feedback_),
          ring(b.line_.Ring()),
          length(b.line_.Length()),
          position(b.line_.Position()),
          bandPass{.d = b.bandD_, .q = b.bandQ_, .band = b.band_, .low = b.low_},
          driveStage{
              .drive = b.drive_, .clip = b.clip_, .squaring = b.driveMode_ == kSquaringDrive} {
        KzFetchStretch(ring, length, position, frames);
        fused = b.FusedSine(lfoOut);
        for (std::uint32_t k = 0; k < kLfos; ++k) {
            if (k == fused) {
                sine = b.runner_.BeginSine(b.lfos_[k]);
            } else {
                b.runner_.Run(b.lfos_[k], lfoOut[k], frames);
            }
        }
        sineOut = fused < kLfos ? lfoOut[fused] : nullptr;
    }

    // The read times and the sweep of the chunk of n frames at `start` (they do not depend on the
    // line); answers whether the chunk must go frame by frame (a read may take a sample of the
    // last kStagedLag frames, or the line has no storage).
    bool Plan(std::uint32_t start, std::uint32_t n);
    // Plan's parts: what the plan of the chunk at `start` reads and writes, the recursions it
    // steps and takes back, and its answer once planned (the line fetched ahead).
    // (The fused sine's steps taken ahead by the call before are handed to the plan where its
    // sine starts from the words they were taken from; either way they are spent.)
    PlanFrames FramesAt(std::uint32_t start, std::uint32_t n);
    PlanGlides Glides() const;
    // The six smoothers' states, coefficients and increments as GlidesAhead keeps them.
    void GlideWords(float (&words)[3 * 8]) const;
    // Whether a step gives each of the six smoothers its own bits: every later step does too.
    bool GlidesSettled() const;
    void TakeGlides(const PlanGlides& glides);
    bool Planned(std::uint32_t start, std::uint32_t n, bool near);
#if KZ_WIDE_VECTORS_BUILT
    // Plan(0, n) of this call and `second`'s side by side (loops built for AVX-512), where the
    // second's LFOs have run and lie apart from this block's LFO buses; near[] answers as Plan.
    void PlanWith(Call& second, std::uint32_t n, bool (&near)[2]);
    // What the steps taken ahead start from: the words the call leaves the fused sine and the
    // smoothers in.
    struct AheadWords {
        float sine[3];  // sine, cosine, increment
        float glides[3 * 8];
        bool glidesSettled;  // no steps taken: the next plan steps none
    };
    // The call's last staged line, which also steps the fused sine (if any: else a sine from zeros,
    // never taken) and the smoothers on from where this call leaves them, into the block's
    // SineAhead and GlidesAhead; `words` keeps what they start from for TookStepsAhead.
    StagedLine StepsAhead(const StagedLine& line, AheadWords& words) const;
    // Records the steps that line took for the next call, its last chunk of n frames.
    void TookStepsAhead(const AheadWords& words, std::uint32_t n);
#endif
    // The chunk frame by frame: each frame reads, then writes.
    void RunNear(std::uint32_t start, std::uint32_t n);
    // The chunk's staged line (RunStagedLine) over this call's state.
    template <class Run>
    void RunStaged(std::uint32_t start, Run run) {
        KzSecondOrderWords* const pathSections[4] = {&biquad0, &biquad1, &biquad2, &sectionA};
        KzSecondOrderWords* const sideSections[4] = {&inputFilter, &sectionB, &sectionC, nullptr};
        run(StagedLine{.x = src + start,
                       .times = times,
                       .sweeps = sweeps,
                       .left = out0 + start,
                       .right = out1 + start,
                       .ring = ring,
                       .length = length,
                       .bandOn = bandOn,
                       .drive = driveStage,
                       .position = &position,
                       .bandPass = &bandPass,
                       .fade = &fade,
                       .output = &output,
                       .feedback = &feedback,
                       .path = pathSections,
                       .side = sideSections});
    }
    // Stores the call's state into the block.
    void End();
};

void KzCompositeModulationBlock::DesignSections() {
    for (KzBiquadSection& b : biquads_) {
        b.Design();
    }
    inputFilter_.Design();
    sectionC_.Design();
    sectionA_.Design();
    sectionB_.Design();
}

PlanFrames KzCompositeModulationBlock::Call::FramesAt(std::uint32_t start, std::uint32_t n) {
    SineAhead& ahead = block.sineAhead_;
    const bool takeAhead = sineOut != nullptr && start == 0 && ahead.frames >= n &&
                           KzSameBits(sine.quad.sine, ahead.from[0]) &&
                           KzSameBits(sine.quad.cosine, ahead.from[1]) &&
                           KzSameBits(sine.quad.increment, ahead.from[2]);
    ahead.frames = 0;
    GlidesAhead& glidesAhead = block.glidesAhead_;
    const bool settled = GlidesSettled();
    bool takeGlides = !settled && start == 0 && glidesAhead.frames >= n;
    if (takeGlides) {
        // The very words, bit for bit, the steps were taken from.
        float glideWords[3 * 8];
        GlideWords(glideWords);
        takeGlides = std::memcmp(glideWords, glidesAhead.from, sizeof glideWords) == 0;
    }
    glidesAhead.frames = 0;
    return {.mix = {lfoOut[0] + start, lfoOut[1] + start, lfoOut[2] + start, lfoOut[3] + start},
            .sweepSource = lfoOut[4] + start,
            .sineOut = sineOut != nullptr ? sineOut + start : nullptr,
            .times = times,
            .sweeps = sweeps,
            .c0 = c0,
            .c1 = c1,
            .c2 = c2,
            .c3 = c3,
            .c4 = c4,
            .latency = latency,
            .sweep = sweep,
            .centre = centre,
            .limit = limit,
            .bandOn = bandOn,
            .aheadSines = takeAhead ? ahead.sines : nullptr,
            .aheadCosines = takeAhead ? ahead.cosines : nullptr,
            .aheadGlides = takeGlides ? glidesAhead.steps : nullptr,
            .glidesSettled = settled};
}

bool KzCompositeModulationBlock::Call::GlidesSettled() const {
    bool settled = KzGlideSettled(depth) && KzGlideSettled(base);
    for (const KzSmootherGlide& w : weights) {
        settled = settled && KzGlideSettled(w);
    }
    return settled;
}

void KzCompositeModulationBlock::Call::GlideWords(float (&words)[3 * 8]) const {
    const KzSmootherGlide* const glides[6] = {&weights[0], &weights[1], &weights[2],
                                              &weights[3], &depth,      &base};
    for (std::uint32_t k = 0; k < 8; ++k) {
        words[k] = k < 6 ? glides[k]->state : 0.0f;
        words[8 + k] = k < 6 ? glides[k]->coefficient : 0.0f;
        words[16 + k] = k < 6 ? glides[k]->increment : 0.0f;
    }
}

PlanGlides KzCompositeModulationBlock::Call::Glides() const {
    PlanGlides glides{
        .weights = {weights[0].state, weights[1].state, weights[2].state, weights[3].state},
        .weightCoefficients = {weights[0].coefficient, weights[1].coefficient,
                               weights[2].coefficient, weights[3].coefficient},
        .weightIncrements = {weights[0].increment, weights[1].increment, weights[2].increment,
                             weights[3].increment},
        .times = {depth.state, base.state, 0.0f, 0.0f},
        .timeCoefficients = {depth.coefficient, base.coefficient, 0.0f, 0.0f},
        .timeIncrements = {depth.increment, base.increment, 0.0f, 0.0f},
        .sine = sine};
    return glides;
}

void KzCompositeModulationBlock::Call::TakeGlides(const PlanGlides& glides) {
    for (std::uint32_t k = 0; k < kMixedLfos; ++k) {
        weights[k].state = glides.weights[k];
    }
    depth.state = glides.times[0];
    base.state = glides.times[1];
    sine = glides.sine;
}

bool KzCompositeModulationBlock::Call::Planned(std::uint32_t start, std::uint32_t n, bool near) {
    if (!near && length > kStagedLag) {
        // Where the chunk's first read lies: the line's ring is fetched from there ahead of the
        // loop.
        const float first = times[0];
        const std::uint32_t back =
            first < static_cast<float>(length) ? static_cast<std::uint32_t>(first) : length;
        const std::uint32_t at = position + start;
        const std::uint32_t readAt = at % length;
        KzFetchStretch(ring, length, readAt >= back ? readAt - back : readAt + length - back, n);
    }
    return near || length <= kStagedLag;
}

bool KzCompositeModulationBlock::Call::Plan(std::uint32_t start, std::uint32_t n) {
    const PlanFrames frames = FramesAt(start, n);
    PlanGlides glides = Glides();
    const bool near = PlanTimesOn(block.wide_, frames, glides, n);
    TakeGlides(glides);
    return Planned(start, n, near);
}

#if KZ_WIDE_VECTORS_BUILT
void KzCompositeModulationBlock::Call::PlanWith(Call& second, std::uint32_t n, bool (&near)[2]) {
    const PlanFrames framesA = FramesAt(0, n);
    const PlanFrames framesB = second.FramesAt(0, n);
    PlanGlides glidesA = Glides();
    PlanGlides glidesB = second.Glides();
    bool planned[2];
    PlanTimesPairWide(framesA, glidesA, framesB, glidesB, n, planned);
    TakeGlides(glidesA);
    second.TakeGlides(glidesB);
    near[0] = Planned(0, n, planned[0]);
    near[1] = second.Planned(0, n, planned[1]);
}
#endif

#if KZ_WIDE_VECTORS_BUILT
StagedLine KzCompositeModulationBlock::Call::StepsAhead(const StagedLine& line,
                                                        AheadWords& words) const {
    words.sine[0] = sine.quad.sine;
    words.sine[1] = sine.quad.cosine;
    words.sine[2] = sine.quad.increment;
    GlideWords(words.glides);
    StagedLine withSteps = line;
    withSteps.sineFrom = words.sine;
    withSteps.sines = block.sineAhead_.sines;
    withSteps.cosines = block.sineAhead_.cosines;
    words.glidesSettled = GlidesSettled();
    withSteps.glideFrom = words.glides;
    withSteps.glideSteps = words.glidesSettled ? nullptr : block.glidesAhead_.steps;
    return withSteps;
}

void KzCompositeModulationBlock::Call::TookStepsAhead(const AheadWords& words, std::uint32_t n) {
    const std::uint32_t taken =
        n + kWideStagedLag < KZ_BLOCK_FRAMES ? n + kWideStagedLag : KZ_BLOCK_FRAMES;
    std::memcpy(block.sineAhead_.from, words.sine, sizeof words.sine);
    block.sineAhead_.frames = sineOut != nullptr ? taken : 0;
    if (words.glidesSettled) {
        block.glidesAhead_.frames = 0;
        return;
    }
    std::memcpy(block.glidesAhead_.from, words.glides, sizeof words.glides);
    block.glidesAhead_.frames = taken;
}
#endif

void KzCompositeModulationBlock::Call::RunNear(std::uint32_t start, std::uint32_t n) {
    const float* x = src + start;
    float* left = out0 + start;
    float* right = out1 + start;
    // The read at `at` frames behind `from`, and the write at `to`: the line's own Read and Write
    // on its ring and a position held in a local.
    auto read = [&](std::uint32_t from, float at) {
        return length != 0 ? KzDelayLine::ReadFractionalIn(ring, length, from, at)
                           : KZ_ANTI_DENORMAL;
    };
    auto write = [&](std::uint32_t to, float v) {
        if (length != 0) {
            ring[to] = v;
        }
    };
    auto next = [&](std::uint32_t at) { return at + 1 == length ? 0u : at + 1; };
    for (std::uint32_t i = 0; i < n; ++i) {
        const float input = inputFilter.Step(x[i]);
        float y = read(position, times[i]);
        if (bandOn) {
            y = bandPass.Step(y, sweeps[i]);
        }
        const float e = driveStage(sectionA.Step(biquad2.Step(biquad1.Step(biquad0.Step(y)))));
        write(position, feedback.Feed(input, e, 1.0f) * fade.Step());
        position = next(position);
        const float z = sectionC.Step(sectionB.Step(e));
        const float level = output.Step();
        left[i] = z * level;
        right[i] = z * level;
    }
}

void KzCompositeModulationBlock::Call::End() {
    KzCompositeModulationBlock& b = block;
    if (sineOut != nullptr) {
        // A copy goes out: were the loop's own record's address to escape, the compiler would
        // keep it in memory through the loop, where the bus stores might alias it.
        const KzLfoSineSteps reached = sine;
        b.runner_.EndSine(b.lfos_[fused], reached);
    }
    for (std::uint32_t k = 0; k < kMixedLfos; ++k) {
        b.weights_[k].state = weights[k].state;
    }
    b.depth_.state = depth.state;
    b.base_.state = base.state;
    b.fade_.state = fade.state;
    b.output_.state = output.state;
    b.biquads_[0].StoreState(biquad0);
    b.biquads_[1].StoreState(biquad1);
    b.biquads_[2].StoreState(biquad2);
    b.sectionA_.StoreState(sectionA);
    b.sectionB_.StoreState(sectionB);
    b.sectionC_.StoreState(sectionC);
    b.inputFilter_.StoreState(inputFilter);
    b.feedback_.state = feedback.state;
    if (length != 0) {
        b.line_.SetPosition(position);
    }
    b.band_ = bandPass.band;
    b.low_ = bandPass.low;
}

void KzCompositeModulationBlock::Process(std::uint32_t frames) {
    if (!Call::Bound(*this)) {
        return;
    }
    Call call(*this, frames);
    for (std::uint32_t start = 0; start < frames; start += Call::kChunk) {
        const std::uint32_t n = frames - start < Call::kChunk ? frames - start : Call::kChunk;
        if (call.Plan(start, n)) {
            call.RunNear(start, n);
        } else {
            call.RunStaged(start, [&](const StagedLine& line) {
#if KZ_WIDE_VECTORS_BUILT
                if (wide_ && start + n >= frames) {
                    // The last chunk's line takes the next call's steps ahead.
                    Call::AheadWords words;
                    RunStagedLineWide(call.StepsAhead(line, words), n);
                    call.TookStepsAhead(words, n);
                    return;
                }
#endif
                RunStagedLineOn(wide_, line, n);
            });
        }
    }
    call.End();
}

const void* KzCompositeModulationBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzCompositeModulationBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other)) {
        return false;
    }
    auto& partner = static_cast<KzCompositeModulationBlock&>(other);
    // The pair runs the second block's LFOs and plan before the first block's line, and the two
    // lines step by step: what the first's line reads or writes must lie apart from every bus of
    // the second, and what the second's line writes apart from the first's input. The LFO buses
    // are each written and read back within its own block's turn, as in Process.
    const float* const linesA[3] = {in[0], out[0], out[1]};
    for (std::uint32_t k = 0; k < 3; ++k) {
        for (std::uint32_t m = 0; m < 2 + kLfos; ++m) {
            if (KzBusesMeet(linesA[k], partner.out[m], frames)) {
                return false;
            }
        }
        if (k != 0 && KzBusesMeet(linesA[k], partner.in[0], frames)) {
            return false;
        }
    }
    if (frames == 0 || frames > Call::kChunk || !Call::Bound(*this) || !Call::Bound(partner)) {
        Process(frames);
        partner.Process(frames);
        return true;
    }
    // Where the second block's LFO buses lie apart from the first's, its LFOs may run before the
    // first's plan reads that block's buses, and the two plans run side by side (the LFOs draw
    // from the shared generator, the plans do not: the draws keep the singles' order).
    bool lfosApart = true;
    for (std::uint32_t k = 2; k < 2 + kLfos; ++k) {
        for (std::uint32_t m = 2; m < 2 + kLfos; ++m) {
            lfosApart = lfosApart && !KzBusesMeet(out[k], partner.out[m], frames);
        }
    }
    const bool plansTogether = KZ_WIDE_VECTORS_BUILT && wide_ && lfosApart;
    bool near[2] = {false, false};
    Call a(*this, frames);
    if (!plansTogether) {
        near[0] = a.Plan(0, frames);
    }
    Call b(partner, frames);
#if KZ_WIDE_VECTORS_BUILT
    if (plansTogether) {
        a.PlanWith(b, frames, near);
    }
#endif
    if (!plansTogether) {
        near[1] = b.Plan(0, frames);
    }
    const bool nearA = near[0];
    const bool nearB = near[1];
    if (!nearA && !nearB) {
        const bool wide = wide_;
        a.RunStaged(0, [&](const StagedLine& lineA) {
            b.RunStaged(0, [&](const StagedLine& lineB) {
#if KZ_WIDE_VECTORS_BUILT
                if (wide) {
                    // Both lines take their blocks' next steps ahead, as a single call's does.
                    Call::AheadWords wordsA;
                    Call::AheadWords wordsB;
                    RunStagedLinePairWide(a.StepsAhead(lineA, wordsA), b.StepsAhead(lineB, wordsB),
                                          frames);
                    a.TookStepsAhead(wordsA, frames);
                    b.TookStepsAhead(wordsB, frames);
                    return;
                }
#endif
                RunStagedLinePair(lineA, lineB, frames);
            });
        });
    } else {
        for (Call* call : {&a, &b}) {
            if (call == &a ? nearA : nearB) {
                call->RunNear(0, frames);
            } else {
                call->RunStaged(0, [&](const StagedLine& line) {
#if KZ_WIDE_VECTORS_BUILT
                    if (call->block.wide_) {
                        Call::AheadWords words;
                        RunStagedLineWide(call->StepsAhead(line, words), frames);
                        call->TookStepsAhead(words, frames);
                        return;
                    }
#endif
                    RunStagedLineOn(false, line, frames);
                });
            }
        }
    }
    a.End();
    b.End();
    return true;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateCompositeModulationBlock(const KzBlockCreateArgs& args) {  // 0x10019
    return KzNewBlockWithLines<KzCompositeModulationBlock>(args.host, args.inputs, args.outputs);
}
