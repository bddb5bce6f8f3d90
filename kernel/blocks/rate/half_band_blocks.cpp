/*
 * Wraps the half-band decimator and interpolator as engine blocks. Each Process returns early
 * unless its input and output are bound, then hands the frames to the wrapped object. The
 * decimator block also scales its half-rate output by a fade that rises from 1e-15 toward 1 after
 * every Reset.
 */
#include "kernel/blocks/rate/half_band_blocks.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzDecimatorBlock ----

KzDecimatorBlock::KzDecimatorBlock(const KzEngineContext* host, float* const* inputs,
                                   float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    fade_.SetHost(host);
    fade_.SetTarget(1.0f);
    fade_.SetTimeConstant(kFadeSeconds, kFadeTimeConstants);
    // Reset restarts the fade, so a new block's first output frames start out nearly silent.
    Reset();
}

void KzDecimatorBlock::Reset() {
    fade_.Reset();
    decimator_.Reset();
}

void KzDecimatorBlock::Process(std::uint32_t frames) {
    float* dst = out[0];
    if (in[0] == nullptr || dst == nullptr) {
        return;
    }
    // Only the m half-rate frames written are scaled; an odd call adds or drops one against frames
    // / 2 (3, 3, 2 frames give 1, 2, 1).
    const std::uint32_t m = decimator_.Process(in[0], frames, dst);
    if (KzSmootherSettled(fade_)) {
        // Faded in: every step gives the same gain, so the frames scale four at a time.
        const float gain = fade_.state;
        KzShapeInPlace(dst, m, [gain](auto x) { return x * KzSplat<decltype(x)>(gain); });
        return;
    }
    // The fade steps once per half-rate frame on a copy; only its reached state is kept.
    KzSmootherGlide fade(fade_);
    for (std::uint32_t k = 0; k < m; ++k) {
        dst[k] = dst[k] * fade.Step();
    }
    fade_.state = fade.state;
}

std::uint32_t KzDecimatorBlock::Sanitize() {
    // The sum counts every replaced state value in both parts.
    return decimator_.Sanitize() + fade_.Sanitize();
}

// ---- KzInterpolatorBlock ----

KzInterpolatorBlock::KzInterpolatorBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Reset();
}

void KzInterpolatorBlock::Reset() {
    interpolator_.Reset();
}

void KzInterpolatorBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr) {
        return;
    }
    interpolator_.Process(in[0], frames, out[0]);
}

std::uint32_t KzInterpolatorBlock::Sanitize() {
    return interpolator_.Sanitize();
}

// ---- Creators (block type table) ----

KzBlock* KzCreateDecimatorBlock(const KzBlockCreateArgs& args) {  // 0x201
    return KzNewBlock<KzDecimatorBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateInterpolatorBlock(const KzBlockCreateArgs& args) {  // 0x202
    return KzNewBlock<KzInterpolatorBlock>(args.host, args.inputs, args.outputs);
}
