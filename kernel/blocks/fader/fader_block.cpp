#include "kernel/blocks/fader/fader_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_lanes.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"
#include "shared/kz_result.h"

namespace {

// Read in place of an unbound input (a block built without the factory's silent buffer).
const float kSilence[KZ_BLOCK_FRAMES] = {};

const float* OrSilence(const float* bus) {
    return bus != nullptr ? bus : kSilence;
}

}  // namespace

KzFaderBlock::KzFaderBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (KzParamSmoother& s : smoothers_) {
        s.Start3ms(host, KZ_ANTI_DENORMAL);
        s.state = KZ_ANTI_DENORMAL;
    }
}

const KzParamTable* KzFaderBlock::Params() const {
    // Three rows per channel; a float that fails the finite-float rule is ignored.
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzFaderBlock::SetGain>},
        {.id = 2,
         .range = KzParamRange::Closed(-1.0f, 1.0f),
         .apply = &KzParamCall<&KzFaderBlock::SetBalance>},
        {.id = 3, .kind = KzParamKind::kInteger, .apply = &KzParamCall<&KzFaderBlock::SetMute>},
        {.id = 4, .indexBase = 1, .apply = &KzParamCall<&KzFaderBlock::SetGain>},
        {.id = 5,
         .indexBase = 1,
         .range = KzParamRange::Closed(-1.0f, 1.0f),
         .apply = &KzParamCall<&KzFaderBlock::SetBalance>},
        {.id = 6,
         .indexBase = 1,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzFaderBlock::SetMute>},
        {.id = 7, .kind = KzParamKind::kFlag, .apply = &KzParamStore<&KzFaderBlock::monoMode_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(
        kRows,
        {.unknown = KZ_ENGINE_ERR_BAD_VALUE, .nonFinite = KZ_ENGINE_OK, .valueFirst = false});
    return &kTable;
}

void KzFaderBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzParamSmoother& s : smoothers_) {
        s.SetHost(ctx);
    }
}

void KzFaderBlock::Reset() {
    for (KzParamSmoother& s : smoothers_) {
        s.SetGlide3ms();
        s.state = KZ_ANTI_DENORMAL;
    }
}

std::uint32_t KzFaderBlock::Update() {
    for (KzParamSmoother& s : smoothers_) {
        s.Update();
    }
    return 0;
}

void KzFaderBlock::Process(std::uint32_t frames) {
    float* outL = out[0];
    float* outR = out[1];
    if (outL == nullptr || outR == nullptr) {
        return;
    }
    const float* in0 = OrSilence(in[0]);
    const float* in1 = OrSilence(in[1]);
    const float* in2 = OrSilence(in[2]);
    const float* in3 = OrSilence(in[3]);
    if (KzSmootherSettled(smoothers_[kLeft0]) && KzSmootherSettled(smoothers_[kRight0]) &&
        KzSmootherSettled(smoothers_[kLeft1]) && KzSmootherSettled(smoothers_[kRight1])) {
        ProcessSettled(in0, in1, in2, in3, outL, outR, frames);
        return;
    }
    // Smoothers and meters run in locals and are stored once: as members they would go through
    // memory every frame, since the output buses could alias them as far as the compiler knows.
    KzParamSmoother left0 = smoothers_[kLeft0];
    KzParamSmoother right0 = smoothers_[kRight0];
    KzParamSmoother left1 = smoothers_[kLeft1];
    KzParamSmoother right1 = smoothers_[kRight1];
    KzPeakMeter meterL0 = meters_[kLeft0];
    KzPeakMeter meterR0 = meters_[kRight0];
    KzPeakMeter meterL1 = meters_[kLeft1];
    KzPeakMeter meterR1 = meters_[kRight1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float L0 = left0.Step();
        const float R0 = right0.Step();
        const float L1 = left1.Step();
        const float R1 = right1.Step();
        float l0, r0, l1, r1;
        if (monoMode_ == 0) {
            l0 = (in0[i] + KZ_ANTI_DENORMAL) * L0;
            l1 = (in2[i] + KZ_ANTI_DENORMAL) * L1;
            r0 = (in1[i] + KZ_ANTI_DENORMAL) * R0;
            r1 = (in3[i] + KZ_ANTI_DENORMAL) * R1;
        } else {
            const float m0 = (in0[i] + in1[i]) * 0.5f + KZ_ANTI_DENORMAL;
            const float m1 = (in2[i] + in3[i]) * 0.5f + KZ_ANTI_DENORMAL;
            l0 = L0 * m0;
            r0 = R0 * m0;
            l1 = L1 * m1;
            r1 = R1 * m1;
        }
        outL[i] = l1 + l0;
        outR[i] = r1 + r0;
        meterL0.Feed(std::fabs(l0));
        meterR0.Feed(std::fabs(r0));
        meterL1.Feed(std::fabs(l1));
        meterR1.Feed(std::fabs(r1));
    }
    smoothers_[kLeft0].state = left0.state;
    smoothers_[kRight0].state = right0.state;
    smoothers_[kLeft1].state = left1.state;
    smoothers_[kRight1].state = right1.state;
    meters_[kLeft0] = meterL0;
    meters_[kRight0] = meterR0;
    meters_[kLeft1] = meterL1;
    meters_[kRight1] = meterR1;
}

