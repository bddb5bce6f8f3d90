#include "kernel/blocks/delay/smooth_delay_blocks.h"

#include <algorithm>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

// ---- Shared ----

KzSmoothDelayBase::KzSmoothDelayBase(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {}

namespace {

constexpr std::uint32_t kTimeIndex = 64;
constexpr std::uint32_t kGlideIndex = 320;

}  // namespace

const KzParamRow KzSmoothDelayBase::kTimeRows[] = {
    {.id = kTimeIndex, .apply = &KzParamCall<&KzSmoothDelayBase::SetTimeParam>},
    {.id = kGlideIndex, .apply = &KzParamCall<&KzSmoothDelayBase::SetTimeGlide>},
};
const KzParamTable KzSmoothDelayBase::kTimeParams =
    KzParamTableFrom(kTimeRows, {.unknown = KZ_ENGINE_OK});

const KzParamRow KzSmoothDelayBase::kGainPairRows[] = {
    {.id = 1,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
    {.id = 64,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
    {.id = 2,
     .indexBase = 1,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
    {.id = 65,
     .indexBase = 1,
     .kind = KzParamKind::kDecibel,
     .apply = &KzParamCall<&KzSmoothDelayBase::SetPairGainParam>},
};
const KzParamTable KzSmoothDelayBase::kGainPairParams = KzParamTableFrom(kGainPairRows);

void KzSmoothDelayBase::SetTimeParam(const KzParamArg& arg) {
    SetTime(TimeSmoother(arg.part), TimeSeconds(arg.part), arg.value);
}

void KzSmoothDelayBase::SetTimeGlide(const KzParamArg& arg) {
    TimeSmoother(arg.part).SetFrequency(arg.value);  // negative: ignored
}

void KzSmoothDelayBase::SetPairGainParam(const KzParamArg& arg) {
    // The 1e-15 floor keeps a glide toward silence out of denormals.
    PairGain(arg.part, arg.index).SetTarget(arg.value + KZ_ANTI_DENORMAL);
}

void KzSmoothDelayBase::InitSmoothers() {
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        KzParamSmoother& s = SmootherAt(k);
        s.SetHost(host);
        s.SetFrequency(kSmoothing);
        s.SetTarget(KZ_ANTI_DENORMAL);  // gains and feedbacks: silent until set
    }
}

void KzSmoothDelayBase::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        SmootherAt(k).SetHost(ctx);
    }
}

std::uint32_t KzSmoothDelayBase::LineLength() const {
    return static_cast<std::uint32_t>(Rate() * kLineSeconds);
}

void KzSmoothDelayBase::SetTime(KzParamSmoother& time, float& seconds, float v) {
    seconds = v;
    time.SetTarget(v * Rate() + offset_);
}

void KzSmoothDelayBase::Recompute(bool built) {
    const std::uint32_t length = LineLength();
    for (std::uint32_t k = 0; k < LineCount(); ++k) {
        // Once built, the new ring is swapped in under the engine lock (never while processing).
        if (built) {
            LineAt(k).ResizeUnderEngineLock(host, length);
        } else {
            LineAt(k).Resize(length);
        }
    }
    offset_ = Rate() * kLatencySeconds;
    RetargetTimes();
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        SmootherAt(k).Update();
    }
}

void KzSmoothDelayBase::ResetLinesAndSmoothers() {
    for (std::uint32_t k = 0; k < LineCount(); ++k) {
        LineAt(k).Clear();
    }
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        SmootherAt(k).state = SmootherAt(k).target;
    }
}

std::uint32_t KzSmoothDelayBase::SanitizeLinesAndSmoothers() {
    std::uint32_t count = KzSanitizeValue(offset_, 0.0f);
    for (std::uint32_t k = 0; k < LineCount(); ++k) {
        count += LineAt(k).Sanitize();
    }
    for (std::uint32_t k = 0; k < SmootherCount(); ++k) {
        count += SmootherAt(k).Sanitize();
    }
    return count;
}

std::uint32_t KzSmoothDelayBase::Update() {
    Recompute(true);
    return 0;
}

