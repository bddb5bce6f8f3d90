#include "kernel/blocks/modulation/stereo_mod_delay_block.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "kernel/blocks/common/fetch_ring_stretch.h"
#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/lane_bits.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/blocks/delay/delay_line_chunk.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Positions of the named filter sections in the biquad array.
enum : std::uint32_t { kS1, kS4, kS5, kS6, kS7, kS8, kS9, kS10 };

}  // namespace

float KzStereoModDelayBlock::WrapPhase(float x) {
    if (!std::isfinite(x)) {
        return -1.0f;  // a speed beyond the float range restarts the turn
    }
    if (x > 1.0f) {
        x -= 2.0f;  // the usual single step
        if (x > 1.0f) {
            x -= 2.0f * std::ceil((x - 1.0f) * 0.5f);
        }
    }
    if (x < -1.0f) {
        x += 2.0f;
        if (x < -1.0f) {
            x += 2.0f * std::ceil((-1.0f - x) * 0.5f);
        }
    }
    return x;
}

float KzStereoModDelayBlock::Shape(float q) {
    const float u = 2.0f * std::fabs(q) - 1.0f;
    return (2.0f - std::fabs(u)) * u;
}

float KzStereoModDelayBlock::Rotor::Advance() {
    phase = WrapPhase(phase + speed.Step());
    return phase;
}

float KzStereoModDelayBlock::Rotor::Am(float q) const {
    const float over = std::fabs(q) - 0.5f;
    const float e = over > 0.0f ? over : 0.0f;
    return e * e * slope + floor;
}

KzStereoModDelayBlock::KzStereoModDelayBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (Rotor& r : rotors_) {
        r.speed.SetHost(host);
        r.speed.SetFrequency(18.0f);
        r.speed.SetTarget(r.speedHz * 2.0f / Rate());
    }
    for (KzModDelayVoice& v : voices_) {
        v.Start(host);
    }
    for (KzBiquadSection& b : biquads_) {
        b.SetHost(host);
    }
    section3_.SetHost(host);
    for (KzParamSmoother& f : fades_) {
        f.SetHost(host);
        f.SetTarget(1.0f);  // the constructed coefficient stays
    }
    RecomputeProducts();
    latency_ = Rate() * kLatencySeconds;
    RecomputeVoices();
    for (KzReadWriteDelayLine& line : lines_) {
        line.Resize(static_cast<std::uint32_t>(Rate() * kLineSeconds));
    }
    Reset();
    built_ = true;
}

void KzStereoModDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    SectionsEdited();
    for (Rotor& r : rotors_) {
        r.speed.SetHost(ctx);
    }
    for (KzModDelayVoice& v : voices_) {
        v.SetHost(ctx);
    }
    for (KzBiquadSection& b : biquads_) {
        b.SetHost(ctx);
    }
    section3_.SetHost(ctx);
    for (KzParamSmoother& f : fades_) {
        f.SetHost(ctx);
    }
}

void KzStereoModDelayBlock::RecomputeProducts() {
    masterSame_ = master_ * same_;
    masterCross_ = master_ * cross_;
}

void KzStereoModDelayBlock::RecomputeVoices() {
    for (KzModDelayVoice& v : voices_) {
        v.Recompute(latency_, false);
    }
}

void KzStereoModDelayBlock::Reset() {
    SectionsEdited();
    for (KzReadWriteDelayLine& line : lines_) {
        line.Clear();
    }
    for (Rotor& r : rotors_) {
        r.phase = -1.0f;
        r.speed.state = r.speed.target;
    }
    for (KzModDelayVoice& v : voices_) {
        v.Reset();
    }
    for (KzBiquadSection& b : biquads_) {
        b.Reset();
    }
    section3_.Reset();
    for (KzParamSmoother& f : fades_) {
        f.state = KZ_ANTI_DENORMAL;
    }
}

std::uint32_t KzStereoModDelayBlock::Update() {
    SectionsEdited();
    for (KzReadWriteDelayLine& line : lines_) {
        line.ResizeUnderEngineLock(host, static_cast<std::uint32_t>(Rate() * kLineSeconds));
    }
    for (KzModDelayVoice& v : voices_) {
        v.Update();
    }
    if (host != nullptr) {
        for (KzBiquadSection& b : biquads_) {
            b.Update();
        }
        section3_.Update();
    }
    for (Rotor& r : rotors_) {
        r.speed.Update();
    }
    latency_ = Rate() * kLatencySeconds;
    for (Rotor& r : rotors_) {
        r.speed.SetTarget(r.speedHz * 2.0f / Rate());
    }
    RecomputeVoices();
    Reset();
    return 0;
}

std::uint32_t KzStereoModDelayBlock::Sanitize() {
    SectionsEdited();
    std::uint32_t replaced = 0;
    for (KzModDelayVoice& v : voices_) {
        replaced += v.Sanitize();
    }
    for (Rotor& r : rotors_) {
        for (float* f : {&r.phase, &r.speedHz, &r.offset, &r.slope, &r.floor}) {
            replaced += KzSanitizeValue(*f, 0.0f);
        }
        replaced += r.speed.Sanitize();
    }
    for (float* g :
         {&masterSame_, &same_, &masterCross_, &cross_, &master_, &direct1_, &direct2_}) {
        replaced += KzSanitizeValue(*g, 0.0f);
    }
    for (KzReadWriteDelayLine& line : lines_) {
        replaced += line.Sanitize();
    }
    for (KzBiquadSection& b : biquads_) {
        replaced += b.Sanitize();
    }
    replaced += section3_.Sanitize();
    for (KzParamSmoother& f : fades_) {
        replaced += f.Sanitize();
    }
    return replaced;
}

// ---- Parameters ----

