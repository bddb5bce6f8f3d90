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
    const KzDualSawLevels levels = levels_;
    KzDualSawOscillator osc = oscillator_;
    std::uint32_t frequencyCounter = frequencyCounter_;
    std::uint32_t sweepCounter = sweepCounter_;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (frequencyCounter > timing_.frequencyPeriod) {
            frequencyCounter = 0;
            const float half = frequency[i] * 0.5f;
            baseIncrement_[0] = half * frequencyFactor_[0];
            baseIncrement_[1] = half * frequencyFactor_[1];
        }
        ++frequencyCounter;
        if (sweepCounter > timing_.sweepPeriod) {
            sweepCounter = 0;
            const float e1 = sweep_[0].Step();
            const float e2 = sweep_[1].Step();
            const float f1 = baseIncrement_[0];
            const float f2 = baseIncrement_[1];
            osc.phase1.increment = f1 + (e1 - 1.0f) * f1 * sweepDepth_[0];
            osc.phase2.increment = f2 + (e2 - 1.0f) * f2 * sweepDepth_[1];
        }
        ++sweepCounter;
        float* four = oversampled_ + kFactor * i;
        for (std::uint32_t k = 0; k < kFactor; ++k) {
            four[k] = osc.Sample(levels);
        }
    }
    oscillator_ = osc;
    frequencyCounter_ = frequencyCounter;
    sweepCounter_ = sweepCounter;
    KzRunStageCascade(stage1_, stage2_, oversampled_, twice_, dst, n);
}

// ---- Creator (block type table) ----

KzBlock* KzCreateOversampledOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x247
    return KzNewBlock<KzOversampledOscillatorBlock>(args.host, args.inputs, args.outputs);
}
