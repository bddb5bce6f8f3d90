#include "kernel/blocks/delay/filtered_mod_delay_block.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzFilteredModDelayBlock::KzFilteredModDelayBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (KzBiquadSection& f : filters_) {
        f.SetHost(host);
    }
    level_.SetHost(host);
    level_.SetFrequency(kSmoothing);
    // Silent until set; the 1e-15 floor keeps the glide out of denormals.
    level_.SetTarget(KZ_ANTI_DENORMAL);
    lfo_.SetHost(host);
    lfo_.phase = 0.0f;
    lfo_.RecomputeIncrement();
    for (Channel& c : channels_) {
        c.depth.SetHost(host);
        c.depth.SetFrequency(kSmoothing);
        c.line.Resize(LineLength());
        RecomputeChannel(c);
    }
}

void KzFilteredModDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzBiquadSection& f : filters_) {
        f.SetHost(ctx);
    }
    level_.SetHost(ctx);
    lfo_.SetHost(ctx);
    for (Channel& c : channels_) {
        c.depth.SetHost(ctx);
    }
}

std::uint32_t KzFilteredModDelayBlock::LineLength() const {
    return static_cast<std::uint32_t>(Rate() * kLineSeconds);
}

void KzFilteredModDelayBlock::RecomputeChannel(Channel& c) {
    c.baseSamples = c.baseSeconds * Rate();
    // The 1e-15 floor keeps a glide toward a depth of 0 out of denormals.
    c.depth.SetTarget(c.depthSeconds * Rate() + KZ_ANTI_DENORMAL);
}

void KzFilteredModDelayBlock::Reset() {
    for (KzBiquadSection& f : filters_) {
        f.Reset();
    }
    level_.state = level_.target;
    lfo_.phase = -1.0f;
    for (Channel& c : channels_) {
        c.line.Clear();
        c.depth.state = c.depth.target;
    }
}

std::uint32_t KzFilteredModDelayBlock::Update() {
    for (Channel& c : channels_) {
        c.line.ResizeUnderEngineLock(host, LineLength());
    }
    if (host != nullptr) {
        for (KzBiquadSection& f : filters_) {
            f.Update();
        }
    }
    level_.Update();
    if (lfo_.IsUsableFrequency(lfo_.frequency)) {
        lfo_.RecomputeIncrement();
    }
    for (Channel& c : channels_) {
        c.depth.Update();
        RecomputeChannel(c);
    }
    return 0;
}

std::uint32_t KzFilteredModDelayBlock::Sanitize() {
    std::uint32_t count = KzSanitizeValue(phaseOffset_, 0.0f);
    for (std::uint32_t k = 0; k < kShapeTerms; ++k) {
        count += KzSanitizeValue(shape1_[k], 0.0f) + KzSanitizeValue(shape2_[k], 0.0f);
    }
    for (KzBiquadSection& f : filters_) {
        count += f.Sanitize();
    }
    count += level_.Sanitize() + lfo_.Sanitize();
    for (Channel& c : channels_) {
        count += KzSanitizeValue(c.baseSeconds, 0.0f) + KzSanitizeValue(c.depthSeconds, 0.0f) +
                 KzSanitizeValue(c.baseSamples, 0.0f) + KzSanitizeValue(c.feedback, 0.0f) +
                 c.line.Sanitize() + c.depth.Sanitize();
    }
    return count;
}

