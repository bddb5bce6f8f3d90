#include "kernel/blocks/delay/filtered_mod_delay_block.h"

#include <cmath>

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

void KzFilteredModDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr || host == nullptr) {
        return;
    }
    filters_[0].Design();
    filters_[1].Design();
    Channel& a = channels_[0];
    Channel& b = channels_[1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float w = filters_[1].ProcessSample(filters_[0].ProcessSample(src[i]));
        const float v = level_.Step() * w;
        const float phase = lfo_.Advance();
        const float s1 = Shape(shape1_, std::fabs(phase));
        float q = phase + phaseOffset_;
        if (q > 1.0f) {
            q -= 2.0f;
        }
        if (q < -1.0f) {
            q += 2.0f;
        }
        const float s2 = Shape(shape2_, std::fabs(q));

        // The 1e-15 keeps decaying feedback out of denormals.
        const float y1 = a.line.Read(a.depth.Step() * s1 + a.baseSamples);
        out0[i] = y1;
        a.line.Write(y1 * a.feedback + v + KZ_ANTI_DENORMAL);
        const float y2 = b.line.Read(b.depth.Step() * s2 + b.baseSamples);
        out1[i] = y2;
        b.line.Write(y2 * b.feedback + v + KZ_ANTI_DENORMAL);
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFilteredModDelayBlock(const KzBlockCreateArgs& args) {  // 0x217
    return KzNewBlock<KzFilteredModDelayBlock>(args.host, args.inputs, args.outputs);
}
