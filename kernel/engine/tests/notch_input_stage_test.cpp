// Notch bank coefficients and response against a double-precision reference, and the input
// stage around it: payload checks, enabling, the quiet/loud blend and rebuilding at a new rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "kernel/engine/input/input_stage_block.h"
#include "kernel/engine/input/notch_filter_bank.h"

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<std::uint8_t> Payload(const std::vector<KzNotchBand>& bands) {
    const auto n = static_cast<std::uint32_t>(bands.size());
    std::vector<std::uint8_t> p(4 + 8 * bands.size());
    std::memcpy(p.data(), &n, 4);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        std::memcpy(&p[4 + 8 * i], &bands[i].frequency, 4);
        std::memcpy(&p[8 + 8 * i], &bands[i].q, 4);
    }
    return p;
}

KzEngineContext Context(float rate) {
    KzEngineContext ctx;
    ctx.rate = rate;
    ctx.invRate = 1.0f / rate;
    return ctx;
}

// Response at angle theta of the cookbook notch computed entirely in double.
std::complex<double> ReferenceNotch(double f, double q, double fs, double theta) {
    const double w = 2.0 * kPi * f / fs;
    const double a = std::sin(w) / (2.0 * q);
    const std::complex<double> z1 = std::polar(1.0, -theta);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = 1.0 - 2.0 * std::cos(w) * z1 + z2;
    const std::complex<double> den = (1.0 + a) - 2.0 * std::cos(w) * z1 + (1.0 - a) * z2;
    return num / den;
}

// Response of the stored (float) coefficients: gain x prod (1 + c0 z^-1 + c1 z^-2) /
// (1 - c2 z^-1 - c3 z^-2), evaluated in double.
std::complex<double> StoredResponse(const float* c, std::uint32_t bands, float gain, double theta) {
    const std::complex<double> z1 = std::polar(1.0, -theta);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = gain;
    for (std::uint32_t b = 0; b < bands; ++b, c += 4) {
        h *= (1.0 + double(c[0]) * z1 + double(c[1]) * z2) /
             (1.0 - double(c[2]) * z1 - double(c[3]) * z2);
    }
    return h;
}

TEST(NotchBank, CoefficientsOfOneBandAt60HzQ10) {
    const KzNotchBand band{60.0f, 10.0f};
    float c[4];
    float gain = 0.0f;
    ASSERT_TRUE(KzComputeNotchCoefficients(&band, 1, 48000.0f, c, gain));
    const double w = 2.0 * kPi * 60.0 / 48000.0;
    const double a = std::sin(w) / 20.0;
    EXPECT_EQ(c[0], static_cast<float>(-2.0 * std::cos(w)));
    EXPECT_EQ(c[1], 1.0f);
    EXPECT_EQ(c[2], static_cast<float>(2.0 * std::cos(w) / (1.0 + a)));
    EXPECT_EQ(c[3], static_cast<float>(-(1.0 - a) / (1.0 + a)));
    EXPECT_EQ(gain, static_cast<float>(1.0 / (1.0 + a)));

    // Several bands: the common gain is the single-precision product of each band's 1 / (1 + a).
    const KzNotchBand bands[3] = {{60.0f, 10.0f}, {120.0f, 5.0f}, {1000.0f, 2.0f}};
    float cs[12];
    ASSERT_TRUE(KzComputeNotchCoefficients(bands, 3, 44100.0f, cs, gain));
    float product = 1.0f;
    for (const KzNotchBand& b : bands) {
        const double wb = 2.0 * kPi * b.frequency / 44100.0;
        product *= static_cast<float>(1.0 / (1.0 + std::sin(wb) / (2.0 * b.q)));
    }
    EXPECT_EQ(gain, product);
}

