#include "kernel/blocks/reverb/feedback_network_block.h"

#include <bit>
#include <cmath>
#include <type_traits>

#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzFeedbackNetworkBlock::KzFeedbackNetworkBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    decay_.SetHost(host);
    decay_.SetTarget(kDefaultDecayGain);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].SetHost(host);
        times_[i].SetHost(host);
    }
    RecomputeTimes();
    for (std::uint32_t i = 0; i < kLines; ++i) {
        // Sized once: a time target must fit a float's whole range before the conversion.
        const float t = times_[i].target;
        const std::uint32_t length =
            t >= 0.0f && t < 16777216.0f ? static_cast<std::uint32_t>(t) + 1 : 0;
        lines_[i].Resize(length);
        damping_[i].SetFrequency(kDampingFrequency);
    }
    Update();
    Reset();
}

void KzFeedbackNetworkBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    decay_.SetHost(ctx);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].SetHost(ctx);
        times_[i].SetHost(ctx);
    }
}

bool KzFeedbackNetworkBlock::HasLines() const {
    for (const KzReadWriteDelayLine& line : lines_) {
        if (!line.HasStorage()) {
            return false;
        }
    }
    return true;
}

void KzFeedbackNetworkBlock::RecomputeTimes() {
    const auto halfRate = static_cast<float>(static_cast<double>(Rate()) * 0.5);
    float t = (size_ / kSpeedOfSound + KZ_ANTI_DENORMAL) * halfRate;
    for (KzParamSmoother& s : times_) {
        s.SetTarget(t);
        t *= kTimeRatio;
    }
}

void KzFeedbackNetworkBlock::Reset() {
    carry_ = {};
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].state = KZ_ANTI_DENORMAL;
        lines_[i].Clear();
        times_[i].state = times_[i].target;
    }
    decay_.state = decay_.target;
}

std::uint32_t KzFeedbackNetworkBlock::Update() {
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].Update();
        times_[i].SetFrequency(kSmoothing);
    }
    decay_.SetFrequency(kSmoothing);
    RecomputeTimes();
    return 0;
}

std::uint32_t KzFeedbackNetworkBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(outputGain_, 0.0f) + KzSanitizeValue(size_, 0.0f);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        replaced += lines_[i].Sanitize() + damping_[i].Sanitize() + times_[i].Sanitize();
    }
    return replaced + decay_.Sanitize();
}

const KzParamTable* KzFeedbackNetworkBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetDecayAmount>},
        {.id = 2, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetDamping>},
        {.id = 3, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetSize>},
        {.id = 4,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzFeedbackNetworkBlock::outputGain_>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE});
    return &kTable;
}

std::uint32_t KzFeedbackNetworkBlock::SetDecayAmount(float v) {
    const float gain = 1.0f - v + KZ_ANTI_DENORMAL;
    if (!(std::fabs(static_cast<double>(gain)) < kMaxDecayGain)) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // the loop would ring for ever or grow
    }
    decay_.SetTarget(gain);
    return KZ_ENGINE_OK;
}

void KzFeedbackNetworkBlock::SetDamping(float v) {
    for (KzGainParamSmoother& d : damping_) {
        d.SetFrequency(2.0f * v);  // a negative frequency is refused by the filter
    }
}

void KzFeedbackNetworkBlock::SetSize(float v) {
    size_ = v;
    RecomputeTimes();
}

namespace {

// Four lines' time smoothers, damping poles and delay lines, line l in lane l, stepped as the
// members would be (each lane its own operations in the scalar order) and stored once.
struct LineGroup {
    LineGroup(KzParamSmoother* times, KzGainParamSmoother* damping, KzReadWriteDelayLine* lines,
              float& discard)
        : lines(lines, discard) {
        for (std::uint32_t l = 0; l < 4; ++l) {
            timeCoefficient[l] = times[l].coefficient;
            timeIncrement[l] = times[l].increment;
            time[l] = times[l].state;
            dampCoefficient[l] = damping[l].coefficient;
            damp[l] = damping[l].state;
        }
    }

    // The next time of each line and the line read there. The read raises times below 1 (and
    // NaN) to 1 and reads the oldest sample at or beyond the line's length.
    KzFloat4 Read() {
        time = time * timeCoefficient + timeIncrement;
        return lines.Read(time);
    }
    // Whether every time's step maps it onto itself: it then holds, and so does its split.
    bool Settled() const {
        const KzFloat4 next = time * timeCoefficient + timeIncrement;
        const KzInt4 same = std::bit_cast<KzInt4>(next) == std::bit_cast<KzInt4>(time);
        return same[0] != 0 && same[1] != 0 && same[2] != 0 && same[3] != 0;
    }
    // The damped value of z scaled by the decay gain y.
    KzFloat4 Damp(KzFloat4 y, KzFloat4 z) {
        const KzFloat4 x = y * z + KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
        damp = (damp - x) * dampCoefficient + x;
        return damp;
    }