namespace {

// |v| by lane: the sign bit cleared, as fabs clears it.
template <typename V>
V Magnitude(V v) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return std::fabs(v);
    } else {
        KzInt4 bits;
        std::memcpy(&bits, &v, sizeof v);
        bits &= KzInt4{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
}

// A meter fed four frames at a time. While every magnitude is below the clip threshold (and not
// NaN) each feed leaves the over counter at 0 and the peak at the larger of itself and the
// magnitude: a run of such feeds does what one feed of their largest does. Those runs are kept
// as lane maxima and fed as one; any other frame is fed on its own, in order, after them.
class MeterLanes {
  public:
    explicit MeterLanes(KzPeakMeter& meter) : meter_(meter) {}

    void Feed(KzFloat4 magnitude) {
        const KzInt4 below = magnitude < KzSplat<KzFloat4>(KzPeakMeter::kClipThreshold);
        if ((below[0] & below[1] & below[2] & below[3]) != 0) {
            largest_ = KzLaneMax(largest_, magnitude);
            pending_ = true;
            return;
        }
        Flush();
        for (std::uint32_t k = 0; k < 4; ++k) {
            meter_.Feed(magnitude[k]);
        }
    }

    void Feed(float magnitude) {
        Flush();
        meter_.Feed(magnitude);
    }

    void Flush() {
        if (pending_) {
            // Magnitudes of at least +0 and no NaN: the largest whatever the order.
            const float a = std::max(largest_[0], largest_[1]);
            const float b = std::max(largest_[2], largest_[3]);
            meter_.Feed(std::max(a, b));
            largest_ = KzSplat<KzFloat4>(0.0f);
            pending_ = false;
        }
    }

  private:
    KzPeakMeter& meter_;
    KzFloat4 largest_ = KzSplat<KzFloat4>(0.0f);
    bool pending_ = false;
};

#if KZ_WIDE_VECTORS_BUILT
using Mask8 = std::int32_t __attribute__((vector_size(32)));

// The settled loop eight frames a vector on AVX-512 processors, its meters fed as MeterLanes
// feeds them: a group whose eight magnitudes are all below the clip threshold joins the run of
// such groups, kept as lane maxima and fed as one largest; any other group is fed frame by frame
// after the run before it. The frames after the last group of eight are fed one at a time.
template <bool kMono>
[[gnu::flatten]] KZ_WIDE_VECTORS void SettledWide(const float* const (&x)[4], const float (&g)[4],
                                                  KzPeakMeter (&meters)[4], float* outL,
                                                  float* outR, std::uint32_t frames) {
    const KzFloat8 ad = KzSplat8(KZ_ANTI_DENORMAL);
    const KzFloat8 half = KzSplat8(0.5f);
    const KzFloat8 threshold = KzSplat8(KzPeakMeter::kClipThreshold);
    const KzFloat8 L0 = KzSplat8(g[0]);
    const KzFloat8 R0 = KzSplat8(g[1]);
    const KzFloat8 L1 = KzSplat8(g[2]);
    const KzFloat8 R1 = KzSplat8(g[3]);
    KzFloat8 largest[4] = {};
    bool pending[4] = {};
    auto flush = [&](std::uint32_t k) KZ_WIDE_VECTORS {
        if (pending[k]) {
            float m = largest[k][0];
            for (std::uint32_t j = 1; j < 8; ++j) {
                m = std::max(m, largest[k][j]);  // at least +0 and no NaN: any order
            }
            meters[k].Feed(m);
            largest[k] = KzFloat8{};
            pending[k] = false;
        }
    };
    auto feed = [&](std::uint32_t k, KzFloat8 v) KZ_WIDE_VECTORS {
        Mask8 bits;
        __builtin_memcpy(&bits, &v, sizeof bits);
        bits &= 0x7FFFFFFF;
        KzFloat8 magnitude;
        __builtin_memcpy(&magnitude, &bits, sizeof magnitude);
        const Mask8 below = magnitude < threshold;
        if (__builtin_ia32_movmskps256((KzFloat8)below) == 0xFF) {
            largest[k] = magnitude > largest[k] ? magnitude : largest[k];
            pending[k] = true;
            return;
        }
        flush(k);
        for (std::uint32_t j = 0; j < 8; ++j) {
            meters[k].Feed(magnitude[j]);
        }
    };
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const KzFloat8 x0 = KzLoad8(x[0] + i);
        const KzFloat8 x1 = KzLoad8(x[1] + i);
        const KzFloat8 x2 = KzLoad8(x[2] + i);
        const KzFloat8 x3 = KzLoad8(x[3] + i);
        KzFloat8 l0, r0, l1, r1;
        if constexpr (!kMono) {
            l0 = (x0 + ad) * L0;
            l1 = (x2 + ad) * L1;
            r0 = (x1 + ad) * R0;
            r1 = (x3 + ad) * R1;
        } else {
            const KzFloat8 m0 = (x0 + x1) * half + ad;
            const KzFloat8 m1 = (x2 + x3) * half + ad;
            l0 = L0 * m0;
            r0 = R0 * m0;
            l1 = L1 * m1;
            r1 = R1 * m1;
        }
        KzStore8(outL + i, l1 + l0);
        KzStore8(outR + i, r1 + r0);
        feed(0, l0);
        feed(1, r0);
        feed(2, l1);
        feed(3, r1);
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
        flush(k);
    }
    for (; i < frames; ++i) {
        float l0, r0, l1, r1;
        if constexpr (!kMono) {
            l0 = (x[0][i] + KZ_ANTI_DENORMAL) * g[0];
            l1 = (x[2][i] + KZ_ANTI_DENORMAL) * g[2];
            r0 = (x[1][i] + KZ_ANTI_DENORMAL) * g[1];
            r1 = (x[3][i] + KZ_ANTI_DENORMAL) * g[3];
        } else {
            const float m0 = (x[0][i] + x[1][i]) * 0.5f + KZ_ANTI_DENORMAL;
            const float m1 = (x[2][i] + x[3][i]) * 0.5f + KZ_ANTI_DENORMAL;
            l0 = g[0] * m0;
            r0 = g[1] * m0;
            l1 = g[2] * m1;
            r1 = g[3] * m1;
        }
        outL[i] = l1 + l0;
        outR[i] = r1 + r0;
        meters[0].Feed(std::fabs(l0));
        meters[1].Feed(std::fabs(r0));
        meters[2].Feed(std::fabs(l1));
        meters[3].Feed(std::fabs(r1));
    }
}
#endif

}  // namespace

