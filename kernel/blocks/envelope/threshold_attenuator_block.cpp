#include "kernel/blocks/envelope/threshold_attenuator_block.h"

#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzThresholdAttenuatorBlock::KzThresholdAttenuatorBlock(const KzEngineContext* host,
                                                       float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    level_.SetHost(host);  // keeps frequency 1 Hz and coefficient 0 until Update
    Reset();
}

void KzThresholdAttenuatorBlock::Reset() {
    level_.Reset();
}

void KzThresholdAttenuatorBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr) {
        return;
    }
    // Follower state and settings in locals for the call; the state is stored back once.
    float level = level_.state;
    const float c = level_.coefficient;
    const float threshold = threshold_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The follower tracks |x| plus the anti-denormal value, so in silence it settles on it
        // instead of decaying into denormals.
        const float s = x[i];
        const float m = std::fabs(s) + KZ_ANTI_DENORMAL;
        level = (level - m) * c + m;
        const float over = level - threshold;
        y[i] = (1.0f - (over > 0.0f ? over : 0.0f)) * s;
    }
    level_.state = level;
}

std::uint32_t KzThresholdAttenuatorBlock::Sanitize() {
    return KzSanitizeValue(threshold_, 0.0f) + level_.Sanitize();
}

const KzParamTable* KzThresholdAttenuatorBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Closed(-60.0f, 0.0f),
         .apply = &KzParamStore<&KzThresholdAttenuatorBlock::threshold_>},
        {.id = 2,
         .range = KzParamRange::Closed(0.01f, 2.0f),
         .apply = &KzParamCall<&KzThresholdAttenuatorBlock::SetLevelTime>},
    };
    // Non-finite values and other ids change nothing and answer 0.
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK});
    return &kTable;
}

std::uint32_t KzThresholdAttenuatorBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    level_.Update();
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateThresholdAttenuatorBlock(const KzBlockCreateArgs& args) {  // 0x104
    return KzNewBlock<KzThresholdAttenuatorBlock>(args.host, args.inputs, args.outputs);
}