std::uint32_t KzStereoModDelayBlock::SetRotor(const KzParamArg& arg) {
    if (arg.id < 1 || arg.id > 8) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    Rotor& r = rotors_[(arg.id - 1) / 4];
    const float v = arg.value;
    switch ((arg.id - 1) % 4) {
        case 0:
            r.speedHz = v;
            r.speed.SetTarget(v * 2.0f / Rate());
            break;
        case 1:
            r.speed.SetFrequency(v);  // a negative frequency changes nothing
            break;
        case 2:
            r.offset = v;
            break;
        default:
            r.floor = 1.0f - v;
            r.slope = v * 4.0f;
            break;
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoModDelayBlock::SetGain(const KzParamArg& arg) {
    float* const gains[] = {&direct1_, &direct2_, &same_, &cross_, &master_};
    if (arg.id >= 1 && arg.id <= 5) {
        *gains[arg.id - 1] = arg.value;
        RecomputeProducts();
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzStereoModDelayBlock::SetBiquadParam(const KzParamArg& arg) {
    const std::uint32_t answer = KzParamForward<&KzStereoModDelayBlock::biquads_>(*this, arg);
    SectionsEdited();
    return answer;
}

std::uint32_t KzStereoModDelayBlock::SetSection3Param(const KzParamArg& arg) {
    const std::uint32_t answer = KzParamForward<&KzStereoModDelayBlock::section3_>(*this, arg);
    SectionsEdited();
    return answer;
}

const KzParamTable* KzStereoModDelayBlock::Params() const {
    using Self = KzStereoModDelayBlock;
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(1, &KzParamCall<&Self::SetBiquadParam>),
        {.id = 2, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(3, &KzParamCall<&Self::SetSection3Param>),
        KzParamSectionRow(4, &KzParamCall<&Self::SetBiquadParam>).Count(7).IndexBase(1),
        {.id = 11, .sections = true, .apply = &KzParamCall<&Self::SetRotor>},
        {.id = 12, .count = 2, .sections = true, .apply = &KzParamForward<&Self::voices_>},
        {.id = 14, .sections = true, .apply = &KzParamCall<&Self::SetGain>},
        {.id = 15, .count = 2, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        {.id = 17,
         .count = KZ_PARAM_FROM_HERE,
         .sections = true,
         .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

// ---- Processing ----

namespace {

// WrapPhase lane by lane, for a group the single step leaves outside [-1, 1].
[[gnu::noinline]] KzFloat4 WrapPhaseEachLane(KzFloat4 x) {
    for (int k = 0; k < 4; ++k) {
        x[k] = KzStereoModDelayBlock::WrapPhase(x[k]);
    }
    return x;
}

// WrapPhase by lane: the usual single step as a select, and the scalar function for a group
// with a lane the single step leaves outside [-1, 1] (far out of range, or not finite).
template <typename V>
[[gnu::always_inline]] inline V WrapPhaseLanes(V x) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return KzStereoModDelayBlock::WrapPhase(x);
    } else {
        V y = x > 1.0f ? x - 2.0f : x;
        y = x < -1.0f ? x + 2.0f : y;
        const auto inside = (y <= 1.0f) & (y >= -1.0f);  // false for NaN
        if (!KzAllLanes(inside)) {
            return WrapPhaseEachLane(x);
        }
        return y;
    }
}

// Four filter sections side by side, one per lane: each lane does KzSecondOrderWords::Step's
// arithmetic in its order on its own input.
struct SectionLanes {
    KzFloat4 b0{}, b1{}, b2{}, f1{}, f2{}, s1{}, s2{};

    void Load(int k, const KzSecondOrderWords& w) {
        b0[k] = w.b0;
        b1[k] = w.b1;
        b2[k] = w.b2;
        f1[k] = w.f1;
        f2[k] = w.f2;
        s1[k] = w.s1;
        s2[k] = w.s2;
    }
    void StoreLane(int k, KzSecondOrderWords& w) const {
        w.s1 = s1[k];
        w.s2 = s2[k];
    }
    // One step; only the lanes `valid` marks keep their new state.
    template <bool kAll>
    KzFloat4 Step(KzFloat4 x, KzInt4 valid) {
        const KzFloat4 y = b0 * x + s1 + KZ_ANTI_DENORMAL;
        const KzFloat4 n1 = f1 * y + b1 * x + s2 + KZ_ANTI_DENORMAL;
        const KzFloat4 n2 = f2 * y + b2 * x;
        if constexpr (kAll) {
            s1 = n1;
            s2 = n2;
        } else {
            s1 = valid ? n1 : s1;
            s2 = valid ? n2 : s2;
        }
        return y;
    }
};

// A network's Run (FilterNetwork's or FilterNetworkWide's: outputs kDepth steps behind the input
// at most) with perGroup(f) beside the steps as well, once for each group of four frames f to
// f + 3 that has left the network (b, c, w and a written) while steps remain to overlap: one
// group behind the four steps it runs beside, so that its work waits on none of theirs. The
// frames from the last f + 4 on are left to the caller.
template <typename Network, typename PerFrame, typename PerGroup>
[[gnu::always_inline]] inline void RunGrouped(Network& network, const float* x, std::uint32_t n,
                                              float* b, float* c, float* w, float* a,
                                              PerFrame&& perFrame, PerGroup&& perGroup) {
    if (n == 0) {
        return;
    }
    std::uint32_t t = 0;
    for (; t < Network::kDepth; ++t) {
        network.template Step<false>(t, x, n, b, c, w, a);
        if (t < n) {
            perFrame(t);
        }
    }
    // Steps up to t - 1 are done: frames f to f + 3 left by step f + 3 + Network::kDepth <= t - 1.
    static constexpr std::uint32_t kBehind = Network::kDepth + 4;
    for (; t + 4 <= n; t += 4) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            network.template Step<true>(t + k, x, n, b, c, w, a);
            perFrame(t + k);
        }
        if (t >= kBehind) {
            perGroup(t - kBehind);
        }
    }
    for (; t < n; ++t) {
        network.template Step<true>(t, x, n, b, c, w, a);
        perFrame(t);
    }
    for (; t < n + Network::kDepth; ++t) {
        network.template Step<false>(t, x, n, b, c, w, a);
    }
}

// The filter network: x -> 1 -> 3 -> 4 = t; t -> 5 -> 6 -> 7 = w -> 8 = a; t -> 9 = b -> 10 = c.
// Each section works one frame behind the section feeding it, so within a step no section waits
// for another and nine recursions run at once: lanes A hold 1, 3, 4, 5, lanes B 9, 6, 10, 7, and
// section 8 runs alone. Every section sees the samples of the frame-by-frame network in order.
class FilterNetwork {
  public:
    // Steps behind the input at which each output leaves the network.
    static constexpr std::uint32_t kDelayB = 3, kDelayC = 4, kDelayW = 5, kDelayA = 6;
    static constexpr std::uint32_t kDepth = 6;

    FilterNetwork(const KzSecondOrderWords* const (&words)[9]) {
        for (int k = 0; k < 4; ++k) {
            a_.Load(k, *words[kLanesA[k]]);
            b_.Load(k, *words[kLanesB[k]]);
        }
        s8_ = *words[kAlone];
    }
    void Store(KzSecondOrderWords* const (&words)[9]) const {
        for (int k = 0; k < 4; ++k) {
            a_.StoreLane(k, *words[kLanesA[k]]);
            b_.StoreLane(k, *words[kLanesB[k]]);
        }
        words[kAlone]->s1 = s8_.s1;
        words[kAlone]->s2 = s8_.s2;
    }

    // Runs n frames of x; frame i's b, c, w and a land at b[i + kDelayB], c[i + kDelayC],
    // w[i + kDelayW] and a[i + kDelayA] (arrays of n + kDepth). perFrame(i) runs once for each
    // frame i in order, beside the step that takes in x[i]: the network's steps wait on their
    // chain, and independent recursions fill the execution slots it leaves.
    template <typename PerFrame>
    [[gnu::always_inline]] void Run(const float* x, std::uint32_t n, float* b, float* c, float* w,
                                    float* a, PerFrame&& perFrame) {
        if (n == 0) {
            return;
        }
        std::uint32_t t = 0;
        for (; t < kDepth; ++t) {
            Step<false>(t, x, n, b, c, w, a);
            if (t < n) {
                perFrame(t);
            }
        }
        for (; t < n; ++t) {
            Step<true>(t, x, n, b, c, w, a);
            perFrame(t);
        }
        for (; t < n + kDepth; ++t) {
            Step<false>(t, x, n, b, c, w, a);
        }
    }

    // Sections of the words array (1, 3, 4, 5, 6, 7, 8, 9, 10 in that order) in each lane.
    static constexpr int kLanesA[4] = {0, 1, 2, 3};  // 1, 3, 4, 5
    static constexpr int kLanesB[4] = {7, 4, 8, 5};  // 9, 6, 10, 7
    static constexpr int kAlone = 6;                 // 8
    static constexpr std::uint32_t kLevel8 = 6;

  private:
    static constexpr KzInt4 kLevelsA = {0, 1, 2, 3};
    static constexpr KzInt4 kLevelsB = {3, 4, 4, 5};

    static KzInt4 Valid(std::uint32_t t, std::uint32_t n, KzInt4 levels) {
        const KzInt4 frame = static_cast<std::int32_t>(t) - levels;
        return (frame >= 0) & (frame < static_cast<std::int32_t>(n));
    }

  public:
    // One step of the wavefront: takes in x[t] (0 past n) and writes the outputs leaving it.
    template <bool kFull>
    void Step(std::uint32_t t, const float* x, std::uint32_t n, float* b, float* c, float* w,
              float* a) {
        const float xt = kFull || t < n ? x[t] : 0.0f;
        // Lanes A take the input and their own outputs moved up one; lanes B take sections 4
        // and 5 from A and their own first two.
        const KzFloat4 inA =
            __builtin_shufflevector(yA_, KzFloat4{xt, 0.0f, 0.0f, 0.0f}, 4, 0, 1, 2);
        const KzFloat4 inB = __builtin_shufflevector(yA_, yB_, 2, 3, 4, 5);
        const float in8 = yB_[3];
        if constexpr (kFull) {
            yA_ = a_.Step<true>(inA, KzInt4{});
            yB_ = b_.Step<true>(inB, KzInt4{});
            y8_ = s8_.Step(in8);
        } else {
            yA_ = a_.Step<false>(inA, Valid(t, n, kLevelsA));
            yB_ = b_.Step<false>(inB, Valid(t, n, kLevelsB));
            if (t >= kLevel8 && t - kLevel8 < n) {
                y8_ = s8_.Step(in8);
            }
        }
        b[t] = yB_[0];
        c[t] = yB_[2];
        w[t] = yB_[3];
        a[t] = y8_;
    }

  private:
    SectionLanes a_;
    SectionLanes b_;
    KzSecondOrderWords s8_;
    KzFloat4 yA_{};
    KzFloat4 yB_{};
    float y8_ = 0.0f;
};

// KzForEachLane over frames from to n (from a multiple of four).
template <typename Body>
[[gnu::always_inline]] inline void ForEachLaneFrom(std::uint32_t from, std::uint32_t n,
                                                   Body&& body) {
    std::uint32_t i = from;
    for (; i + 4 <= n; i += 4) {
        body(KzFloat4{}, i);
    }
    for (; i < n; ++i) {
        body(0.0f, i);
    }
}

template <typename V>
V ShapeLanes(V q) {
    const V u = 2.0f * KzLaneAndBits(q, 0x7FFFFFFFu) - 1.0f;
    return (2.0f - KzLaneAndBits(u, 0x7FFFFFFFu)) * u;
}

// KzModDelayVoice::Glides::Time's sum and floor by lane, from the frame's glided base and depth.
template <typename V>
V TimeLanes(V base, V depth, V modulation) {
    const V t = base + depth * modulation;
    return t < 1.0f ? KzSplat<V>(1.0f) : t;
}

// Rotor::Am by lane.
template <typename V>
V AmLanes(V q, float slope, float floor) {
    const V over = KzLaneAndBits(q, 0x7FFFFFFFu) - 0.5f;
    const V e = over > 0.0f ? over : KzSplat<V>(0.0f);
    return e * e * slope + floor;
}

#if KZ_WIDE_VECTORS_BUILT
// FilterNetwork in one set of eight lanes, for one block where the processor has the wide loops:
// lanes 0 to 3 FilterNetwork's lanes A, 4 to 7 its lanes B, each lane its section's arithmetic in
// its order (SectionLanes::Step's); section 8 alone. One vector's operations a step for two.
class FilterNetworkWide {
  public:
    using Float8 = float __attribute__((vector_size(32)));
    using Int8 = std::int32_t __attribute__((vector_size(32)));
    static constexpr std::uint32_t kDepth = FilterNetwork::kDepth;

    KZ_WIDE_VECTORS explicit FilterNetworkWide(const KzSecondOrderWords* const (&words)[9]) {
        for (int k = 0; k < 8; ++k) {
            const KzSecondOrderWords& w = *words[kLanes[k]];
            l_.b0[k] = w.b0;
            l_.b1[k] = w.b1;
            l_.b2[k] = w.b2;
            l_.f1[k] = w.f1;
            l_.f2[k] = w.f2;
            l_.s1[k] = w.s1;
            l_.s2[k] = w.s2;
        }
        s8_ = *words[FilterNetwork::kAlone];
    }
    KZ_WIDE_VECTORS void Store(KzSecondOrderWords* const (&words)[9]) const {
        for (int k = 0; k < 8; ++k) {
            words[kLanes[k]]->s1 = l_.s1[k];
            words[kLanes[k]]->s2 = l_.s2[k];
        }
        words[FilterNetwork::kAlone]->s1 = s8_.s1;
        words[FilterNetwork::kAlone]->s2 = s8_.s2;
    }

    // FilterNetwork::Step's.
    template <bool kFull>
    KZ_WIDE_VECTORS void Step(std::uint32_t t, const float* x, std::uint32_t n, float* b, float* c,
                              float* w, float* a) {
        const float xt = kFull || t < n ? x[t] : 0.0f;
        const Float8 in = __builtin_shufflevector(y_, Float8{xt}, 8, 0, 1, 2, 2, 3, 4, 5);
        const float in8 = y_[7];
        if constexpr (kFull) {
            y_ = Lanes::Step<true>(l_, in, Int8{});
            y8_ = s8_.Step(in8);
        } else {
            const Int8 frame = static_cast<std::int32_t>(t) - kLevels;
            y_ = Lanes::Step<false>(l_, in, (frame >= 0) & (frame < static_cast<std::int32_t>(n)));
            if (t >= FilterNetwork::kLevel8 && t - FilterNetwork::kLevel8 < n) {
                y8_ = s8_.Step(in8);
            }
        }
        b[t] = y_[4];
        c[t] = y_[6];
        w[t] = y_[7];
        a[t] = y8_;
    }

  private:
    struct Lanes {
        Float8 b0{}, b1{}, b2{}, f1{}, f2{}, s1{}, s2{};

        template <bool kAll>
        KZ_WIDE_VECTORS static Float8 Step(Lanes& l, Float8 x, Int8 valid) {
            const Float8 y = l.b0 * x + l.s1 + KZ_ANTI_DENORMAL;
            const Float8 n1 = l.f1 * y + l.b1 * x + l.s2 + KZ_ANTI_DENORMAL;
            const Float8 n2 = l.f2 * y + l.b2 * x;
            if constexpr (kAll) {
                l.s1 = n1;
                l.s2 = n2;
            } else {
                l.s1 = valid ? n1 : l.s1;
                l.s2 = valid ? n2 : l.s2;
            }
            return y;
        }
    };
    static constexpr int kLanes[8] = {FilterNetwork::kLanesA[0], FilterNetwork::kLanesA[1],
                                      FilterNetwork::kLanesA[2], FilterNetwork::kLanesA[3],
                                      FilterNetwork::kLanesB[0], FilterNetwork::kLanesB[1],
                                      FilterNetwork::kLanesB[2], FilterNetwork::kLanesB[3]};
    static constexpr Int8 kLevels = {0, 1, 2, 3, 3, 4, 4, 5};

    Lanes l_;
    KzSecondOrderWords s8_;
    Float8 y_{};
    float y8_ = 0.0f;
};

#endif

#if KZ_WIDE_VECTORS_BUILT && defined(__SSE__)
// The paths' lane functions in eight lanes (rotor 1's or voice A's in the low four, rotor 2's or
// voice B's in the high four), each lane the arithmetic of its four-lane form in its order.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline __m256 AbsLanes8(__m256 x) {
    return _mm256_castsi256_ps(
        _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7FFFFFFF)));
}

// WrapPhaseLanes: the scalar function for every lane where one leaves [-1, 1] after the single
// step (it answers the single step's value for the lanes that do not).
[[gnu::noinline]] KZ_WIDE_VECTORS __m256 WrapPhaseEachLane8(__m256 x) {
    return _mm256_insertf128_ps(
        _mm256_castps128_ps256(WrapPhaseEachLane(_mm256_castps256_ps128(x))),
        WrapPhaseEachLane(_mm256_extractf128_ps(x, 1)), 1);
}
[[gnu::always_inline]] KZ_WIDE_VECTORS inline __m256 WrapPhaseLanes8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 y =
        _mm256_mask_sub_ps(x, _mm256_cmp_ps_mask(x, one, _CMP_GT_OQ), x, _mm256_set1_ps(2.0f));
    y = _mm256_mask_add_ps(y, _mm256_cmp_ps_mask(x, _mm256_set1_ps(-1.0f), _CMP_LT_OQ), x,
                           _mm256_set1_ps(2.0f));
    // |y| <= 1: inside [-1, 1], false for NaN
    if (_mm256_cmp_ps_mask(AbsLanes8(y), one, _CMP_LE_OQ) != 0xFF) {
        return WrapPhaseEachLane8(x);
    }
    return y;
}

// AmLanes: max(over, 0) answers over > 0 ? over : 0 (0, its second operand, for NaN and zeros).
[[gnu::always_inline]] KZ_WIDE_VECTORS inline __m256 AmLanes8(__m256 q, __m256 slope,
                                                              __m256 floor) {
    const __m256 over = _mm256_sub_ps(AbsLanes8(q), _mm256_set1_ps(0.5f));
    const __m256 e = _mm256_max_ps(over, _mm256_setzero_ps());
    return _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(e, e), slope), floor);
}

