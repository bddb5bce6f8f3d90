#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#if KZ_WIDE_VECTORS_BUILT
#include <immintrin.h>
#endif

#include "kernel/blocks/common/fetch_ring_stretch.h"
#include "kernel/blocks/common/fetch_stretch.h"
#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Four smoothers side by side, one per lane: KzSmootherGlide's step in each.
struct SmootherLanes {
    explicit SmootherLanes(const KzParamSmoother (&s)[4]) {
        for (int k = 0; k < 4; ++k) {
            coefficient[k] = s[k].coefficient;
            increment[k] = s[k].increment;
            state[k] = s[k].state;
        }
    }
    KzFloat4 Step() {
        state = state * coefficient + increment;
        return state;
    }
    void Store(KzParamSmoother (&s)[4]) const {
        for (int k = 0; k < 4; ++k) {
            s[k].state = state[k];
        }
    }

    KzFloat4 coefficient, increment, state;
};

// Four voices' read times side by side, one per lane: KzModDelayVoice::Glides::Time in each.
struct VoiceLanes {
    explicit VoiceLanes(const KzModDelayVoice (&v)[4]) {
        for (int k = 0; k < 4; ++k) {
            const KzModDelayVoice::Glides g(v[k]);
            baseCoefficient[k] = g.base.coefficient;
            baseIncrement[k] = g.base.increment;
            baseState[k] = g.base.state;
            depthCoefficient[k] = g.depthCoefficient;
            depthState[k] = g.depthState;
            depthSamples[k] = g.depthSamples;
        }
    }
    KzFloat4 Time(float modulation) {
        depthState = (depthState - depthSamples) * depthCoefficient + depthSamples;
        baseState = baseState * baseCoefficient + baseIncrement;
        const KzFloat4 t = baseState + depthState * modulation;
        return t < 1.0f ? KzSplat<KzFloat4>(1.0f) : t;
    }
    void Store(KzModDelayVoice (&v)[4]) const {
        for (int k = 0; k < 4; ++k) {
            v[k].base.state = baseState[k];
            v[k].depth.state = depthState[k];
        }
    }

    KzFloat4 baseCoefficient, baseIncrement, baseState;
    KzFloat4 depthCoefficient, depthState, depthSamples;
};

// Up to four sine LFOs side by side, one per lane: KzLfoSineSteps::Step in each (lanes of other
// LFOs step zeros and go unused).
struct SineLanes {
    void Load(int k, const KzLfoSineSteps& s) {
        sine[k] = s.quad.sine;
        cosine[k] = s.quad.cosine;
        increment[k] = s.quad.increment;
        amplitude[k] = s.amplitude;
        offset[k] = s.offset;
    }
    KzFloat4 Step() {
        StepSine();
        return amplitude * sine + offset;
    }
    // Step's recursion alone: the sines, before their amplitude and offset.
    KzFloat4 StepSine() {
        sine = sine + increment * cosine;
        cosine = cosine - increment * sine;
        return sine;
    }
    void StoreLane(int k, KzLfoSineSteps& s) const {
        s.quad.sine = sine[k];
        s.quad.cosine = cosine[k];
    }

    KzFloat4 sine{}, cosine{}, increment{}, amplitude{}, offset{};
};

// Whether any lane of a comparison's answer holds.
bool AnyLane(KzInt4 mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Where four reads of one frame fall in a ring of `length` samples written up to `position`:
// KzDelayLine::ReadFractionalIn's index and fraction worked out one read per lane, ahead of the
// loop through the line (they depend on the read times, not on the samples).
struct ReadPlan {
    // The four reads from the ring; `length` is the ring's.
    KzFloat4 Read(const float* ring, std::int32_t length) const {
        KzFloat4 y0, y1;
        if (pairs) {
            // No read at the ring's first sample: each read's two samples lie side by side,
            // one plain load apiece in place of two gathered ones.
            using Pair = float __attribute__((vector_size(8)));
            auto pair = [ring](std::int32_t at) {
                Pair v;
                std::memcpy(&v, ring + at - 1, sizeof v);
                return v;
            };
            const KzFloat4 ab = __builtin_shufflevector(pair(i[0]), pair(i[1]), 0, 1, 2, 3);
            const KzFloat4 cd = __builtin_shufflevector(pair(i[2]), pair(i[3]), 0, 1, 2, 3);
            y0 = __builtin_shufflevector(ab, cd, 1, 3, 5, 7);
            y1 = __builtin_shufflevector(ab, cd, 0, 2, 4, 6);
        } else {
            // The sample before the ring's first is its last.
            const KzInt4 j = i == 0 ? KzInt4{} + (length - 1) : i - 1;
            y0 = KzFloat4{ring[i[0]], ring[i[1]], ring[i[2]], ring[i[3]]};
            y1 = KzFloat4{ring[j[0]], ring[j[1]], ring[j[2]], ring[j[3]]};
        }
        return inRange ? (y1 - y0) * frac + y0 : y0;
    }

    KzInt4 i, inRange;
    KzFloat4 frac;
    bool pairs;
};

// Plans the reads of a ring of `length` samples (not 0).
class ReadPlanner {
  public:
    explicit ReadPlanner(std::uint32_t length)
        : lengthF_(KzSplat<KzFloat4>(static_cast<float>(length))),
          length_(KzInt4{} + static_cast<std::int32_t>(length)) {}

    ReadPlan Plan(KzFloat4 delay, std::uint32_t position) const {
        const KzFloat4 one = KzSplat<KzFloat4>(1.0f);
        delay = KzLaneMax(delay, one);  // below 1 and NaN read as 1
        // Delays of the length or more (compared as float, before any conversion) read the
        // sample at the write position alone: they convert 1 (defined) and step back 0.
        ReadPlan r;
        r.inRange = delay < lengthF_;
        const KzFloat4 inside = r.inRange ? delay : one;
        const KzInt4 d = __builtin_convertvector(inside, KzInt4);
        r.frac = inside - __builtin_convertvector(d, KzFloat4);
        r.i = static_cast<std::int32_t>(position) - (d & r.inRange);
        r.i += (r.i < 0) & length_;
        r.pairs = !AnyLane(r.i == 0);
        return r;
    }

  private:
    KzFloat4 lengthF_;
    KzInt4 length_;
};

// A frame's four taps stored over the LFOs' samples at frame f; answers their sum weighted by the
// levels.
[[gnu::always_inline]] inline float StoreTaps(KzFloat4 taps, KzFloat4 lambda, float* const* sources,
                                              std::uint32_t f) {
    sources[0][f] = taps[0];
    sources[1][f] = taps[1];
    sources[2][f] = taps[2];
    sources[3][f] = taps[3];
    const KzFloat4 weighted = (taps + KZ_ANTI_DENORMAL) * lambda;
    return weighted[3] + (weighted[0] + weighted[1] + weighted[2]);
}

// Frames i to i + 3 of a far chunk (frame f = i of the chunk on): the reads, stored over the LFOs'
// samples four frames at a time, and their weighted sums into sums[i] to sums[i + 3].
[[gnu::always_inline]] inline void TapFour(const ReadPlan* reads, const KzFloat4* lambdas,
                                           const float* ring, std::int32_t n32,
                                           float* const* sources, std::uint32_t f, std::uint32_t i,
                                           float* sums) {
    KzFloat4 taps[4] = {reads[i].Read(ring, n32), reads[i + 1].Read(ring, n32),
                        reads[i + 2].Read(ring, n32), reads[i + 3].Read(ring, n32)};
    KzFloat4 lambda[4] = {lambdas[i], lambdas[i + 1], lambdas[i + 2], lambdas[i + 3]};
    KzTranspose4(taps);
    KzTranspose4(lambda);
    KzFloat4 weighted[4];
#pragma GCC unroll 4
    for (std::uint32_t v = 0; v < 4; ++v) {
        KzStore(sources[v] + f, taps[v]);
        weighted[v] = (taps[v] + KZ_ANTI_DENORMAL) * lambda[v];
    }
    KzStore(sums + i, weighted[3] + (weighted[0] + weighted[1] + weighted[2]));
}

// The weighted sum's way through the two sections, the feedback (its input `x`) and the line;
// answers the sections' output.
[[gnu::always_inline]] inline float ThroughSections(KzSecondOrderWords& biquad0,
                                                    KzSecondOrderWords& biquad1,
                                                    KzFeedbackOnePole& feedback,
                                                    KzSmootherGlide& fade, KzDelayLineCursor& line,
                                                    float x, float sum, float limit) {
    const float filtered = biquad1.Step(biquad0.Step(sum));
    line.Write(feedback.Feed(x, filtered, limit) * fade.Step());
    return filtered;
}

}  // namespace

