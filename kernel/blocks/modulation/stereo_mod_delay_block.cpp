#include "kernel/blocks/modulation/stereo_mod_delay_block.h"

#include <cmath>
#include <initializer_list>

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

void KzStereoModDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* out0 = out[0];
    float* out1 = out[1];
    if (src == nullptr || out0 == nullptr || out1 == nullptr) {
        return;
    }
    for (KzBiquadSection& b : biquads_) {
        b.Design();
    }
    section3_.Design();
    Rotor& r1 = rotors_[0];
    Rotor& r2 = rotors_[1];
    KzModDelayVoice& va = voices_[0];
    KzModDelayVoice& vb = voices_[1];
    const float g1 = direct1_, g2 = direct2_, m = master_, ms = masterSame_, mc = masterCross_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float t = biquads_[kS4].ProcessSample(
            section3_.ProcessSample(biquads_[kS1].ProcessSample(src[i])));
        const float w = biquads_[kS7].ProcessSample(
            biquads_[kS6].ProcessSample(biquads_[kS5].ProcessSample(t)));
        const float a = biquads_[kS8].ProcessSample(w);
        const float b = biquads_[kS9].ProcessSample(t);
        const float c = biquads_[kS10].ProcessSample(b);

        const float p1 = r1.Advance();
        const float amA = r1.Am(p1);
        const float q1 = WrapPhase(p1 + r1.offset);
        const float shA = Shape(q1);
        const float q2 = WrapPhase(q1 + r1.offset);
        const float shB = Shape(q2);
        const float amB = r1.Am(q2);
        const float p2 = r2.Advance();
        const float am2A = r2.Am(p2);
        const float am2B = r2.Am(WrapPhase(p2 + r2.offset));

        // The reads limit NaN and delays beyond the line before converting to an index.
        const float delayedA = lines_[0].Read(va.Time(shA));
        const float delayedB = lines_[1].Read(vb.Time(shB));

        const float hA = (g1 + amA) * w + a * amA;
        const float hB = (g1 + amB) * w + a * amB;
        const float lA = (g2 + am2A) * b + c * am2A;
        const float lB = (g2 + am2B) * b + c * am2B;
        out0[i] = m * delayedA + ms * hA + mc * hB + m * lA;
        out1[i] = m * delayedB + ms * hB + mc * hA + m * lB;
        lines_[0].Write(fades_[0].Step() * hA);
        lines_[1].Write(fades_[1].Step() * hB);
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateStereoModDelayBlock(const KzBlockCreateArgs& args) {  // 0x240
    return KzNewBlockWithLines<KzStereoModDelayBlock>(args.host, args.inputs, args.outputs);
}
