#include "kernel/blocks/filters/controlled_one_pole_block.h"

#include <algorithm>
#include <cstring>

#include <xmmintrin.h>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Bit k set where lane k of a and b hold the same bits.
int SameBitsMask(KzFloat4 a, KzFloat4 b) {
    KzInt4 ia;
    KzInt4 ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    const KzInt4 same = ia == ib;
    __m128 m;
    std::memcpy(&m, &same, sizeof m);
    return _mm_movemask_ps(m);
}

}  // namespace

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
        const float* xs = x + done;
        float* ys = y + done;
        const auto frame = [&](std::uint32_t i) {
            // Following x plus the anti-denormal value, the state settles on it in silence.
            const float u = xs[i] + KZ_ANTI_DENORMAL;
            state = (state - u) * coefficient[i] + u;
            ys[i] = state;
        };
        std::uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            // A coefficient of 0 (a control of 0.125 or more) passes the input: each frame's
            // output is its own u, whatever the state before (unless their difference is not
            // finite). So each frame is computed as if the frame before gave its own u (the
            // first from the state itself) and the four are kept when each of the first three
            // did: then every frame found the state it was computed from. The state the group
            // leaves does not wait for the state it found, so groups need not wait on each other.
            const KzFloat4 c = KzLoad<KzFloat4>(coefficient + i);
            const KzFloat4 u = KzLoad<KzFloat4>(xs + i) + KZ_ANTI_DENORMAL;
            const float first = (state - u[0]) * c[0] + u[0];
            const KzFloat4 before = __builtin_shufflevector(u, u, 0, 0, 1, 2);
            const KzFloat4 next = (before - u) * c + u;
            if (KzSameBits(first, u[0]) && (SameBitsMask(next, u) & 0x6) == 0x6) {
                KzStore(ys + i, __builtin_shufflevector(u, next, 0, 1, 2, 7));
                state = next[3];
                continue;
            }
            for (std::uint32_t k = 0; k < 4; ++k) {
                frame(i + k);
            }
        }
        for (; i < n; ++i) {
            frame(i);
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