const KzParamTable* KzFilteredModDelayBlock::Params() const {
    // Section 3: the level in dB; other indexes and non-finite values are ignored.
    static constexpr KzParamRow kLevelRows[] = {
        {.id = 1,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzFilteredModDelayBlock::SetLevel>},
    };
    static constexpr KzParamTable kLevel =
        KzParamTableFrom(kLevelRows, {.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK});
    // Section 4: the LFO.
    static constexpr KzParamRow kLfoRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzFilteredModDelayBlock::SetLfoFrequency>},
        {.id = 64, .apply = &KzParamCall<&KzFilteredModDelayBlock::SetLfoFrequency>},
        {.id = 2,
         .range = KzParamRange::Closed(-180.0f, 180.0f),
         .apply = &KzParamCall<&KzFilteredModDelayBlock::SetPhaseOffset>},
    };
    static constexpr KzParamTable kLfo = KzParamTableFrom(kLfoRows);
    // Sections 5 and 6: the shape coefficients of each channel.
    static constexpr KzParamRow kShapeRows[] = {
        {.id = 0, .count = kShapeTerms, .apply = &KzParamCall<&KzFilteredModDelayBlock::SetShape>},
    };
    static constexpr KzParamTable kShape =
        KzParamTableFrom(kShapeRows, {.unknown = KZ_ENGINE_OK, .idMask = 0x3Fu});
    // Section 7 reads the value and changes nothing.
    static constexpr KzParamTable kNothing{.policy = {.unknown = KZ_ENGINE_OK}};
    // Sections 8 and 9: the channels.
    static constexpr KzParamRow kChannelRows[] = {
        {.id = 1,
         .count = 2,
         .range = KzParamRange::Closed(0.0f, kLineSeconds),
         .apply = &KzParamCall<&KzFilteredModDelayBlock::SetChannelTime>},
        {.id = 3, .apply = &KzParamCall<&KzFilteredModDelayBlock::SetChannelFeedback>},
    };
    static constexpr KzParamTable kChannel =
        KzParamTableFrom(kChannelRows, {.unknown = KZ_ENGINE_OK});

    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_OK>),
        KzParamSectionRow(1, &KzParamForward<&KzFilteredModDelayBlock::filters_>).Count(2),
        KzParamSectionRow(3, &KzParamSubTable<&kLevel>),
        KzParamSectionRow(4, &KzParamSubTable<&kLfo>),
        KzParamSectionRow(5, &KzParamSubTable<&kShape>).Count(2),
        KzParamSectionRow(7, &KzParamSubTable<&kNothing>),
        KzParamSectionRow(8, &KzParamSubTable<&kChannel>).Count(2),
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

void KzFilteredModDelayBlock::SetShape(const KzParamArg& arg) {
    (arg.part == 0 ? shape1_ : shape2_)[arg.index] = arg.value;
}

void KzFilteredModDelayBlock::SetChannelTime(const KzParamArg& arg) {
    Channel& c = channels_[arg.part];
    (arg.index == 0 ? c.baseSeconds : c.depthSeconds) = arg.value;
    RecomputeChannel(c);
}

float KzFilteredModDelayBlock::Shape(const float* k, float x) {
    float s = (((k[4] * x + k[3]) * x + k[2]) * x + k[1]) * x + k[0];
    if (std::fabs(s) > 1.0f) {
        s = s > 0.0f ? 1.0f : -1.0f;
    }
    return s;
}

namespace {

#if KZ_WIDE_VECTORS_BUILT
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
#endif

// A read-write line's ring and write position in locals over a block of frames: read and written
// frame by frame as KzDelayLineCursor does or, on AVX-512 processors, eight frames at a time where
// none of their reads reaches a sample they write.
class FeedbackLineLanes {
  public:
    explicit FeedbackLineLanes(KzReadWriteDelayLine& line)
        : line_(line), ring_(line.Ring()), length_(line.Length()), position_(line.Position()) {}

    // Whether the line takes eight frames at a time: a ring that holds them, and every delay
    // short of its length exact as a float.
    static bool TakesEights(const KzReadWriteDelayLine& line) {
        return line.Length() >= 8 && line.Length() <= (1u << 24);
    }

