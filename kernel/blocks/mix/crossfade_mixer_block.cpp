#include "kernel/blocks/mix/crossfade_mixer_block.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Gains below 0.5 get 1e-15 added so that a faded-out path never turns denormal.
float LiftSmallGain(float g) {
    return g < 0.5f ? g + KZ_ANTI_DENORMAL : g;
}

float Cube(float v) {
    return v * v * v;
}

}  // namespace

KzCrossfadeMixerBlock::KzCrossfadeMixerBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    const float targets[kSmoothers] = {dryGain_, dryGain_, wetGain_,        wetGain_,
                                       share0_,  share1_,  KZ_ANTI_DENORMAL};
    for (std::uint32_t k = 0; k < kSmoothers; ++k) {
        s_[k].Start3ms(host, targets[k]);
    }
    Reset();  // S0, S1 and S6 start at 1.0 (bypass levels), the others at 1e-15
}

const KzParamTable* KzCrossfadeMixerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetCrossfade>},
        {.id = 2, .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetWetAmount>},
        {.id = 3,
         .kind = KzParamKind::kFlag,
         .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetSumRouting>},
        {.id = 4,
         .kind = KzParamKind::kFlag,
         .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetMonoWet>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzCrossfadeMixerBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzParamSmoother& smoother : s_) {
        smoother.SetHost(ctx);
    }
}

void KzCrossfadeMixerBlock::Reset() {
    for (std::uint32_t k = 0; k < kSmoothers; ++k) {
        s_[k].state = (k == kDry0 || k == kDry1 || k == kThird) ? 1.0f : KZ_ANTI_DENORMAL;
    }
}

namespace {

// The mixers' buses, read into locals once per block.
struct MixerBuses {
    const float* dry0;
    const float* dry1;
    const float* wet0;
    const float* wet1;
    const float* third;  // input 4: the third input, or the third pair's dry input
    const float* wet2;   // input 5: the third pair's wet input (triple pair form only)
    float* out0;
    float* out1;
    float* out2;
};

// One lane of frames (a KzFloat4 of four, or one float) from the gains g (dry 0, dry 1, wet 0,
// wet 1, share 0, share 1, third): every input of the lane is read before any output is written,
// since outputs may share buses with inputs.
template <typename V>
[[gnu::always_inline]] inline void MixLane(const MixerBuses& b, const V* g, std::uint32_t i) {
    using M = KzCrossfadeMixerBlock;
    const V dry0 = KzLoad<V>(b.dry0 + i);
    const V dry1 = KzLoad<V>(b.dry1 + i);
    const V wet0 = KzLoad<V>(b.wet0 + i);
    const V wet1 = KzLoad<V>(b.wet1 + i);
    const V third = KzLoad<V>(b.third + i);
    const V o0 = g[M::kDry0] * dry0 + g[M::kWet0] * wet0;
    const V o1 = g[M::kDry1] * dry1 + g[M::kWet1] * wet1;
    KzStore(b.out0 + i, o0);
    KzStore(b.out1 + i, o1);
    KzStore(b.out2 + i, g[M::kShare0] * o0 + g[M::kShare1] * o1 + g[M::kThird] * third);
}

// The triple pair form's lane from the pair gains g (dry 0, dry 1, wet 0, wet 1): the third pair
// (inputs 4 and 5) takes the first pair's gains.
template <typename V>
[[gnu::always_inline]] inline void TriplePairLane(const MixerBuses& b, const V* g,
                                                  std::uint32_t i) {
    using M = KzCrossfadeMixerBlock;
    const V dry0 = KzLoad<V>(b.dry0 + i);
    const V dry1 = KzLoad<V>(b.dry1 + i);
    const V wet0 = KzLoad<V>(b.wet0 + i);
    const V wet1 = KzLoad<V>(b.wet1 + i);
    const V dry2 = KzLoad<V>(b.third + i);
    const V wet2 = KzLoad<V>(b.wet2 + i);
    KzStore(b.out0 + i, g[M::kDry0] * dry0 + g[M::kWet0] * wet0);
    KzStore(b.out1 + i, g[M::kDry1] * dry1 + g[M::kWet1] * wet1);
    KzStore(b.out2 + i, g[M::kDry0] * dry2 + g[M::kWet0] * wet2);
}

// Whether every one of the first N smoothers has settled: its state is then its gain for the call.
template <std::size_t N>
bool AllSettled(const KzParamSmoother* smoothers) {
    for (std::size_t k = 0; k < N; ++k) {
        if (!KzSmootherSettled(smoothers[k])) {
            return false;
        }
    }
    return true;
}

#if KZ_WIDE_VECTORS_BUILT
// MixLane (or TriplePairLane) eight frames a vector with settled gains, on AVX-512 processors:
// the same operations per lane, every input of a group read before any output is written; the
// frames after the last group of eight one at a time.
template <bool kTriplePair>
KZ_WIDE_VECTORS void MixSettledWide(const MixerBuses& b, const KzParamSmoother* smoothers,
                                    std::uint32_t frames) {
    using M = KzCrossfadeMixerBlock;
    float g[M::kSmoothers];
    for (std::uint32_t k = 0; k < M::kSmoothers; ++k) {
        g[k] = smoothers[k].state;
    }
    const KzFloat8 dryGain0 = KzSplat8(g[M::kDry0]);
    const KzFloat8 dryGain1 = KzSplat8(g[M::kDry1]);
    const KzFloat8 wetGain0 = KzSplat8(g[M::kWet0]);
    const KzFloat8 wetGain1 = KzSplat8(g[M::kWet1]);
    const KzFloat8 share0 = KzSplat8(g[M::kShare0]);
    const KzFloat8 share1 = KzSplat8(g[M::kShare1]);
    const KzFloat8 thirdGain = KzSplat8(g[M::kThird]);
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const KzFloat8 dry0 = KzLoad8(b.dry0 + i);
        const KzFloat8 dry1 = KzLoad8(b.dry1 + i);
        const KzFloat8 wet0 = KzLoad8(b.wet0 + i);
        const KzFloat8 wet1 = KzLoad8(b.wet1 + i);
        const KzFloat8 third = KzLoad8(b.third + i);
        if constexpr (kTriplePair) {
            const KzFloat8 wet2 = KzLoad8(b.wet2 + i);
            KzStore8(b.out0 + i, dryGain0 * dry0 + wetGain0 * wet0);
            KzStore8(b.out1 + i, dryGain1 * dry1 + wetGain1 * wet1);
            KzStore8(b.out2 + i, dryGain0 * third + wetGain0 * wet2);
        } else {
            const KzFloat8 o0 = dryGain0 * dry0 + wetGain0 * wet0;
            const KzFloat8 o1 = dryGain1 * dry1 + wetGain1 * wet1;
            KzStore8(b.out0 + i, o0);
            KzStore8(b.out1 + i, o1);
            KzStore8(b.out2 + i, share0 * o0 + share1 * o1 + thirdGain * third);
        }
    }
    for (; i < frames; ++i) {
        if constexpr (kTriplePair) {
            TriplePairLane<float>(b, g, i);
        } else {
            MixLane<float>(b, g, i);
        }
    }
}
#endif

