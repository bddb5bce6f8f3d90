#include "kernel/blocks/pitch/tuner_block.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "kernel/engine/block_params.h"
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

KzTunerBlock::KzTunerBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    preFilter_.SetHost(host);
    if (host != nullptr) {
        preFilter_.SetFrequency(host->rate * 0.25f);
    }
    history_.reset(new (std::nothrow) KzPitchDelayLine(kHistoryLength));
    ComputeLags();
    outputGain_.Start3ms(host, KZ_ANTI_DENORMAL);  // starts muted
}

void KzTunerBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    preFilter_.SetHost(ctx);
    outputGain_.SetHost(ctx);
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
        lags_[i] = static_cast<float>(LagSamples(rate, reference_, i));
    }
    ClearSums();
}

void KzTunerBlock::ClearSums() {
    for (float& s : sums_) {
        s = 0.0f;
    }
}

void KzTunerBlock::Reset() {
    result_ = 0;
    if (history_) {
        history_->Clear();
    }
    working_ = 1;
    preFilter_.Reset();
    outputGain_.state = outputGain_.target;
    ClearSums();  // the counter keeps its value
}

void KzTunerBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr) {
        return;
    }
    const bool detecting = history_ && history_->HasStorage();
    for (std::uint32_t n = 0; n < frames; ++n) {
        const float x = src[n];
        const float v = preFilter_.Step(x + kInputOffset);
        if (working_ != 0 && detecting) {
            Detect(v);
        }
        working_ ^= 1;
        const float gain = outputGain_.Step();
        if (dst != nullptr) {
            dst[n] = gain * x;
        }
    }
}

void KzTunerBlock::Detect(float v) {
    if (counter_ < kFramesPerAnalysis) {
        ++counter_;
        for (std::uint32_t i = 0; i < kLagCount; ++i) {
            sums_[i] += std::fabs(history_->Read(lags_[i]) - v);
        }
    } else {
        result_ = AnalyseSums(sums_, result_);
        counter_ = 0;
        ClearSums();
    }
    history_->Write(v + KZ_ANTI_DENORMAL);
}

std::uint32_t KzTunerBlock::AnalyseSums(const float (&sums)[kLagCount], std::uint32_t previous) {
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
        return previous;
    }
    std::int32_t k = dip;
    while (k > 1 && sums[k] >= sums[k - 1]) {
        --k;
    }
    if (k == static_cast<std::int32_t>(kLagCount) - 1) {
        return previous;
    }
    const double longer = sums[k - 1];
    const double shorter = sums[k + 1];
    const double r = longer / (longer + shorter) * kCentsSlope - kCentsOffset;
    // Two empty neighbour sums carry no deviation; and r must be in range before it becomes an
    // integer.
    if (!std::isfinite(r)) {
        return previous;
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
    return kResultFound | ((static_cast<std::uint32_t>(k) + kFirstNote) << 8) |
           (static_cast<std::uint32_t>(cents) & 0xFFu);
}

std::uint32_t KzTunerBlock::Sanitize() {
    std::uint32_t replaced = history_ ? history_->Sanitize() : 0;
    replaced += preFilter_.Sanitize() + outputGain_.Sanitize();
    replaced += KzSanitizeValue(reference_, kDefaultReference);
    for (std::uint32_t i = 0; i < kLagCount; ++i) {
        replaced += KzSanitizeValue(lags_[i], 0.0f) + KzSanitizeValue(sums_[i], 0.0f);
    }
    return replaced;
}

const KzParamTable* KzTunerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .apply = &KzParamCall<&KzTunerBlock::Result>},
        {.id = 1, .apply = &KzParamCall<&KzTunerBlock::SetReference>},
        {.id = 2, .kind = KzParamKind::kSwitch, .apply = &KzParamCall<&KzTunerBlock::SetMute>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzTunerBlock::SetReference(float hz) {
    if (hz == reference_) {
        return KZ_ENGINE_OK;  // the sums keep running
    }
    // The reference divides the lags: zero, negative and vanishing references would give
    // infinite or negative lags.
    if (!IsUsableReference(hz, host != nullptr ? host->rate : kMaxRate)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    reference_ = hz;
    ComputeLags();
    return KZ_ENGINE_OK;
}

std::uint32_t KzTunerBlock::Update() {
    if (host == nullptr || host->rate > kMaxRate) {
        return 1;
    }
    preFilter_.SetFrequency(host->rate * 0.25f);
    outputGain_.SetGlide3ms();
    ComputeLags();
    return 0;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateTunerBlock(const KzBlockCreateArgs& args) {  // 0x1001a
    return KzNewBlock<KzTunerBlock>(args.host, args.inputs, args.outputs);
}