// Runs `frames` samples of x(i) through the bank; answers the largest |y| of the last tenth.
template <typename Signal>
float SettledPeak(KzNotchFilterBank& bank, int frames, Signal x) {
    bank.Clear();
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float y = bank.Process(x(i));
        if (i >= frames - frames / 10) {
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

TEST(NotchBank, ResponseUnityAtDcAndNyquistNullAtTheNotch) {
    const double fs = 48000.0;
    const std::vector<KzNotchBand> bands = {{1000.0f, 2.0f}, {5000.0f, 4.0f}};
    float c[8];
    float gain = 0.0f;
    ASSERT_TRUE(KzComputeNotchCoefficients(bands.data(), 2, 48000.0f, c, gain));
    auto reference = [&](double theta) {
        return ReferenceNotch(1000.0, 2.0, fs, theta) * ReferenceNotch(5000.0, 4.0, fs, theta);
    };
    const double notch1 = 2.0 * kPi * 1000.0 / fs;
    const double notch2 = 2.0 * kPi * 5000.0 / fs;
    EXPECT_NEAR(std::abs(reference(0.0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(reference(kPi)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(reference(notch1)), 0.0, 1e-12);

    EXPECT_NEAR(std::abs(StoredResponse(c, 2, gain, 0.0)), 1.0, 1e-5);
    EXPECT_NEAR(std::abs(StoredResponse(c, 2, gain, kPi)), 1.0, 1e-5);
    EXPECT_LT(std::abs(StoredResponse(c, 2, gain, notch1)), 1e-5);
    EXPECT_LT(std::abs(StoredResponse(c, 2, gain, notch2)), 1e-5);
    for (double f : {10.0, 200.0, 800.0, 1200.0, 3000.0, 4800.0, 5200.0, 10000.0, 23000.0}) {
        const double theta = 2.0 * kPi * f / fs;
        EXPECT_NEAR(std::abs(StoredResponse(c, 2, gain, theta)), std::abs(reference(theta)), 1e-5)
            << f;
    }

    // The running cascade: DC and Nyquist pass at unity, a tone at a notch dies out.
    std::unique_ptr<KzNotchFilterBank> bank(KzNotchFilterBank::Create(c, 2, gain));
    ASSERT_NE(bank, nullptr);
    EXPECT_NEAR(SettledPeak(*bank, 9600, [](int) { return 0.5f; }), 0.5f, 1e-5f);
    EXPECT_NEAR(SettledPeak(*bank, 9600, [](int i) { return i % 2 ? 0.5f : -0.5f; }), 0.5f, 1e-5f);
    const float tone = SettledPeak(
        *bank, 9600, [&](int i) { return 0.5f * static_cast<float>(std::sin(notch1 * i)); });
    EXPECT_LT(tone, 1e-5f);
    // A 12 kHz tone (4 samples a cycle): its amplitude, from the mean square over whole cycles,
    // is scaled by the reference magnitude.
    bank->Clear();
    double sumSquares = 0.0;
    for (int i = 0; i < 9600; ++i) {
        const float y = bank->Process(0.5f * static_cast<float>(std::sin(kPi / 2.0 * i)));
        if (i >= 8640) {
            sumSquares += double(y) * y;
        }
    }
    EXPECT_NEAR(std::sqrt(2.0 * sumSquares / 960.0), 0.5 * std::abs(reference(kPi / 2.0)), 1e-5);
}

TEST(NotchBank, NarrowLowNotchKeepsItsShapeInSinglePrecision) {
    // 60 Hz, Q 10 at 48 kHz: 2 + c0 is about 1.2e-4, so rounding the coefficients to float moves
    // the DC gain by about 1e-3 and limits the null depth; the shape still follows the reference.
    const double fs = 48000.0;
    const KzNotchBand band{60.0f, 10.0f};
    float c[4];
    float gain = 0.0f;
    ASSERT_TRUE(KzComputeNotchCoefficients(&band, 1, 48000.0f, c, gain));
    EXPECT_NEAR(std::abs(StoredResponse(c, 1, gain, 0.0)), 1.0, 2e-3);
    EXPECT_NEAR(std::abs(StoredResponse(c, 1, gain, kPi)), 1.0, 1e-5);
    EXPECT_LT(std::abs(StoredResponse(c, 1, gain, 2.0 * kPi * 60.0 / fs)), 0.05);
    for (double f : {30.0, 54.0, 66.0, 120.0, 1000.0, 20000.0}) {
        const double theta = 2.0 * kPi * f / fs;
        EXPECT_NEAR(std::abs(StoredResponse(c, 1, gain, theta)),
                    std::abs(ReferenceNotch(60.0, 10.0, fs, theta)), 1e-2)
            << f;
    }
}

TEST(NotchBank, SanitizeReplacesBadStateAndCountsIt) {
    const KzNotchBand band{100.0f, 2.0f};
    float c[4];
    float gain = 0.0f;
    ASSERT_TRUE(KzComputeNotchCoefficients(&band, 1, 48000.0f, c, gain));
    std::unique_ptr<KzNotchFilterBank> bank(KzNotchFilterBank::Create(c, 1, gain));
    bank->Process(NAN);  // both states, the last input and the last output go bad
    EXPECT_EQ(bank->Sanitize(), 4u);
    EXPECT_EQ(bank->Sanitize(), 0u);
    EXPECT_EQ(bank->Process(0.0f), 0.0f);
}

TEST(NotchBank, UnstableBandsAreReported) {
    // Above Nyquist sin w turns negative; a small Q then makes 1 + a vanish.
    const KzNotchBand band{36000.0f, 0.5f};
    float c[4];
    float gain = 0.0f;
    EXPECT_FALSE(KzComputeNotchCoefficients(&band, 1, 48000.0f, c, gain));
}

class InputStageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stage_.SetHost(&ctx_);
        stage_.Update();
        stage_.Reset();
    }
    static void Lock(std::uint32_t flag, void* user) {
        auto* self = static_cast<InputStageTest*>(user);
        ++self->locks_;
        self->lastFlag_ = flag;
    }
    static void Unlock(void* user) { ++static_cast<InputStageTest*>(user)->unlocks_; }

    KzEngineContext ctx_ = Context(48000.0f);
    KzInputStageBlock stage_;
    int locks_ = 0;
    int unlocks_ = 0;
    std::uint32_t lastFlag_ = 99;
};

TEST_F(InputStageTest, MalformedPayloadsAreRefusedAndChangeNothing) {
    const auto good = Payload({{60.0f, 10.0f}});
    ASSERT_EQ(stage_.LoadNotchBank(good.data(), static_cast<std::uint32_t>(good.size())), 0u);
    ASSERT_EQ(stage_.EnableNotchBank(1), 0u);
    const KzNotchFilterBank* bank = stage_.bank();

    const auto two = Payload({{60.0f, 10.0f}, {120.0f, 10.0f}});
    std::vector<std::uint8_t> huge(8, 0);
    const std::uint32_t bigCount = 0x20000000u;  // 8n + 4 wraps in 32 bits
    std::memcpy(huge.data(), &bigCount, 4);
    const struct {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::uint32_t bytes;
    } cases[] = {
        {"shorter than its count", two, static_cast<std::uint32_t>(two.size() - 1)},
        {"no header", two, 3},
        {"count that wraps", huge, 8},
        {"NaN Q", Payload({{60.0f, NAN}}), 12},
        {"infinite frequency", Payload({{INFINITY, 1.0f}}), 12},
        {"denormal frequency", Payload({{1e-40f, 1.0f}}), 12},
        {"zero Q", Payload({{60.0f, 0.0f}}), 12},
        {"negative Q", Payload({{60.0f, -2.0f}}), 12},
        {"negative frequency", Payload({{-60.0f, 2.0f}}), 12},
        {"unstable at this rate", Payload({{36000.0f, 0.5f}}), 12},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stage_.LoadNotchBank(c.payload.data(), c.bytes), 2u) << c.name;
        EXPECT_EQ(stage_.bank(), bank) << c.name;
        EXPECT_TRUE(stage_.notchEnabled()) << c.name;
        EXPECT_EQ(stage_.payloadBytes(), good.size()) << c.name;
    }
    EXPECT_EQ(stage_.LoadNotchBank(nullptr, 12), 2u);
}

TEST_F(InputStageTest, LoadingKeepsACopyAndSwapsUnderTheEngineLock) {
    ctx_.lock = Lock;
    ctx_.unlock = Unlock;
    ctx_.userData = this;
    auto payload = Payload({{50.0f, 8.0f}, {150.0f, 8.0f}});
    payload.push_back(0xEE);  // trailing bytes are not part of the description
    ASSERT_EQ(stage_.LoadNotchBank(payload.data(), static_cast<std::uint32_t>(payload.size())), 0u);
    EXPECT_EQ(locks_, 1);
    EXPECT_EQ(unlocks_, 1);
    EXPECT_EQ(lastFlag_, 0u);  // raise first: loading runs in the messaging thread
    ASSERT_NE(stage_.bank(), nullptr);
    EXPECT_EQ(stage_.bank()->bandCount(), 2u);
    EXPECT_EQ(stage_.payloadBytes(), 20u);
    EXPECT_EQ(std::memcmp(stage_.payload(), payload.data(), 20), 0);
    EXPECT_FALSE(stage_.notchEnabled());  // loading does not enable

    // A bank of zero bands multiplies by 1.
    const auto none = Payload({});
    ASSERT_EQ(stage_.LoadNotchBank(none.data(), 4), 0u);
    EXPECT_EQ(stage_.bank()->bandCount(), 0u);
    EXPECT_EQ(stage_.bank()->gain(), 1.0f);
}

TEST_F(InputStageTest, EnablingNeedsABank) {
    EXPECT_EQ(stage_.EnableNotchBank(1), 1u);
    EXPECT_FALSE(stage_.notchEnabled());
    EXPECT_EQ(stage_.EnableNotchBank(0), 0u);
    const auto p = Payload({{60.0f, 10.0f}});
    ASSERT_EQ(stage_.LoadNotchBank(p.data(), 12), 0u);
    EXPECT_EQ(stage_.EnableNotchBank(1), 0u);
    EXPECT_TRUE(stage_.notchEnabled());
    EXPECT_EQ(stage_.EnableNotchBank(2), 0u);  // any other value disables
    EXPECT_FALSE(stage_.notchEnabled());

    // Disabled: processing leaves the bus alone.
    float bus[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    stage_.ProcessInput(bus, 4);
    EXPECT_EQ(bus[3], 0.4f);
}

TEST_F(InputStageTest, QuietHumIsNotchedAndLoudProgramPassesUnchanged) {
    const auto p = Payload({{60.0f, 10.0f}});
    ASSERT_EQ(stage_.LoadNotchBank(p.data(), 12), 0u);
    ASSERT_EQ(stage_.EnableNotchBank(1), 0u);
    stage_.Reset();

    // A quiet 60 Hz hum alone: the removed part dominates, the mix goes to the notched signal.
    const int frames = 2 * 48000;
    float inPeak = 0.0f;
    float outPeak = 0.0f;
    float bus[KZ_BLOCK_FRAMES];
    for (int start = 0; start < frames; start += KZ_BLOCK_FRAMES) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            bus[i] = 1e-3f * static_cast<float>(std::sin(2.0 * kPi * 60.0 * (start + i) / 48000.0));
        }
        const float in = bus[0];
        stage_.ProcessInput(bus, KZ_BLOCK_FRAMES);
        if (start > frames - 9600) {
            inPeak = std::max(inPeak, std::fabs(in));
            for (float y : bus) {
                outPeak = std::max(outPeak, std::fabs(y));
            }
        }
    }
    EXPECT_LT(stage_.mix(), 0.01f);
    EXPECT_LT(outPeak, 0.1f * inPeak);

    // A loud 1 kHz tone over the same hum: the notched level is far above 1/512, the mix moves to
    // 1 and the input passes nearly unchanged.
    stage_.Reset();
    float worst = 0.0f;
    for (int start = 0; start < frames; start += KZ_BLOCK_FRAMES) {
        float x[KZ_BLOCK_FRAMES];
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double t = (start + i) / 48000.0;
            x[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 1000.0 * t) +
                                      1e-3 * std::sin(2.0 * kPi * 60.0 * t));
            bus[i] = x[i];
        }
        stage_.ProcessInput(bus, KZ_BLOCK_FRAMES);
        if (start > frames / 2) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                worst = std::max(worst, std::fabs(bus[i] - x[i]));
            }
        }
    }
    EXPECT_GT(stage_.mix(), 0.999f);
    EXPECT_LT(worst, 1e-5f);
}