template <std::size_t... K>
std::array<KzSmootherGlide, sizeof...(K)> GlidesOf(const KzParamSmoother* s,
                                                   std::index_sequence<K...>) {
    return {KzSmootherGlide(s[K])...};
}

// body(lane, i, gains) four frames at a time and then the tail, `gains` holding each of the N
// smoothers' gains for the lane's frames. Settled smoothers (all of them) give their states
// throughout, splatted once; otherwise every smoother steps once per frame, in locals, and its
// state is stored back once.
template <std::size_t N, typename Body>
void ForEachLaneWithGains(std::uint32_t frames, KzParamSmoother* smoothers, Body body) {
    if (AllSettled<N>(smoothers)) {
        float g1[N];
        KzFloat4 g4[N];
        for (std::size_t k = 0; k < N; ++k) {
            g1[k] = smoothers[k].state;
            g4[k] = KzSplat<KzFloat4>(g1[k]);
        }
        KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
            if constexpr (sizeof(lane) == sizeof(float)) {
                body(lane, i, g1);
            } else {
                body(lane, i, g4);
            }
        });
        return;
    }
    std::array<KzSmootherGlide, N> s = GlidesOf(smoothers, std::make_index_sequence<N>());
    KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        V g[N];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < N; ++k) {
            g[k] = KzStepGlideLane<V>(s[k]);
        }
        body(lane, i, g);
    });
    for (std::size_t k = 0; k < N; ++k) {
        smoothers[k].state = s[k].state;
    }
}

}  // namespace

void KzCrossfadeMixerBlock::Process(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < 5; ++k) {
        if (in[k] == nullptr) {
            return;
        }
    }
    if (out[0] == nullptr || out[1] == nullptr || out[2] == nullptr) {
        return;
    }
    const MixerBuses b{in[0],  in[1],  in[2], stereo_ != 0 ? in[3] : in[2], in[4], nullptr,
                       out[0], out[1], out[2]};
#if KZ_WIDE_VECTORS_BUILT
    if (wide_ && AllSettled<kSmoothers>(s_)) {
        MixSettledWide<false>(b, s_, frames);
        return;
    }
