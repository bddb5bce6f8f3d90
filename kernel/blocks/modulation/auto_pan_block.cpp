#include "kernel/blocks/modulation/auto_pan_block.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzAutoPanBlock::KzAutoPanBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    lfo_.SetHost(host);
    lfo_.SetFrequency(1.0f);
    lfo_.sine = 0.0f;
    lfo_.cosine = 1.0f;
}

const KzParamTable* KzAutoPanBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzAutoPanBlock::SetRate>},
        {.id = 2, .kind = KzParamKind::kDecibel, .apply = &KzParamCall<&KzAutoPanBlock::SetDepth>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzAutoPanBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    lfo_.SetHost(ctx);
}

void KzAutoPanBlock::Reset() {
    lfo_.sine = 0.0f;
    lfo_.cosine = 1.0f;
}

void KzAutoPanBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* left = out[0];
    float* right = out[1];
    if (src == nullptr || left == nullptr || right == nullptr) {
        return;
    }
    // The LFO runs in locals, stored once: as members they would go through memory every frame,
    // since the output buses could alias them as far as the compiler knows. Its recursion runs
    // frame by frame; the pan and the products run on four frames at once.
    KzOscillator::Quadrature lfo = lfo_;
    const float depth = depth_;
    KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        constexpr std::uint32_t kLanes = sizeof(V) / sizeof(float);
        float sines[kLanes];
        for (std::uint32_t k = 0; k < kLanes; ++k) {
            sines[k] = lfo.sine;
            lfo.Advance();
        }
        const V x = KzLoad<V>(src + i);
        // p > 0.5 ? 0.5 : p, then p < -0.5 ? -0.5 : p (NaN passes, as the branches let it).
        const V p = KzLaneMax(KzSplat<V>(-0.5f),
                              KzLaneMin(KzSplat<V>(0.5f), KzLoad<V>(sines) * KzSplat<V>(depth)));
        KzStore(left + i, (KzSplat<V>(0.5f) - p) * x);
        KzStore(right + i, (KzSplat<V>(0.5f) + p) * x);
    });
    lfo_.sine = lfo.sine;
    lfo_.cosine = lfo.cosine;
}

std::uint32_t KzAutoPanBlock::Sanitize() {
    return lfo_.Sanitize() + KzSanitizeValue(depth_, 0.0f);
}

std::uint32_t KzAutoPanBlock::Update() {
    if (lfo_.frequency >= 0.0f) {
        lfo_.SetFrequency(lfo_.frequency);
    }
    return 0;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateAutoPanBlock(const KzBlockCreateArgs& args) {  // 0x212
    return KzNewBlock<KzAutoPanBlock>(args.host, args.inputs, args.outputs);
}