    void Store(KzParamSmoother* times, KzGainParamSmoother* damping) const {
        for (std::uint32_t l = 0; l < 4; ++l) {
            times[l].state = time[l];
            damping[l].state = damp[l];
        }
        lines.Store();
    }

    KzFloat4 timeCoefficient;
    KzFloat4 timeIncrement;
    KzFloat4 time;
    KzFloat4 dampCoefficient;
    KzFloat4 damp;
    KzDelayLineLanes lines;
};

// One butterfly stage of the order-8 fast Walsh-Hadamard transform on lines 0-3 (low) and 4-7
// (high): sums and differences of neighbouring pairs, the sums into low and the differences
// into high. Three stages pair each line with the one 1, 2 and 4 away, each sum and difference
// formed as in the in-place transform (the lower line first), and leave the lines in order.
void HadamardStage(KzFloat4& low, KzFloat4& high) {
    const KzFloat4 p = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    const KzFloat4 q = __builtin_shufflevector(low, high, 1, 3, 5, 7);
    low = p + q;
    high = p - q;
}

// Lanes 2 and 3 of v moved to lanes 0 and 1.
KzFloat4 UpperPair(KzFloat4 v) {
    return __builtin_shufflevector(v, v, 2, 3, 2, 3);
}

}  // namespace

void KzFeedbackNetworkBlock::Process(std::uint32_t frames) {
    const std::uint32_t m = carry_.Take(frames);
    const float* inject = in[0];
    const float* add = in[1];
    float* out0 = out[0];
    float* out1 = out[1];
    if (out0 == nullptr || out1 == nullptr) {
        return;
    }
    // Lines 0-3 and 4-7 run as two four-lane groups in locals, stored once: as members they
    // would go through memory every frame, since the output buses could alias them as far as
    // the compiler knows.
    const KzFloat4 g = KzSplat<KzFloat4>(outputGain_);
    const KzFloat4 silence = KzSplat<KzFloat4>(0.0f);
    float discard = 0.0f;
    KzSmootherGlide decay(decay_);
    LineGroup low(times_, damping_, lines_, discard);
    LineGroup high(times_ + 4, damping_ + 4, lines_ + 4, discard);
    // Times that hold over the block are split into sample and fraction once; their steps are
    // skipped, which changes no bit.
    auto run = [&](auto settled) {
        KzDelayLineLanes::Delay atLow{};
        KzDelayLineLanes::Delay atHigh{};
        if constexpr (settled) {
            atLow = low.lines.Split(low.time);
            atHigh = high.lines.Split(high.time);
        }
        for (std::uint32_t k = 0; k < m; ++k) {
            KzFloat4 zLow;
            KzFloat4 zHigh;
            if constexpr (settled) {
                zLow = low.lines.Read(atLow);
                zHigh = high.lines.Read(atHigh);
            } else {
                zLow = low.Read();
                zHigh = high.Read();
            }
            const KzFloat4 y = KzSplat<KzFloat4>(decay.Step());
            const KzFloat4 dLow = low.Damp(y, zLow);
            const KzFloat4 dHigh = high.Damp(y, zHigh);
            // The eight-channel inputs hold kFramesPerBus frames; later frames read silence.
            const bool inBus = k < kFramesPerBus;
            const std::uint32_t at = kLines * k;
            const KzFloat4 aLow = inBus && add != nullptr ? KzLoad<KzFloat4>(add + at) : silence;
            const KzFloat4 aHigh =
                inBus && add != nullptr ? KzLoad<KzFloat4>(add + at + 4) : silence;
            const bool injected = inBus && inject != nullptr;
            KzFloat4 wLow = dLow + (injected ? KzLoad<KzFloat4>(inject + at) : silence);
            KzFloat4 wHigh = dHigh + (injected ? KzLoad<KzFloat4>(inject + at + 4) : silence);
            // Lane 0 sums g z + a over the even lines and lane 1 over the odd ones, term by term in
            // line order.
            const KzFloat4 gLow = g * dLow;
            const KzFloat4 gHigh = g * dHigh;
            KzFloat4 sum = gLow + aLow;
            sum += UpperPair(gLow);
            sum += UpperPair(aLow);
            sum += gHigh;
            sum += aHigh;
            sum += UpperPair(gHigh);
            sum += UpperPair(aHigh);
            out0[k] = sum[0];
            out1[k] = sum[1];
            // Fast Walsh-Hadamard transform: line i receives sum_j (-1)^popcount(i & j) w_j.
            HadamardStage(wLow, wHigh);
            HadamardStage(wLow, wHigh);
            HadamardStage(wLow, wHigh);
            low.lines.Write(wLow);
            high.lines.Write(wHigh);
        }
    };
    if (low.Settled() && high.Settled()) {
        run(std::true_type{});
    } else {
        run(std::false_type{});
    }
    decay_.state = decay.state;
    low.Store(times_, damping_);
    high.Store(times_ + 4, damping_ + 4);
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFeedbackNetworkBlock(const KzBlockCreateArgs& args) {  // 0x204
    return KzNewBlockWithLines<KzFeedbackNetworkBlock>(args.host, args.inputs, args.outputs);
}