[[gnu::always_inline]] KZ_WIDE_VECTORS inline __m256 ShapeLanes8(__m256 q) {
    const __m256 a = AbsLanes8(q);
    const __m256 u = _mm256_sub_ps(_mm256_add_ps(a, a), _mm256_set1_ps(1.0f));
    return _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(2.0f), AbsLanes8(u)), u);
}

// TimeLanes: max(1, t) answers t < 1 ? 1 : t (t, its second operand, for NaN).
[[gnu::always_inline]] KZ_WIDE_VECTORS inline __m256 TimeLanes8(__m256 base, __m256 depth,
                                                                __m256 modulation) {
    const __m256 t = _mm256_add_ps(base, _mm256_mul_ps(depth, modulation));
    return _mm256_max_ps(_mm256_set1_ps(1.0f), t);
}

[[gnu::always_inline]] KZ_WIDE_VECTORS inline __m256 Halves8(KzFloat4 lo, KzFloat4 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The paths' settings in eight lanes, made once a call; the glides' values where they rest.
struct WidePathSettings {
    __m256 offset;  // offset1 | offset2
    __m256 slope;   // slope1 | slope2
    __m256 floor;   // floor1 | floor2
    __m256 gain;    // g1 | g2
    __m256 m, ms, mc;
    __m256 base;   // voice A's | voice B's
    __m256 depth;  // voice A's | voice B's
    KzFloat4 fadeA, fadeB;
};
#endif

// The glides' values while they rest (Steps's lanes): one step would leave each where it is, bit
// for bit, so every frame of the call takes these.
struct RestingGlides {
    KzFloat4 lo;  // rotor speeds, the voices' base times
    KzFloat4 hi;  // fades, the voices' depths
};

}  // namespace