KzMultiVoiceModDelayBlock::KzMultiVoiceModDelayBlock(const KzEngineContext* host,
                                                     float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    runner_.Start(host);
    for (KzLfo& lfo : lfos_) {
        lfo = KzLfoRunner::SilentLfo(false);
    }
    lfos_[0] = KzLfoRunner::SilentLfo(true);
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        weights_[k].Start3ms(host, kDefaultWeight);
        levels_[k].Start3ms(host, kDefaultWeight);
    }
    latency_ = Rate() * kLatencySeconds;
    for (KzModDelayVoice& v : voices_) {
        v.Start(host);
    }
    RecomputeVoices();
    for (KzBiquadSection& b : biquads_) {
        b.SetHost(host);
    }
    fade_.SetHost(host);
    fade_.SetFrequency(18.0f);
    fade_.SetTarget(1.0f);
    line_.Resize(static_cast<std::uint32_t>(Rate() * kLineSeconds));
    feedback_.SetHost(host);
    feedback_.Recompute();
    Reset();
    built_ = true;
}

void KzMultiVoiceModDelayBlock::SetHost(const KzEngineContext* ctx) {
    feedback_.SetHost(ctx);
    host = ctx;
    runner_.SetHost(ctx);
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        weights_[k].SetHost(ctx);
        levels_[k].SetHost(ctx);
    }
    for (KzModDelayVoice& v : voices_) {
        v.SetHost(ctx);
    }
    for (KzBiquadSection& b : biquads_) {
        b.SetHost(ctx);
    }
    fade_.SetHost(ctx);
}

void KzMultiVoiceModDelayBlock::RecomputeVoices() {
    for (KzModDelayVoice& v : voices_) {
        v.Recompute(latency_, true);
    }
}

void KzMultiVoiceModDelayBlock::Reset() {
    line_.Clear();
    for (KzLfo& lfo : lfos_) {
        runner_.Prepare(lfo);
    }
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        weights_[k].state = KZ_ANTI_DENORMAL;
        levels_[k].state = KZ_ANTI_DENORMAL;
    }
    feedback_.state = KZ_ANTI_DENORMAL;
    for (KzModDelayVoice& v : voices_) {
        v.Reset();
    }
    for (KzBiquadSection& b : biquads_) {
        b.Reset();
    }
    fade_.state = KZ_ANTI_DENORMAL;
    // The sines restart: no steps taken ahead stand.
    sinesAhead_.ready = false;
}

std::uint32_t KzMultiVoiceModDelayBlock::Update() {
    line_.ResizeUnderEngineLock(host, static_cast<std::uint32_t>(Rate() * kLineSeconds));
    for (KzModDelayVoice& v : voices_) {
        v.Update();
    }
    feedback_.Recompute();
    fade_.Update();
    if (host != nullptr) {
        for (KzBiquadSection& b : biquads_) {
            b.Update();
        }
    }
    latency_ = Rate() * kLatencySeconds;
    RecomputeVoices();
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        weights_[k].SetGlide3ms();
        levels_[k].SetGlide3ms();
    }
    for (KzModDelayVoice& v : voices_) {
        v.base.state = v.base.target;
    }
    return 0;
}

std::uint32_t KzMultiVoiceModDelayBlock::Sanitize() {
    std::uint32_t replaced =
        feedback_.Sanitize() + runner_.Sanitize(lfos_, kLfos) + line_.Sanitize() + fade_.Sanitize();
    for (KzModDelayVoice& v : voices_) {
        replaced += v.Sanitize();
    }
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        replaced += weights_[k].Sanitize() + levels_[k].Sanitize();
    }
    for (KzBiquadSection& b : biquads_) {
        replaced += b.Sanitize();
    }
    return replaced;
}

// ---- Parameters ----