namespace {

// Frames per pass of the frame loops: the smoothers' values for a pass go into arrays of this
// many frames.
constexpr std::uint32_t kPassFrames = 64;

// A block's N smoothers over a pass, in plain floats (stored back once): each one's value for
// every frame of the pass in values[k]. A smoother that a step would leave where it is has
// settled (every later step gives the same bits); when all have, the pass holds their values
// without stepping, else all step side by side, their recursions overlapping.
template <std::uint32_t N>
struct SmootherPass {
    explicit SmootherPass(const KzParamSmoother* s) {
        for (std::uint32_t k = 0; k < N; ++k) {
            coefficient[k] = s[k].coefficient;
            increment[k] = s[k].increment;
            state[k] = s[k].state;
        }
    }

    // The next n frames' values; settled[k] says whether smoother k had settled before them.
    // When every one has, `held` is set and the arrays are not filled: each value is its state
    // for the whole pass (HeldValues).
    void Run(std::uint32_t n) {
        bool all = true;
        for (std::uint32_t k = 0; k < N; ++k) {
            settled[k] = KzSameBits(state[k] * coefficient[k] + increment[k], state[k]);
            all = all && settled[k];
        }
        held = all;
        if (all) {
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t k = 0; k < N; ++k) {
                state[k] = state[k] * coefficient[k] + increment[k];
                values[k][i] = state[k];
            }
        }
    }

    void Store(KzParamSmoother* s) const {
        for (std::uint32_t k = 0; k < N; ++k) {
            s[k].state = state[k];
        }
    }

    float coefficient[N];
    float increment[N];
    float state[N];
    bool settled[N];
    bool held = false;
    float values[N][kPassFrames];
};

// Smoother k's values for frames i .. i + lanes - 1 of a pass (V is float or KzFloat4): from the
// pass's arrays, or, when every smoother has settled, its state in every lane.
template <std::uint32_t N>
struct PassValues {
    const SmootherPass<N>& g;
    template <typename V>
    V At(std::uint32_t k, std::uint32_t i) const {
        return KzLoad<V>(g.values[k] + i);
    }
};
template <std::uint32_t N>
struct HeldValues {
    const SmootherPass<N>& g;
    template <typename V>
    V At(std::uint32_t k, std::uint32_t) const {
        return KzSplat<V>(g.state[k]);
    }
};

// body(values) with the pass's values as they lie: held when every smoother has settled.
template <std::uint32_t N, typename Body>
void WithPassValues(const SmootherPass<N>& g, Body body) {
    if (g.held) {
        body(HeldValues<N>{g});
    } else {
        body(PassValues<N>{g});
    }
}

// A fractional read whose delay holds for a whole pass (a settled time), split once into its
// whole and fractional parts as KzDelayLine::ReadFractionalIn splits it.
struct SteadyTap {
    float delay = 1.0f;
    std::uint32_t whole = 0;
    float frac = 0.0f;
};

// A line's ring and write position in locals (stored back once), with steady taps: four frames
// whose reads and writes neither wrap nor meet run as lanes over contiguous samples.
struct SteadyLine {
    explicit SteadyLine(KzReadWriteDelayLine& line)
        : ring(line.Ring()), length(line.Length()), position(line.Position()) {}

    // True when `delay` reads between two samples (not the oldest sample) at a whole delay of at
    // least `minWhole` and at most length - `headroom`; fills `tap`.
    bool SetTap(SteadyTap& tap, float delay, std::uint32_t minWhole, std::uint32_t headroom) const {
        if (length == 0) {
            return false;
        }
        if (!(delay >= 1.0f)) {
            delay = 1.0f;
        }
        if (!(delay < static_cast<float>(length))) {
            return false;
        }
        tap.delay = delay;
        tap.whole = static_cast<std::uint32_t>(delay);
        tap.frac = delay - static_cast<float>(tap.whole);
        return tap.whole >= minWhole && tap.whole + headroom <= length;
    }

    // The read with the write position at p.
    float ReadAt(const SteadyTap& tap, std::uint32_t p) const {
        return KzDelayLine::ReadFractionalIn(ring, length, p, tap.delay);
    }
    // Index of the newer sample of the read with the write position at p, when the reads at
    // p .. p + 3 take contiguous samples; else 0 (never such an index).
    std::uint32_t LaneIndex(const SteadyTap& tap, std::uint32_t p) const {
        if (p + 4 > length) {
            return 0;
        }
        const std::uint32_t i = KzDelayLine::IndexBackIn(length, p, tap.whole);
        return i + 4 <= length ? i : 0;
    }
    // Four reads from the newer samples at index i on: (older - newer) x frac + newer.
    KzFloat4 ReadLanes(const SteadyTap& tap, std::uint32_t i) const {
        const KzFloat4 y0 = KzLoad<KzFloat4>(ring + i);
        const KzFloat4 y1 = KzLoad<KzFloat4>(ring + i - 1);
        return (y1 - y0) * KzSplat<KzFloat4>(tap.frac) + y0;
    }
    void Advance(std::uint32_t frames) {
        position += frames;
        if (position >= length) {
            position -= length;
        }
    }

