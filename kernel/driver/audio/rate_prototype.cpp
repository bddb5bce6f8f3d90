#include "kernel/driver/audio/rate_prototype.h"

#include <bit>
#include <cmath>

#include "kernel/driver/audio/sample_rate_converter.h"

namespace {

constexpr float kPi = 3.14159265f;
// Centre of the 1296-point prototype: t = n - 647.5 is never 0.
constexpr float kCentre = 647.5f;
constexpr std::uint32_t kTableSize = KzSampleRateConverter::kTableSize;
constexpr std::uint32_t kPhases = KzSampleRateConverter::kPhases;

// The cutoffs converters between rates of whole hertz meet at every start: up (lower rate = the
// input rate) and halving. Each is the correctly rounded quotient, whatever the rates, as long as
// 36 times the input rate is a whole float (any rate up to 466,033 Hz).
constexpr float kSharedCutoffs[] = {1.0f / static_cast<float>(kPhases),
                                    1.0f / static_cast<float>(2 * kPhases)};
constexpr std::size_t kShared = sizeof(kSharedCutoffs) / sizeof(kSharedCutoffs[0]);

// Designed in place, where they are kept.
struct SharedPrototypes {
    SharedPrototypes() {
        for (std::size_t k = 0; k < kShared; ++k) {
            KzDesignRatePrototype(kSharedCutoffs[k], tables[k]);
        }
    }
    float tables[kShared][kTableSize];
};

}  // namespace

// Out of line, so that the shared designs and the callers' run the same instructions.
__attribute__((noinline)) void KzDesignRatePrototype(float cutoff, float* h) {
    constexpr std::uint32_t n = kTableSize;
    const float c = cutoff;
    double sum = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) - kCentre;
        h[i] = c * sinf(kPi * c * t) / (kPi * t);
        sum += h[i];
    }
    const auto firstSum = static_cast<float>(sum);
    for (std::uint32_t i = 0; i < n; ++i) {
        h[i] = h[i] / firstSum;
    }
    // Blackman window over the 1296 points.
    const float last = static_cast<float>(n - 1);
    sum = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        const float w = 0.42f - 0.5f * cosf(2.0f * kPi * fi / last) +
                        static_cast<float>(0.08 * std::cos(4.0 * M_PI * i / (n - 1.0)));
        h[i] = w * h[i];
        sum += h[i];
    }
    const float scale = static_cast<float>(kPhases) / static_cast<float>(sum);
    for (std::uint32_t i = 0; i < n; ++i) {
        h[i] = h[i] * scale;
    }
}

const float* KzSharedRatePrototype(float cutoff) {
    for (std::size_t k = 0; k < kShared; ++k) {
        if (std::bit_cast<std::uint32_t>(cutoff) ==
            std::bit_cast<std::uint32_t>(kSharedCutoffs[k])) {
            static const SharedPrototypes shared;
            return shared.tables[k];
        }
    }
    return nullptr;
}
