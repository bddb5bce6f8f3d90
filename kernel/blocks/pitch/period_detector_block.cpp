#include "kernel/blocks/pitch/period_detector_block.h"

#include <cmath>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/lane_bits.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// A crossing within this many frames of half the accepted period is an octave-up double crossing.
constexpr std::int32_t kHalfPeriodSlack = 7;
// Acceptance window around the last measured period: (1 - 1/32) to (1 + 1/32).
constexpr double kAcceptLow = 0.96875;
constexpr double kAcceptHigh = 1.03125;
constexpr float kCrossingScale = 0.6f;

}  // namespace

KzPeriodDetectorBlock::KzPeriodDetectorBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    output_.SetHost(host);
    upperEnvelope_.SetHost(host);
    lowerEnvelope_.SetHost(host);
    // Not yet reachable by processing: a plain allocation.
    history_.Resize(kHistoryLength);
    Configure();
    Reset();  // counters, periods, crossing state and quiet flag start as after a reset
}

void KzPeriodDetectorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    output_.SetHost(ctx);
    upperEnvelope_.SetHost(ctx);
    lowerEnvelope_.SetHost(ctx);
}

std::int32_t KzPeriodDetectorBlock::AddCrossings(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return sum > kMaxCrossingCount ? kMaxCrossingCount : static_cast<std::int32_t>(sum);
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
    upperEnvelope_.SetFrequency(kEnvelopeFrequency);
    lowerEnvelope_.SetFrequency(kEnvelopeFrequency);
    interval_ = host != nullptr ? IntervalForRate(host->rate) : 0;
}

std::uint32_t KzPeriodDetectorBlock::Update() {
    // A fresh ring of 1e-15, swapped in under the engine lock so that processing on another
    // processor never reads freed memory.
    history_.ResizeUnderEngineLock(host, kHistoryLength);
    Configure();
    return 0;
}

void KzPeriodDetectorBlock::Reset() {
    output_.state = kResetOutput;
    history_.Fill(kResetOutput);
    upperEnvelope_.Reset();
    lowerEnvelope_.Reset();
    intervalCounter_ = 0;
    crossingState_ = 0;
    crossingCounter_ = 0;
    period_ = kResetPeriod;
    lastPeriod_ = kResetPeriod;
    acceptedPeriod_ = kResetPeriod;
    peak_ = 0.0f;
    quiet_ = 1;
}

void KzPeriodDetectorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr) {
        return;
    }
    // The per-frame state runs in locals: as members it would go through memory every frame,
    // since the output bus could alias it as far as the compiler knows. It is stored before each
    // analysis (which works on the members) and taken up again after it.
    float peak = peak_;
    KzGainParamSmoother upper = upperEnvelope_;
    KzGainParamSmoother lower = lowerEnvelope_;
    std::int32_t crossingCounter = crossingCounter_;
    std::int32_t crossingState = crossingState_;
    std::int32_t period = period_;
    std::int32_t intervalCounter = intervalCounter_;
    float estimate = output_.state;
    const std::int32_t interval = interval_;
    // The envelopes' inputs, the magnitudes and the scaled input do not depend on the state:
    // each group of frames forms them side by side first (selects in place of the per-sample
    // branches), then steps the envelopes and the crossing logic through them. The group's input
    // is read before its outputs are written, so an output on the input bus is fine.
    KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        constexpr std::uint32_t kLanes = sizeof(V) / sizeof(float);
        const V x = KzLoad<V>(src + i);
        const V floor = KzSplat<V>(KZ_ANTI_DENORMAL);
        float magnitudes[kLanes];
        float upperIn[kLanes];
        float lowerIn[kLanes];
        float scaled[kLanes];
        KzStore(magnitudes, KzLaneAndBits(x, 0x7FFFFFFFu));
        KzStore(upperIn, (x > floor ? x : floor) + floor);
        KzStore(lowerIn, (x < -floor ? x : -floor) - floor);
        KzStore(scaled, KzSplat<V>(kCrossingScale) * x);
        for (std::uint32_t k = 0; k < kLanes; ++k) {
            const float magnitude = magnitudes[k];
            if (magnitude > peak) {
                peak = magnitude;
            }
            upper.Step(upperIn[k]);
            lower.Step(lowerIn[k]);

            if (crossingCounter < kMaxCrossingCount) {
                ++crossingCounter;
            }
            const float y = scaled[k];
            if (y > upper.state) {
                if (crossingState < 0 && crossingCounter != 0) {
                    period = crossingCounter;
                    crossingCounter = 0;
                }
                crossingState = 1;
            }
            if (y < lower.state) {
                crossingState = -1;
            }

            const std::int32_t c = intervalCounter;
            intervalCounter = c + 1;
            if (c > interval) {
                peak_ = peak;
                crossingCounter_ = crossingCounter;
                period_ = period;
                Analyse();
                peak = peak_;
                crossingCounter = crossingCounter_;
                period = period_;
                intervalCounter = intervalCounter_;
                estimate = output_.state;
            }
            if (dst != nullptr) {
                dst[i + k] = estimate;
            }
        }
    });
    peak_ = peak;
    upperEnvelope_.state = upper.state;
    lowerEnvelope_.state = lower.state;
    crossingCounter_ = crossingCounter;
    crossingState_ = crossingState;
    period_ = period;
    intervalCounter_ = intervalCounter;
}

void KzPeriodDetectorBlock::Analyse() {
    if (period_ != 0) {
        if (quiet_ == 0 && std::abs(period_ - (acceptedPeriod_ >> 1)) < kHalfPeriodSlack) {
            crossingCounter_ = AddCrossings(crossingCounter_, period_);
        } else {
            const auto low = 1 + static_cast<std::int32_t>(kAcceptLow * lastPeriod_);
            const auto high = 1 + static_cast<std::int32_t>(kAcceptHigh * lastPeriod_);
            if (low < period_ && period_ < high) {
                acceptedPeriod_ = period_;
            }
            lastPeriod_ = period_;
        }
    }
    // The value written 122 analyses ago comes out as this one goes in.
    const float replayed = history_.TapFull(output_.state);
    float target;
    if (peak_ < kQuietPeak) {
        target = replayed;
        quiet_ = 1;
    } else {
        quiet_ = 0;
        // Periods come from the crossing counter, which is at least 1 and saturates; the test
        // keeps the division finite whatever the state holds.
        target = acceptedPeriod_ > 0 ? 1.0f / static_cast<float>(acceptedPeriod_) : output_.state;
    }
    const float current = output_.state;
    const float low = target < current ? target : current;
    const float high = target < current ? current : target;
    const float ratio = low / high;
    output_.state = (current - target) * ratio + target;
    intervalCounter_ = 0;
    period_ = 0;
    peak_ = 0.0f;
}

std::uint32_t KzPeriodDetectorBlock::Sanitize() {
    return KzSanitizeValue(peak_, 0.0f) + output_.Sanitize() + upperEnvelope_.Sanitize() +
           lowerEnvelope_.Sanitize() + history_.Sanitize();
}

const KzParamTable* KzPeriodDetectorBlock::Params() const {
    static constexpr KzParamTable kTable{.policy = {.valueFirst = false}};
    return &kTable;
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePeriodDetectorBlock(const KzBlockCreateArgs& args) {  // 0x21d
    return KzNewBlock<KzPeriodDetectorBlock>(args.host, args.inputs, args.outputs);
}
