#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"

#include <cmath>

#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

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

void KzMultiVoiceModDelayBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* sources[kLfos] = {out[2], out[3], out[4], out[5]};
    if (src == nullptr || out[0] == nullptr || out[1] == nullptr || sources[0] == nullptr ||
        sources[1] == nullptr || sources[2] == nullptr || sources[3] == nullptr) {
        return;
    }
    for (KzBiquadSection& b : biquads_) {
        b.Design();
    }
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        runner_.Run(lfos_[k], sources[k], frames);
    }
    float* out0 = out[0];
    float* out1 = out[1];
    // Smoothers, filter words, feedback and line position run in locals and are stored once: as
    // members they would go through memory every frame, since the buses could alias them as far
    // as the compiler knows.
    KzSmootherGlide weights[kLfos] = {KzSmootherGlide(weights_[0]), KzSmootherGlide(weights_[1]),
                                      KzSmootherGlide(weights_[2]), KzSmootherGlide(weights_[3])};
    KzSmootherGlide levels[kVoices] = {KzSmootherGlide(levels_[0]), KzSmootherGlide(levels_[1]),
                                       KzSmootherGlide(levels_[2]), KzSmootherGlide(levels_[3])};
    KzModDelayVoice::Glides voices[kVoices] = {
        KzModDelayVoice::Glides(voices_[0]), KzModDelayVoice::Glides(voices_[1]),
        KzModDelayVoice::Glides(voices_[2]), KzModDelayVoice::Glides(voices_[3])};
    KzSmootherGlide fade(fade_);
    KzSecondOrderWords biquad0 = biquads_[0].Words();
    KzSecondOrderWords biquad1 = biquads_[1].Words();
    KzFeedbackOnePole feedback = feedback_;
    KzDelayLineCursor line(line_);
    // Per chunk of frames: first the read times and levels (they do not depend on the line),
    // then the loop through the line. The loops over the voices are unrolled so that their
    // smoothers stay in registers. Each recursion sees the same values in the same order as
    // one loop over the frames would give it.
    constexpr std::uint32_t kChunk = KZ_BLOCK_FRAMES;
    float times[kChunk][kVoices];
    float lambdas[kChunk][kVoices];
    for (std::uint32_t start = 0; start < frames; start += kChunk) {
        const std::uint32_t n = frames - start < kChunk ? frames - start : kChunk;
        for (std::uint32_t i = 0; i < n; ++i) {
            float m = 0.0f;
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < kLfos; ++k) {
                m += (sources[k][start + i] + KZ_ANTI_DENORMAL) * weights[k].Step();
            }
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < kVoices; ++k) {
                times[i][k] = voices[k].Time(m);
                lambdas[i][k] = levels[k].Step();
            }
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t f = start + i;
            float taps[kVoices];
#pragma GCC unroll 4
            for (std::uint32_t k = 0; k < kVoices; ++k) {
                // The read limits NaN and times beyond the line before converting to an index.
                taps[k] = line.Read(times[i][k]);
                sources[k][f] = taps[k];
            }
            const float* lambda = lambdas[i];
            const float sum = (taps[3] + KZ_ANTI_DENORMAL) * lambda[3] +
                              ((taps[0] + KZ_ANTI_DENORMAL) * lambda[0] +
                               (taps[1] + KZ_ANTI_DENORMAL) * lambda[1] +
                               (taps[2] + KZ_ANTI_DENORMAL) * lambda[2]);
            const float filtered = biquad1.Step(biquad0.Step(sum));
            line.Write(feedback.Feed(src[f], filtered, kFeedbackLimit) * fade.Step());
            out0[f] = filtered;
            out1[f] = filtered;
        }
    }
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        weights_[k].state = weights[k].state;
    }
    for (std::uint32_t k = 0; k < kVoices; ++k) {
        levels_[k].state = levels[k].state;
        voices[k].Store(voices_[k]);
    }
    fade_.state = fade.state;
    biquads_[0].StoreState(biquad0);
    biquads_[1].StoreState(biquad1);
    feedback_.state = feedback.state;
    line.Store();
}

// ---- Creator (block type table) ----

KzBlock* KzCreateMultiVoiceModDelayBlock(const KzBlockCreateArgs& args) {  // 0x21a
    return KzNewBlockWithLines<KzMultiVoiceModDelayBlock>(args.host, args.inputs, args.outputs);
}
