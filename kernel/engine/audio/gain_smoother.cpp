#include "kernel/engine/audio/gain_smoother.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "kernel/blocks/common/float_lanes.h"

KzResult KzSmoothingSection::SetCutoff(float f) {
    if (!(f >= 0.0f)) {
        return KZ_E_NEGATIVE_VALUE;
    }
    cutoff = f;
    const double exponent = -2.0 * std::numbers::pi * static_cast<double>(f) / rate;
    coefficient = std::exp(static_cast<float>(exponent));
    RecomputeIncrement();
    return KZ_S_OK;
}

KzResult KzSmoothingSection::SetTime(float seconds, float timeConstants) {
    if (!(seconds >= 0.0f)) {
        return KZ_E_NEGATIVE_VALUE;
    }
    const double k = timeConstants;
    const double t = seconds;
    cutoff = static_cast<float>(k / (2.0 * std::numbers::pi * t));
    coefficient = std::exp(static_cast<float>(-(k / t) / rate));
    RecomputeIncrement();
    return KZ_S_OK;
}

KzGainSmoother::KzGainSmoother() {
    section.cutoff = 1.0f;
    section.rate = 44100.0f;
    section.aim.target = 1.0f;
    section.SetCutoff(1.0f);
    section.state = KZ_ANTI_DENORMAL;
    section.SetTime(kTimeSeconds, kTimeConstants);
}

namespace {

// Samples a block's meter takes at once: their values wait on the stack for the meter, which
// visits them one by one only when the block reaches full scale.
constexpr std::uint32_t kMeterChunk = 64;

// |v| by lane: the sign bit cleared, as std::fabs does.
inline float Magnitude(float v) {
    return std::fabs(v);
}
inline KzFloat4 Magnitude(KzFloat4 v) {
    return reinterpret_cast<KzFloat4>(reinterpret_cast<KzInt4>(v) & 0x7FFFFFFF);
}

}  // namespace

void KzGainSmoother::Process(const float* in, std::uint32_t count, float* out, bool accumulate) {
    if (out == nullptr || out == in) {
        out = const_cast<float*>(in);
        accumulate = false;
    }
    // State, coefficients and meter in locals, stored once: as members they would go through
    // memory every sample, since out could alias them as far as the compiler knows.
    float state = section.state;
    const float coefficient = section.coefficient;
    const float increment = section.LoadAim().increment;
    KzPeakMeter peak = meter;
    // A state the step maps onto itself, bit for bit, stays there for the whole block: the
    // recursion (a multiply and an add in series every sample) is then left out, and the
    // samples, each independent of the others, run four to a vector.
    const float next = coefficient * state + increment;
    const bool settled = std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(state);
    // Each chunk's values go to the meter as a block: its largest magnitude (NaN left out, as
    // the meter's comparison leaves it) decides whether the meter needs them one by one. An
    // accumulating chunk keeps its values on the stack for that.
    float values[kMeterChunk];
    auto run = [&]<bool kAccumulate, bool kSettled>() {
        for (std::uint32_t done = 0; done < count; done += kMeterChunk) {
            const std::size_t n = count - done < kMeterChunk ? count - done : kMeterChunk;
            const float* x = in + done;
            float* y = out + done;
            float largest = 0.0f;
            if constexpr (kSettled) {
                KzFloat4 largest4 = {};
                auto step = [&](auto lane, std::size_t i) {
                    using V = decltype(lane);
                    const V v =
                        (KzLoad<V>(x + i) + KzSplat<V>(KZ_ANTI_DENORMAL)) * KzSplat<V>(state);
                    if constexpr (kAccumulate) {
                        KzStore(values + i, v);
                        KzStore(y + i, KzLoad<V>(y + i) + v);
                    } else {
                        KzStore(y + i, v);
                    }
                    if constexpr (sizeof(V) == sizeof(float)) {
                        largest = KzLaneMax(Magnitude(v), largest);
                    } else {
                        largest4 = KzLaneMax(Magnitude(v), largest4);
                    }
                };
                // A pointer-wide index: the loop's bound then needs no check for wrapping.
                std::size_t i = 0;
                for (; i + 4 <= n; i += 4) {
                    step(KzFloat4{}, i);
                }
                for (; i < n; ++i) {
                    step(0.0f, i);
                }
                for (std::uint32_t k = 0; k < 4; ++k) {
                    largest = KzLaneMax(largest4[k], largest);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    state = coefficient * state + increment;
                    const float v = (x[i] + KZ_ANTI_DENORMAL) * state;
                    if constexpr (kAccumulate) {
                        values[i] = v;
                        y[i] += v;
                    } else {
                        y[i] = v;
                    }
                    largest = KzLaneMax(Magnitude(v), largest);
                }
            }
            // Written alone, the output holds the values themselves.
            peak.FeedBlock(kAccumulate ? values : y, static_cast<std::uint32_t>(n), largest);
        }
    };
    if (settled) {
        accumulate ? run.operator()<true, true>() : run.operator()<false, true>();
    } else {
        accumulate ? run.operator()<true, false>() : run.operator()<false, false>();
    }
    section.state = state;
    meter = peak;
}

KzResult KzGainSmoother::SetSampleRate(float rate) {
    if (!std::isfinite(rate) || !(rate > 0.0f)) {
        return KZ_E_INVALIDARG;
    }
    section.rate = rate;
    section.SetCutoff(section.cutoff);
    section.SetTime(kTimeSeconds, kTimeConstants);
    return KZ_S_OK;
}

void KzGainSmoother::SetMute(bool on) {
    KzStoreParameter(mute, static_cast<std::uint8_t>(on ? 1 : 0));
    section.SetTarget(on ? KZ_ANTI_DENORMAL : storedGain);
}

KzResult KzDbToGain(KzGainSmoother* smoother, std::int32_t value, bool clamp) {
    float db = static_cast<float>(value) * (1.0f / 65536.0f);
    const float lo = clamp ? KZ_DB_GAIN_CLAMP_MIN : KZ_DB_GAIN_MIN;
    const float hi = clamp ? KZ_DB_GAIN_CLAMP_MAX : KZ_DB_GAIN_MAX;
    if (db > hi) {
        db = hi;
    } else if (db < lo) {
        db = lo;
    }
    const float gain = std::pow(10.0f, db / 20.0f);
    smoother->storedGain = gain;
    if (KzLoadParameter(smoother->mute) == 0) {
        smoother->section.SetTarget(gain);
    }
    return KZ_S_OK;
}
