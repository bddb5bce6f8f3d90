#include "kernel/blocks/pitch/tuner_block.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Added to the input before the pre-filter so that silence leaves a small, non-denormal state.
constexpr float kInputOffset = 1e-12f;
// A dip is a sum below this share of the largest sum seen at shorter lags.
constexpr double kDipShare = 0.4;
// cents = trunc(share of the longer neighbour's sum x kCentsSlope - kCentsOffset) + 1.
constexpr double kCentsSlope = 201.757;
constexpr double kCentsOffset = 103.75917;
constexpr int kCentsLimit = 50;

// Lag of one semitone step at half the rate: (rate / 2) / (2^((i - 48) / 12) x reference).
double LagSamples(double rate, double reference, std::uint32_t i) {
    const double ratio = std::pow(
        2.0,
        static_cast<double>(static_cast<std::int32_t>(i) - KzTunerBlock::kReferenceLag) / 12.0);
    return rate * 0.5 / (ratio * reference);
}

}  // namespace

KzTunerBlock::KzTunerBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    preFilter.SetHost(host);
    if (host != nullptr) {
        preFilter.SetFrequency(host->rate * 0.25f);
    }
    history.reset(new (std::nothrow) KzPitchDelayLine(kHistoryLength));
    ComputeLags();
    KzInit3msSmoother(outputGain, host, KZ_ANTI_DENORMAL);  // starts muted
}

void KzTunerBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    preFilter.SetHost(ctx);
    outputGain.SetHost(ctx);
}

bool KzTunerBlock::IsUsableReference(float reference, float rate) {
    if (!(reference > 0.0f)) {
        return false;
    }
    // Lag 0 is the longest; it must stay a finite float at the highest rate the lags may be
    // computed for.
    const float highest = rate > kMaxRate ? rate : kMaxRate;
    return LagSamples(highest, reference, 0) <= static_cast<double>(FLT_MAX);
}

void KzTunerBlock::ComputeLags() {
    const double rate = host != nullptr ? host->rate : 44100.0;
    for (std::uint32_t i = 0; i < kLagCount; ++i) {
        lags[i] = static_cast<float>(LagSamples(rate, reference, i));
    }
    ClearSums();
}

void KzTunerBlock::ClearSums() {
    for (float& s : sums) {
        s = 0.0f;
    }
}

void KzTunerBlock::Reset() {
    result = 0;
    if (history) {
        history->Clear();
    }
    working = 1;
    preFilter.Reset();
    outputGain.state = outputGain.target;
    ClearSums();  // the counter keeps its value
}

void KzTunerBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr) {
        return;
    }
    const bool detecting = history && history->HasStorage();
    for (std::uint32_t n = 0; n < frames; ++n) {
        const float x = src[n];
        const float v = preFilter.Step(x + kInputOffset);
        if (working != 0 && detecting) {
            Detect(v);
        }
        working ^= 1;
        const float gain = outputGain.Step();
        if (dst != nullptr) {
            dst[n] = gain * x;
        }
    }
}

void KzTunerBlock::Detect(float v) {
    if (counter < kFramesPerAnalysis) {
        ++counter;
        for (std::uint32_t i = 0; i < kLagCount; ++i) {
            sums[i] += std::fabs(history->Read(lags[i]) - v);
        }
    } else {
        Analyse();
        counter = 0;
        ClearSums();
    }
    history->Write(v + KZ_ANTI_DENORMAL);
}

void KzTunerBlock::Analyse() {
    // From the shortest lag (highest note) towards longer ones: the first sum that falls below
    // 0.4 of the largest sum so far is the dip of the fundamental period.
    float largest = 0.0f;
    std::int32_t dip = -1;
    for (std::int32_t i = kLagCount - 1; i >= 1; --i) {
        if (static_cast<double>(sums[i]) < kDipShare * static_cast<double>(largest)) {
            dip = i;
            break;
        }
        if (sums[i] > largest && largest >= 0.0f) {
            largest = sums[i];
        }
    }
    if (dip < 0) {
        return;
    }
    std::int32_t k = dip;
    while (k > 1 && sums[k] >= sums[k - 1]) {
        --k;
    }
    if (k == static_cast<std::int32_t>(kLagCount) - 1) {
        return;
    }
    const double longer = sums[k - 1];
    const double shorter = sums[k + 1];
    const double r = longer / (longer + shorter) * kCentsSlope - kCentsOffset;
    // Two empty neighbour sums carry no deviation; and r must be in range before it becomes an
    // integer.
    if (!std::isfinite(r)) {
        return;
    }
    const double limited = r < -2.0 * kCentsLimit  ? -2.0 * kCentsLimit
                           : r > 2.0 * kCentsLimit ? 2.0 * kCentsLimit
                                                   : r;
    int cents = static_cast<int>(limited) + 1;  // truncated toward zero, then one up
    if (cents < -kCentsLimit) {
        cents = -kCentsLimit;
    } else if (cents > kCentsLimit) {
        cents = kCentsLimit;
    }
    result = kResultFound | ((static_cast<std::uint32_t>(k) + kFirstNote) << 8) |
             (static_cast<std::uint32_t>(cents) & 0xFFu);
}

std::uint32_t KzTunerBlock::Sanitize() {
    std::uint32_t replaced = history ? history->Sanitize() : 0;
    replaced += preFilter.Sanitize() + outputGain.Sanitize();
    replaced += KzSanitizeValue(reference, kDefaultReference);
    for (std::uint32_t i = 0; i < kLagCount; ++i) {
        replaced += KzSanitizeValue(lags[i], 0.0f) + KzSanitizeValue(sums[i], 0.0f);
    }
    return replaced;
}

std::uint32_t KzTunerBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id == 2) {
        std::uint32_t mute = 0;
        if (!ReadIntegerParam(value, mute)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        outputGain.SetTarget(mute == 1 ? KZ_ANTI_DENORMAL : 1.0f);
        return KZ_ENGINE_OK;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 0:
            return result;
        case 1:
            if (v == reference) {
                return KZ_ENGINE_OK;  // the sums keep running
            }
            // The reference divides the lags: zero, negative and vanishing references would give
            // infinite or negative lags.
            if (!IsUsableReference(v, host != nullptr ? host->rate : kMaxRate)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            reference = v;
            ComputeLags();
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzTunerBlock::Update() {
    if (host == nullptr || host->rate > kMaxRate) {
        return 1;
    }
    preFilter.SetFrequency(host->rate * 0.25f);
    KzApply3msSetting(outputGain);
    ComputeLags();
    return 0;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateTunerBlock(const KzBlockCreateArgs& args) {  // 0x1001a
    return KzNewBlock<KzTunerBlock>(args.host, args.inputs, args.outputs);
}
