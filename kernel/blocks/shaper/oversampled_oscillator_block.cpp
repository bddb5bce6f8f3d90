#include "kernel/blocks/shaper/oversampled_oscillator_block.h"

#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

KzOversampledOscillatorBlock::KzOversampledOscillatorBlock(const KzEngineContext* host,
                                                           float* const* inputs,
                                                           float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Update();
    Reset();
}

const KzParamTable* KzOversampledOscillatorBlock::Params() const {
    using Self = KzOversampledOscillatorBlock;
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .count = 2, .apply = &KzParamCall<&Self::SetFrequencyFactor>},
        {.id = 3, .count = 2, .apply = &KzParamCall<&Self::SetSaw>},
        {.id = 5, .count = 2, .apply = &KzParamCall<&Self::SetPulse>},
        {.id = 7, .count = 2, .apply = &KzParamCall<&Self::SetSweepRate>},
        {.id = 9, .count = 2, .apply = &KzParamCall<&Self::SetSweepDepth>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzOversampledOscillatorBlock::SetSweepRate(std::uint32_t k, float v) {
    if (!timing_.GrowthFactor(v, sweep_[k].growth)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    sweepRate_[k] = v;
    return KZ_ENGINE_OK;
}

std::uint32_t KzOversampledOscillatorBlock::Update() {
    timing_ = KzSweepTiming::ForRate(Rate());
    for (std::uint32_t k = 0; k < 2; ++k) {
        timing_.GrowthFactor(sweepRate_[k], sweep_[k].growth);  // an overflow keeps the last
    }
    return KZ_ENGINE_OK;
}

void KzOversampledOscillatorBlock::Reset() {
    KzFillSpan(oversampled_, KZ_ANTI_DENORMAL);
    KzFillSpan(twice_, KZ_ANTI_DENORMAL);
    stage1_.Reset();
    stage2_.Reset();
    oscillator_.phase1.phase = 0.0;
    oscillator_.phase2.phase = 0.0;
    sweep_[0].Reset();
    sweep_[1].Reset();
    frequencyCounter_ = kCounterStart;
    sweepCounter_ = kCounterStart;
}

std::uint32_t KzOversampledOscillatorBlock::Sanitize() {
    return KzSanitizeSpan(oversampled_, KZ_ANTI_DENORMAL) +
           KzSanitizeSpan(twice_, KZ_ANTI_DENORMAL) + stage1_.Sanitize() + stage2_.Sanitize() +
           oscillator_.phase1.Sanitize() + oscillator_.phase2.Sanitize() + sweep_[0].Sanitize() +
           sweep_[1].Sanitize();
}

void KzOversampledOscillatorBlock::Process(std::uint32_t frames) {
    const float* frequency = in[0];
    float* dst = out[0];
    if (frequency == nullptr || dst == nullptr) {
        return;
    }
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    // Each frame makes its four samples and runs the two half-band stages on them in the same
    // loop, so the stages' recursions overlap the generator's work; every state lives in locals
    // and is stored once.
    const KzDualSawLevels levels = levels_;
    const std::uint32_t frequencyPeriod = timing_.frequencyPeriod;
    const std::uint32_t sweepPeriod = timing_.sweepPeriod;
    const float factor1 = frequencyFactor_[0];
    const float factor2 = frequencyFactor_[1];
    const float depth1 = sweepDepth_[0];
    const float depth2 = sweepDepth_[1];
    KzPitchSweep sweep1 = sweep_[0];
    KzPitchSweep sweep2 = sweep_[1];
    float base1 = baseIncrement_[0];
    float base2 = baseIncrement_[1];
    KzDualSawOscillator osc = oscillator_;
    std::uint32_t frequencyCounter = frequencyCounter_;
    std::uint32_t sweepCounter = sweepCounter_;
    KzHalfBandStage s1 = stage1_;
    KzHalfBandStage s2 = stage2_;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (frequencyCounter > frequencyPeriod) {
            frequencyCounter = 0;
            const float half = frequency[i] * 0.5f;
            base1 = half * factor1;
            base2 = half * factor2;
        }
        ++frequencyCounter;
        if (sweepCounter > sweepPeriod) {
            sweepCounter = 0;
            const float e1 = sweep1.Step();
            const float e2 = sweep2.Step();
            osc.phase1.increment = base1 + (e1 - 1.0f) * base1 * depth1;
            osc.phase2.increment = base2 + (e2 - 1.0f) * base2 * depth2;
        }
        ++sweepCounter;
        const float x0 = osc.Sample(levels);
        const float x1 = osc.Sample(levels);
        const float x2 = osc.Sample(levels);
        const float x3 = osc.Sample(levels);
        float* four = oversampled_ + kFactor * i;
        four[0] = x0;
        four[1] = x1;
        four[2] = x2;
        four[3] = x3;
        const float e = s1.Step(x0, x1);
        const float o = s1.Step(x2, x3);
        twice_[2 * i] = e;
        twice_[2 * i + 1] = o;
        dst[i] = s2.Step(e, o);
    }
    sweep_[0] = sweep1;
    sweep_[1] = sweep2;
    baseIncrement_[0] = base1;
    baseIncrement_[1] = base2;
    oscillator_ = osc;
    frequencyCounter_ = frequencyCounter;
    sweepCounter_ = sweepCounter;
    stage1_ = s1;
    stage2_ = s2;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateOversampledOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x247
    return KzNewBlock<KzOversampledOscillatorBlock>(args.host, args.inputs, args.outputs);
}
