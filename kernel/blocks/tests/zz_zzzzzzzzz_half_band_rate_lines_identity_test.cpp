// The half-band interpolator and decimator that keep only the state the next call reads (the
// interpolator's last three inputs and pending frame, the decimator's waiting frame and stage)
// against the versions that copied a call's frames through the object, kept as the reference in
// half_band_rate_reference.h. Over call sizes around every edge (empty, one frame, odd and even
// with either carry, full blocks and counts past them), with `out` apart from `in` and the same
// buffer, every output and the state a later call reads must match bit for bit, for ordinary,
// silent, denormal, near-overflow and over-range input and input with NaNs and infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/rate/half_band_decimator.h"
#include "kernel/blocks/rate/half_band_interpolator.h"
#include "kernel/blocks/tests/support/half_band_rate_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace half_band_lines {

using kz_test::IdentitySignal;
using kz_test::SameBits;

constexpr std::uint32_t kCalls[] = {128, 7,  0,   1,   1, 2,   3,  128, 3,   3,   2,   129,
                                    64,  65, 127, 200, 1, 0,   66, 5,   128, 127, 128, 31,
                                    32,  33, 4,   6,   8, 128, 1,  2,   0,   128, 9,   10};

// Input for call `call`: the signal, with a NaN and an infinity now and then.
std::vector<float> CallInput(IdentitySignal s, std::uint32_t call, std::uint32_t& at) {
    std::vector<float> x(KZ_BLOCK_FRAMES + 8);
    for (float& v : x) {
        v = kz_test::IdentitySignalAt(s, at++);
    }
    if (call % 11 == 5) {
        x[call % 4] = std::numeric_limits<float>::quiet_NaN();
        x[7] = -std::numeric_limits<float>::infinity();
    }
    return x;
}

void ExpectSameOutput(const float* a, const float* b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_TRUE(SameBits(a[i], b[i])) << "frame " << i << ": " << a[i] << " against " << b[i];
    }
}

// The interpolator and its reference: n output frames written, the input frames read answered.
struct InterpolatorPair {
    KzHalfBandInterpolator fresh;
    kz_test::HalfBandInterpolatorReference reference;

    std::uint32_t Frames(std::uint32_t n) const { return fresh.InputFrames(n); }
    static std::uint32_t Written(std::uint32_t n, std::uint32_t) {
        return n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
    }
    void ExpectSameState() const {
        ASSERT_EQ(fresh.Carry(), reference.carry);
        for (std::uint32_t k = 0; k < KzHalfBandInterpolator::kHistoryFrames; ++k) {
            EXPECT_TRUE(SameBits(fresh.History()[k], reference.history[k])) << "history " << k;
        }
        if (fresh.Carry() == 0) {
            EXPECT_TRUE(SameBits(fresh.Pending(), reference.staging[0]));
        }
    }
};

// The decimator and its reference: the half-rate frames written, as many as answered.
struct DecimatorPair {
    KzHalfBandDecimator fresh;
    kz_test::HalfBandDecimatorReference reference;

    std::uint32_t Frames(std::uint32_t n) const { return fresh.OutputFrames(n); }
    static std::uint32_t Written(std::uint32_t, std::uint32_t m) { return m; }
    void ExpectSameState() const {
        ASSERT_EQ(fresh.Carry(), reference.carry);
        if (fresh.Carry() != 0) {
            EXPECT_TRUE(SameBits(fresh.Waiting(), reference.buffer[0]));
        }
        const KzHalfBandStage& a = fresh.Stage();
        const KzHalfBandStage& b = reference.stage;
        EXPECT_TRUE(SameBits(a.yA, b.yA) && SameBits(a.xA, b.xA) && SameBits(a.y1, b.y1) &&
                    SameBits(a.y2, b.y2) && SameBits(a.x1, b.x1) && SameBits(a.x2, b.x2));
    }
};

// Every call of kCalls on both, the output apart from the input and in place.
template <class Pair>
void ExpectSameCalls(IdentitySignal signal) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "apart");
        Pair pair;
        std::uint32_t at = 0;
        for (std::uint32_t call = 0; call < std::size(kCalls); ++call) {
            SCOPED_TRACE(call);
            const std::uint32_t n = kCalls[call];
            std::vector<float> x = CallInput(signal, call, at);
            std::vector<float> expected(KZ_BLOCK_FRAMES + 8, -7.0f);
            std::vector<float> apart(KZ_BLOCK_FRAMES + 8, -7.0f);
            std::vector<float> shared = x;
            const std::uint32_t m = pair.reference.Process(x.data(), n, expected.data());
            float* out = inPlace ? shared.data() : apart.data();
            ASSERT_EQ(pair.Frames(n), m);
            ASSERT_EQ(pair.fresh.Process(shared.data(), n, out), m);
            const std::uint32_t written = Pair::Written(n, m);
            ExpectSameOutput(out, expected.data(), written);
            if (!inPlace) {
                EXPECT_TRUE(SameBits(apart[written], -7.0f)) << "wrote past the call's frames";
            }
            pair.ExpectSameState();
        }
    }
}

class HalfBandRateLines : public testing::TestWithParam<IdentitySignal> {};

TEST_P(HalfBandRateLines, InterpolatorMatchesTheStagingCopy) {
    ExpectSameCalls<InterpolatorPair>(GetParam());
}

TEST_P(HalfBandRateLines, DecimatorMatchesTheBufferCopy) {
    ExpectSameCalls<DecimatorPair>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, HalfBandRateLines,
                         testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                         IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                         IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName{});

}  // namespace half_band_lines