void KzStereoModDelayBlock::SectionsEdited() {
    std::atomic_ref<std::uint32_t>(sectionEdits_).fetch_add(1, std::memory_order_release);
}

bool KzStereoModDelayBlock::SectionsSettled() const {
    if (!sectionsSettled_ ||
        std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(sectionEdits_))
                .load(std::memory_order_acquire) != settledEdits_) {
        return false;
    }
    return host == nullptr ||
           (KzSameBits(host->rate, settledRate_) && KzSameBits(host->invRate, settledInvRate_));
}

void KzStereoModDelayBlock::DesignSections() {
    // The count read before the designs: an edit made while they run is seen by the next call.
    const std::uint32_t edits =
        std::atomic_ref<std::uint32_t>(sectionEdits_).load(std::memory_order_acquire);
    bool settled = true;
    for (KzBiquadSection& b : biquads_) {
        b.Design();
        settled = settled && b.Settled();
    }
    section3_.Design();
    settled = settled && section3_.Settled();
    sectionsSettled_ = settled;
    settledEdits_ = edits;
    if (host != nullptr) {
        settledRate_ = host->rate;
        settledInvRate_ = host->invRate;
    }
}

void KzStereoModDelayBlock::FetchMembers() const {
    const char* const self = reinterpret_cast<const char*>(this);
    const char* const sections = reinterpret_cast<const char*>(&section3_);
    KzFetchBytes(self, static_cast<std::size_t>(sections - self));
}

void KzStereoModDelayBlock::FetchSections(bool settled) const {
    const char* const self = reinterpret_cast<const char*>(this);
    const char* const sections = reinterpret_cast<const char*>(&section3_);
    if (!settled) {
        KzFetchBytes(sections, sizeof *this - static_cast<std::size_t>(sections - self));
        return;
    }
    const auto fetchWords = [](const KzSecondOrderWords& w) {
        const char* const at = reinterpret_cast<const char*>(&w);
        __builtin_prefetch(at, 1);
        __builtin_prefetch(at + sizeof w - 1, 1);
    };
    fetchWords(section3_.Words());
    for (const KzBiquadSection& b : biquads_) {
        fetchWords(b.Words());
    }
}

