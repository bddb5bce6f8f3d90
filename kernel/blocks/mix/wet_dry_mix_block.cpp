#include "kernel/blocks/mix/wet_dry_mix_block.h"

#include <cmath>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzWetDryMixBlock ----

namespace {

#if KZ_WIDE_VECTORS_BUILT
// The settled mix eight frames a vector on AVX-512 processors, each group's inputs read before
// its output is written; the frames after the last group of eight one at a time.
KZ_WIDE_VECTORS void MixTwoSettledWide(const float* a, const float* b, float ga, float gb,
                                       float* dst, std::uint32_t count) {
    const KzFloat8 ad = KzSplat8(KZ_ANTI_DENORMAL);
    const KzFloat8 gainA = KzSplat8(ga);
    const KzFloat8 gainB = KzSplat8(gb);
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        KzStore8(dst + i, (KzLoad8(a + i) + ad) * gainA + (KzLoad8(b + i) + ad) * gainB);
    }
    for (; i < count; ++i) {
        dst[i] = (a[i] + KZ_ANTI_DENORMAL) * ga + (b[i] + KZ_ANTI_DENORMAL) * gb;
    }
}
#endif

}  // namespace

KzWetDryMixBlock::KzWetDryMixBlock(const KzEngineContext* host, float* const* inputs,
                                   float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    gainA_.Start3ms(host, 0.5f);
    gainB_.Start3ms(host, 0.5f);
}

const KzParamTable* KzWetDryMixBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzWetDryMixBlock::SetGainA>},
        {.id = 64,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzWetDryMixBlock::SetGainA>},
        {.id = 2,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzWetDryMixBlock::SetGainB>},
        {.id = 65,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzWetDryMixBlock::SetGainB>},
        {.id = 3, .kind = KzParamKind::kSwitch, .apply = &KzParamCall<&KzWetDryMixBlock::SetSwap>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzWetDryMixBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    gainA_.SetHost(ctx);
    gainB_.SetHost(ctx);
}

void KzWetDryMixBlock::Reset() {
    gainA_.Reset();
    gainB_.Reset();
}

void KzWetDryMixBlock::Mix(std::uint32_t count) {
    const float* a = in[0];
    const float* b = in[1];
    float* dst = out[0];
    if (a == nullptr || b == nullptr || dst == nullptr) {
        return;
    }
    // Four frames are mixed at a time from their gains; a lane's inputs are read before its
    // output is written, since the output may share a bus with an input.
    const auto mixLane = [a, b, dst](auto lane, std::uint32_t i, auto ga, auto gb) {
        using V = decltype(lane);
        const V ad = KzSplat<V>(KZ_ANTI_DENORMAL);
        KzStore(dst + i, (KzLoad<V>(a + i) + ad) * ga + (KzLoad<V>(b + i) + ad) * gb);
    };
    if (KzSmootherSettled(gainA_) && KzSmootherSettled(gainB_)) {
        const float ga = gainA_.state;
        const float gb = gainB_.state;
#if KZ_WIDE_VECTORS_BUILT
        if (wide_) {
            MixTwoSettledWide(a, b, ga, gb, dst, count);
            return;
        }
#endif
        KzForEachLane(count, [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            mixLane(lane, i, KzSplat<V>(ga), KzSplat<V>(gb));
        });
        return;
    }
    // The glides run in locals and are stored once: as members they would go through memory
    // every frame, since the output bus could alias them as far as the compiler knows.
    KzSmootherGlide gainA(gainA_);
    KzSmootherGlide gainB(gainB_);
    KzForEachLane(count, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        const V ga = KzStepGlideLane<V>(gainA);
        const V gb = KzStepGlideLane<V>(gainB);
        mixLane(lane, i, ga, gb);
    });
    gainA_.state = gainA.state;
    gainB_.state = gainB.state;
}

void KzWetDryMixBlock::Process(std::uint32_t frames) {
    Mix(frames);
}

std::uint32_t KzWetDryMixBlock::Sanitize() {
    return gainA_.Sanitize() + gainB_.Sanitize();
}

std::uint32_t KzWetDryMixBlock::Update() {
    gainA_.SetGlide3ms();
    gainB_.SetGlide3ms();
    return 0;
}

void KzWetDryMixBlock::SetSwap(std::uint32_t on) {
    if (on != swap_) {
        const float a = gainA_.target;
        gainA_.SetTarget(gainB_.target);
        gainB_.SetTarget(a);
        swap_ = static_cast<std::uint8_t>(on);
    }
}

// ---- KzHalfRateWetDryMixBlock ----

void KzHalfRateWetDryMixBlock::Reset() {
    KzWetDryMixBlock::Reset();
    carry_ = 0;
}

void KzHalfRateWetDryMixBlock::Process(std::uint32_t frames) {
    carry_ = carry_ + (frames & 1u);
    std::uint32_t count = frames >> 1;
    if (carry_ >= 2) {
        carry_ = 0;
        count = count + 1;
    }
    Mix(count);
}

// ---- KzFourWayMixBlock ----