    [[gnu::always_inline]] float Read(float delay) const {
        return length_ != 0 ? KzDelayLine::ReadFractionalIn(ring_, length_, position_, delay)
                            : KZ_ANTI_DENORMAL;
    }
    [[gnu::always_inline]] void Write(float x) {
        if (length_ != 0) {
            ring_[position_] = x;
            if (++position_ == length_) {
                position_ = 0;
            }
        }
    }

#if KZ_WIDE_VECTORS_BUILT
    // The reads of the next eight frames at `delay`, each as Read before its own frame's write,
    // where every lane j reads at least j + 1 back: samples from before the eight's writes (the
    // oldest sample, read at a delay of the length or more, sits at lane j's write position, which
    // the lanes before it leave alone). Each lane's two samples gathered. Answers false, having
    // read nothing, where a lane reads nearer. Only where TakesEights.
    [[gnu::always_inline]] KZ_WIDE_VECTORS bool ReadEight(Float8 delay, Float8& y) const {
        const Float8 one = Float8{} + 1.0f;
        delay = delay >= one ? delay : one;  // NaN too
        const Int8 clear = delay >= Float8{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
        if (_mm256_movemask_ps(reinterpret_cast<__m256>(clear)) != 0xFF) {
            return false;
        }
        const Int8 length = Int8{} + static_cast<std::int32_t>(length_);
        const Int8 inRange = delay < static_cast<float>(length_);
        const Float8 converted = inRange ? delay : one;
        const Int8 whole = __builtin_convertvector(converted, Int8);
        const Float8 frac = converted - __builtin_convertvector(whole, Float8);
        // Lanes out of range take the sample at their write position: the length back.
        const Int8 back = inRange ? whole : length;
        Int8 at = static_cast<std::int32_t>(position_) + Int8{0, 1, 2, 3, 4, 5, 6, 7};
        at -= (at >= length) & length;
        Int8 near = at - back;
        near += (near < 0) & length;
        Int8 far = near - 1;
        far += (far < 0) & length;
        const Float8 y0 = Gather(near);
        const Float8 y1 = Gather(far);
        y = inRange ? (y1 - y0) * frac + y0 : y0;
        return true;
    }

    // Eight Writes.
    [[gnu::always_inline]] KZ_WIDE_VECTORS void WriteEight(Float8 x) {
        if (position_ + 8 > length_) {
            for (std::uint32_t j = 0; j < 8; ++j) {
                Write(x[j]);
            }
            return;
        }
        std::memcpy(ring_ + position_, &x, sizeof x);
        position_ += 8;
        if (position_ == length_) {
            position_ = 0;
        }
    }
#endif

    void Store() const {
        if (length_ != 0) {
            line_.SetPosition(position_);
        }
    }

  private:
#if KZ_WIDE_VECTORS_BUILT
    [[gnu::always_inline]] KZ_WIDE_VECTORS Float8 Gather(Int8 at) const {
        return reinterpret_cast<Float8>(_mm256_mmask_i32gather_ps(
            _mm256_setzero_ps(), 0xFF, reinterpret_cast<__m256i>(at), ring_, 4));
    }
#endif

    KzReadWriteDelayLine& line_;
    float* ring_;
    std::uint32_t length_;
    std::uint32_t position_;
};

#if KZ_WIDE_VECTORS_BUILT
[[gnu::always_inline]] KZ_WIDE_VECTORS inline Float8 AbsEight(Float8 x) {
    return reinterpret_cast<Float8>(reinterpret_cast<Int8>(x) & 0x7fffffff);
}

// KzFilteredModDelayBlock::Shape in eight lanes.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline Float8 ShapeEight(const float* k, Float8 x) {
    const Float8 s = (((k[4] * x + k[3]) * x + k[2]) * x + k[1]) * x + k[0];
    const Float8 sign = s > 0.0f ? Float8{} + 1.0f : Float8{} - 1.0f;
    return AbsEight(s) > 1.0f ? sign : s;
}

[[gnu::always_inline]] KZ_WIDE_VECTORS inline Float8 LoadEight(const float* p) {
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

}  // namespace

// The frame loop's filters, smoothers, LFO and line positions in locals, stored once: as members
// they would go through memory every frame, since the output buses could alias them as far as the
// compiler knows. Frame by frame, or on AVX-512 processors in groups of eight frames: a group's
// recursions (the filters are the chain) go into one of two slots, then the group before's
// shapes, delays, reads and writes run as eight lanes from the other slot, in the shadow of the
// chain. A group's inputs are read before any output of the group before it is written, as frame
// by frame: no frame writes an output at another frame's index, and an output bus may be the
// input.
struct KzFilteredModDelayBlock::FrameLoop {
    static constexpr std::uint32_t kGroup = 8;