std::uint32_t KzMultiVoiceModDelayBlock::SetLfoField(const KzParamArg& arg) {
    const std::uint32_t k = arg.id & 0xFu;
    if (k >= kLfos) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    KzLfo& lfo = lfos_[k];
    const std::uint32_t word = *arg.raw;
    const float value = KzFloatFromBits(word);
    switch (arg.id & 0xF0u) {
        case 0x10:
            if ((word & 0xFu) <= KzLfoRunner::kRandomStepAlt) {
                lfo.waveform = word & 0xFu;
            }
            runner_.Prepare(lfo);
            break;
        case 0x20:
            lfo.frequency = value;
            runner_.Prepare(lfo);
            break;
        case 0x30:
            lfo.cutoff = value * 100.0f;
            runner_.Prepare(lfo);
            break;
        case 0x40:
            lfo.amplitude = value;
            break;
        case 0x50:
            lfo.offset = value;
            break;
        default:
            break;
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzMultiVoiceModDelayBlock::SetWeight(const KzParamArg& arg) {
    const std::uint32_t k = arg.id & 0xFu;
    if (k >= kLfos) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    weights_[k].SetTarget(std::pow(10.0f, arg.value / 20.0f));
    return KZ_ENGINE_OK;
}

std::uint32_t KzMultiVoiceModDelayBlock::SetLevel(const KzParamArg& arg) {
    const std::uint32_t k = arg.id & 0xFu;
    if (k >= kVoices) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    levels_[k].SetTarget(std::pow(10.0f, arg.value / 20.0f));
    return KZ_ENGINE_OK;
}

const KzParamTable* KzMultiVoiceModDelayBlock::Params() const {
    using Self = KzMultiVoiceModDelayBlock;
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(1, &KzParamCall<&Self::SetLfoField>),
        {.id = 2, .sections = true, .apply = &KzParamCall<&Self::SetWeight>},
        KzParamSectionRow(3, &KzParamForward<&Self::voices_>).Count(kVoices),
        {.id = 7, .sections = true, .apply = &KzParamCall<&Self::SetLevel>},
        KzParamSectionRow(8, &KzParamForward<&Self::biquads_>).Count(2),
        {.id = 10, .count = 2, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(12, &KzParamForward<&Self::feedback_>),
        {.id = 13, .count = 2, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        {.id = 15,
         .count = KZ_PARAM_FROM_HERE,
         .sections = true,
         .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

// ---- Processing ----

// A sine LFO is a recursion of its own: stepped inside the frame loop, one sine per lane, it
// overlaps the loop's other work instead of running before it. Its samples go straight into the
// mix; the bus would hold them only until the taps replace them. The sines share only the
// runner's oscillator, which each begins from its record, and its increment, which each sets from
// its frequency unless that is negative or NaN (a run would then keep the last one set, so all
// must run in their usual order; a run of no frames still sets it); an LFO's samples must also
// not land on a bus another LFO writes. Otherwise every LFO runs first.
bool KzMultiVoiceModDelayBlock::BeginLfos(float* const* sources, std::uint32_t frames,
                                          bool (&inLoop)[kLfos],
                                          KzLfoSineSteps (&sineSteps)[kLfos]) {
    bool sinesInLoop = frames != 0 && sources[0] != sources[1] && sources[0] != sources[2] &&
                       sources[0] != sources[3] && sources[1] != sources[2] &&
                       sources[1] != sources[3] && sources[2] != sources[3];
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        inLoop[k] = lfos_[k].waveform == KzLfoRunner::kSine;
        sinesInLoop = sinesInLoop && !(inLoop[k] && !(lfos_[k].frequency >= 0.0f));
    }
    bool anySine = false;
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        inLoop[k] = inLoop[k] && sinesInLoop;
        anySine = anySine || inLoop[k];
        if (!inLoop[k]) {
            runner_.Run(lfos_[k], sources[k], frames);
        }
    }
    // The sines begin here and end in EndLfos in their usual order: the runner's oscillator is
    // left with the last one's increment and state, as their runs would leave it.
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (inLoop[k]) {
            sineSteps[k] = runner_.BeginSine(lfos_[k]);
        }
    }
    return anySine;
}

void KzMultiVoiceModDelayBlock::EndLfos(const bool (&inLoop)[kLfos],
                                        const KzLfoSineSteps (&sineSteps)[kLfos]) {
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (inLoop[k]) {
            runner_.EndSine(lfos_[k], sineSteps[k]);
        }
    }
}

void KzMultiVoiceModDelayBlock::Process(std::uint32_t frames) {
    if (wide_) {
        RunWide(frames);
    } else {
        Run(frames);
    }
}

#if KZ_WIDE_VECTORS_BUILT
namespace kz_multi_voice_delay {

// Sixteen lanes as two 256-bit halves (lanes 0 to 7 and 8 to 15): 512-bit operations would let
// the processor lower its clock for everything that runs after them, 256-bit ones do not.
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

template <typename V>
struct Halves {
    V lo, hi;
};
using Float16 = Halves<Float8>;
using Int16 = Halves<Int8>;

template <typename V>
KZ_WIDE_VECTORS inline Halves<V> operator+(Halves<V> a, Halves<V> b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
template <typename V>
KZ_WIDE_VECTORS inline Halves<V> operator-(Halves<V> a, Halves<V> b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
KZ_WIDE_VECTORS inline Float16 operator*(Float16 a, Float16 b) {
    return {a.lo * b.lo, a.hi * b.hi};
}
KZ_WIDE_VECTORS inline Float16 operator+(Float16 a, float b) {
    return {a.lo + b, a.hi + b};
}
KZ_WIDE_VECTORS inline Int16 operator&(Int16 a, Int16 b) {
    return {a.lo & b.lo, a.hi & b.hi};
}
KZ_WIDE_VECTORS inline Int16 Less(Float16 a, Float16 b) {
    return {a.lo < b.lo, a.hi < b.hi};
}
KZ_WIDE_VECTORS inline Int16 Less(Int16 a, Int16 b) {
    return {a.lo < b.lo, a.hi < b.hi};
}
template <typename V>
KZ_WIDE_VECTORS inline Halves<V> Pick(Int16 mask, Halves<V> a, Halves<V> b) {
    return {mask.lo ? a.lo : b.lo, mask.hi ? a.hi : b.hi};
}
// Truncated to integers (cvttps2dq), and back.
KZ_WIDE_VECTORS inline Int16 Truncated(Float16 v) {
    return {__builtin_convertvector(v.lo, Int8), __builtin_convertvector(v.hi, Int8)};
}
KZ_WIDE_VECTORS inline Float16 Floats(Int16 v) {
    return {__builtin_convertvector(v.lo, Float8), __builtin_convertvector(v.hi, Float8)};
}
template <typename V, typename S>
KZ_WIDE_VECTORS inline Halves<V> Splat16(S v) {
    return {V{} + v, V{} + v};
}
KZ_WIDE_VECTORS inline Float8 Join(KzFloat4 a, KzFloat4 b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}
template <int H>
KZ_WIDE_VECTORS inline KzFloat4 Half(Float8 v) {
    return __builtin_shufflevector(v, v, 4 * H, 4 * H + 1, 4 * H + 2, 4 * H + 3);
}
// Lanes 4 Q to 4 Q + 3.
template <int Q>
KZ_WIDE_VECTORS inline KzFloat4 Quarter(Float16 v) {
    return Half<Q % 2>(Q < 2 ? v.lo : v.hi);
}
KZ_WIDE_VECTORS inline Float16 Join4(KzFloat4 a, KzFloat4 b, KzFloat4 c, KzFloat4 d) {
    return {Join(a, b), Join(c, d)};
}

// The block's sixteen glides side by side, one per lane: the LFOs' weights (lanes 0 to 3), the
// voices' levels (4 to 7), their base times (8 to 11) and their depths (12 to 15); each lane
// steps as its own: a smoother's state * coefficient + increment in the first half, and in the
// second (state - toward) * coefficient + add, the depth's step (KzModDelayVoice::Glides), and
// with `toward` 0 the base's (a state less zero being that state).
struct GlideLanes {
    KZ_WIDE_VECTORS GlideLanes(const SmootherLanes& w, const SmootherLanes& l, const VoiceLanes& v)
        : state(Join4(w.state, l.state, v.baseState, v.depthState)),
          coefficient(Join4(w.coefficient, l.coefficient, v.baseCoefficient, v.depthCoefficient)),
          toward(Join(KzFloat4{}, v.depthSamples)),
          add(Join4(w.increment, l.increment, v.baseIncrement, v.depthSamples)) {}
    KZ_WIDE_VECTORS Float16 Step() {
        state.lo = state.lo * coefficient.lo + add.lo;
        return StepTimes();
    }
    // Step's second half alone (the base times and the depths), for glides whose first half
    // rests: a lane that maps onto itself keeps its bits, stepped or not.
    KZ_WIDE_VECTORS Float16 StepTimes() {
        state.hi = (state.hi - toward) * coefficient.hi + add.hi;
        return state;
    }
    KZ_WIDE_VECTORS void Store(SmootherLanes& w, SmootherLanes& l, VoiceLanes& v) const {
        w.state = Quarter<0>(state);
        l.state = Quarter<1>(state);
        v.baseState = Quarter<2>(state);
        v.depthState = Quarter<3>(state);
    }

    Float16 state, coefficient;
    Float8 toward;
    Float16 add;
};

// Four rows of four (lanes 4 H to 4 H + 3 of r0 to r3, four or eight lanes each) turned to four
// rows of each column: lane 4 c + r of the answer is lane 4 H + c of row r.
template <int H, typename V>
KZ_WIDE_VECTORS inline Float16 TransposeRows(V r0, V r1, V r2, V r3) {
    constexpr int b = 4 * H;
    constexpr int n = sizeof(V) / sizeof(float);
    // Rows 0 and 1, then 2 and 3, interleaved by column: lanes 2 c + r % 2.
    const Float8 early = __builtin_shufflevector(r0, r1, b, b + n, b + 1, b + n + 1, b + 2,
                                                 b + n + 2, b + 3, b + n + 3);
    const Float8 late = __builtin_shufflevector(r2, r3, b, b + n, b + 1, b + n + 1, b + 2,
                                                b + n + 2, b + 3, b + n + 3);
    return {__builtin_shufflevector(early, late, 0, 1, 8, 9, 2, 3, 10, 11),
            __builtin_shufflevector(early, late, 4, 5, 12, 13, 6, 7, 14, 15)};
}

// Set S of four frames' glides (g[r]: frame r's lanes) with its four frames side by side: lane
// 4 k + r of the answer is lane 4 S + k of g[r].
template <int S>
KZ_WIDE_VECTORS inline Float16 FramesOf(const Float16 (&g)[4]) {
    if constexpr (S < 2) {
        return TransposeRows<S>(g[0].lo, g[1].lo, g[2].lo, g[3].lo);
    } else {
        return TransposeRows<S - 2>(g[0].hi, g[1].hi, g[2].hi, g[3].hi);
    }
}

// Where a chunk's reads fall and their levels, four frames of each voice side by side: frame i's
// read of voice v in lane 4 v + i % 4 of group i / 4.
template <std::uint32_t kFrames>
struct WideChunkPlan {
    static constexpr std::uint32_t kGroups = kFrames / 4;
    Int16 index[kGroups];  // the sample at the read time's whole part
    Float16 frac[kGroups];
    Int16 inRange[kGroups];  // -1 where the read interpolates (its time is inside the line)
    Float16 level[kGroups];
};

// Half by half: a copy of the whole would move 512 bits at once.
template <typename V>
KZ_WIDE_VECTORS inline void Store(Halves<V>& to, Halves<V> v) {
    to.lo = v.lo;
    to.hi = v.hi;
}

// Lane l of sixteen.
template <typename V>
inline auto LaneOf(const Halves<V>& v, std::uint32_t l) {
    return l < 8 ? v.lo[l] : v.hi[l - 8];
}
template <typename V, typename T>
inline void SetLane(Halves<V>& v, std::uint32_t l, T value) {
    if (l < 8) {
        v.lo[l] = value;
    } else {
        v.hi[l - 8] = value;
    }
}

KZ_WIDE_VECTORS inline Int8 UnsignedLesser(Int8 a, Int8 b) {
    return (Int8)_mm256_min_epu32((__m256i)a, (__m256i)b);
}

// ReadPlanner::Plan in sixteen lanes (four frames of four voices), each lane's arithmetic that of
// its own read, and for one frame into its lanes of a group.
class WideReadPlanner {
  public:
    KZ_WIDE_VECTORS explicit WideReadPlanner(std::uint32_t length)
        : lengthF_(Splat16<Float8>(static_cast<float>(length))),
          length_(Splat16<Int8>(static_cast<std::int32_t>(length))),
          frameOf_{0, 1, 2, 3, 0, 1, 2, 3},
          one_(length) {}

    // `delay`: lane 4 v + r voice v's read time at frame r, written up to `position` at frame 0,
    // with times below 1 and NaN read as 1 (AtLeastOne).
    template <typename Plan>
    KZ_WIDE_VECTORS void Plan4(Float16 delay, std::uint32_t position, Plan& plan,
                               std::uint32_t g) const {
        const Int16 inRange = Less(delay, lengthF_);
        // Where a time lies outside the line the read steps back 0 (ReadPlanner's 1 less its
        // masked step): its fraction is 0 either way and goes unused.
        const Float16 inside = Pick(inRange, delay, Float16{});
        const Int16 d = Truncated(inside);
        Int8 at = (Int8{} + static_cast<std::int32_t>(position)) + frameOf_;
        // Lane by lane the lesser as unsigned: the one of a value and that value less or plus
        // the length that lies inside the ring (a negative one wraps to above every index).
        at = UnsignedLesser(at, at - length_.lo);
        Int16 i = Int16{at, at} - d;
        i = {UnsignedLesser(i.lo, i.lo + length_.lo), UnsignedLesser(i.hi, i.hi + length_.hi)};
        Store(plan.index[g], i);
        Store(plan.frac[g], inside - Floats(d));
        Store(plan.inRange[g], inRange);
    }
    // Frame r of group g alone, from ReadPlanner::Plan's answer.
    template <typename Plan>
    KZ_WIDE_VECTORS void PlaceOne(const ReadPlan& read, Plan& plan, std::uint32_t g,
                                  std::uint32_t r) const {
        for (std::uint32_t v = 0; v < 4; ++v) {
            SetLane(plan.index[g], 4 * v + r, read.i[v]);
            SetLane(plan.frac[g], 4 * v + r, read.frac[v]);
            SetLane(plan.inRange[g], 4 * v + r, read.inRange[v]);
        }
    }
    const ReadPlanner& One() const { return one_; }

  private:
    Float16 lengthF_;
    Int16 length_;
    Int8 frameOf_;
    ReadPlanner one_;
};

// Eight samples of the ring gathered.
KZ_WIDE_VECTORS inline Float8 Gather(const float* ring, Int8 at) {
    return (Float8)_mm256_mmask_i32gather_ps(_mm256_setzero_ps(), 0xFF, (__m256i)at, ring, 4);
}

// The eight samples before those at `at` in a ring of `length`: the ring's last before its first
// (gathered where the index is not 0; the last, read now, elsewhere).
KZ_WIDE_VECTORS inline Float8 GatherBefore(const float* ring, std::uint32_t length, Int8 at) {
    const __mmask8 inside = _mm256_test_epi32_mask((__m256i)at, (__m256i)at);
    return (Float8)_mm256_mmask_i32gather_ps(_mm256_set1_ps(ring[length - 1]), inside,
                                             (__m256i)(at - 1), ring, 4);
}

// Group g's sixteen reads from a ring of `length`, KzDelayLine::ReadFractionalIn's interpolation
// in each lane (ReadPlan::Read's), the two samples of each gathered.
template <typename Plan>
KZ_WIDE_VECTORS inline Float16 ReadGroup(const Plan& plan, std::uint32_t g, const float* ring,
                                         std::uint32_t length) {
    const Float16 y0 = {Gather(ring, plan.index[g].lo), Gather(ring, plan.index[g].hi)};
    const Float16 y1 = {GatherBefore(ring, length, plan.index[g].lo),
                        GatherBefore(ring, length, plan.index[g].hi)};
    return Pick(plan.inRange[g], (y1 - y0) * plan.frac[g] + y0, y0);
}

// Frames f to f + 3 (group g of the plan): the taps stored over the LFOs' samples; answers their
// sums weighted by the levels, as TapFour.
template <typename Plan>
KZ_WIDE_VECTORS inline KzFloat4 TapGroup(const Plan& plan, std::uint32_t g, const float* ring,
                                         std::uint32_t length, float* const* sources,
                                         std::uint32_t f) {
    const Float16 taps = ReadGroup(plan, g, ring, length);
    // The high quarters stored straight from their halves (no shuffle ahead of the store).
    _mm_storeu_ps(sources[0] + f, _mm256_castps256_ps128((__m256)taps.lo));
    _mm_storeu_ps(sources[1] + f, _mm256_extractf128_ps((__m256)taps.lo, 1));
    _mm_storeu_ps(sources[2] + f, _mm256_castps256_ps128((__m256)taps.hi));
    _mm_storeu_ps(sources[3] + f, _mm256_extractf128_ps((__m256)taps.hi, 1));
    const Float16 weighted = (taps + KZ_ANTI_DENORMAL) * plan.level[g];
    return Quarter<3>(weighted) +
           (Quarter<0>(weighted) + Quarter<1>(weighted) + Quarter<2>(weighted));
}

// Frame f alone (frame i of the plan), as StoreTaps after ReadPlan::Read.
template <typename Plan>
KZ_WIDE_VECTORS inline float TapOne(const Plan& plan, std::uint32_t i, const float* ring,
                                    std::uint32_t length, float* const* sources, std::uint32_t f) {
    const std::uint32_t g = i / 4;
    const std::uint32_t r = i % 4;
    KzFloat4 y0, y1, frac, level;
    KzInt4 inRange;
    for (std::uint32_t v = 0; v < 4; ++v) {
        y0[v] = ring[LaneOf(plan.index[g], 4 * v + r)];
        const std::int32_t at = LaneOf(plan.index[g], 4 * v + r);
        y1[v] = ring[at == 0 ? length - 1 : static_cast<std::uint32_t>(at) - 1];
        frac[v] = LaneOf(plan.frac[g], 4 * v + r);
        inRange[v] = LaneOf(plan.inRange[g], 4 * v + r);
        level[v] = LaneOf(plan.level[g], 4 * v + r);
    }
    return StoreTaps(inRange ? (y1 - y0) * frac + y0 : y0, level, sources, f);
}

// The read time ReadPlanner::Plan limits: below 1 and NaN read as 1. Run's `t < 1 ? 1 : t` and
// then the plan's maximum with 1 give these bits (they differ only on NaN, which the first keeps
// and the second makes 1), and a NaN and a 1 are both below a chunk for the near test.
KZ_WIDE_VECTORS inline Float16 AtLeastOne(Float16 t) {
    // The SSE maximum answers its second operand where either is NaN (or both are equal).
    const __m256 one = _mm256_set1_ps(1.0f);
    return {(Float8)_mm256_max_ps((__m256)t.lo, one), (Float8)_mm256_max_ps((__m256)t.hi, one)};
}

// Whether every lane holds the same bits in both.
KZ_WIDE_VECTORS inline bool SameBits16(Float16 a, Float16 b) {
    const Int8 differ = ((Int8)a.lo != (Int8)b.lo) | ((Int8)a.hi != (Int8)b.hi);
    return _mm256_testz_si256((__m256i)differ, (__m256i)differ) != 0;
}

// Whether lanes 0 to 11 of GlideLanes (the weights, levels and base times) hold the same bits in
// both.
KZ_WIDE_VECTORS inline bool SameBitsBeforeDepths(Float16 a, Float16 b) {
    const Int8 times = {-1, -1, -1, -1, 0, 0, 0, 0};
    const Int8 differ = ((Int8)a.lo != (Int8)b.lo) | (((Int8)a.hi != (Int8)b.hi) & times);
    return _mm256_testz_si256((__m256i)differ, (__m256i)differ) != 0;
}

// Whether every lane of four holds the same bits in both.
KZ_WIDE_VECTORS inline bool SameBits4(KzFloat4 a, KzFloat4 b) {
    const KzInt4 differ = (KzInt4)a != (KzInt4)b;
    return _mm_testz_si128((__m128i)differ, (__m128i)differ) != 0;
}

// KzFeedbackOnePole::Step after Feed's limit, for one frame of the returned signal; `state` holds
// the filter's state in lane 0 and zeros beside it from frame to frame. Each operation is Feed's:
// the limit as the SSE minimum and maximum (|x| > limit gives the limit with x's sign, and NaN
// and zeros pass as Feed's select lets them), the conversions in their packed forms, which do
// not merge into their destination and take a cycle less on the filter's chain.
KZ_WIDE_VECTORS inline void FeedStep(__m128& state, const KzFeedbackOnePole& feedback,
                                     float returned, float limit) {
    const __m128 u =
        _mm_max_ss(_mm_set_ss(-limit), _mm_min_ss(_mm_set_ss(limit), _mm_set_ss(returned)));
    const __m128d formed = _mm_mul_sd(_mm_add_sd(_mm_cvtps_pd(u), _mm_set_sd(1e-15)),
                                      _mm_set_sd(static_cast<double>(feedback.gain)));
    state = _mm_cvtpd_ps(
        _mm_add_sd(formed, _mm_cvtps_pd(_mm_mul_ss(_mm_set_ss(feedback.pole), state))));
}

// The lesser of each lane (neither NaN).
KZ_WIDE_VECTORS inline Float16 Nearer(Float16 a, Float16 b) {
    return Pick(Less(b, a), b, a);
}

// Whether any lane's time is below `limit` or NaN.
KZ_WIDE_VECTORS inline bool AnyBelow(Float16 times, float limit) {
    const Int8 below = (!(times.lo >= limit)) | (!(times.hi >= limit));
    return !_mm256_testz_si256((__m256i)below, (__m256i)below);
}

}  // namespace kz_multi_voice_delay
#endif

// The sections' wavefront, the four sines and the glides want more than SSE2's sixteen vector
// registers; everything below is inlined into it, so that it is all built for those processors.
// Run's steps in Run's order, with a chunk's plan four frames at a time in sixteen lanes: the
// sixteen glides of a frame stepped in one vector, four frames of each voice's read time, where
// the reads fall and their levels side by side (lane 4 v + r: voice v at frame r), and a chunk's
// reads gathered four frames at a time; each lane's arithmetic is that of Run's lane. Glides that
// rest when the call begins are taken as constants. A far chunk's sections and feedback step
// frame by frame, their four frames spread over the next chunk's plan and taps (the feedback's
// recursion, some 16 cycles a frame, is the loop's longest chain), and the input's gain, the fade
// and the stores four frames at once. The sines' recursion (some 16 cycles a frame) holds the
// first chunk's plan, which has no chain beside it: the next call's first chunk of sine steps is
// taken beside the last chunk's chain instead, and spent where the next call's sines start from
// the same words. Lines no longer than a chunk (every read near) run Run's loop.
KZ_WIDE_VECTORS __attribute__((flatten)) void KzMultiVoiceModDelayBlock::RunWide(
    std::uint32_t frames) {
#if KZ_WIDE_VECTORS_BUILT
    using namespace kz_multi_voice_delay;
    const float* src = in[0];
    float* sources[kLfos] = {out[2], out[3], out[4], out[5]};
    const std::uint32_t length = line_.Length();
    if (length <= kPairChunk || src == nullptr || out[0] == nullptr || out[1] == nullptr ||
        sources[0] == nullptr || sources[1] == nullptr || sources[2] == nullptr ||
        sources[3] == nullptr) {
        Run(frames);
        return;
    }
    for (KzBiquadSection& b : biquads_) {
        b.Design();
    }
    bool inLoop[kLfos];
    KzLfoSineSteps sineSteps[kLfos] = {};
    const bool anySine = BeginLfos(sources, frames, inLoop, sineSteps);
    SineLanes sines;
    KzInt4 sineLanes = {};
    Int16 sineQuarters = {Int8{}, Int8{}};
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (inLoop[k]) {
            sines.Load(static_cast<int>(k), sineSteps[k]);
            sineLanes[k] = -1;
            for (std::uint32_t r = 0; r < 4; ++r) {
                SetLane(sineQuarters, 4 * k + r, -1);
            }
        }
    }
    // The sines' first chunk as the call before stepped it, where they start from its words.
    const KzFloat4* sinesStepped = nullptr;
    if (sinesAhead_.ready && anySine && frames >= kPairChunk &&
        SameBits4(sines.sine, sinesAhead_.from[0]) &&
        SameBits4(sines.cosine, sinesAhead_.from[1]) &&
        SameBits4(sines.increment, sinesAhead_.from[2])) {
        sinesStepped = sinesAhead_.sine;
    }
    sinesAhead_.ready = false;
    // Every LFO a sine in the loop or silent: the buses then hold zeros where the mix reads them
    // (the sines' lanes are picked from the loop's steps), so the mix need not load them.
    bool lfosKnown = true;
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        lfosKnown = lfosKnown && (inLoop[k] || lfos_[k].waveform == KzLfoRunner::kSilent);
    }
    // Lane 4 k + r: LFO k's (frame r's) amplitude and offset.
    const Float16 sineAmplitudes =
        TransposeRows<0>(sines.amplitude, sines.amplitude, sines.amplitude, sines.amplitude);
    const Float16 sineOffsets =
        TransposeRows<0>(sines.offset, sines.offset, sines.offset, sines.offset);
    float* out0 = out[0];
    float* out1 = out[1];
    SmootherLanes weights(weights_);
    SmootherLanes levels(levels_);
    VoiceLanes voices(voices_);
    GlideLanes glides(weights, levels, voices);
    KzSmootherGlide fade(fade_);
    KzSecondOrderWords biquad0 = biquads_[0].Words();
    KzSecondOrderWords biquad1 = biquads_[1].Words();
    KzFeedbackOnePole feedback = feedback_;
    float* const ring = line_.Ring();
    // Where the next frame writes, and where the next frame planned is written.
    std::uint32_t written = line_.Position();
    std::uint32_t position = written;
    constexpr std::uint32_t kChunk = kPairChunk;
    using Plan = WideChunkPlan<kChunk>;
    const WideReadPlanner planner(length);
    Plan plans[2];
    alignas(16) float sums[kChunk];
    // A far chunk's sums through the first section's feed-forward coefficients, four frames at a
    // time, for KzSecondOrderWords::StepFormed.
    alignas(16) float formed[3][kChunk];
    // The next chunk's sines as the steady loop steps them, a group ahead of its mix.
    KzFloat4 sinesNext[kChunk];
    bool near = false;
    // The planned groups' read times, lane by lane the least (none is NaN): a chunk is near when
    // one lies below a chunk, tested once the chunk is planned.
    const Float16 farthest = Splat16<Float8>(__builtin_inff());
    Float16 nearest = farthest;
    // Glides that map their state onto itself stay there: the loop then takes their lanes as
    // constants, turned to the plan's layout once (the same bits as stepping them every frame).
    GlideLanes probe = glides;
    const Float16 probed = probe.Step();
    const bool resting = SameBits16(probed, glides.state);
    // Weights, levels and base times at rest while the depths glide (their 1 Hz glide moves on
    // long after the others, from a patch's start or a depth's change): the loop then steps the
    // second half alone and takes the rest as constants.
    const bool depthsGliding = !resting && SameBitsBeforeDepths(probed, glides.state);
    KzSmootherGlide fadeProbe = fade;
    const bool fadeResting = KzSameBits(fadeProbe.Step(), fade.state);
    const KzFloat4 fadeAtRest = KzSplat<KzFloat4>(fade.state);
    // The loop, with the glides stepped every frame (the depths alone where the rest rests) or at
    // rest.
    auto runChunks = [&](auto restTag) KZ_WIDE_VECTORS __attribute__((always_inline)) {
        constexpr bool kResting = decltype(restTag)::value;
        // The weights, levels and base times taken as constants; only the depths glide.
        const bool depthsOnly = !kResting && depthsGliding;
        const bool levelsAtRest = kResting || depthsOnly;
        const Float16 rest[4] = {glides.state, glides.state, glides.state, glides.state};
        const Float16 weightsAtRest = FramesOf<0>(rest);
        const Float16 basesAtRest = FramesOf<2>(rest);
        const Float16 depthsAtRest = FramesOf<3>(rest);
        if (levelsAtRest) {
            const Float16 levelsAtRest = FramesOf<1>(rest);
            for (Plan& plan : plans) {
                for (Float16& level : plan.level) {
                    Store(level, levelsAtRest);
                }
            }
        }
        // Frames i to i + 3 of the chunk at `start`, in two steps: their glides and read times,
        // then where the reads fall (so that a loop can place other work between the two).
        struct Mixed {
            Float16 g[4];
            Float16 times;
        };
        // `stepped`: the sines' steps of the chunk taken ahead, or null to step them here.
        auto mixFour = [&](std::uint32_t start, std::uint32_t i, const KzFloat4* stepped = nullptr)
            KZ_WIDE_VECTORS __attribute__((always_inline)) {
            Mixed mixed4;
            Float16(&g)[4] = mixed4.g;
            if constexpr (!kResting) {
                if (depthsOnly) {
                    g[0] = glides.StepTimes();
                    g[1] = glides.StepTimes();
                    g[2] = glides.StepTimes();
                    g[3] = glides.StepTimes();
                } else {
                    g[0] = glides.Step();
                    g[1] = glides.Step();
                    g[2] = glides.Step();
                    g[3] = glides.Step();
                }
            }
            const std::uint32_t f = start + i;
            Float16 s = {};
            if (!lfosKnown) {
                s = Join4(KzLoad<KzFloat4>(sources[0] + f), KzLoad<KzFloat4>(sources[1] + f),
                          KzLoad<KzFloat4>(sources[2] + f), KzLoad<KzFloat4>(sources[3] + f));
            }
            if (anySine) {
                // Step's amplitude and offset applied to four frames of the sines at once.
                KzFloat4 v[4];
                if (stepped != nullptr) {
                    v[0] = stepped[i];
                    v[1] = stepped[i + 1];
                    v[2] = stepped[i + 2];
                    v[3] = stepped[i + 3];
                } else {
                    v[0] = sines.StepSine();
                    v[1] = sines.StepSine();
                    v[2] = sines.StepSine();
                    v[3] = sines.StepSine();
                }
                s = Pick(sineQuarters,
                         sineAmplitudes * TransposeRows<0>(v[0], v[1], v[2], v[3]) + sineOffsets,
                         s);
            }
            Float16 t;
            if (kResting || depthsOnly) {
                const Float16 mixed = (s + KZ_ANTI_DENORMAL) * weightsAtRest;
                // The four frames' mixes, in each quarter.
                const KzFloat4 m4 = KzFloat4{} + Quarter<0>(mixed) + Quarter<1>(mixed) +
                                    Quarter<2>(mixed) + Quarter<3>(mixed);
                const Float16 m = {Join(m4, m4), Join(m4, m4)};
                t = basesAtRest + (kResting ? depthsAtRest : FramesOf<3>(g)) * m;
            } else {
                const Float16 mixed = (s + KZ_ANTI_DENORMAL) * FramesOf<0>(g);
                const KzFloat4 m4 = KzFloat4{} + Quarter<0>(mixed) + Quarter<1>(mixed) +
                                    Quarter<2>(mixed) + Quarter<3>(mixed);
                const Float16 m = {Join(m4, m4), Join(m4, m4)};
                t = FramesOf<2>(g) + FramesOf<3>(g) * m;
            }
            mixed4.times = AtLeastOne(t);
            return mixed4;
        };
        auto placeFour = [&](Plan & plan, std::uint32_t i, const Mixed& mixed4) KZ_WIDE_VECTORS
            __attribute__((always_inline)) {
            nearest = Nearer(nearest, mixed4.times);
            planner.Plan4(mixed4.times, position, plan, i / 4);
            position += 4;
            position = position >= length ? position - length : position;
            if (!levelsAtRest) {
                Store(plan.level[i / 4], FramesOf<1>(mixed4.g));
            }
        };
        auto planFour = [&](Plan & plan, std::uint32_t start, std::uint32_t i) KZ_WIDE_VECTORS
            __attribute__((always_inline)) {
            placeFour(plan, i, mixFour(start, i));
        };
        // Frame i alone.
        auto planOne = [&](Plan & plan, std::uint32_t start, std::uint32_t i) KZ_WIDE_VECTORS
            __attribute__((always_inline)) {
            const Float16 g = kResting     ? glides.state
                              : depthsOnly ? glides.StepTimes()
                                           : glides.Step();
            const std::uint32_t f = start + i;
            KzFloat4 lfo = {sources[0][f], sources[1][f], sources[2][f], sources[3][f]};
            if (anySine) {
                lfo = sineLanes ? sines.Step() : lfo;
            }
            const KzFloat4 mixed = (lfo + KZ_ANTI_DENORMAL) * Quarter<0>(g);
            const float m = 0.0f + mixed[0] + mixed[1] + mixed[2] + mixed[3];
            const KzFloat4 t = Quarter<2>(g) + Quarter<3>(g) * m;
            const KzFloat4 times = t < 1.0f ? KzSplat<KzFloat4>(1.0f) : t;
            near |= AnyLane(!(times >= static_cast<float>(kChunk)));
            planner.PlaceOne(planner.One().Plan(times, position), plan, i / 4, i % 4);
            position = position + 1 == length ? 0 : position + 1;
            if (!levelsAtRest) {
                const KzFloat4 level = Quarter<1>(g);
                for (std::uint32_t v = 0; v < 4; ++v) {
                    SetLane(plan.level[i / 4], 4 * v + i % 4, level[v]);
                }
            }
        };
        // The n frames of the chunk at `start`; answers whether it is near.
        auto planChunk = [&](Plan& plan, std::uint32_t start, std::uint32_t n) KZ_WIDE_VECTORS {
            near = false;
            nearest = farthest;
            std::uint32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                planFour(plan, start, i);
            }
            for (; i < n; ++i) {
                planOne(plan, start, i);
            }
            return near || AnyBelow(nearest, static_cast<float>(kChunk));
        };
        // ThroughSections' steps, the line written as KzDelayLineCursor::Write writes a line that
        // has its storage.
        auto write = [&](std::uint32_t f, float filtered) KZ_WIDE_VECTORS
            __attribute__((always_inline)) {
            ring[written] = feedback.Feed(src[f], filtered, kFeedbackLimit) * fade.Step();
            written = written + 1 == length ? 0 : written + 1;
            out0[f] = filtered;
            out1[f] = filtered;
        };
        auto through = [&](std::uint32_t f, float sum) KZ_WIDE_VECTORS
            __attribute__((always_inline)) {
            write(f, biquad1.Step(biquad0.Step(sum)));
        };
        // Frames f to f + 3, frames i to i + 3 of a far chunk whose products are formed: the two
        // sections and the feedback frame by frame (chainFrame, each recursion trailing the one
        // before it by a frame), then the input's gain, the fade and the stores four frames at
        // once (finishFour). Each lane's arithmetic is the scalar step's.
        struct Chained {
            KzFloat4 filtered, stepped;
            __m128 state;
        };
        // The feedback's state as FeedStep holds it, from group to group of a chunk's four-frame
        // steps (set from `feedback` before them): taking it from the scalar would put a lane
        // extraction and an insertion on the recursion every group.
        __m128 feedbackState = _mm_setzero_ps();
        auto chainBegin = [&]() KZ_WIDE_VECTORS {
            return Chained{KzFloat4{}, KzFloat4{}, feedbackState};
        };
        auto chainFrame = [&](const float(&formed)[3][kChunk], std::uint32_t i, std::uint32_t r,
                              Chained& c) KZ_WIDE_VECTORS __attribute__((always_inline)) {
            c.filtered[r] = biquad1.Step(
                biquad0.StepFormed(formed[0][i + r], formed[1][i + r], formed[2][i + r]));
            FeedStep(c.state, feedback, c.filtered[r], kFeedbackLimit);
            c.stepped[r] = _mm_cvtss_f32(c.state);
        };
        auto finishFour = [&](std::uint32_t f, Chained & c) KZ_WIDE_VECTORS
            __attribute__((always_inline)) {
            feedbackState = c.state;
            feedback.state = _mm_cvtss_f32(c.state);
            // Read before the outputs are written: the input bus may be one of them.
            const KzFloat4 fed = KzLoad<KzFloat4>(src + f) * feedback.inputGain + c.stepped;
            KzStore(out0 + f, c.filtered);
            KzStore(out1 + f, c.filtered);
            KzFloat4 faded = fadeAtRest;
            if (!fadeResting) {
#pragma GCC unroll 4
                for (std::uint32_t r = 0; r < 4; ++r) {
                    faded[r] = fade.Step();
                }
            }
            const KzFloat4 written4 = fed * faded;
            if (written + 4 < length) {
                KzStore(ring + written, written4);
                written += 4;
            } else {
#pragma GCC unroll 4
                for (std::uint32_t r = 0; r < 4; ++r) {
                    ring[written] = written4[r];
                    written = written + 1 == length ? 0 : written + 1;
                }
            }
        };
        // Frames i to i + 3 of a far chunk: the taps, and their sums' products.
        auto tapGroup = [&](const Plan& plan, float(&formed)[3][kChunk], std::uint32_t start,
                            std::uint32_t i) KZ_WIDE_VECTORS __attribute__((always_inline)) {
            const KzFloat4 sum = TapGroup(plan, i / 4, ring, length, sources, start + i);
            KzStore(formed[0] + i, biquad0.b0 * sum);
            KzStore(formed[1] + i, biquad0.b1 * sum);
            KzStore(formed[2] + i, biquad0.b2 * sum);
        };
        // `stepped`: the sines' steps of a whole chunk taken ahead by the call before, or null.
        auto planFirst = [&](Plan& plan, std::uint32_t n, const KzFloat4* stepped) KZ_WIDE_VECTORS {
            near = false;
            nearest = farthest;
            std::uint32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                placeFour(plan, i, mixFour(0, i, stepped));
            }
            if (stepped != nullptr) {
                sines.sine = sinesAhead_.after[0];
                sines.cosine = sinesAhead_.after[1];
            }
            for (; i < n; ++i) {
                planOne(plan, 0, i);
            }
            return near || AnyBelow(nearest, static_cast<float>(kChunk));
        };
        std::uint32_t current = 0;
        // The groups of the chunk about to run that the chunk before has tapped.
        std::uint32_t tappedAhead = 0;
        bool nearNow =
            frames != 0 && planFirst(plans[0], frames < kChunk ? frames : kChunk, sinesStepped);
        // The stretches of the line this call reads and writes, fetched into the cache ahead.
        if (frames >= 4) {
            KzFetchStretch(ring, length, written, frames);
            // Voices that read from one place (their times alike, as a patch's defaults leave
            // them) share one stretch, fetched once: a fetch of lines already on their way still
            // takes its turn, and out of the cache waits with the rest.
            std::uint32_t fetchedAt = length;
            for (std::uint32_t v = 0; v < 4; ++v) {
                // From the sample before the first read's.
                const auto at = static_cast<std::uint32_t>(LaneOf(plans[0].index[0], 4 * v));
                if (at != fetchedAt) {
                    fetchedAt = at;
                    KzFetchStretch(ring, length, at == 0 ? length - 1 : at - 1, frames);
                }
            }
        }
        for (std::uint32_t start = 0; start < frames; start += kChunk) {
            const std::uint32_t n = frames - start < kChunk ? frames - start : kChunk;
            const std::uint32_t next = start + n;
            const std::uint32_t nNext = frames - next < kChunk ? frames - next : kChunk;
            const Plan& plan = plans[current];
            Plan& planNext = plans[current ^ 1];
            current ^= 1;
            const std::uint32_t tapped = tappedAhead;
            tappedAhead = 0;
            if (nearNow) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    through(start + i, TapOne(plan, i, ring, length, sources, start + i));
                }
                nearNow = nNext != 0 && planChunk(planNext, next, nNext);
                continue;
            }
            // A far chunk's reads lie a chunk back or more, before anything it writes: its taps
            // run four groups ahead of its chain, beside it, so that neither the first chunk's
            // taps nor the last chunk's chain run alone (one group ahead was slower: the chain
            // would wait on the gathers).
            const std::uint32_t grouped = n / 4 * 4;
            constexpr std::uint32_t kTapsAhead = 16;
            for (std::uint32_t i = grouped; i < n; ++i) {
                sums[i] = TapOne(plan, i, ring, length, sources, start + i);
            }
            for (std::uint32_t i = tapped; i < grouped && i < kTapsAhead; i += 4) {
                tapGroup(plan, formed, start, i);
            }
            feedbackState = _mm_set_ss(feedback.state);
            if (nNext == 0) {
                // The last chunk's chain leaves the processor room: the sines' first chunk of
                // the next call steps beside it, from where this call leaves them.
                SineLanes ahead = sines;
                for (std::uint32_t i = 0; i < grouped; i += 4) {
                    Chained c = chainBegin();
                    chainFrame(formed, i, 0, c);
                    if (anySine) {
                        sinesAhead_.sine[i] = ahead.StepSine();
                        sinesAhead_.sine[i + 1] = ahead.StepSine();
                    }
                    chainFrame(formed, i, 1, c);
                    if (i + kTapsAhead < grouped) {
                        tapGroup(plan, formed, start, i + kTapsAhead);
                    }
                    chainFrame(formed, i, 2, c);
                    if (anySine) {
                        sinesAhead_.sine[i + 2] = ahead.StepSine();
                        sinesAhead_.sine[i + 3] = ahead.StepSine();
                    }
                    chainFrame(formed, i, 3, c);
                    finishFour(start + i, c);
                }
                for (std::uint32_t i = grouped; i < n; ++i) {
                    through(start + i, sums[i]);
                }
                if (anySine) {
                    for (std::uint32_t i = grouped; i < kChunk; ++i) {
                        sinesAhead_.sine[i] = ahead.StepSine();
                    }
                    sinesAhead_.from[0] = sines.sine;
                    sinesAhead_.from[1] = sines.cosine;
                    sinesAhead_.from[2] = sines.increment;
                    sinesAhead_.after[0] = ahead.sine;
                    sinesAhead_.after[1] = ahead.cosine;
                    sinesAhead_.ready = true;
                }
                continue;
            }
            // A chunk followed by another is whole: its frames go through four at a time beside
            // four frames of the next one's plan and the taps of its own four groups ahead, and
            // its last four groups beside the next one's first four groups' taps. Those read a
            // chunk or more before the next one's frames, which this chunk's frames have written
            // by then (the group's frames lie four groups behind); should the next chunk turn out
            // near, its frames take their taps again one by one, over these.
            near = false;
            nearest = farthest;
            const std::uint32_t groups = nNext / 4 * 4;
            // The sines step a group ahead of the mix that takes them, so that a group's mix does
            // not wait on their recursion: the next chunk's first group before the loop, then
            // each group's while the group before is mixed.
            if (anySine && groups != 0) {
                for (std::uint32_t r = 0; r < 4; ++r) {
                    sinesNext[r] = sines.StepSine();
                }
            }
            // The chain's four frames spread over the other work, so that the processor's window
            // holds some of the chain's steps beside independent work throughout.
            for (std::uint32_t i = 0; i < n; i += 4) {
                Chained c = chainBegin();
                chainFrame(formed, i, 0, c);
                Mixed mixed4{};
                if (i < groups) {
                    if (anySine && i + 4 < groups) {
#pragma GCC unroll 4
                        for (std::uint32_t r = 4; r < 8; ++r) {
                            sinesNext[i + r] = sines.StepSine();
                        }
                    }
                    mixed4 = mixFour(next, i, anySine ? sinesNext : nullptr);
                }
                chainFrame(formed, i, 1, c);
                if (i < groups) {
                    placeFour(planNext, i, mixed4);
                }
                chainFrame(formed, i, 2, c);
                if (i + kTapsAhead < n) {
                    tapGroup(plan, formed, start, i + kTapsAhead);
                } else if (i + kTapsAhead - n + 4 <= groups) {
                    tapGroup(planNext, formed, next, i + kTapsAhead - n);
                }
                chainFrame(formed, i, 3, c);
                finishFour(start + i, c);
            }
            for (std::uint32_t i = groups; i < nNext; ++i) {
                planOne(planNext, next, i);
            }
            tappedAhead = groups < kTapsAhead ? groups : kTapsAhead;
            nearNow = near || AnyBelow(nearest, static_cast<float>(kChunk));
        }
    };
    if (resting) {
        runChunks(std::true_type{});
    } else {
        runChunks(std::false_type{});
    }
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (inLoop[k]) {
            sines.StoreLane(static_cast<int>(k), sineSteps[k]);
        }
    }
    EndLfos(inLoop, sineSteps);
    glides.Store(weights, levels, voices);
    weights.Store(weights_);
    levels.Store(levels_);
    voices.Store(voices_);
    fade_.state = fade.state;
    biquads_[0].StoreState(biquad0);
    biquads_[1].StoreState(biquad1);
    feedback_.state = feedback.state;
    line_.SetPosition(written);
