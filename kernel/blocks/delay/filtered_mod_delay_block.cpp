#include "kernel/blocks/delay/filtered_mod_delay_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzFilteredModDelayBlock::KzFilteredModDelayBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    for (KzBiquadSection& f : filters) {
        f.SetHost(host);
    }
    level.SetHost(host);
    level.SetFrequency(kSmoothing);
    // Silent until set; the 1e-15 floor keeps the glide out of denormals.
    level.SetTarget(KZ_ANTI_DENORMAL);
    lfo.SetHost(host);
    lfo.phase = 0.0f;
    lfo.RecomputeIncrement();
    for (Channel& c : channels) {
        c.depth.SetHost(host);
        c.depth.SetFrequency(kSmoothing);
        c.line.Resize(LineLength());
        RecomputeChannel(c);
    }
}

void KzFilteredModDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzBiquadSection& f : filters) {
        f.SetHost(ctx);
    }
    level.SetHost(ctx);
    lfo.SetHost(ctx);
    for (Channel& c : channels) {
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
    for (KzBiquadSection& f : filters) {
        f.Reset();
    }
    level.state = level.target;
    lfo.phase = -1.0f;
    for (Channel& c : channels) {
        c.line.Clear();
        c.depth.state = c.depth.target;
    }
}

std::uint32_t KzFilteredModDelayBlock::Update() {
    for (Channel& c : channels) {
        c.line.ResizeUnderEngineLock(host, LineLength());
    }
    if (host != nullptr) {
        for (KzBiquadSection& f : filters) {
            f.Update();
        }
    }
    level.Update();
    if (lfo.IsUsableFrequency(lfo.frequency)) {
        lfo.RecomputeIncrement();
    }
    for (Channel& c : channels) {
        c.depth.Update();
        RecomputeChannel(c);
    }
    return 0;
}

std::uint32_t KzFilteredModDelayBlock::Sanitize() {
    std::uint32_t count = KzSanitizeValue(phaseOffset, 0.0f);
    for (std::uint32_t k = 0; k < kShapeTerms; ++k) {
        count += KzSanitizeValue(shape1[k], 0.0f) + KzSanitizeValue(shape2[k], 0.0f);
    }
    for (KzBiquadSection& f : filters) {
        count += f.Sanitize();
    }
    count += level.Sanitize() + lfo.Sanitize();
    for (Channel& c : channels) {
        count += KzSanitizeValue(c.baseSeconds, 0.0f) + KzSanitizeValue(c.depthSeconds, 0.0f) +
                 KzSanitizeValue(c.baseSamples, 0.0f) + KzSanitizeValue(c.feedback, 0.0f) +
                 c.line.Sanitize() + c.depth.Sanitize();
    }
    return count;
}

std::uint32_t KzFilteredModDelayBlock::SetChannelParam(Channel& c, std::uint32_t index, float v) {
    switch (index) {
        case 1:
        case 2:
            if (v < 0.0f || v > kLineSeconds) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            (index == 1 ? c.baseSeconds : c.depthSeconds) = v;
            RecomputeChannel(c);
            return KZ_ENGINE_OK;
        case 3:
            c.feedback = v;
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_OK;
    }
}

std::uint32_t KzFilteredModDelayBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    const std::uint32_t section = KzParamSection(id);
    const std::uint32_t index = KzParamIndex(id);
    if (section == 0) {
        return KZ_ENGINE_OK;
    }
    if (section > 9) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    if (section <= 2) {
        return filters[section - 1].SetParam(index, value);  // the section checks the value
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return section == 3 ? KZ_ENGINE_OK : KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (section) {
        case 3:
            if (index == 1) {
                level.SetTarget(KzGainFromDbNoFloor(v) + KZ_ANTI_DENORMAL);
            }
            return KZ_ENGINE_OK;
        case 4:
            if (index == 1 || index == 64) {
                lfo.SetFrequency(v);  // outside 0.0001 .. rate/2: ignored
                return KZ_ENGINE_OK;
            }
            if (index == 2) {
                if (v < -180.0f || v > 180.0f) {
                    return KZ_ENGINE_ERR_BAD_VALUE;
                }
                phaseOffset = v / 180.0f;
                return KZ_ENGINE_OK;
            }
            return KZ_ENGINE_ERR_UNKNOWN;
        case 5:
        case 6:
            if (index % 64 < kShapeTerms) {
                (section == 5 ? shape1 : shape2)[index % 64] = v;
            }
            return KZ_ENGINE_OK;
        case 7:
            return KZ_ENGINE_OK;
        default:  // 8, 9
            return SetChannelParam(channels[section - 8], index, v);
    }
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
    filters[0].Design();
    filters[1].Design();
    Channel& a = channels[0];
    Channel& b = channels[1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float w = filters[1].ProcessSample(filters[0].ProcessSample(src[i]));
        const float v = level.Step() * w;
        const float phase = lfo.Advance();
        const float s1 = Shape(shape1, std::fabs(phase));
        float q = phase + phaseOffset;
        if (q > 1.0f) {
            q -= 2.0f;
        }
        if (q < -1.0f) {
            q += 2.0f;
        }
        const float s2 = Shape(shape2, std::fabs(q));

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