void KzStereoModDelayBlock::Process(std::uint32_t frames) {
    if (!Bound()) {
        return;
    }
    // The block's state and the stretches its lines write, fetched ahead: a block ago is long
    // enough for the cache to have let them go. The stretches are fetched, not read: a read
    // there waits for its line from memory (the lines were written a ring ago). Sections that
    // stay settled are not designed: their designs would write what they hold.
    FetchMembers();
    for (const KzReadWriteDelayLine& line : lines_) {
        KzFetchStretchLines(line.Ring(), line.Length(),
                            KzWriteStretch(line.Length(), line.Position(), frames));
    }
    const bool settled = SectionsSettled();
    FetchSections(settled);
    if (!settled) {
        DesignSections();
    }
    if (wide_) {
        RunWide(in[0], out[0], out[1], frames);
    } else {
        Run(in[0], out[0], out[1], frames);
    }
}

// Run's locals. Filter words, smoothers, rotor phases and line positions are copied in and stored
// once: as members they would go through memory every frame, since the buses could alias them as
// far as the compiler knows. Per chunk of frames: the filters with every other recursion beside
// them (rotor phases, the voices' glides, the fades: each frame by frame, in lanes), and beside
// the network's later steps each group of four frames whole once it has left the network: the
// modulation, the direct paths, the read times and the lines' inputs, then the lines' reads and
// the outputs (KzDelayLineChunk: the writes do not depend on the reads, and each group's go in
// ahead of its reads). The frames the network leaves last go the same way after it. Every value
// is the one the single frame loop gave. Loop holds what the frame loops only read and the
// chunk's spans; the state they step (Steps) is a local of its own, whose address never leaves
// the loop, so that it stays in registers (in Loop, beside the spans whose addresses the network
// takes, every output store would reload it).
struct KzStereoModDelayBlock::Loop {
    static constexpr std::uint32_t kChunk = KZ_BLOCK_FRAMES;
    static constexpr std::uint32_t kSpan = kChunk + FilterNetwork::kDepth;
    static_assert(kChunk <= KzDelayLineChunk::kMaxFrames);

    Loop(KzStereoModDelayBlock& block, const float* source, float* y0, float* y1)
        : self(block),
          src(source),
          out0(y0),
          out1(y1),
          words(Designed(block)),
          offset1(block.rotors_[0].offset),
          slope1(block.rotors_[0].slope),
          floor1(block.rotors_[0].floor),
          offset2(block.rotors_[1].offset),
          slope2(block.rotors_[1].slope),
          floor2(block.rotors_[1].floor),
          g1(block.direct1_),
          g2(block.direct2_),
          m(block.master_),
          ms(block.masterSame_),
          mc(block.masterCross_) {}

    // The sections designed for this call (Process designs them first), in the network's order
    // (1, 3, 4 to 10).
    struct Words {
        KzSecondOrderWords s[9];
    };
    static Words Designed(const KzStereoModDelayBlock& block) {
        const KzBiquadSection* q = block.biquads_;
        return {{q[kS1].Words(), block.section3_.Words(), q[kS4].Words(), q[kS5].Words(),
                 q[kS6].Words(), q[kS7].Words(), q[kS8].Words(), q[kS9].Words(), q[kS10].Words()}};
    }

    // The spans the network fills, one frame i of the chunk at B()[i] and so on.
    const float* B() const { return bSpan + FilterNetwork::kDelayB; }
    const float* C() const { return cSpan + FilterNetwork::kDelayC; }
    const float* W() const { return wSpan + FilterNetwork::kDelayW; }
    const float* A() const { return aSpan + FilterNetwork::kDelayA; }

    // The modulation and direct paths of frames i (to i + 3 for four lanes): read times, the
    // direct paths and what the lines take in.
    template <typename V>
    struct Stepped {
        V p1, p2, baseA, baseB, fadeA, fadeB, depthA, depthB;
    };
    // The recursions' values of frames i (to i + 3), one value each (glides and phases turned);
    // where the glides rest (kRest), theirs from `rest` instead of the frames' rows.
    template <typename V, bool kRest>
    [[gnu::always_inline]] Stepped<V> SteppedAt(std::uint32_t i, const RestingGlides& rest) const {
        if constexpr (kRest) {
            V p1, p2;
            if constexpr (sizeof(V) == sizeof(float)) {
                p1 = phases[i][0];
                p2 = phases[i][1];
            } else {
                const float* ph = &phases[0][0] + 2 * i;
                const KzFloat4 near = KzLoad<KzFloat4>(ph);
                const KzFloat4 far = KzLoad<KzFloat4>(ph + 4);
                p1 = __builtin_shufflevector(near, far, 0, 2, 4, 6);
                p2 = __builtin_shufflevector(near, far, 1, 3, 5, 7);
            }
            return {p1,
                    p2,
                    KzSplat<V>(rest.lo[2]),
                    KzSplat<V>(rest.lo[3]),
                    KzSplat<V>(rest.hi[0]),
                    KzSplat<V>(rest.hi[1]),
                    KzSplat<V>(rest.hi[2]),
                    KzSplat<V>(rest.hi[3])};
        } else if constexpr (sizeof(V) == sizeof(float)) {
            const float* g = glides[i];
            return {phases[i][0], phases[i][1], g[2], g[3], g[4], g[5], g[6], g[7]};
        } else {
            // Four frames' rows, read through the arrays' flat storage (a row alone is 8 floats).
            const float* g = &glides[0][0] + 8 * i;
            KzFloat4 lo[4], hi[4];
            for (int k = 0; k < 4; ++k) {
                lo[k] = KzLoad<KzFloat4>(g + 8 * k);
                hi[k] = KzLoad<KzFloat4>(g + 8 * k + 4);
            }
            KzTranspose4(lo);
            KzTranspose4(hi);
            const float* ph = &phases[0][0] + 2 * i;
            const KzFloat4 near = KzLoad<KzFloat4>(ph);
            const KzFloat4 far = KzLoad<KzFloat4>(ph + 4);
            return {__builtin_shufflevector(near, far, 0, 2, 4, 6),
                    __builtin_shufflevector(near, far, 1, 3, 5, 7),
                    lo[2],
                    lo[3],
                    hi[0],
                    hi[1],
                    hi[2],
                    hi[3]};
        }
    }

    template <typename V>
    struct PathValues {
        V tA, tB, hA, hB, lA, lB, wA, wB;
    };
    template <typename V, bool kRest>
    [[gnu::always_inline]] PathValues<V> PathsOf(std::uint32_t i, const RestingGlides& rest) const {
        const Stepped<V> st = SteppedAt<V, kRest>(i, rest);
        PathValues<V> p;
        const V r1 = st.p1;
        const V amA = AmLanes(r1, slope1, floor1);
        const V q1 = WrapPhaseLanes(r1 + offset1);
        p.tA = TimeLanes(st.baseA, st.depthA, ShapeLanes(q1));
        const V q2 = WrapPhaseLanes(q1 + offset1);
        p.tB = TimeLanes(st.baseB, st.depthB, ShapeLanes(q2));
        const V amB = AmLanes(q2, slope1, floor1);
        const V r2 = st.p2;
        const V am2A = AmLanes(r2, slope2, floor2);
        const V am2B = AmLanes(WrapPhaseLanes(r2 + offset2), slope2, floor2);
        const V wi = KzLoad<V>(W() + i);
        const V ai = KzLoad<V>(A() + i);
        const V bi = KzLoad<V>(B() + i);
        const V ci = KzLoad<V>(C() + i);
        p.hA = (g1 + amA) * wi + ai * amA;
        p.hB = (g1 + amB) * wi + ai * amB;
        p.lA = (g2 + am2A) * bi + ci * am2A;
        p.lB = (g2 + am2B) * bi + ci * am2B;
        p.wA = st.fadeA * p.hA;
        p.wB = st.fadeB * p.hB;
        return p;
    }