    explicit FrameLoop(KzFilteredModDelayBlock& block)
        : src(block.in[0]),
          out0(block.out[0]),
          out1(block.out[1]),
          first(block.filters_[0].Words()),
          second(block.filters_[1].Words()),
          level(block.level_),
          lfo(block.lfo_),
          depthA(block.channels_[0].depth),
          depthB(block.channels_[1].depth),
          lineA(block.channels_[0].line),
          lineB(block.channels_[1].line),
          baseA(block.channels_[0].baseSamples),
          baseB(block.channels_[1].baseSamples),
          feedbackA(block.channels_[0].feedback),
          feedbackB(block.channels_[1].feedback),
          offset(block.phaseOffset_) {
        for (std::uint32_t t = 0; t < kShapeTerms; ++t) {
            k1[t] = block.shape1_[t];
            k2[t] = block.shape2_[t];
        }
    }

    void Store(KzFilteredModDelayBlock& block) const {
        block.filters_[0].StoreState(first);
        block.filters_[1].StoreState(second);
        block.level_.state = level.state;
        block.lfo_.phase = lfo.phase;
        block.channels_[0].depth.state = depthA.state;
        block.channels_[1].depth.state = depthB.state;
        lineA.Store();
        lineB.Store();
    }

    // Frames from i on, one at a time.
    [[gnu::always_inline]] void RunFrames(std::uint32_t i, std::uint32_t frames) {
        for (; i < frames; ++i) {
            const float w = second.Step(first.Step(src[i]));
            const float x = level.Step() * w;
            const float p = lfo.Advance();
            const float s1 = Shape(k1, std::fabs(p));
            float q = p + offset;
            if (q > 1.0f) {
                q -= 2.0f;
            }
            if (q < -1.0f) {
                q += 2.0f;
            }
            const float s2 = Shape(k2, std::fabs(q));
            RunChannelFrame(lineA, depthA.Step() * s1 + baseA, x, feedbackA, out0 + i);
            RunChannelFrame(lineB, depthB.Step() * s2 + baseB, x, feedbackB, out1 + i);
        }
    }

    [[gnu::always_inline]] static void RunChannelFrame(FeedbackLineLanes& line, float delay,
                                                       float x, float feedback, float* dst) {
        const float y = line.Read(delay);
        *dst = y;
        // The 1e-15 keeps decaying feedback out of denormals.
        line.Write(y * feedback + x + KZ_ANTI_DENORMAL);
    }

#if KZ_WIDE_VECTORS_BUILT
    // The group of frames i .. i + 8 into slot `at`: the input after the filters and the level,
    // the LFO phases and the depths. Smoothers at rest (kSettled) keep their states, the bits
    // their steps would give, and the depths are left to RunEight.
    template <bool kSettled>
    [[gnu::always_inline]] void Recurse(std::uint32_t i, std::uint32_t at) {
        for (std::uint32_t j = 0; j < kGroup; ++j) {
            const float w = second.Step(first.Step(src[i + j]));
            v[at + j] = (kSettled ? level.state : level.Step()) * w;
            phase[at + j] = lfo.Advance();
            if constexpr (!kSettled) {
                depthOfA[at + j] = depthA.Step();
                depthOfB[at + j] = depthB.Step();
            }
        }
    }

    // The groups of eight frames from the first on, each group's recursions beside the group
    // before's lanes; answers the frames they took.
    template <bool kSettled>
    [[gnu::always_inline]] KZ_WIDE_VECTORS std::uint32_t RunGroups(std::uint32_t frames) {
        if (frames < kGroup) {
            return 0;
        }
        std::uint32_t i = 0;
        std::uint32_t slot = 0;
        Recurse<kSettled>(0, slot);
        for (; frames - i >= 2 * kGroup; i += kGroup) {
            Recurse<kSettled>(i + kGroup, slot ^ kGroup);
            RunEight<kSettled>(i, slot);
            slot ^= kGroup;
        }
        RunEight<kSettled>(i, slot);
        return i + kGroup;
    }