#endif
    ForEachLaneWithGains<kSmoothers>(
        frames, s_, [&](auto, std::uint32_t i, const auto* gains) { MixLane(b, gains, i); });
}

void KzTriplePairMixBlock::Process(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < 6; ++k) {
        if (in[k] == nullptr) {
            return;
        }
    }
    if (out[0] == nullptr || out[1] == nullptr || out[2] == nullptr) {
        return;
    }
    const MixerBuses b{in[0],  in[1],  in[2], stereo_ != 0 ? in[3] : in[2], in[4], in[5],
                       out[0], out[1], out[2]};
    // Only the pair gains (smoothers 0-3) step here; the share smoothers keep their states.
    static_assert(kDry0 < 4 && kDry1 < 4 && kWet0 < 4 && kWet1 < 4);
#if KZ_WIDE_VECTORS_BUILT
    if (wide_ && AllSettled<4>(s_)) {
        MixSettledWide<true>(b, s_, frames);
        return;
    }
#endif
    ForEachLaneWithGains<4>(
        frames, s_, [&](auto, std::uint32_t i, const auto* gains) { TriplePairLane(b, gains, i); });
}

std::uint32_t KzCrossfadeMixerBlock::Sanitize() {
    std::uint32_t count = 0;
    for (KzParamSmoother& smoother : s_) {
        count += smoother.Sanitize();
    }
    count += KzSanitizeValue(dryGain_, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(wetGain_, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(share0_, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(share1_, KZ_ANTI_DENORMAL);
    return count;
}

std::uint32_t KzCrossfadeMixerBlock::Update() {
    for (KzParamSmoother& smoother : s_) {
        smoother.SetGlide3ms();
    }
    return 0;
}

void KzCrossfadeMixerBlock::ApplyDryWetTargets() {
    s_[kDry0].SetTarget(dryGain_);
    s_[kDry1].SetTarget(dryGain_);
    s_[kWet0].SetTarget(wetGain_);
    s_[kWet1].SetTarget(wetGain_);
}

void KzCrossfadeMixerBlock::SetSumRouting(std::uint32_t on) {
    share0_ = on != 0 ? 1.0f : 0.5f;
    share1_ = on != 0 ? KZ_ANTI_DENORMAL : 0.5f;
    s_[kShare0].SetTarget(share0_);
    s_[kShare1].SetTarget(share1_);
}

void KzCrossfadeMixerBlock::SetCrossfade(float x) {
    // Both paths at full level in the middle.
    const float f = CrossfadeFactor();
    dryGain_ = LiftSmallGain(std::min(Cube(f * (1.0f - x)), 1.0f));
    wetGain_ = LiftSmallGain(std::min(Cube(f * x), 1.0f));
    ApplyDryWetTargets();  // also while disabled
}

void KzCrossfadeMixerBlock::SetWetAmount(float x) {
    // Dry stays at full level unless the mix is all wet.
    dryGain_ = x == 1.0f ? KZ_ANTI_DENORMAL : 1.0f;
    wetGain_ = LiftSmallGain(x * x);
    ApplyDryWetTargets();  // also while disabled
}

std::uint32_t KzCrossfadeMixerBlock::SetEnabled(std::uint8_t on) {
    const std::uint8_t next = on != 0 ? 1 : 0;
    if (next == enabled_) {
        return KZ_ENGINE_OK;
    }
    if (next != 0) {
        ApplyDryWetTargets();
        s_[kShare0].SetTarget(share0_);
        s_[kShare1].SetTarget(share1_);
        s_[kThird].SetTarget(KZ_ANTI_DENORMAL);
    } else {  // bypass: in0, in1 and in4 straight through
        s_[kDry0].SetTarget(1.0f);
        s_[kDry1].SetTarget(1.0f);
        s_[kWet0].SetTarget(KZ_ANTI_DENORMAL);
        s_[kWet1].SetTarget(KZ_ANTI_DENORMAL);
        s_[kShare0].SetTarget(KZ_ANTI_DENORMAL);
        s_[kShare1].SetTarget(KZ_ANTI_DENORMAL);
        s_[kThird].SetTarget(1.0f);
    }
    enabled_ = next;
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateCrossfadeMixerBlock(const KzBlockCreateArgs& args) {  // 0x211
    return KzNewBlock<KzCrossfadeMixerBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateCrossfadeMixerVariantBlock(const KzBlockCreateArgs& args) {  // 0x10013
    return KzNewBlock<KzCrossfadeMixerVariantBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTriplePairMixBlock(const KzBlockCreateArgs& args) {  // 0x11e
    return KzNewBlock<KzTriplePairMixBlock>(args.host, args.inputs, args.outputs);
}
