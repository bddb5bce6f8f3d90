// The count of calm steps of a wrapped phase takes the larger of its bounds' magnitudes inline
// (std::fmax was a library call on every tested frame of the oscillator's silent path). Against
// the count as it was, kept here as the reference: the same count for bounds whose magnitudes
// differ either way, at rest and climbing both ways, huge and tiny values, phases at and beside
// the bounds, outside them and not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/blocks/shaper/dual_saw_oscillator.h"

namespace calm_steps_inline_max {

// KzWrappedPhase::CalmSteps as it was, with std::fmax.
std::uint32_t CalmStepsBefore(const KzWrappedPhase& w, double p) {
    const double low = w.limit - w.step;
    if (!(p > low && p <= w.limit)) {
        return 0;
    }
    const double room = w.increment >= 0.0 ? w.limit - p : p - low;
    const double magnitude = std::fmax(std::fabs(w.limit), std::fabs(low));
    const double perStep = std::fabs(w.increment) * (1.0 + 0x1p-40) + magnitude * 0x1p-50;
    const double steps = room / perStep * (1.0 - 0x1p-40) - 1.0;
    if (!(steps >= 1.0)) {
        return 0;
    }
    return steps < 0x1p20 ? static_cast<std::uint32_t>(steps) : 1u << 20;
}

TEST(CalmStepsInlineMax, CountsAsWithTheLibraryMaximum) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t counted = 0;
    for (double limit : {1.0, 0.5, 3.0, -0.25, 0.0, 1e300, -1e300, 1e-300, kInf, kNan}) {
        for (double step : {2.0, 0.75, 5.0, 1e-300, 1e300, kInf}) {
            for (double increment : {0.0, 1e-300, -1e-300, 1e-9, -1e-9, 0.25, -0.25, 1e250}) {
                const double low = limit - step;
                for (double p : {limit, low, std::nextafter(low, kInf), 0.5 * (limit + low),
                                 std::nextafter(limit, -kInf), limit + 1.0, kNan}) {
                    KzWrappedPhase w;
                    w.limit = limit;
                    w.step = step;
                    w.increment = increment;
                    const std::uint32_t before = CalmStepsBefore(w, p);
                    ASSERT_EQ(w.CalmSteps(p), before)
                        << "limit " << limit << ", step " << step << ", increment " << increment
                        << ", phase " << p;
                    counted += before > 0 && before < (1u << 20);
                }
            }
        }
    }
    // Counts that the bounds' magnitude decides, not only the cap and none.
    EXPECT_GT(counted, 50u);
}

}  // namespace calm_steps_inline_max
