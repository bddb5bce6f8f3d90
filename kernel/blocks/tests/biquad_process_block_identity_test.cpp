// A biquad section's ProcessBlock, which steps its samples without the anti-denormal value where
// that value could not change a sum and falls back to the steps themselves where it could,
// against the section's words run step by step (KzSecondOrderWords::Run), kept as the
// reference. Outputs and words (coefficients and state) must match bit for bit for several
// designs, on loud, quiet, tiny, decaying, silent, denormal, huge and non-finite input, over
// runs around every edge of the eight-sample checks and past a whole block, separate and in
// place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/tests/support/identity_signals.h"

struct KzBiquadWordsSetter {
    static void Set(KzBiquadSection& s, const KzSecondOrderWords& w) { s.words_ = w; }
};

namespace {

constexpr std::uint32_t kMaxRun = 2 * KZ_BLOCK_FRAMES + 5;
constexpr std::uint32_t kRuns[] = {128, 0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 127, 128, 129, 261, 64};

struct Design {
    const char* name;
    std::uint32_t type;
    float hz;
    float db;
    float q;
    // Words set in place of the design's when b0 is not zero.
    KzSecondOrderWords words = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

constexpr Design kDesigns[] = {
    {"lowpass2", KZ_BIQUAD_LOWPASS2, 800.0f, 0.0f, 0.7f},
    {"highpass2", KZ_BIQUAD_HIGHPASS2, 40.0f, 0.0f, 0.5f},
    {"peak", KZ_BIQUAD_PEAK_CONSTANT_Q, 2500.0f, 9.0f, 4.0f},
    {"bandpass", KZ_BIQUAD_BANDPASS, 300.0f, 0.0f, 10.0f},
    {"lowshelf1", KZ_BIQUAD_LOW_SHELF1, 200.0f, -12.0f, 0.7f},
    {"pass", KZ_BIQUAD_PASS, 1000.0f, 0.0f, 0.7f},
    // Sections without feedback (f1 and f2 zero, of either sign) but with both feed-forward
    // delays.
    {"fir", KZ_BIQUAD_PASS, 0.0f, 0.0f, 0.0f, {0.5f, -0.3f, 0.2f, 0.0f, 0.0f, 0.25f, -0.125f}},
    {"fir negative zeros",
     KZ_BIQUAD_PASS,
     0.0f,
     0.0f,
     0.0f,
     {-1.5f, 0.0f, -0.75f, -0.0f, -0.0f, -0.0f, 0.0f}},
};

// Input sample i of signal s: the identity signals, then a quiet and a tiny noise, an impulse
// that decays into silence, a sine whose level falls through the smallest normal floats, noise
// with a NaN and an infinity in it, and zeros of both signs among noise.
constexpr std::uint32_t kSignals = 11;

float SignalAt(std::uint32_t s, std::uint32_t i) {
    using kz_test::IdentitySignal;
    const float noise = kz_test::IdentitySignalAt(IdentitySignal::kNoise, i, 0);
    switch (s) {
        case 5:
            return 1e-4f * noise;
        case 6:
            return 3e-8f * noise;
        case 7:
            return i == 3 ? 1.0f : 0.0f;
        case 8:
            return std::sin(0.05f * static_cast<float>(i)) *
                   std::exp(-0.02f * static_cast<float>(i));
        case 9:
            if (i == 200) {
                return std::numeric_limits<float>::quiet_NaN();
            }
            return i == 450 ? std::numeric_limits<float>::infinity() : noise;
        case 10:
            return i % 3 == 0 ? -0.0f : (i % 5 == 0 ? 0.0f : noise);
        default:
            return kz_test::IdentitySignalAt(static_cast<IdentitySignal>(s), i, 0);
    }
}

void Configure(KzBiquadSection& s, const KzEngineContext& ctx, const Design& d) {
    s.SetHost(&ctx);
    s.Update();
    const std::uint32_t f = KzBitsFromFloat(d.hz);
    const std::uint32_t g = KzBitsFromFloat(d.db);
    const std::uint32_t q = KzBitsFromFloat(d.q);
    s.SetParam(KzBiquadSection::kParamFrequency, &f);
    s.SetParam(KzBiquadSection::kParamGain, &g);
    s.SetParam(KzBiquadSection::kParamQ, &q);
    s.SetParam(KzBiquadSection::kParamType, &d.type);
    s.Design();
    if (d.words.b0 != 0.0f) {
        KzBiquadWordsSetter::Set(s, d.words);
    }
}

void ExpectProcessBlockMatchesSteps(bool inPlace) {
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    for (const Design& d : kDesigns) {
        for (std::uint32_t signal = 0; signal < kSignals; ++signal) {
            SCOPED_TRACE(std::string(d.name) + ", signal " + std::to_string(signal));
            KzBiquadSection section;
            Configure(section, ctx, d);
            KzSecondOrderWords reference = section.Words();
            std::uint32_t frame = 0;
            for (std::uint32_t pass = 0; pass < 3; ++pass) {
                for (std::uint32_t run = 0; run < std::size(kRuns); ++run) {
                    const std::uint32_t n = kRuns[run];
                    float in[kMaxRun];
                    float out[kMaxRun];
                    float want[kMaxRun];
                    for (std::uint32_t i = 0; i < kMaxRun; ++i) {
                        in[i] = SignalAt(signal, frame + i);
                        out[i] = -7.0f;
                        want[i] = -7.0f;
                    }
                    frame += n;
                    reference.Run(in, want, n);
                    if (inPlace) {
                        std::memcpy(out, in, sizeof out);
                        for (std::uint32_t i = n; i < kMaxRun; ++i) {
                            want[i] = in[i];
                        }
                        section.ProcessBlock(out, out, n);
                    } else {
                        section.ProcessBlock(in, out, n);
                    }
                    ASSERT_EQ(0, std::memcmp(out, want, sizeof out))
                        << "pass " << pass << ", run " << run;
                    const KzSecondOrderWords& got = section.Words();
                    ASSERT_EQ(0, std::memcmp(&got, &reference, sizeof got))
                        << "pass " << pass << ", run " << run;
                }
            }
        }
    }
}

TEST(BiquadProcessBlockIdentity, MatchesTheSteps) {
    ExpectProcessBlockMatchesSteps(false);
}

TEST(BiquadProcessBlockIdentity, InPlaceMatchesTheSteps) {
    ExpectProcessBlockMatchesSteps(true);
}

}  // namespace