namespace {

// The four gains of a mix whose smoothers have settled: each step gives its state back, so the
// gains hold for the whole call and the frames are independent lanes.
struct FourGains {
    float g0;
    float g1;
    float g2;
    float g3;
};

// One lane of frames (four, or one), in the frame loop's order of operations. A lane's inputs
// are read before its output is written, as a frame's were, so the output may be an input.
template <typename V>
inline V MixLane(const float* x0, const float* x1, const float* x2, const float* x3,
                 const FourGains& g, std::uint32_t i) {
    const V ad = KzSplat<V>(KZ_ANTI_DENORMAL);
    return (KzLoad<V>(x0 + i) + ad) * KzSplat<V>(g.g0) +
           (KzLoad<V>(x1 + i) + ad) * KzSplat<V>(g.g1) +
           (KzLoad<V>(x2 + i) + ad) * KzSplat<V>(g.g2) +
           (KzLoad<V>(x3 + i) + ad) * KzSplat<V>(g.g3);
}

void MixSettled(const float* x0, const float* x1, const float* x2, const float* x3,
                const FourGains& g, float* dst, std::uint32_t frames) {
    KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        KzStore(dst + i, MixLane<V>(x0, x1, x2, x3, g, i));
    });
}

#if KZ_WIDE_VECTORS_BUILT
// Eight frames a vector on AVX-512 processors; the frames after the last group of eight one at a
// time in the same function.
KZ_WIDE_VECTORS void MixSettledWide(const float* x0, const float* x1, const float* x2,
                                    const float* x3, const FourGains& g, float* dst,
                                    std::uint32_t frames) {
    const KzFloat8 ad = KzSplat8(KZ_ANTI_DENORMAL);
    const KzFloat8 g0 = KzSplat8(g.g0);
    const KzFloat8 g1 = KzSplat8(g.g1);
    const KzFloat8 g2 = KzSplat8(g.g2);
    const KzFloat8 g3 = KzSplat8(g.g3);
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        KzStore8(dst + i, (KzLoad8(x0 + i) + ad) * g0 + (KzLoad8(x1 + i) + ad) * g1 +
                              (KzLoad8(x2 + i) + ad) * g2 + (KzLoad8(x3 + i) + ad) * g3);
    }
    for (; i < frames; ++i) {
        dst[i] = (x0[i] + KZ_ANTI_DENORMAL) * g.g0 + (x1[i] + KZ_ANTI_DENORMAL) * g.g1 +
                 (x2[i] + KZ_ANTI_DENORMAL) * g.g2 + (x3[i] + KZ_ANTI_DENORMAL) * g.g3;
    }
}
#endif

}  // namespace

KzFourWayMixBlock::KzFourWayMixBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    const float minus12Db = std::pow(10.0f, -0.6f);
    for (KzParamSmoother& g : gains_) {
        g.Start3ms(host, minus12Db);
    }
}

const KzParamTable* KzFourWayMixBlock::Params() const {
    // The low four bits of the id select the input; the value is its gain in dB.
    static constexpr KzParamRow kRows[] = {
        {.id = 0,
         .count = kInputs,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzFourWayMixBlock::SetInputGain>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, {.idMask = 0xFu});
    return &kTable;
}

void KzFourWayMixBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzParamSmoother& g : gains_) {
        g.SetHost(ctx);
    }
}

void KzFourWayMixBlock::Reset() {
    for (KzParamSmoother& g : gains_) {
        g.Reset();
    }
}

void KzFourWayMixBlock::Process(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < kInputs; ++k) {
        if (in[k] == nullptr) {
            return;
        }
    }
    float* dst = out[0];
    if (dst == nullptr) {
        return;
    }
    // Buses and smoothers in locals, the smoother states stored once: as members they would go
    // through memory every frame, since the output bus could alias them as far as the compiler
    // knows.
    const float* x0 = in[0];
    const float* x1 = in[1];
    const float* x2 = in[2];
    const float* x3 = in[3];
    KzSmootherGlide s0(gains_[0]);
    KzSmootherGlide s1(gains_[1]);
    KzSmootherGlide s2(gains_[2]);
    KzSmootherGlide s3(gains_[3]);
    if (KzGlideSettled(s0) && KzGlideSettled(s1) && KzGlideSettled(s2) && KzGlideSettled(s3)) {
        const FourGains gains{s0.state, s1.state, s2.state, s3.state};
#if KZ_WIDE_VECTORS_BUILT
        if (wide_) {
            MixSettledWide(x0, x1, x2, x3, gains, dst, frames);
            return;
        }
#endif
        MixSettled(x0, x1, x2, x3, gains, dst, frames);
        return;  // every step gave the states back: nothing to store
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g0 = s0.Step();
        const float g1 = s1.Step();
        const float g2 = s2.Step();
        const float g3 = s3.Step();
        dst[i] = (x0[i] + KZ_ANTI_DENORMAL) * g0 + (x1[i] + KZ_ANTI_DENORMAL) * g1 +
                 (x2[i] + KZ_ANTI_DENORMAL) * g2 + (x3[i] + KZ_ANTI_DENORMAL) * g3;
    }
    gains_[0].state = s0.state;
    gains_[1].state = s1.state;
    gains_[2].state = s2.state;
    gains_[3].state = s3.state;
}

std::uint32_t KzFourWayMixBlock::Sanitize() {
    std::uint32_t count = 0;
    for (KzParamSmoother& g : gains_) {
        count += g.Sanitize();
    }
    return count;
}

std::uint32_t KzFourWayMixBlock::Update() {
    for (KzParamSmoother& g : gains_) {
        g.SetGlide3ms();
    }
    return 0;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateWetDryMixBlock(const KzBlockCreateArgs& args) {  // 0x84
    return KzNewBlock<KzWetDryMixBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateHalfRateWetDryMixBlock(const KzBlockCreateArgs& args) {  // 0x10021
    return KzNewBlock<KzHalfRateWetDryMixBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateFourWayMixBlock(const KzBlockCreateArgs& args) {  // 0x236
    return KzNewBlock<KzFourWayMixBlock>(args.host, args.inputs, args.outputs);
}