    // The group of frames i .. i + 8 from slot `at`: both channels, eight lanes where their
    // lines allow.
    template <bool kSettled>
    [[gnu::always_inline]] KZ_WIDE_VECTORS void RunEight(std::uint32_t i, std::uint32_t at) {
        const Float8 p = LoadEight(phase + at);
        Float8 q = p + offset;
        q = q > 1.0f ? q - 2.0f : q;
        q = q < -1.0f ? q + 2.0f : q;
        const Float8 depthOfA8 = kSettled ? Float8{} + depthA.state : LoadEight(depthOfA + at);
        const Float8 depthOfB8 = kSettled ? Float8{} + depthB.state : LoadEight(depthOfB + at);
        const Float8 delayA = depthOfA8 * ShapeEight(k1, AbsEight(p)) + baseA;
        const Float8 delayB = depthOfB8 * ShapeEight(k2, AbsEight(q)) + baseB;
        const Float8 x = LoadEight(v + at);
        RunChannelEight(lineA, delayA, x, feedbackA, out0 + i);
        RunChannelEight(lineB, delayB, x, feedbackB, out1 + i);
    }

    [[gnu::always_inline]] KZ_WIDE_VECTORS static void RunChannelEight(FeedbackLineLanes& line,
                                                                       Float8 delay, Float8 x,
                                                                       float feedback, float* dst) {
        Float8 y;
        if (line.ReadEight(delay, y)) {
            std::memcpy(dst, &y, sizeof y);
            line.WriteEight(y * feedback + x + KZ_ANTI_DENORMAL);
            return;
        }
        for (std::uint32_t l = 0; l < kGroup; ++l) {
            RunChannelFrame(line, delay[l], x[l], feedback, dst + l);
        }
    }
#endif

    const float* src;
    float* out0;
    float* out1;
    KzSecondOrderWords first;
    KzSecondOrderWords second;
    KzSmootherGlide level;
    KzOscillator::Ramp lfo;
    KzSmootherGlide depthA;
    KzSmootherGlide depthB;
    FeedbackLineLanes lineA;
    FeedbackLineLanes lineB;
    const float baseA;
    const float baseB;
    const float feedbackA;
    const float feedbackB;
    const float offset;
    float k1[kShapeTerms];
    float k2[kShapeTerms];
    // Two slots of a group each.
    float v[2 * kGroup];
    float phase[2 * kGroup];
    float depthOfA[2 * kGroup];
    float depthOfB[2 * kGroup];
};

void KzFilteredModDelayBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || out[1] == nullptr || host == nullptr) {
        return;
    }
    filters_[0].Design();
    filters_[1].Design();
#if KZ_WIDE_VECTORS_BUILT
    if (wide_ && FeedbackLineLanes::TakesEights(channels_[0].line) &&
        FeedbackLineLanes::TakesEights(channels_[1].line)) {
        RunEights(frames);
        return;
    }
#endif
    RunOneByOne(frames);
}

void KzFilteredModDelayBlock::RunOneByOne(std::uint32_t frames) {
    FrameLoop loop(*this);
    loop.RunFrames(0, frames);
    loop.Store(*this);
}

#if KZ_WIDE_VECTORS_BUILT
KZ_WIDE_VECTORS void KzFilteredModDelayBlock::RunEights(std::uint32_t frames) {
    FrameLoop loop(*this);
    const bool settled =
        KzGlideSettled(loop.level) && KzGlideSettled(loop.depthA) && KzGlideSettled(loop.depthB);
    const std::uint32_t i = settled ? loop.RunGroups<true>(frames) : loop.RunGroups<false>(frames);
    loop.RunFrames(i, frames);
    loop.Store(*this);
}
#else
void KzFilteredModDelayBlock::RunEights(std::uint32_t frames) {
    RunOneByOne(frames);
}
#endif

// ---- Creator (block type table) ----

KzBlock* KzCreateFilteredModDelayBlock(const KzBlockCreateArgs& args) {  // 0x217
    return KzNewBlock<KzFilteredModDelayBlock>(args.host, args.inputs, args.outputs);
}
