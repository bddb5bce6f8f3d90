#include "kernel/blocks/pitch/period_detector_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// A crossing within this many frames of half the accepted period is an octave-up double crossing.
constexpr std::int32_t kHalfPeriodSlack = 7;
// Acceptance window around the last measured period: (1 - 1/32) to (1 + 1/32).
constexpr double kAcceptLow = 0.96875;
constexpr double kAcceptHigh = 1.03125;
constexpr float kCrossingScale = 0.6f;

std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return sum > KzPeriodDetectorBlock::kMaxCrossingCount ? KzPeriodDetectorBlock::kMaxCrossingCount
                                                          : static_cast<std::int32_t>(sum);
}

}  // namespace

KzPeriodDetectorBlock::KzPeriodDetectorBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    output.SetHost(host);
    upperEnvelope.SetHost(host);
    lowerEnvelope.SetHost(host);
    // Not yet reachable by processing: a plain allocation.
    history.Resize(kHistoryLength);
    Configure();
    Reset();  // counters, periods, crossing state and quiet flag start as after a reset
}

void KzPeriodDetectorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    output.SetHost(ctx);
    upperEnvelope.SetHost(ctx);
    lowerEnvelope.SetHost(ctx);
}

std::int32_t KzPeriodDetectorBlock::IntervalForRate(float rate) {
    const double frames = static_cast<double>(rate) * 16.0 / 39062.5;
    // Only the rates the engine runs at matter; the bound keeps any other value convertible.
    if (!(frames > 0.0)) {
        return 0;
    }
    return frames < 1e6 ? static_cast<std::int32_t>(frames) : 1000000;
}

void KzPeriodDetectorBlock::Configure() {
    upperEnvelope.SetFrequency(kEnvelopeFrequency);
    lowerEnvelope.SetFrequency(kEnvelopeFrequency);
    interval = host != nullptr ? IntervalForRate(host->rate) : 0;
}

std::uint32_t KzPeriodDetectorBlock::Update() {
    // A fresh ring of 1e-15, swapped in under the engine lock so that processing on another
    // processor never reads freed memory.
    history.ResizeUnderEngineLock(host, kHistoryLength);
    Configure();
    return 0;
}

void KzPeriodDetectorBlock::Reset() {
    output.state = kResetOutput;
    history.Fill(kResetOutput);
    upperEnvelope.Reset();
    lowerEnvelope.Reset();
    intervalCounter = 0;
    crossingState = 0;
    crossingCounter = 0;
    period = kResetPeriod;
    lastPeriod = kResetPeriod;
    acceptedPeriod = kResetPeriod;
    peak = 0.0f;
    quiet = 1;
}

void KzPeriodDetectorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr) {
        return;
    }
    for (std::uint32_t n = 0; n < frames; ++n) {
        const float x = src[n];
        const float magnitude = std::fabs(x);
        if (magnitude > peak) {
            peak = magnitude;
        }
        upperEnvelope.Step((x > KZ_ANTI_DENORMAL ? x : KZ_ANTI_DENORMAL) + KZ_ANTI_DENORMAL);
        lowerEnvelope.Step((x < -KZ_ANTI_DENORMAL ? x : -KZ_ANTI_DENORMAL) - KZ_ANTI_DENORMAL);

        if (crossingCounter < kMaxCrossingCount) {
            ++crossingCounter;
        }
        const float y = kCrossingScale * x;
        if (y > upperEnvelope.state) {
            if (crossingState < 0 && crossingCounter != 0) {
                period = crossingCounter;
                crossingCounter = 0;
            }
            crossingState = 1;
        }
        if (y < lowerEnvelope.state) {
            crossingState = -1;
        }

        const std::int32_t c = intervalCounter;
        intervalCounter = c + 1;
        if (c > interval) {
            Analyse();
        }
        if (dst != nullptr) {
            dst[n] = output.state;
        }
    }
}

void KzPeriodDetectorBlock::Analyse() {
    if (period != 0) {
        if (quiet == 0 && std::abs(period - (acceptedPeriod >> 1)) < kHalfPeriodSlack) {
            crossingCounter = SaturatingAdd(crossingCounter, period);
        } else {
            const auto low = 1 + static_cast<std::int32_t>(kAcceptLow * lastPeriod);
            const auto high = 1 + static_cast<std::int32_t>(kAcceptHigh * lastPeriod);
            if (low < period && period < high) {
                acceptedPeriod = period;
            }
            lastPeriod = period;
        }
    }
    // The value written 122 analyses ago comes out as this one goes in.
    const float replayed = history.TapFull(output.state);
    float target;
    if (peak < kQuietPeak) {
        target = replayed;
        quiet = 1;
    } else {
        quiet = 0;
        // Periods come from the crossing counter, which is at least 1 and saturates; the test
        // keeps the division finite whatever the state holds.
        target = acceptedPeriod > 0 ? 1.0f / static_cast<float>(acceptedPeriod) : output.state;
    }
    const float current = output.state;
    const float low = target < current ? target : current;
    const float high = target < current ? current : target;
    const float ratio = low / high;
    output.state = (current - target) * ratio + target;
    intervalCounter = 0;
    period = 0;
    peak = 0.0f;
}

std::uint32_t KzPeriodDetectorBlock::Sanitize() {
    return KzSanitizeValue(peak, 0.0f) + output.Sanitize() + upperEnvelope.Sanitize() +
           lowerEnvelope.Sanitize() + history.Sanitize();
}

std::uint32_t KzPeriodDetectorBlock::SetParam(KzParamId /*id*/, const std::uint32_t* /*value*/) {
    return KZ_ENGINE_ERR_UNKNOWN;
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePeriodDetectorBlock(const KzBlockCreateArgs& args) {  // 0x21d
    return KzNewBlock<KzPeriodDetectorBlock>(args.host, args.inputs, args.outputs);
}