    float* ring;
    std::uint32_t length;
    std::uint32_t position;
};

// One feedback line of 0x23b over n frames: y = the read at the time (smoother `time` of
// `values`, the same for every frame when `steady`), then the write mix(input gain, x, feedback
// gain, y) + 1e-15 (the 1e-15 keeps decaying feedback out of denormals); y to dst. `mix` takes
// float or KzFloat4 lanes and keeps the line's own order of the two products.
template <typename Values, typename Mix>
void RunFeedbackLine(KzReadWriteDelayLine& delayLine, const Values& values, std::uint32_t time,
                     std::uint32_t inputGain, std::uint32_t feedback, bool steady, const float* x,
                     float* dst, std::uint32_t n, Mix mix) {
    SteadyLine line(delayLine);
    SteadyTap tap;
    const auto gi = [&values, inputGain]<typename V>(V, std::uint32_t i) {
        return values.template At<V>(inputGain, i);
    };
    const auto gf = [&values, feedback]<typename V>(V, std::uint32_t i) {
        return values.template At<V>(feedback, i);
    };
    // A whole delay of 4 or more: four frames read only samples written before them.
    if (!steady || n == 0 || !line.SetTap(tap, values.template At<float>(time, 0), 4, 0)) {
        KzDelayLineCursor cursor(delayLine);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float y = cursor.Read(values.template At<float>(time, i));
            cursor.Write(mix(gi(0.0f, i), x[i], gf(0.0f, i), y) + KZ_ANTI_DENORMAL);
            dst[i] = y;
        }
        cursor.Store();
        return;
    }
    const KzFloat4 floor4 = KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
    std::uint32_t i = 0;
    while (i < n) {
        const std::uint32_t r = i + 4 <= n ? line.LaneIndex(tap, line.position) : 0;
        if (r != 0) {
            const KzFloat4 y = line.ReadLanes(tap, r);
            const KzFloat4 w =
                mix(gi(KzFloat4{}, i), KzLoad<KzFloat4>(x + i), gf(KzFloat4{}, i), y);
            KzStore(line.ring + line.position, w + floor4);
            KzStore(dst + i, y);
            line.Advance(4);
            i += 4;
        } else {
            const float y = line.ReadAt(tap, line.position);
            line.ring[line.position] = mix(gi(0.0f, i), x[i], gf(0.0f, i), y) + KZ_ANTI_DENORMAL;
            dst[i] = y;
            line.Advance(1);
            ++i;
        }
    }
    delayLine.SetPosition(line.position);
}

// The smoothers' values of one 0x23a pass, by the block's smoother order.
using SmoothDelayPass = SmootherPass<KzSmoothDelayBlock::kSmootherCount>;

// 0x23a's frame: tap 1 read, the write (input and tap 1's feedback, plus the 1e-15 that keeps
// decaying feedback out of denormals), tap 2 read after it (a time of 1 returns the sample just
// written), and the two outputs; V is float or KzFloat4.
template <typename V>
struct SmoothDelayMix {
    using B = KzSmoothDelayBlock;
    template <typename Values>
    static V Write(const Values& g, const float* x, std::uint32_t i, V y1) {
        return g.template At<V>(B::kInputGain, i) * KzLoad<V>(x + i) +
               g.template At<V>(B::kFeedback, i) * y1 + KzSplat<V>(KZ_ANTI_DENORMAL);
    }
    template <typename Values>
    static void Outputs(const Values& g, std::uint32_t i, V y1, V y2, float* out0, float* out1) {
        KzStore(out0 + i, g.template At<V>(B::kOut0FromTap2, i) * y2 +
                              g.template At<V>(B::kOut0FromTap1, i) * y1);
        KzStore(out1 + i, g.template At<V>(B::kOut1FromTap2, i) * y2 +
                              g.template At<V>(B::kOut1FromTap1, i) * y1);
    }
};