void KzFaderBlock::ProcessSettled(const float* in0, const float* in1, const float* in2,
                                  const float* in3, float* outL, float* outR,
                                  std::uint32_t frames) {
    // Every step gives the states: four gains for the block, four frames at a time. A lane's
    // inputs are read before its outputs are written, as a frame's were.
    const float gL0 = smoothers_[kLeft0].state;
    const float gR0 = smoothers_[kRight0].state;
    const float gL1 = smoothers_[kLeft1].state;
    const float gR1 = smoothers_[kRight1].state;
    const bool mono = monoMode_ != 0;
    KzPeakMeter meters[4] = {meters_[kLeft0], meters_[kRight0], meters_[kLeft1], meters_[kRight1]};
#if KZ_WIDE_VECTORS_BUILT
    if (wide_) {
        const float* const x[4] = {in0, in1, in2, in3};
        const float g[4] = {gL0, gR0, gL1, gR1};
        if (mono) {
            SettledWide<true>(x, g, meters, outL, outR, frames);
        } else {
            SettledWide<false>(x, g, meters, outL, outR, frames);
        }
        meters_[kLeft0] = meters[0];
        meters_[kRight0] = meters[1];
        meters_[kLeft1] = meters[2];
        meters_[kRight1] = meters[3];
        return;
    }
#endif
    MeterLanes meterL0(meters[0]);
    MeterLanes meterR0(meters[1]);
    MeterLanes meterL1(meters[2]);
    MeterLanes meterR1(meters[3]);
    KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        const V ad = KzSplat<V>(KZ_ANTI_DENORMAL);
        const V L0 = KzSplat<V>(gL0);
        const V R0 = KzSplat<V>(gR0);
        const V L1 = KzSplat<V>(gL1);
        const V R1 = KzSplat<V>(gR1);
        const V x0 = KzLoad<V>(in0 + i);
        const V x1 = KzLoad<V>(in1 + i);
        const V x2 = KzLoad<V>(in2 + i);
        const V x3 = KzLoad<V>(in3 + i);
        V l0, r0, l1, r1;
        if (!mono) {
            l0 = (x0 + ad) * L0;
            l1 = (x2 + ad) * L1;
            r0 = (x1 + ad) * R0;
            r1 = (x3 + ad) * R1;
        } else {
            const V m0 = (x0 + x1) * KzSplat<V>(0.5f) + ad;
            const V m1 = (x2 + x3) * KzSplat<V>(0.5f) + ad;
            l0 = L0 * m0;
            r0 = R0 * m0;
            l1 = L1 * m1;
            r1 = R1 * m1;
        }
        KzStore(outL + i, l1 + l0);
        KzStore(outR + i, r1 + r0);
        meterL0.Feed(Magnitude(l0));
        meterR0.Feed(Magnitude(r0));
        meterL1.Feed(Magnitude(l1));
        meterR1.Feed(Magnitude(r1));
    });
    meterL0.Flush();
    meterR0.Flush();
    meterL1.Flush();
    meterR1.Flush();
    meters_[kLeft0] = meters[0];
    meters_[kRight0] = meters[1];
    meters_[kLeft1] = meters[2];
    meters_[kRight1] = meters[3];
}