#else
    Run(frames);
#endif
}

void KzMultiVoiceModDelayBlock::Run(std::uint32_t frames) {
    const float* src = in[0];
    float* sources[kLfos] = {out[2], out[3], out[4], out[5]};
    if (src == nullptr || out[0] == nullptr || out[1] == nullptr || sources[0] == nullptr ||
        sources[1] == nullptr || sources[2] == nullptr || sources[3] == nullptr) {
        return;
    }
    for (KzBiquadSection& b : biquads_) {
        b.Design();
    }
    bool inLoop[kLfos];
    KzLfoSineSteps sineSteps[kLfos] = {};
    const bool anySine = BeginLfos(sources, frames, inLoop, sineSteps);
    SineLanes sines;
    KzInt4 sineLanes = {};
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (inLoop[k]) {
            sines.Load(k, sineSteps[k]);
            sineLanes[k] = -1;
        }
    }
    float* out0 = out[0];
    float* out1 = out[1];
    // Smoothers, filter words, feedback and line position run in locals and are stored once: as
    // members they would go through memory every frame, since the buses could alias them as far
    // as the compiler knows. The four weights, levels and voices are independent of each other:
    // each set runs side by side, one per lane, with each lane's arithmetic that of its own
    // smoother.
    SmootherLanes weights(weights_);
    SmootherLanes levels(levels_);
    VoiceLanes voices(voices_);
    KzSmootherGlide fade(fade_);
    KzSecondOrderWords biquad0 = biquads_[0].Words();
    KzSecondOrderWords biquad1 = biquads_[1].Words();
    KzFeedbackOnePole feedback = feedback_;
    KzDelayLineCursor line(line_);
    // Per chunk of frames: first where the reads fall and the levels (they do not depend on the
    // samples in the line); then, when every read of the chunk lies at least a chunk back, the
    // reads and the levels' sums, and last the chunk's way through the sections, the feedback
    // and the line, a loop that holds only those recursions and, beside them, the planning of
    // the next chunk (the sines, the mix, the read times and the levels: recursions of their
    // own, so the two sets overlap). Each recursion sees the same values in the same order as
    // one loop over the frames would give it. Work that is independent across frames runs four
    // frames at a time: the LFO mix, the reads' stores and the levels' sums. A chunk with a read
    // closer than that runs frame by frame.
    float* const ring = line_.Ring();
    const std::uint32_t length = line_.Length();
    const auto n32 = static_cast<std::int32_t>(length);
    std::uint32_t position = line_.Position();
    constexpr std::uint32_t kChunk = kPairChunk;
    const ReadPlanner planner(length != 0 ? length : 1);
    // Two chunks' plans: the one running and the next.
    ReadPlan readsOf[2][kChunk];
    KzFloat4 lambdasOf[2][kChunk];
    float sums[kChunk];
    const bool grouped = length > kChunk;
    // Whether some read of the chunk being planned lies fewer than kChunk frames back (or its
    // time is NaN): the chunk would then read a sample its own frames have still to write.
    bool near = false;
    // Frame i of a chunk from its mix of the LFOs, into that chunk's plan.
    auto plan = [&](ReadPlan * reads, KzFloat4 * lambdas, std::uint32_t i, float m)
        __attribute__((always_inline)) {
        // The plan limits NaN and times beyond the line before converting to an index.
        const KzFloat4 times = voices.Time(m);
        if (length != 0) {
            reads[i] = planner.Plan(times, position);
            position = position + 1 == length ? 0 : position + 1;
        }
        near |= AnyLane(!(times >= static_cast<float>(kChunk)));
        lambdas[i] = levels.Step();
    };
    // Frames i to i + 3 of the chunk at `start`.
    auto planFour = [&](ReadPlan * reads, KzFloat4 * lambdas, std::uint32_t start, std::uint32_t i)
        __attribute__((always_inline)) {
        // Four frames of each LFO's weight, one frame per lane, beside its four samples.
        KzFloat4 w[4] = {weights.Step(), weights.Step(), weights.Step(), weights.Step()};
        KzTranspose4(w);
        KzFloat4 s[4];
        if (anySine) {
            // Four frames of the sines, one LFO per lane, turned to four frames of each.
            KzFloat4 v[4] = {sines.Step(), sines.Step(), sines.Step(), sines.Step()};
            KzTranspose4(v);
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < kLfos; ++k) {
                s[k] = inLoop[k] ? v[k] : KzLoad<KzFloat4>(sources[k] + start + i);
            }
        } else {
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < kLfos; ++k) {
                s[k] = KzLoad<KzFloat4>(sources[k] + start + i);
            }
        }
        KzFloat4 m = KzFloat4{};