// One 0x23a pass over n frames with the smoothers' values in g, as `values` gives them.
template <typename Values>
void RunTwoTaps(KzReadWriteDelayLine& delayLine, const SmoothDelayPass& pass, const Values& g,
                const float* x, float* out0, float* out1, std::uint32_t n) {
    using B = KzSmoothDelayBlock;
    const auto tap1Delays = [&g](std::uint32_t i) { return g.template At<float>(B::kTap1Time, i); };
    const auto tap2Delays = [&g](std::uint32_t i) { return g.template At<float>(B::kTap2Time, i); };
    const bool steady = pass.settled[B::kTap1Time] && pass.settled[B::kTap2Time];
    SteadyLine line(delayLine);
    SteadyTap tap1;
    SteadyTap tap2;
    // Tap 1 reads before the write: a whole delay of 4 or more reads only samples written before
    // the four frames. Tap 2 reads after it: at most length - 4, so that no read reaches a
    // sample that a later frame of the four overwrites.
    if (!steady || n == 0 || !line.SetTap(tap1, tap1Delays(0), 4, 0) ||
        !line.SetTap(tap2, tap2Delays(0), 1, 4)) {
        KzDelayLineCursor cursor(delayLine);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float y1 = cursor.Read(tap1Delays(i));
            cursor.Write(SmoothDelayMix<float>::Write(g, x, i, y1));
            const float y2 = cursor.Read(tap2Delays(i));
            SmoothDelayMix<float>::Outputs(g, i, y1, y2, out0, out1);
        }
        cursor.Store();
        return;
    }
    std::uint32_t i = 0;
    while (i < n) {
        const std::uint32_t p = line.position;
        const std::uint32_t r1 = i + 4 <= n ? line.LaneIndex(tap1, p) : 0;
        // p + 4 <= length when r1 is not 0, so p + 1 does not wrap.
        const std::uint32_t r2 = r1 != 0 ? line.LaneIndex(tap2, p + 1) : 0;
        if (r2 != 0) {
            const KzFloat4 y1 = line.ReadLanes(tap1, r1);
            KzStore(line.ring + p, SmoothDelayMix<KzFloat4>::Write(g, x, i, y1));
            const KzFloat4 y2 = line.ReadLanes(tap2, r2);
            SmoothDelayMix<KzFloat4>::Outputs(g, i, y1, y2, out0, out1);
            line.Advance(4);
            i += 4;
        } else {
            const float y1 = line.ReadAt(tap1, p);
            line.ring[p] = SmoothDelayMix<float>::Write(g, x, i, y1);
            line.Advance(1);
            const float y2 = line.ReadAt(tap2, line.position);
            SmoothDelayMix<float>::Outputs(g, i, y1, y2, out0, out1);
            ++i;
        }
    }
    delayLine.SetPosition(line.position);
}

}  // namespace

// ---- 0x23a ----

KzSmoothDelayBlock::KzSmoothDelayBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs)
    : KzSmoothDelayBase(host, inputs, outputs) {
    InitSmoothers();
    smoothers_[kInputGain].SetTarget(1.0f);
    Recompute(false);
}

void KzSmoothDelayBlock::RetargetTimes() {
    SetTime(smoothers_[kTap1Time], tap1Seconds_, tap1Seconds_);
    SetTime(smoothers_[kTap2Time], tap2Seconds_, tap2Seconds_);
}

void KzSmoothDelayBlock::Reset() {
    ResetLinesAndSmoothers();
    smoothers_[kInputGain].Reset();  // fades in
}

std::uint32_t KzSmoothDelayBlock::Sanitize() {
    return KzSanitizeValue(tap1Seconds_, 0.0f) + KzSanitizeValue(tap2Seconds_, 0.0f) +
           SanitizeLinesAndSmoothers();
}

const KzParamTable* KzSmoothDelayBlock::Params() const {
    static constexpr auto kRows = SectionRows(5, 6, 2);
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED});
    return &kTable;
}

KzParamSmoother& KzSmoothDelayBlock::TimeSmoother(std::uint32_t part) {
    return smoothers_[part == 0 ? kTap1Time : kTap2Time];
}

float& KzSmoothDelayBlock::TimeSeconds(std::uint32_t part) {
    return part == 0 ? tap1Seconds_ : tap2Seconds_;
}

