// A wrapped phase's rewrap, which takes its whole steps off as one exact product where it can,
// against the rewrap by fmod it replaced, kept here as the reference: the same double (NaN as any
// NaN) over a table of edge cases (signed zeros, phases on and beside whole multiples of the step
// and the quotient bound, huge, subnormal and not finite phases, steps of few and many bits,
// subnormal, huge, infinite, zero, negative and NaN steps, limits inside, at the ends of and
// outside the range), a random sweep of phases, steps and limits, and phases stepped by an
// oscillator whose frequency is a stereo modulated delay's (0x240) output, as in the patches
// where the rewrap runs on every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>

#include "kernel/blocks/shaper/dual_saw_oscillator.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"

namespace wrapped_phase_rewrap {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kTiniest = std::numeric_limits<double>::denorm_min();

// KzWrappedPhase::Rewrap as it was, on `p` in place of the phase.
double RewrappedBefore(const KzWrappedPhase& w, double p) {
    if (!(w.step > 0.0)) {
        return p;
    }
    if (!std::isfinite(p)) {
        return 0.0;
    }
    double r = std::fmod(p, w.step);
    if (r > w.limit) {
        r -= w.step;
    } else if (r <= w.limit - w.step) {
        r += w.step;
    }
    return r;
}

bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

KzWrappedPhase PhaseWith(double limit, double step, double increment = 0.0) {
    KzWrappedPhase w;
    w.limit = limit;
    w.step = step;
    w.increment = increment;
    return w;
}

// Both forms on `p`, and Rewrap on the stored phase; false (with a failure) on a difference.
bool ExpectRewrapsAlike(const KzWrappedPhase& w, double p) {
    const double before = RewrappedBefore(w, p);
    const double now = w.Rewrapped(p);
    KzWrappedPhase stored = w;
    stored.phase = p;
    stored.Rewrap();
    if (SameDouble(before, now) && SameDouble(before, stored.phase)) {
        return true;
    }
    ADD_FAILURE() << std::hexfloat << "phase " << p << ", step " << w.step << ", limit " << w.limit
                  << ": " << before << " by fmod, " << now << " and " << stored.phase;
    return false;
}

// Phases on and beside k steps for k around the bounds the product form relies on: small k,
// 2^26 (the quotient bound) and the powers of two where the step's trailing zeros run out.
void ExpectMultiplesAlike(const KzWrappedPhase& w) {
    for (double k : {0.0, 1.0, 2.0, 3.0, 4.0, 7.0, 0x1p12, 0x1p26 - 1.0, 0x1p26, 0x1p26 + 1.0,
                     0x1p27, 0x1p40, 0x1p52, 0x1p53}) {
        for (double half : {0.0, 0.5}) {
            const double centre = (k + half) * w.step;
            if (!std::isfinite(centre)) {
                continue;
            }
            for (double p : {centre, std::nextafter(centre, kInf), std::nextafter(centre, -kInf)}) {
                if (!ExpectRewrapsAlike(w, p) || !ExpectRewrapsAlike(w, -p)) {
                    return;
                }
            }
        }
    }
}

TEST(WrappedPhaseRewrap, EdgeCasesMatchTheRemainderForm) {
    const double steps[] = {2.0,
                            1.0,
                            0.75,
                            3.0,
                            0.1,
                            1.0 / 3.0,
                            0x1.0000000000001p1,
                            0x1.fffffffffffffp0,
                            0x1.8p-20,
                            kTiniest,
                            3 * kTiniest,
                            0x1.8p-1070,
                            kMinNormal,
                            std::nextafter(kMinNormal, 0.0),
                            0x1p-1023,
                            0x1p-40,
                            0x1p40,
                            1e-300,
                            0x1p959,
                            0x1.8p959,
                            std::nextafter(0x1p960, 0.0),
                            0x1p960,
                            0x1.8p998,
                            1e300,
                            kMax,
                            kInf,
                            0.0,
                            -0.0,
                            -2.0,
                            kNan};
    const double phases[] = {0.0,
                             -0.0,
                             kTiniest,
                             -kTiniest,
                             kMinNormal,
                             1e-300,
                             0.5,
                             -0.5,
                             1.0,
                             -1.0,
                             std::nextafter(-1.0, 0.0),
                             std::nextafter(-1.0, -2.0),
                             -3.0,
                             2.5,
                             1e15,
                             -1e15,
                             0x1p60,
                             1e300,
                             -1e300,
                             kMax,
                             -kMax,
                             kInf,
                             -kInf,
                             kNan};
    std::uint32_t checked = 0;
    for (double step : steps) {
        for (double limit :
             {1.0, 0.0, -0.0, 0.5, -0.25, 0.5 * step, step, std::nextafter(step, 0.0), -step,
              2.5 * step, 1e300, -1e300, kInf, -kInf, kNan}) {
            const KzWrappedPhase w = PhaseWith(limit, step);
            ExpectMultiplesAlike(w);
            for (double p : phases) {
                ASSERT_TRUE(ExpectRewrapsAlike(w, p));
                ++checked;
            }
            // The ends of the range and their neighbours, where the adjustment decides.
            const double low = limit - step;
            for (double p : {limit, low, std::nextafter(limit, kInf), std::nextafter(limit, -kInf),
                             std::nextafter(low, kInf), std::nextafter(low, -kInf), low - step,
                             limit + step}) {
                ASSERT_TRUE(ExpectRewrapsAlike(w, p));
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 10000u);
}

// A step of `bits` significant bits at 2^exponent (bits from 1 to 53).
double StepOf(std::mt19937_64& rng, int exponent, int bits) {
    const std::uint64_t significand = (rng() | (std::uint64_t{1} << 52)) >> (53 - bits);
    return std::ldexp(static_cast<double>(significand), exponent - bits + 1);
}

TEST(WrappedPhaseRewrap, RandomPhasesStepsAndLimitsMatchTheRemainderForm) {
    std::mt19937_64 rng(0x247);
    std::uniform_int_distribution<int> exponents(-1074, 1023);
    std::uniform_int_distribution<int> nearExponents(-8, 8);
    std::uniform_int_distribution<int> bitCounts(1, 53);
    std::uniform_int_distribution<int> quotientBits(0, 40);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> ulps(-4, 4);
    for (std::uint32_t t = 0; t < 2'000'000; ++t) {
        // Mostly ordinary steps of few or many bits, some anywhere in the range (subnormal and
        // huge ones among them); the usual step of 2 often.
        double step = 2.0;
        switch (t % 4) {
            case 0:
                step = StepOf(rng, nearExponents(rng), bitCounts(rng));
                break;
            case 1:
                step = StepOf(rng, exponents(rng), bitCounts(rng));
                break;
            case 2:
                step = StepOf(rng, nearExponents(rng), 1 + bitCounts(rng) % 4);
                break;
            default:
                break;
        }
        if (step == 0.0 || !std::isfinite(step)) {
            continue;
        }
        // A phase some whole and fractional number of steps away, often exactly on a multiple
        // or a few ulps beside one.
        const double quotient = std::ldexp(unit(rng), quotientBits(rng));
        double p = (t % 3 == 0 ? std::floor(quotient) : quotient) * step;
        for (int u = ulps(rng); u != 0 && std::isfinite(p); u += u > 0 ? -1 : 1) {
            p = std::nextafter(p, u > 0 ? kInf : -kInf);
        }
        if (rng() % 2 == 0) {
            p = -p;
        }
        const double limits[] = {1.0, step * unit(rng), step * (2.0 * unit(rng) - 0.5), 0.5 * step};
        const KzWrappedPhase w = PhaseWith(limits[t % 4], step);
        ASSERT_TRUE(ExpectRewrapsAlike(w, p)) << "case " << t;
    }
}

// Advance as it was, with the rewrap by fmod.
double AdvancedBefore(const KzWrappedPhase& w, double p) {
    p += w.increment;
    if (p > w.limit) {
        p -= w.step;
    }
    if (!(p > w.limit - w.step && p <= w.limit)) {
        p = RewrappedBefore(w, p);
    }
    return p;
}

// Phases stepped four times a frame on the stereo modulated delay's output as the frequency, as
// the oscillator takes it (half the input times a factor), over factors from the patches' to
// thousands of steps a frame: every phase after every step the same.
TEST(WrappedPhaseRewrap, PhasesDrivenByAStereoModDelayMatchTheRemainderForm) {
    kz_test::BlockRig rig(44100.0f);
    std::unique_ptr<KzBlock> delay = kz_test::CreateOnRig(0x240, rig);
    ASSERT_NE(delay, nullptr);
    constexpr float kFactors[] = {1.0f, 3.0f, 40.0f, 1000.0f, 16000.0f};
    double phases[std::size(kFactors)] = {0.0, 0.5, -0.25, 0.999, -0.999};
    std::uint64_t rewraps = 0;
    for (std::uint32_t run = 0; run < 200; ++run) {
        if (run % 25 == 0) {
            kz_test::StereoModDelaySettings(*delay, run / 25);
        }
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const float t = static_cast<float>(run * KZ_BLOCK_FRAMES + i);
            rig.In(0)[i] = 0.8f * std::sin(0.031f * t) + 0.3f * std::sin(0.47f * t);
            rig.In(1)[i] = 0.5f * std::sin(0.013f * t);
        }
        delay->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t k = 0; k < std::size(kFactors); ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                const float output = rig.Out(k % 2)[i];
                const KzWrappedPhase w =
                    PhaseWith(1.0, 2.0, static_cast<double>(output * 0.5f * kFactors[k]));
                for (std::uint32_t s = 0; s < 4; ++s) {
                    const double before = AdvancedBefore(w, phases[k]);
                    const double now = w.Advanced(phases[k]);
                    ASSERT_TRUE(SameDouble(before, now))
                        << std::hexfloat << "run " << run << " frame " << i << " factor "
                        << kFactors[k] << ": from " << phases[k] << " by " << w.increment << ", "
                        << before << " by fmod, " << now;
                    const double sum = phases[k] + w.increment;
                    rewraps += !(sum > -1.0 && sum <= 1.0) && !(sum > 1.0 && sum - 2.0 > -1.0);
                    phases[k] = now;
                }
            }
        }
    }
    // The larger factors rewrap on most steps.
    EXPECT_GT(rewraps, 100000u);
}

}  // namespace wrapped_phase_rewrap