std::uint32_t KzFaderBlock::Sanitize() {
    std::uint32_t count = 0;
    for (KzParamSmoother& s : smoothers_) {
        count += s.Sanitize();
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        count += KzSanitizeValue(gainDb_[c], 0.0f) + KzSanitizeValue(gain_[c], 0.0f) +
                 KzSanitizeValue(rightWeight_[c], 0.0f) + KzSanitizeValue(leftWeight_[c], 0.0f);
    }
    return count;
}

void KzFaderBlock::ApplyTargets(std::uint32_t channel) {
    smoothers_[2 * channel].SetTarget(leftWeight_[channel] * gain_[channel] + KZ_ANTI_DENORMAL);
    smoothers_[2 * channel + 1].SetTarget(rightWeight_[channel] * gain_[channel] +
                                          KZ_ANTI_DENORMAL);
}

void KzFaderBlock::SetGain(std::uint32_t channel, float db) {
    gainDb_[channel] = db;
    if (muted_[channel] != 0) {
        return;  // remembered for the unmute
    }
    gain_[channel] = KzGainFromDbNoFloor(db);
    ApplyTargets(channel);
}

void KzFaderBlock::SetBalance(std::uint32_t channel, float b) {
    if (b < 0.0f) {
        leftWeight_[channel] = 1.0f;
        rightWeight_[channel] = 1.0f + b;
    } else {
        rightWeight_[channel] = 1.0f;
        leftWeight_[channel] = 1.0f - b;
    }
    ApplyTargets(channel);  // a muted channel has gain 0: its targets stay at 1e-15
}

void KzFaderBlock::SetMute(std::uint32_t channel, std::uint32_t value) {
    if ((value & 0xFFu) == 1u) {
        muted_[channel] = 1;
        gain_[channel] = 0.0f;
        smoothers_[2 * channel].SetTarget(KZ_ANTI_DENORMAL);
        smoothers_[2 * channel + 1].SetTarget(KZ_ANTI_DENORMAL);
        return;
    }
    muted_[channel] = 0;
    gain_[channel] =
        static_cast<float>(std::pow(10.0, static_cast<double>(gainDb_[channel]) / 20.0));
    ApplyTargets(channel);
}

std::uint32_t KzFaderBlock::ReadData(void* buffer, std::uint32_t entries) {
    if (buffer == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (entries < kMeterRecordEntries) {
        return KZ_E_METER_BUFFER_SHORT;
    }
    auto* record = static_cast<KzMeterEntry*>(buffer);
    for (std::uint32_t k = 0; k < 4; ++k) {
        meters_[k].ReadDb(&record[kFirstMeterEntry + k]);
    }
    return 0;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFaderBlock(const KzBlockCreateArgs& args) {  // 0x11b
    return KzNewBlock<KzFaderBlock>(args.host, args.inputs, args.outputs);
}
