#include "kernel/blocks/filters/controlled_one_pole_block.h"

#include <algorithm>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/factory/block_creators.h"

KzControlledOnePoleBlock::KzControlledOnePoleBlock(const KzEngineContext* host,
                                                   float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Reset();
}

void KzControlledOnePoleBlock::Reset() {
    pole_.state = KZ_ANTI_DENORMAL;
}

void KzControlledOnePoleBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* m = in[1];
    float* y = out[0];
    if (enabled_ == 0 || x == nullptr || m == nullptr || y == nullptr) {
        return;
    }
    // The coefficients first, four frames at a time (each frame's own, independent of the
    // state), then the recursion with its state in a local: as a member it would go through
    // memory every frame, since the output could alias it as far as the compiler knows.
    float coefficient[KZ_BLOCK_FRAMES];
    float state = pole_.state;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, KZ_BLOCK_FRAMES);
        KzForEachLane(n, [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            // 8 m is exact in float as in double, so the float product rounds the same.
            V amount = KzSplat<V>(8.0f) * KzLoad<V>(m + done + i);
            amount = amount > KzSplat<V>(1.0f) ? KzSplat<V>(1.0f) : amount;
            // A negative (or NaN) control holds instead of putting the pole above 1.
            amount = amount > KzSplat<V>(0.0f) ? amount : KzSplat<V>(0.0f);
            KzStore(coefficient + i, KzSplat<V>(1.0f) - amount);
        });
        for (std::uint32_t i = 0; i < n; ++i) {
            // Following x plus the anti-denormal value, the state settles on it in silence.
            const float u = x[done + i] + KZ_ANTI_DENORMAL;
            state = (state - u) * coefficient[i] + u;
            y[done + i] = state;
        }
        pole_.coefficient = coefficient[n - 1];
        done += n;
    }
    pole_.state = state;
}

std::uint32_t KzControlledOnePoleBlock::Sanitize() {
    return pole_.Sanitize();
}

std::uint32_t KzControlledOnePoleBlock::SetEnabled(std::uint8_t on) {
    enabled_ = on;
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateControlledOnePoleBlock(const KzBlockCreateArgs& args) {  // 0x10003
    return KzNewBlock<KzControlledOnePoleBlock>(args.host, args.inputs, args.outputs);
}
