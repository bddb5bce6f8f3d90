#include "kernel/blocks/modulation/stereo_mod_delay_block.h"

#include <cmath>
#include <initializer_list>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/lane_bits.h"
#include "kernel/blocks/common/new_block_with_lines.h"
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

const KzParamTable* KzStereoModDelayBlock::Params() const {
    using Self = KzStereoModDelayBlock;
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(1, &KzParamForward<&Self::biquads_>),
        {.id = 2, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        KzParamSectionRow(3, &KzParamForward<&Self::section3_>),
        KzParamSectionRow(4, &KzParamForward<&Self::biquads_>).Count(7).IndexBase(1),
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
        if ((inside[0] & inside[1] & inside[2] & inside[3]) == 0) {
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
    // w[i + kDelayW] and a[i + kDelayA] (arrays of n + kDepth).
    void Run(const float* x, std::uint32_t n, float* b, float* c, float* w, float* a) {
        if (n == 0) {
            return;
        }
        std::uint32_t t = 0;
        for (; t < kDepth; ++t) {
            Step<false>(t, x, n, b, c, w, a);
        }
        for (; t < n; ++t) {
            Step<true>(t, x, n, b, c, w, a);
        }
        for (; t < n + kDepth; ++t) {
            Step<false>(t, x, n, b, c, w, a);
        }
    }

  private:
    // Sections of the words array (1, 3, 4, 5, 6, 7, 8, 9, 10 in that order) in each lane.
    static constexpr int kLanesA[4] = {0, 1, 2, 3};  // 1, 3, 4, 5
    static constexpr int kLanesB[4] = {7, 4, 8, 5};  // 9, 6, 10, 7
    static constexpr int kAlone = 6;                 // 8
    static constexpr KzInt4 kLevelsA = {0, 1, 2, 3};
    static constexpr KzInt4 kLevelsB = {3, 4, 4, 5};
    static constexpr std::uint32_t kLevel8 = 6;

    static KzInt4 Valid(std::uint32_t t, std::uint32_t n, KzInt4 levels) {
        const KzInt4 frame = static_cast<std::int32_t>(t) - levels;
        return (frame >= 0) & (frame < static_cast<std::int32_t>(n));
    }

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

    SectionLanes a_;
    SectionLanes b_;
    KzSecondOrderWords s8_;
    KzFloat4 yA_{};
    KzFloat4 yB_{};
    float y8_ = 0.0f;
};

// WrapPhase with the common case (already in [-1, 1]) inline.
inline float WrapPhaseInline(float x) {
    return x <= 1.0f && x >= -1.0f ? x : KzStereoModDelayBlock::WrapPhase(x);
}

template <typename V>
V ShapeLanes(V q) {
    const V u = 2.0f * KzLaneAndBits(q, 0x7FFFFFFFu) - 1.0f;
    return (2.0f - KzLaneAndBits(u, 0x7FFFFFFFu)) * u;
}

// Rotor::Am by lane.
template <typename V>
V AmLanes(V q, float slope, float floor) {
    const V over = KzLaneAndBits(q, 0x7FFFFFFFu) - 0.5f;
    const V e = over > 0.0f ? over : KzSplat<V>(0.0f);
    return e * e * slope + floor;
}

}  // namespace

void KzStereoModDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    if (wide_) {
        RunWide(src, out0, out1, frames);
    } else {
        Run(src, out0, out1, frames);
    }
}

// The section network's nine states, the rotors' and voices' glides and the lines' cursors with
// their constants want more than SSE2's sixteen vector registers (the network's states went to
// the stack); with 32 they stay in registers (about 8% faster). Everything below is inlined into
// it, so that it is all built for those processors.
KZ_WIDE_VECTORS __attribute__((flatten)) void KzStereoModDelayBlock::RunWide(const float* src,
                                                                             float* out0,
                                                                             float* out1,
                                                                             std::uint32_t frames) {
    Run(src, out0, out1, frames);
}