KzParamSmoother& KzSmoothDelayBlock::PairGain(std::uint32_t part, std::uint32_t which) {
    static constexpr std::uint32_t kPairs[3][2] = {
        {kInputGain, kFeedback}, {kOut0FromTap1, kOut0FromTap2}, {kOut1FromTap1, kOut1FromTap2}};
    return smoothers_[kPairs[part][which]];
}

void KzSmoothDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    // Smoothers in locals, stored once; their values for a pass in arrays (held once settled),
    // so that the frame loop runs four frames at a time where the taps allow.
    SmoothDelayPass g(smoothers_);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, kPassFrames);
        g.Run(n);
        // Each frame reads its input before writing its outputs, so a bus that is both stays
        // right.
        WithPassValues(g, [&](const auto& values) {
            RunTwoTaps(line_, g, values, src + done, out0 + done, out1 + done, n);
        });
        done += n;
    }
    g.Store(smoothers_);
}

// ---- 0x23b ----

KzSmoothDelayVariantBlock::KzSmoothDelayVariantBlock(const KzEngineContext* host,
                                                     float* const* inputs, float* const* outputs)
    : KzSmoothDelayBase(host, inputs, outputs) {
    InitSmoothers();
    smoothers_[kInputGainA].SetTarget(1.0f);
    smoothers_[kInputGainB].SetTarget(1.0f);
    Recompute(false);
}

void KzSmoothDelayVariantBlock::RetargetTimes() {
    SetTime(smoothers_[kTimeA], secondsA_, secondsA_);
    SetTime(smoothers_[kTimeB], secondsB_, secondsB_);
}

void KzSmoothDelayVariantBlock::Reset() {
    ResetLinesAndSmoothers();
    smoothers_[kInputGainA].Reset();  // both fade in
    smoothers_[kInputGainB].Reset();
}

std::uint32_t KzSmoothDelayVariantBlock::Sanitize() {
    return KzSanitizeValue(secondsA_, 0.0f) + KzSanitizeValue(secondsB_, 0.0f) +
           SanitizeLinesAndSmoothers();
}

const KzParamTable* KzSmoothDelayVariantBlock::Params() const {
    static constexpr auto kRows = SectionRows(6, 7, 1);
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED});
    return &kTable;
}

KzParamSmoother& KzSmoothDelayVariantBlock::TimeSmoother(std::uint32_t part) {
    return smoothers_[part == 0 ? kTimeA : kTimeB];
}

float& KzSmoothDelayVariantBlock::TimeSeconds(std::uint32_t part) {
    return part == 0 ? secondsA_ : secondsB_;
}

KzParamSmoother& KzSmoothDelayVariantBlock::PairGain(std::uint32_t part, std::uint32_t which) {
    static constexpr std::uint32_t kPairs[2][2] = {{kInputGainA, kFeedbackA},
                                                   {kInputGainB, kFeedbackB}};
    return smoothers_[kPairs[part][which]];
}

void KzSmoothDelayVariantBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    // Smoothers in locals, stored once, all six stepped side by side. The lines are
    // independent, so each runs a pass on its own, four frames at a time where its time allows.
    using B = KzSmoothDelayVariantBlock;
    SmootherPass<kSmootherCount> g(smoothers_);
    const auto mixA = [](auto gi, auto x, auto gf, auto y) { return gi * x + gf * y; };
    const auto mixB = [](auto gi, auto x, auto gf, auto y) { return gf * y + gi * x; };
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, kPassFrames);
        // The pass's input copied first: line A's output may be the input bus itself.
        float x[kPassFrames];
        std::copy(src + done, src + done + n, x);
        g.Run(n);
        WithPassValues(g, [&](const auto& values) {
            RunFeedbackLine(lines_[0], values, B::kTimeA, B::kInputGainA, B::kFeedbackA,
                            g.settled[B::kTimeA], x, out0 + done, n, mixA);
            RunFeedbackLine(lines_[1], values, B::kTimeB, B::kInputGainB, B::kFeedbackB,
                            g.settled[B::kTimeB], x, out1 + done, n, mixB);
        });
        done += n;
    }
    g.Store(smoothers_);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateSmoothDelayBlock(const KzBlockCreateArgs& args) {  // 0x23a
    return KzNewBlock<KzSmoothDelayBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateSmoothDelayVariantBlock(const KzBlockCreateArgs& args) {  // 0x23b
    return KzNewBlock<KzSmoothDelayVariantBlock>(args.host, args.inputs, args.outputs);
}