TEST_F(InputStageTest, UpdateRebuildsTheBankForTheNewRate) {
    const auto p = Payload({{60.0f, 10.0f}});
    ASSERT_EQ(stage_.LoadNotchBank(p.data(), 12), 0u);
    ASSERT_EQ(stage_.EnableNotchBank(1), 0u);
    ctx_ = Context(44100.0f);
    EXPECT_EQ(stage_.Update(), 0u);
    stage_.Reset();
    ASSERT_NE(stage_.bank(), nullptr);
    EXPECT_EQ(stage_.bank()->coefficients()[0],
              static_cast<float>(-2.0 * std::cos(2.0 * kPi * 60.0 / 44100.0)));
    EXPECT_TRUE(stage_.notchEnabled());
    EXPECT_EQ(stage_.payloadBytes(), 12u);

    // A band that is fine at 96 kHz but unstable at 48 kHz leaves the stage without a bank.
    ctx_ = Context(96000.0f);
    stage_.Update();
    const auto high = Payload({{36000.0f, 0.5f}});
    ASSERT_EQ(stage_.LoadNotchBank(high.data(), 12), 0u);
    ASSERT_EQ(stage_.EnableNotchBank(1), 0u);
    ctx_ = Context(48000.0f);
    EXPECT_EQ(stage_.Update(), 1u);
    EXPECT_EQ(stage_.bank(), nullptr);
    EXPECT_FALSE(stage_.notchEnabled());
    float bus[2] = {0.5f, -0.5f};
    stage_.ProcessInput(bus, 2);
    EXPECT_EQ(bus[0], 0.5f);
}

TEST_F(InputStageTest, SanitizeCountsFollowersAndBank) {
    EXPECT_EQ(stage_.Sanitize(), 0u);
    const auto p = Payload({{60.0f, 10.0f}});
    ASSERT_EQ(stage_.LoadNotchBank(p.data(), 12), 0u);
    EXPECT_EQ(stage_.Sanitize(), 0u);
}

}  // namespace