#pragma GCC unroll 4
        for (std::uint32_t k = 0; k < kLfos; ++k) {
            m += (s[k] + KZ_ANTI_DENORMAL) * w[k];
        }
#pragma GCC unroll 4
        for (std::uint32_t k = 0; k < 4; ++k) {
            plan(reads, lambdas, i + k, m[k]);
        }
    };
    // Frame i alone.
    auto planOne = [&](ReadPlan * reads, KzFloat4 * lambdas, std::uint32_t start, std::uint32_t i)
        __attribute__((always_inline)) {
        const std::uint32_t f = start + i;
        KzFloat4 lfo = {sources[0][f], sources[1][f], sources[2][f], sources[3][f]};
        if (anySine) {
            lfo = sineLanes ? sines.Step() : lfo;
        }
        const KzFloat4 mixed = (lfo + KZ_ANTI_DENORMAL) * weights.Step();
        plan(reads, lambdas, i, 0.0f + mixed[0] + mixed[1] + mixed[2] + mixed[3]);
    };
    // The n frames of the chunk at `start`; answers whether it is near.
    auto planChunk = [&](ReadPlan* reads, KzFloat4* lambdas, std::uint32_t start, std::uint32_t n) {
        near = !grouped;
        std::uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            planFour(reads, lambdas, start, i);
        }
        for (; i < n; ++i) {
            planOne(reads, lambdas, start, i);
        }
        return near;
    };
    // The weighted sum's way through the sections, the feedback and the line.
    auto through = [&](std::uint32_t f, float sum) __attribute__((always_inline)) {
        const float filtered =
            ThroughSections(biquad0, biquad1, feedback, fade, line, src[f], sum, kFeedbackLimit);
        out0[f] = filtered;
        out1[f] = filtered;
    };
    // Frame f's (frame i of the chunk's) taps stored over the LFOs' samples; answers their sum.
    auto tap = [&](const ReadPlan* reads, const KzFloat4* lambdas, std::uint32_t f, std::uint32_t i)
        __attribute__((always_inline)) {
        const KzFloat4 taps =
            length != 0 ? reads[i].Read(ring, n32) : KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
        return StoreTaps(taps, lambdas[i], sources, f);
    };
    std::uint32_t current = 0;
    bool nearNow =
        frames != 0 && planChunk(readsOf[0], lambdasOf[0], 0, frames < kChunk ? frames : kChunk);
    for (std::uint32_t start = 0; start < frames; start += kChunk) {
        const std::uint32_t n = frames - start < kChunk ? frames - start : kChunk;
        const std::uint32_t next = start + n;
        const std::uint32_t nNext = frames - next < kChunk ? frames - next : kChunk;
        const ReadPlan* reads = readsOf[current];
        const KzFloat4* lambdas = lambdasOf[current];
        ReadPlan* readsNext = readsOf[current ^ 1];
        KzFloat4* lambdasNext = lambdasOf[current ^ 1];
        current ^= 1;
        if (nearNow) {
            for (std::uint32_t i = 0; i < n; ++i) {
                through(start + i, tap(reads, lambdas, start + i, i));
            }
            nearNow = nNext != 0 && planChunk(readsNext, lambdasNext, next, nNext);
            continue;
        }
        std::uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            TapFour(reads, lambdas, ring, n32, sources, start + i, i, sums);
        }
        for (; i < n; ++i) {
            sums[i] = tap(reads, lambdas, start + i, i);
        }
        if (nNext == 0) {
            for (i = 0; i < n; ++i) {
                through(start + i, sums[i]);
            }
            continue;
        }
        // A chunk followed by another is whole: its frames go through four at a time beside
        // four frames of the next one's plan.
        near = !grouped;
        const std::uint32_t groups = nNext / 4 * 4;
        for (i = 0; i < n; i += 4) {
            through(start + i, sums[i]);
            through(start + i + 1, sums[i + 1]);
            through(start + i + 2, sums[i + 2]);
            through(start + i + 3, sums[i + 3]);
            if (i < groups) {
                planFour(readsNext, lambdasNext, next, i);
            }
        }
        for (i = groups; i < nNext; ++i) {
            planOne(readsNext, lambdasNext, next, i);
        }
        nearNow = near;
    }
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        if (inLoop[k]) {
            sines.StoreLane(k, sineSteps[k]);
        }
    }
    EndLfos(inLoop, sineSteps);
    weights.Store(weights_);
    levels.Store(levels_);
    voices.Store(voices_);
    fade_.state = fade.state;
    biquads_[0].StoreState(biquad0);
    biquads_[1].StoreState(biquad1);
    feedback_.state = feedback.state;
    line.Store();
}

// ---- Two blocks as one ----

bool KzMultiVoiceModDelayBlock::DrawsSharedRandom() const {
    return KzLfoRunner::AnyDraws(lfos_, kLfos);
}

const void* KzMultiVoiceModDelayBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

// A pair runs this block's Process and then the other's. A loop of the two blocks' plans as the
// halves of eight lanes was built and measured: in cache it took 3.33 us against 3.24 for the two
// single loops (which plan four frames of each voice in sixteen lanes and fetch their lines
// ahead), and in the heaviest patches 0.7 to 4% longer than the single runs, so it was dropped.
// The pair is kept so that the plans stay as they were: with PairKeepsOrder the planner still
// moves a later channel's delay up beside its twin, whatever their buses.
bool KzMultiVoiceModDelayBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other)) {
        return false;
    }
    // The other block's state, fetched while this one runs (a pair is of one type).
    KzFetchBytes(&other, sizeof *this);
    Process(frames);
    other.Process(frames);
    return true;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateMultiVoiceModDelayBlock(const KzBlockCreateArgs& args) {  // 0x21a
    return KzNewBlockWithLines<KzMultiVoiceModDelayBlock>(args.host, args.inputs, args.outputs);
}