void KzStereoModDelayBlock::Run(const float* src, float* out0, float* out1, std::uint32_t frames) {
    for (KzBiquadSection& b : biquads_) {
        b.Design();
    }
    section3_.Design();
    // Filter words, smoothers, rotor phases and line positions in locals, stored once: as members
    // they would go through memory every frame, since the buses could alias them as far as the
    // compiler knows.
    KzSecondOrderWords s1 = biquads_[kS1].Words(), s3 = section3_.Words(),
                       s4 = biquads_[kS4].Words(), s5 = biquads_[kS5].Words(),
                       s6 = biquads_[kS6].Words(), s7 = biquads_[kS7].Words(),
                       s8 = biquads_[kS8].Words(), s9 = biquads_[kS9].Words(),
                       s10 = biquads_[kS10].Words();
    KzSecondOrderWords* const sections[9] = {&s1, &s3, &s4, &s5, &s6, &s7, &s8, &s9, &s10};
    FilterNetwork network(sections);
    KzSmootherGlide speed1(rotors_[0].speed);
    KzSmootherGlide speed2(rotors_[1].speed);
    float phase1 = rotors_[0].phase;
    float phase2 = rotors_[1].phase;
    const float offset1 = rotors_[0].offset, slope1 = rotors_[0].slope, floor1 = rotors_[0].floor;
    const float offset2 = rotors_[1].offset, slope2 = rotors_[1].slope, floor2 = rotors_[1].floor;
    KzModDelayVoice::Glides va(voices_[0]);
    KzModDelayVoice::Glides vb(voices_[1]);
    KzSmootherGlide fadeA(fades_[0]);
    KzSmootherGlide fadeB(fades_[1]);
    KzDelayLineCursor lineA(lines_[0]);
    KzDelayLineCursor lineB(lines_[1]);
    const float g1 = direct1_, g2 = direct2_, m = master_, ms = masterSame_, mc = masterCross_;
    // Per chunk of frames: the filters and rotor phases (each recursion frame by frame), then the
    // modulation and the direct paths four frames at a time (independent per frame), then the
    // voices and lines frame by frame. Every value is the one the single frame loop gave.
    constexpr std::uint32_t kChunk = KZ_BLOCK_FRAMES;
    constexpr std::uint32_t kSpan = kChunk + FilterNetwork::kDepth;
    float bSpan[kSpan], cSpan[kSpan], wSpan[kSpan], aSpan[kSpan];
    const float* b = bSpan + FilterNetwork::kDelayB;
    const float* c = cSpan + FilterNetwork::kDelayC;
    const float* w = wSpan + FilterNetwork::kDelayW;
    const float* a = aSpan + FilterNetwork::kDelayA;
    float p1[kChunk], p2[kChunk];
    float shA[kChunk], shB[kChunk], hA[kChunk], hB[kChunk], lA[kChunk], lB[kChunk];
    for (std::uint32_t start = 0; start < frames; start += kChunk) {
        const std::uint32_t n = frames - start < kChunk ? frames - start : kChunk;
        network.Run(src + start, n, bSpan, cSpan, wSpan, aSpan);
        for (std::uint32_t i = 0; i < n; ++i) {
            phase1 = WrapPhaseInline(phase1 + speed1.Step());
            p1[i] = phase1;
            phase2 = WrapPhaseInline(phase2 + speed2.Step());
            p2[i] = phase2;
        }
        KzForEachLane(n, [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            const V r1 = KzLoad<V>(p1 + i);
            const V amA = AmLanes(r1, slope1, floor1);
            const V q1 = WrapPhaseLanes(r1 + offset1);
            KzStore(shA + i, ShapeLanes(q1));
            const V q2 = WrapPhaseLanes(q1 + offset1);
            KzStore(shB + i, ShapeLanes(q2));
            const V amB = AmLanes(q2, slope1, floor1);
            const V r2 = KzLoad<V>(p2 + i);
            const V am2A = AmLanes(r2, slope2, floor2);
            const V am2B = AmLanes(WrapPhaseLanes(r2 + offset2), slope2, floor2);
            const V wi = KzLoad<V>(w + i);
            const V ai = KzLoad<V>(a + i);
            const V bi = KzLoad<V>(b + i);
            const V ci = KzLoad<V>(c + i);
            KzStore(hA + i, (g1 + amA) * wi + ai * amA);
            KzStore(hB + i, (g1 + amB) * wi + ai * amB);
            KzStore(lA + i, (g2 + am2A) * bi + ci * am2A);
            KzStore(lB + i, (g2 + am2B) * bi + ci * am2B);
        });
        float* y0 = out0 + start;
        float* y1 = out1 + start;
        for (std::uint32_t i = 0; i < n; ++i) {
            // The reads limit NaN and delays beyond the line before converting to an index.
            const float delayedA = lineA.Read(va.Time(shA[i]));
            const float delayedB = lineB.Read(vb.Time(shB[i]));
            y0[i] = m * delayedA + ms * hA[i] + mc * hB[i] + m * lA[i];
            y1[i] = m * delayedB + ms * hB[i] + mc * hA[i] + m * lB[i];
            lineA.Write(fadeA.Step() * hA[i]);
            lineB.Write(fadeB.Step() * hB[i]);
        }
    }
    network.Store(sections);
    biquads_[kS1].StoreState(s1);
    section3_.StoreState(s3);
    biquads_[kS4].StoreState(s4);
    biquads_[kS5].StoreState(s5);
    biquads_[kS6].StoreState(s6);
    biquads_[kS7].StoreState(s7);
    biquads_[kS8].StoreState(s8);
    biquads_[kS9].StoreState(s9);
    biquads_[kS10].StoreState(s10);
    rotors_[0].speed.state = speed1.state;
    rotors_[1].speed.state = speed2.state;
    rotors_[0].phase = phase1;
    rotors_[1].phase = phase2;
    va.Store(voices_[0]);
    vb.Store(voices_[1]);
    fades_[0].state = fadeA.state;
    fades_[1].state = fadeB.state;
    lineA.Store();
    lineB.Store();
}

// ---- Creator (block type table) ----

KzBlock* KzCreateStereoModDelayBlock(const KzBlockCreateArgs& args) {  // 0x240
    return KzNewBlockWithLines<KzStereoModDelayBlock>(args.host, args.inputs, args.outputs);
}