    // PathsOf into the chunk's arrays.
    template <typename V, bool kRest>
    [[gnu::always_inline]] void PathsAt(std::uint32_t i, const RestingGlides& rest) {
        const PathValues<V> p = PathsOf<V, kRest>(i, rest);
        KzStore(tA + i, p.tA);
        KzStore(tB + i, p.tB);
        KzStore(hA + i, p.hA);
        KzStore(hB + i, p.hB);
        KzStore(lA + i, p.lA);
        KzStore(lB + i, p.lB);
        KzStore(wA + i, p.wA);
        KzStore(wB + i, p.wB);
    }

    // The voices' reads of frames i (to i + 3) and the outputs y0[i] and y1[i], their writes in.
    // kWide, in the loops for processors with the wide ones, and lines in step (InStepWith):
    // four frames' reads of both lines as one (ReadBoth).
    template <typename V, bool kWide>
    [[gnu::always_inline]] void Outputs(const KzDelayLineChunk& lineA,
                                        const KzDelayLineChunk& lineB, bool inStep, float* y0,
                                        float* y1, std::uint32_t i, const PathValues<V>& p) const {
        V delayedA, delayedB;
        const auto eachLine = [&]() __attribute__((always_inline)) {
            delayedA = lineA.Read(i, p.tA);
            delayedB = lineB.Read(i, p.tB);
        };
#if KZ_WIDE_VECTORS_BUILT && defined(__SSE__)
        if constexpr (kWide && sizeof(V) != sizeof(float)) {
            if (inStep) {
                KzDelayLineChunk::ReadBoth(lineA, lineB, i, p.tA, p.tB, delayedA, delayedB);
            } else {
                eachLine();
            }
        } else {
            eachLine();
        }
#else
        static_cast<void>(inStep);
        eachLine();
#endif
        KzStore(y0 + i, m * delayedA + ms * p.hA + mc * p.hB + m * p.lA);
        KzStore(y1 + i, m * delayedB + ms * p.hB + mc * p.hA + m * p.lB);
    }

    // Outputs from the chunk's arrays.
    template <typename V, bool kWide>
    [[gnu::always_inline]] void LinesAt(const KzDelayLineChunk& lineA,
                                        const KzDelayLineChunk& lineB, bool inStep, float* y0,
                                        float* y1, std::uint32_t i) const {
        PathValues<V> p;
        p.tA = KzLoad<V>(tA + i);
        p.tB = KzLoad<V>(tB + i);
        p.hA = KzLoad<V>(hA + i);
        p.hB = KzLoad<V>(hB + i);
        p.lA = KzLoad<V>(lA + i);
        p.lB = KzLoad<V>(lB + i);
        Outputs<V, kWide>(lineA, lineB, inStep, y0, y1, i, p);
    }

    // Frames i to i + 3 whole, beside the network's later steps: their paths, the lines' writes
    // and reads and the outputs, in registers. Only where both lines take chunks.
    template <bool kRest, bool kWide>
    [[gnu::always_inline]] void Group(KzDelayLineChunk& lineA, KzDelayLineChunk& lineB, bool inStep,
                                      float* y0, float* y1, std::uint32_t i,
                                      const RestingGlides& rest) const {
        const PathValues<KzFloat4> p = PathsOf<KzFloat4, kRest>(i, rest);
        lineA.WriteNextFour(p.wA);
        lineB.WriteNextFour(p.wB);
        Outputs<KzFloat4, kWide>(lineA, lineB, inStep, y0, y1, i, p);
    }

#if KZ_WIDE_VECTORS_BUILT && defined(__SSE__)
    KZ_WIDE_VECTORS WidePathSettings WideSettings(const RestingGlides& rest) const {
        const auto halves = [](float lo, float hi) KZ_WIDE_VECTORS {
            return Halves8(KzSplat<KzFloat4>(lo), KzSplat<KzFloat4>(hi));
        };
        return {halves(offset1, offset2),
                halves(slope1, slope2),
                halves(floor1, floor2),
                halves(g1, g2),
                _mm256_set1_ps(m),
                _mm256_set1_ps(ms),
                _mm256_set1_ps(mc),
                halves(rest.lo[2], rest.lo[3]),
                halves(rest.hi[2], rest.hi[3]),
                KzSplat<KzFloat4>(rest.hi[0]),
                KzSplat<KzFloat4>(rest.hi[1])};
    }

    // Group in eight lanes, for lines in step in the loops built for the wide processors: the
    // two rotors' modulation side by side (rotor 1's in the low lanes, rotor 2's in the high
    // ones), then voice A's and B's read times, paths, reads and outputs side by side; each lane
    // PathsOf's and Outputs's arithmetic in its order.
    template <bool kRest>
    KZ_WIDE_VECTORS void GroupWide(KzDelayLineChunk& lineA, KzDelayLineChunk& lineB, float* y0,
                                   float* y1, std::uint32_t i, const RestingGlides& rest,
                                   const WidePathSettings& w) const {
        __m256 phase, base, depth;
        KzFloat4 fadeA, fadeB;
        if constexpr (kRest) {
            // Frames i to i + 3's phases, rotor 1's and 2's in turn, each rotor's into a half.
            phase = _mm256_permutexvar_ps(_mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7),
                                          _mm256_loadu_ps(&phases[0][0] + 2 * i));
            base = w.base;
            depth = w.depth;
            fadeA = w.fadeA;
            fadeB = w.fadeB;
        } else {
            const Stepped<KzFloat4> st = SteppedAt<KzFloat4, false>(i, rest);
            phase = Halves8(st.p1, st.p2);
            base = Halves8(st.baseA, st.baseB);
            depth = Halves8(st.depthA, st.depthB);
            fadeA = st.fadeA;
            fadeB = st.fadeB;
        }
        const __m256 am1 = AmLanes8(phase, w.slope, w.floor);  // amA | am2A
        // q1 | rotor 2's offset phase, then q2 | the same again (its lanes not stepped).
        const __m256 q1 = WrapPhaseLanes8(_mm256_add_ps(phase, w.offset));
        const __m256 q2 = WrapPhaseLanes8(_mm256_mask_add_ps(q1, 0x0F, q1, w.offset));
        const __m256 am2 = AmLanes8(q2, w.slope, w.floor);  // amB | am2B
        const __m256 q = _mm256_insertf128_ps(q1, _mm256_castps256_ps128(q2), 1);
        const __m256 t = TimeLanes8(base, depth, ShapeLanes8(q));
        const __m256 wb = Halves8(KzLoad<KzFloat4>(W() + i), KzLoad<KzFloat4>(B() + i));
        const __m256 ac = Halves8(KzLoad<KzFloat4>(A() + i), KzLoad<KzFloat4>(C() + i));
        // hA | lA and hB | lB
        const __m256 pathsA =
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(w.gain, am1), wb), _mm256_mul_ps(ac, am1));
        const __m256 pathsB =
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(w.gain, am2), wb), _mm256_mul_ps(ac, am2));
        const KzFloat4 hA = _mm256_castps256_ps128(pathsA);
        const KzFloat4 hB = _mm256_castps256_ps128(pathsB);
        lineA.WriteNextFour(fadeA * hA);
        lineB.WriteNextFour(fadeB * hB);
        const __m256 delayed = KzDelayLineChunk::ReadBoth(lineA, lineB, i, t);
        const __m256 h = _mm256_insertf128_ps(pathsA, hB, 1);           // hA | hB
        const __m256 hSwapped = _mm256_insertf128_ps(pathsB, hA, 1);    // hB | hA
        const __m256 l = _mm256_permute2f128_ps(pathsA, pathsB, 0x31);  // lA | lB
        const __m256 y = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(w.m, delayed), _mm256_mul_ps(w.ms, h)),
                          _mm256_mul_ps(w.mc, hSwapped)),
            _mm256_mul_ps(w.m, l));
        _mm_storeu_ps(y0 + i, _mm256_castps256_ps128(y));
        _mm_storeu_ps(y1 + i, _mm256_extractf128_ps(y, 1));
    }
#endif

    // The paths of the chunk's frames from to n.
    template <bool kRest>
    [[gnu::always_inline]] void Paths(std::uint32_t from, std::uint32_t n,
                                      const RestingGlides& rest) {
        ForEachLaneFrom(
            from, n, [&](auto lane, std::uint32_t i) { PathsAt<decltype(lane), kRest>(i, rest); });
    }

    // The voices' reads of the chunk's frames from to n and the outputs, into y0[i] and y1[i];
    // the lines' writes of those frames first (Paths's wA and wB), then the lines moved past the
    // chunk. Frames before `from` ran as Groups; none did where a line is read frame by frame.
    template <bool kWide>
    [[gnu::always_inline]] void Lines(KzDelayLineChunk& lineA, KzDelayLineChunk& lineB, bool inStep,
                                      float* y0, float* y1, std::uint32_t from,
                                      std::uint32_t n) const {
        if (!lineA.TakesChunks() || !lineB.TakesChunks()) {
            for (std::uint32_t i = from; i < n; ++i) {
                const float delayedA = lineA.ReadOneByOne(tA[i]);
                const float delayedB = lineB.ReadOneByOne(tB[i]);
                y0[i] = m * delayedA + ms * hA[i] + mc * hB[i] + m * lA[i];
                y1[i] = m * delayedB + ms * hB[i] + mc * hA[i] + m * lB[i];
                lineA.WriteOneByOne(wA[i]);
                lineB.WriteOneByOne(wB[i]);
            }
            return;
        }
        lineA.WriteNext(wA + from, n - from);
        lineB.WriteNext(wB + from, n - from);
        ForEachLaneFrom(from, n, [&](auto lane, std::uint32_t i) {
            LinesAt<decltype(lane), kWide>(lineA, lineB, inStep, y0, y1, i);
        });
        lineA.Advance();
        lineB.Advance();
    }

    // The words' states (stepped by a network that stored them back) into the block.
    void Store() {
        KzBiquadSection* q = self.biquads_;
        q[kS1].StoreState(words.s[0]);
        self.section3_.StoreState(words.s[1]);
        q[kS4].StoreState(words.s[2]);
        q[kS5].StoreState(words.s[3]);
        q[kS6].StoreState(words.s[4]);
        q[kS7].StoreState(words.s[5]);
        q[kS8].StoreState(words.s[6]);
        q[kS9].StoreState(words.s[7]);
        q[kS10].StoreState(words.s[8]);
    }

    KzStereoModDelayBlock& self;
    const float* src;
    float* out0;
    float* out1;
    Words words;
    KzSecondOrderWords* const sections[9] = {&words.s[0], &words.s[1], &words.s[2],
                                             &words.s[3], &words.s[4], &words.s[5],
                                             &words.s[6], &words.s[7], &words.s[8]};
    const float offset1, slope1, floor1;
    const float offset2, slope2, floor2;
    const float g1, g2, m, ms, mc;
    float bSpan[kSpan], cSpan[kSpan], wSpan[kSpan], aSpan[kSpan];
    // The recursions' values by frame (Steps's lanes): rotor speeds, the voices' base times,
    // fades, the voices' depths; rotor phases.
    float glides[kChunk][8];
    float phases[kChunk][2];
    // Read times, the branches into the lines and what the lines take in, the direct paths.
    float tA[kChunk], tB[kChunk], hA[kChunk], hB[kChunk], wA[kChunk], wB[kChunk];
    float lA[kChunk], lB[kChunk];
};

// The recursions Run's frame loops step: rotor speeds and phases, the voices' glides, fades. The
// eight glides step as the lanes of two vectors, each lane the arithmetic of its own glide in its
// order: speeds and base times as KzSmootherGlide::Step (state x coefficient + increment), fades
// the same with an aim of 0 subtracted first (x - 0 is x, bit for bit) and depths as
// Glides::StepDepth ((state - aim) x coefficient + aim). The two phases step in two lanes too.
struct KzStereoModDelayBlock::Steps {
    explicit Steps(KzStereoModDelayBlock& block) {
        const KzSmootherGlide speed1(block.rotors_[0].speed);
        const KzSmootherGlide speed2(block.rotors_[1].speed);
        const KzModDelayVoice::Glides va(block.voices_[0]);
        const KzModDelayVoice::Glides vb(block.voices_[1]);
        const KzSmootherGlide fadeA(block.fades_[0]);
        const KzSmootherGlide fadeB(block.fades_[1]);
        lo = KzFloat4{speed1.state, speed2.state, va.base.state, vb.base.state};
        loCoefficient = KzFloat4{speed1.coefficient, speed2.coefficient, va.base.coefficient,
                                 vb.base.coefficient};
        loIncrement =
            KzFloat4{speed1.increment, speed2.increment, va.base.increment, vb.base.increment};
        hi = KzFloat4{fadeA.state, fadeB.state, va.depthState, vb.depthState};
        hiCoefficient = KzFloat4{fadeA.coefficient, fadeB.coefficient, va.depthCoefficient,
                                 vb.depthCoefficient};
        hiAim = KzFloat4{0.0f, 0.0f, va.depthSamples, vb.depthSamples};
        hiIncrement = KzFloat4{fadeA.increment, fadeB.increment, va.depthSamples, vb.depthSamples};
        const float phase1 = block.rotors_[0].phase;
        const float phase2 = block.rotors_[1].phase;
        phases = KzFloat4{phase1, phase2, phase1, phase2};
    }

    // Whether one more step would leave every glide where it is, bit for bit: then so would
    // every later step, and each frame's glides are the ones they hold now.
    bool AtRest() const {
        const KzFloat4 nextLo = lo * loCoefficient + loIncrement;
        const KzFloat4 nextHi = (hi - hiAim) * hiCoefficient + hiIncrement;
        return KzAllLanes((std::bit_cast<KzInt4>(nextLo) == std::bit_cast<KzInt4>(lo)) &
                          (std::bit_cast<KzInt4>(nextHi) == std::bit_cast<KzInt4>(hi)));
    }

    // Frame i's rotor phases, voice glides and fades, into l.glides[i] and l.phases[i]; where
    // the glides rest (kRest), the phases alone.
    template <bool kRest>
    [[gnu::always_inline]] void Frame(Loop& l, std::uint32_t i) {
        if constexpr (!kRest) {
            lo = lo * loCoefficient + loIncrement;
            hi = (hi - hiAim) * hiCoefficient + hiIncrement;
            KzStore(l.glides[i], lo);
            KzStore(l.glides[i] + 4, hi);
        }
        // Lanes 2 and 3 repeat 0 and 1 (so all four are inside where those two are); WrapPhase
        // by lane where a phase leaves [-1, 1].
        KzFloat4 p = phases + __builtin_shufflevector(lo, lo, 0, 1, 0, 1);
        if (!KzAllLanes((p <= 1.0f) & (p >= -1.0f))) {  // false for NaN
            p = WrapPhaseEachLane(p);
        }
        phases = p;
        std::memcpy(l.phases[i], &p, sizeof l.phases[i]);
    }

    void Store(KzStereoModDelayBlock& block) const {
        block.rotors_[0].speed.state = lo[0];
        block.rotors_[1].speed.state = lo[1];
        block.rotors_[0].phase = phases[0];
        block.rotors_[1].phase = phases[1];
        for (int v = 0; v < 2; ++v) {
            KzModDelayVoice::Glides g(block.voices_[v]);
            g.base.state = lo[2 + v];
            g.depthState = hi[2 + v];
            g.Store(block.voices_[v]);
            block.fades_[v].state = hi[v];
        }
    }

    // Lanes: rotor 1's and 2's speeds, voice A's and B's base times.
    KzFloat4 lo, loCoefficient, loIncrement;
    // Lanes: fades A and B, voice A's and B's depths.
    KzFloat4 hi, hiCoefficient, hiAim, hiIncrement;
    // Rotor 1's and 2's phases, twice.
    KzFloat4 phases;
};

bool KzStereoModDelayBlock::Bound() const {
    return in[0] != nullptr && out[0] != nullptr && out[1] != nullptr;
}

// The section network's nine states, the rotors' and voices' glides and the lines' cursors with
// their constants want more than SSE2's sixteen vector registers (the network's states went to
// the stack); with 32 they stay in registers (about 8% faster). Everything below is inlined into
// it, so that it is all built for those processors.
KZ_WIDE_VECTORS __attribute__((flatten)) void KzStereoModDelayBlock::RunWide(const float* src,
                                                                             float* out0,
                                                                             float* out1,
                                                                             std::uint32_t frames) {
#if KZ_WIDE_VECTORS_BUILT
    RunWith<FilterNetworkWide>(src, out0, out1, frames);
#else
    Run(src, out0, out1, frames);
#endif
}

void KzStereoModDelayBlock::Run(const float* src, float* out0, float* out1, std::uint32_t frames) {
    RunWith<FilterNetwork>(src, out0, out1, frames);
}

template <typename Network>
[[gnu::always_inline]] inline void KzStereoModDelayBlock::RunWith(const float* src, float* out0,
                                                                  float* out1,
                                                                  std::uint32_t frames) {
    constexpr bool kWide = !std::is_same_v<Network, FilterNetwork>;
    Loop l(*this, src, out0, out1);
    Steps st(*this);
    KzDelayLineChunk lineA(lines_[0]);
    KzDelayLineChunk lineB(lines_[1]);
    Network network(l.sections);
    const bool groups = lineA.TakesChunks() && lineB.TakesChunks();
    // Lines in step at the call's start stay so: every write and Advance goes to both.
    const bool inStep = lineA.InStepWith(lineB);
    // Glides that rest at the call's start rest through it: their steps and rows are left out.
    const RestingGlides rest{st.lo, st.hi};
#if KZ_WIDE_VECTORS_BUILT && defined(__SSE__)
    WidePathSettings wideSettings{};
    if constexpr (kWide) {
        wideSettings = l.WideSettings(rest);
    }
#endif
    // A group of four frames whole (where both lines take chunks); in eight lanes (kWideGroup)
    // on the wide loops with lines in step.
    const auto group = [&](auto resting, auto wideGroup, std::uint32_t start, std::uint32_t f) {
        constexpr bool kRest = decltype(resting)::value;
#if KZ_WIDE_VECTORS_BUILT && defined(__SSE__)
        if constexpr (decltype(wideGroup)::value) {
            l.template GroupWide<kRest>(lineA, lineB, out0 + start, out1 + start, f, rest,
                                        wideSettings);
            return;
        }
#endif
        l.template Group<kRest, kWide>(lineA, lineB, inStep, out0 + start, out1 + start, f, rest);
    };
    const auto chunk = [&](auto resting, auto wideGroup, std::uint32_t start) {
        constexpr bool kRest = decltype(resting)::value;
        const std::uint32_t n = frames - start < Loop::kChunk ? frames - start : Loop::kChunk;
        // Where both lines take chunks, each group of four frames runs whole beside the
        // network's later steps (their work independent of the network's chain); the groups
        // the network leaves last run after it (in eight lanes; the SSE2 loops take them
        // through the chunk's arrays), and then the frames short of a group.
        std::uint32_t done = 0;
        RunGrouped(
            network, src + start, n, l.bSpan, l.cSpan, l.wSpan, l.aSpan,
            [&](std::uint32_t i) { st.template Frame<kRest>(l, i); },
            [&](std::uint32_t f) {
                if (groups) {
                    group(resting, wideGroup, start, f);
                    done = f + 4;
                }
            });
        if (decltype(wideGroup)::value && groups) {
            for (; done + 4 <= n; done += 4) {
                group(resting, wideGroup, start, done);
            }
        }
        l.template Paths<kRest>(done, n, rest);
        l.template Lines<kWide>(lineA, lineB, inStep, out0 + start, out1 + start, done, n);
    };
    const bool resting = st.AtRest();
    const auto chunks = [&](auto wideGroup) {
        for (std::uint32_t start = 0; start < frames; start += Loop::kChunk) {
            if (resting) {
                chunk(std::true_type{}, wideGroup, start);
            } else {
                chunk(std::false_type{}, wideGroup, start);
            }
        }
    };
    if (kWide && inStep) {
        chunks(std::bool_constant<kWide>{});
    } else {
        chunks(std::false_type{});
    }
    network.Store(l.sections);
    l.Store();
    st.Store(*this);
    lineA.Store();
    lineB.Store();
}

const void* KzStereoModDelayBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzStereoModDelayBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 1, 2)) {
        return false;
    }
    // Each block's own run: with its paths and lines beside its network in eight lanes, two runs
    // one after the other take less than the two networks in one set of eight lanes with the
    // paths and lines after them did (the pair's refusals kept, so that the pairs a plan forms
    // stay as they were).
    Process(frames);
    other.Process(frames);
    return true;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateStereoModDelayBlock(const KzBlockCreateArgs& args) {  // 0x240
    return KzNewBlockWithLines<KzStereoModDelayBlock>(args.host, args.inputs, args.outputs);
}
