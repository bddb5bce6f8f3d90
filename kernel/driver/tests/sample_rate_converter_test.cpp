// Sample-rate converter: configuration rules, the designed table against the windowed-sinc
// response computed in double precision, block continuity, the size and capacity guards, and the
// distortion of a converted sine.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/driver/audio/rate_prototype.h"
#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "kernel/driver/tests/support/sine_fit.h"
#include "platform/kernel/pool.h"

namespace {

KzEngineFormat Format(float rate, std::uint32_t bits) {
    KzEngineFormat f{};
    f.rate = rate;
    f.channels = 2;
    f.bits = bits;
    f.bytesPerFrame = bits / 8 * 2;
    f.layout = KZ_LAYOUT_ALL;
    f.sampleKind = bits == 32 ? KZ_SAMPLE_FLOAT : KZ_SAMPLE_PCM;
    return f;
}

struct ConverterDeleter {
    void operator()(KzSampleRateConverter* c) const { delete c; }
};
using ConverterPtr = std::unique_ptr<KzSampleRateConverter, ConverterDeleter>;

ConverterPtr MakeConverter(float inRate, float outRate, std::uint32_t inBits = 32,
                           std::uint32_t outBits = 32) {
    ConverterPtr c(new (NonPagedPool) KzSampleRateConverter);
    EXPECT_NE(c, nullptr);
    const KzEngineFormat in = Format(inRate, inBits);
    const KzEngineFormat out = Format(outRate, outBits);
    EXPECT_TRUE(c->Init(&in, &out));
    return c;
}

// Magnitude of the whole 1296-point table at frequency hz of the 36-fold input rate, relative to
// its sum (36): the response of the prototype low-pass, computed in double precision.
double TableGainDb(const KzSampleRateConverter& c, double hz) {
    const double fs = c.inputRate() * 36.0;
    std::complex<double> sum = 0.0;
    for (std::uint32_t n = 0; n < KzSampleRateConverter::kTableSize; ++n) {
        sum += static_cast<double>(c.table()[n]) * std::polar(1.0, -2.0 * M_PI * hz * n / fs);
    }
    return 20.0 * std::log10(std::abs(sum) / 36.0);
}

// Converts `input` through ProcessFloat in blocks of the sizes given (cycled).
std::vector<float> ConvertFloat(KzSampleRateConverter& c, const std::vector<float>& input,
                                const std::vector<std::uint32_t>& blocks) {
    std::vector<float> out;
    std::vector<float> chunk(KzSampleRateConverter::kMaxBlockFrames);
    std::size_t pos = 0;
    std::size_t b = 0;
    while (pos < input.size()) {
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(blocks[b++ % blocks.size()], input.size() - pos));
        std::uint32_t produced = 0xDEAD;
        EXPECT_TRUE(c.ProcessFloat(input.data() + pos, n, chunk.data(),
                                   static_cast<std::uint32_t>(chunk.size()), &produced));
        out.insert(out.end(), chunk.begin(), chunk.begin() + produced);
        pos += n;
    }
    return out;
}

std::vector<float> Sine(double hz, double rate, std::size_t frames, double amplitude) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
    }
    return s;
}

class SampleRateConverterTest : public KzPoolCleanTest {};

TEST_F(SampleRateConverterTest, StepsAndCutoffForTheTwoDirections) {
    struct Row {
        float in, out;
        std::int32_t intStep;
        float fracStep, cutoff;
    };
    const Row rows[] = {
        {48000.0f, 44100.0f, 39, 0.183673f, 0.0255208f},
        {44100.0f, 48000.0f, 33, 0.075f, 1.0f / 36.0f},
        {48000.0f, 48000.0f, 36, 0.0f, 1.0f / 36.0f},
        {96000.0f, 48000.0f, 72, 0.0f, 1.0f / 72.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.in << " -> " << row.out);
        ConverterPtr c = MakeConverter(row.in, row.out);
        EXPECT_EQ(c->integerStep(), row.intStep);
        EXPECT_NEAR(c->fractionalStep(), row.fracStep, 1e-5);
        EXPECT_NEAR(c->cutoff(), row.cutoff, 1e-7);
        EXPECT_EQ(c->phase(), 18);
        EXPECT_EQ(c->readPosition(), 19u);
    }
}

TEST_F(SampleRateConverterTest, TableIsTheWindowedSincAtTheLowerNyquist) {
    // 48000 -> 44100: pass band to 20 kHz, -6 dB at 22050 Hz, stop band beyond the 44100 Hz
    // output's image of the pass band (the Blackman window's side lobes are under -74 dB).
    ConverterPtr down = MakeConverter(48000.0f, 44100.0f);
    double sum = 0;
    for (std::uint32_t p = 0; p < 36; ++p) {
        double phase = 0;
        for (std::uint32_t k = 0; k < 36; ++k) {
            phase += down->table()[p + 36 * k];
        }
        EXPECT_NEAR(phase, 1.0, 2e-3) << "phase " << p;
        sum += phase;
    }
    EXPECT_NEAR(sum, 36.0, 1e-4);
    EXPECT_NEAR(TableGainDb(*down, 1000.0), 0.0, 0.01);
    EXPECT_NEAR(TableGainDb(*down, 15000.0), 0.0, 0.05);
    EXPECT_NEAR(TableGainDb(*down, 22050.0), -6.02, 0.2);
    for (double hz : {28000.0, 30000.0, 40000.0, 100000.0}) {
        EXPECT_LT(TableGainDb(*down, hz), -70.0) << hz;
    }
    // 44100 -> 48000: the cut-off stays at the input's Nyquist frequency.
    ConverterPtr up = MakeConverter(44100.0f, 48000.0f);
    EXPECT_NEAR(TableGainDb(*up, 22050.0), -6.02, 0.2);
    EXPECT_LT(TableGainDb(*up, 28000.0), -70.0);
}

TEST_F(SampleRateConverterTest, InitAcceptsOnlySupportedRatesWidthsAndRatios) {
    struct Row {
        float in, out;
        std::uint32_t inBits, outBits;
        bool accepted;
    };
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const Row rows[] = {
        {44100, 48000, 16, 16, true},   {44100, 48000, 24, 32, true},
        {44100, 48000, 20, 16, false},  {44100, 48000, 16, 8, false},
        {8000, 300000, 16, 16, false},  {8000, 288000, 16, 16, true},  // ratio 36 exactly
        {300000, 8000, 16, 16, false},  {288000, 8000, 16, 16, true},  // down by 36 at most
        {99.0f, 1000, 16, 16, false},   {1000, 300001, 16, 16, false},
        {nan, 48000, 16, 16, false},    {48000, inf, 16, 16, false},
        {1e-40f, 48000, 16, 16, false}, {0, 48000, 16, 16, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.in << " " << row.inBits << " -> " << row.out << " " << row.outBits);
        ConverterPtr c(new (NonPagedPool) KzSampleRateConverter);
        const KzEngineFormat in = Format(row.in, row.inBits);
        const KzEngineFormat out = Format(row.out, row.outBits);
        EXPECT_EQ(c->Init(&in, &out), row.accepted);
        EXPECT_EQ(c->configured(), row.accepted);
        EXPECT_EQ(KzSampleRateConverter::Accepts(&in, &out), row.accepted);
    }
    KzSampleRateConverter* c = new (NonPagedPool) KzSampleRateConverter;
    const KzEngineFormat f = Format(48000, 16);
    EXPECT_FALSE(c->Init(nullptr, &f));
    EXPECT_FALSE(c->Init(&f, nullptr));
    EXPECT_FALSE(KzSampleRateConverter::Accepts(nullptr, &f));
    delete c;
}

// Every conversion up and every halving takes the process's shared prototype instead of
// designing one: the table must be the bits a fresh design of its cutoff gives, shared or not.
TEST_F(SampleRateConverterTest, TableIsAFreshDesignOfItsCutoffWhetherSharedOrNot) {
    struct Row {
        float in, out;
        bool shared;
    };
    const Row rows[] = {
        {44100.0f, 88200.0f, true},   {88200.0f, 44100.0f, true},  {48000.0f, 96000.0f, true},
        {96000.0f, 48000.0f, true},   {39062.0f, 78124.0f, true},  {78124.0f, 39062.0f, true},
        {48000.0f, 48000.0f, true},   {44100.0f, 48000.0f, true},  {100.0f, 3600.0f, true},
        {300000.0f, 150000.0f, true}, {48000.0f, 44100.0f, false}, {96000.0f, 44100.0f, false},
        {88200.0f, 44101.0f, false},  {3600.0f, 100.0f, false},
    };
    std::vector<float> fresh(KzSampleRateConverter::kTableSize);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.in << " -> " << row.out);
        ConverterPtr c = MakeConverter(row.in, row.out);
        EXPECT_EQ(KzSharedRatePrototype(c->cutoff()) != nullptr, row.shared);
        KzDesignRatePrototype(c->cutoff(), fresh.data());
        EXPECT_EQ(0, std::memcmp(fresh.data(), c->table(), sizeof(float) * fresh.size()));
    }
}

TEST_F(SampleRateConverterTest, RefusedConfigurationKeepsThePreviousTable) {
    ConverterPtr c = MakeConverter(48000.0f, 44100.0f);
    std::vector<float> before(c->table(), c->table() + KzSampleRateConverter::kTableSize);
    const std::vector<float> input = Sine(1000, 48000, 4800, 0.5);
    const std::vector<float> reference = ConvertFloat(*c, input, {480});

    const KzEngineFormat bad = Format(48000, 20);
    const KzEngineFormat out = Format(44100, 32);
    EXPECT_FALSE(c->Init(&bad, &out));
    // No memory for the design (a cutoff without a shared one: down, not by half): refused,
    // nothing changed either.
    const KzEngineFormat other = Format(44100, 32);
    const KzEngineFormat in = Format(32000, 32);
    KzPoolFailNthAllocation(1);
    EXPECT_FALSE(c->Init(&other, &in));
    KzPoolFailNthAllocation(0);
    EXPECT_TRUE(KzSampleRateConverter::Accepts(&other, &in));  // the formats were not at fault

    EXPECT_EQ(0, std::memcmp(before.data(), c->table(), sizeof(float) * before.size()));
    EXPECT_EQ(c->inputRate(), 48000.0f);
    EXPECT_EQ(c->outputRate(), 44100.0f);
    EXPECT_EQ(c->integerStep(), 39);
    // The refusal reset the stream: the same input gives the same output again.
    c->Reset();
    EXPECT_EQ(ConvertFloat(*c, input, {480}), reference);
}

TEST_F(SampleRateConverterTest, UnconfiguredConverterConvertsNothing) {
    KzSampleRateConverter* c = new (NonPagedPool) KzSampleRateConverter;
    float in[16] = {};
    float out[64];
    std::uint32_t produced = 77;
    EXPECT_FALSE(c->ProcessFloat(in, 16, out, 64, &produced));
    EXPECT_EQ(produced, 77u);
    // Nor does a copy of an unconfigured one.
    ConverterPtr copy(new (NonPagedPool) KzSampleRateConverter);
    EXPECT_FALSE(copy->InitLike(*c));
    EXPECT_FALSE(copy->ProcessFloat(in, 16, out, 64, &produced));
    delete c;
    // A one-channel converter converts float channels and refuses interleaved blocks.
    ConverterPtr single(new (NonPagedPool)
                            KzSampleRateConverter(KzSampleRateConverter::kOneChannel));
    const KzEngineFormat rate44 = Format(44100, 32);
    const KzEngineFormat rate48 = Format(48000, 32);
    ASSERT_TRUE(single->Init(&rate44, &rate48));
    EXPECT_FALSE(single->ProcessInterleaved(reinterpret_cast<const std::uint8_t*>(in), 8,
                                            reinterpret_cast<std::uint8_t*>(out), 32, &produced));
    EXPECT_EQ(produced, 77u);
    EXPECT_TRUE(single->ProcessFloat(in, 16, out, 64, &produced));
}

TEST_F(SampleRateConverterTest, EqualRatesGiveOneOutputPerInputWithPhaseAndFractionUnchanged) {
    ConverterPtr c = MakeConverter(48000.0f, 48000.0f);
    std::vector<float> in = Sine(440, 48000, 100, 0.5);
    std::vector<float> out(200);
    std::uint32_t produced = 0;
    // The first block starts with the read position at 19: 18 inputs fill the window first.
    ASSERT_TRUE(c->ProcessFloat(in.data(), 100, out.data(), 200, &produced));
    EXPECT_EQ(produced, 82u);
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(c->ProcessFloat(in.data(), 100, out.data(), 200, &produced));
        EXPECT_EQ(produced, 100u);
        EXPECT_EQ(c->phase(), 18);
        EXPECT_EQ(c->fraction(), 1e-15f);
        EXPECT_EQ(c->readPosition(), 1u);
    }
}

TEST_F(SampleRateConverterTest, FirstOutputsComeFromTheSilentHistoryThenSettle) {
    ConverterPtr c = MakeConverter(48000.0f, 48000.0f);
    std::vector<float> ones(64, 1.0f);
    std::vector<float> out(64);
    std::uint32_t produced = 0;
    ASSERT_TRUE(c->ProcessFloat(ones.data(), 64, out.data(), 64, &produced));
    ASSERT_EQ(produced, 46u);
    // The window's first half still sees the 1e-15 history: a step transient, not the level.
    EXPECT_GT(std::fabs(out[0] - 1.0f), 0.05f);
    for (std::uint32_t k = 18; k < produced; ++k) {
        EXPECT_NEAR(out[k], 1.0f, 1e-4f) << k;
    }
}

TEST_F(SampleRateConverterTest, BlockSizesDoNotChangeTheOutput) {
    // Blocks too short to produce an output (1 frame at 36:1 down) are appended to the next one.
    struct Row {
        float in, out;
    };
    for (const Row& row : {Row{48000, 44100}, Row{44100, 48000}, Row{96000, 48000},
                           Row{180000, 5000}, Row{1000, 36000}}) {
        SCOPED_TRACE(testing::Message() << row.in << " -> " << row.out);
        const std::vector<float> input = Sine(row.in / 37.0, row.in, 9000, 0.7);
        ConverterPtr whole = MakeConverter(row.in, row.out);
        ConverterPtr pieces = MakeConverter(row.in, row.out);
        const std::vector<float> a = ConvertFloat(*whole, input, {1000});
        const std::vector<float> b = ConvertFloat(*pieces, input, {1, 7, 480, 2, 36, 35, 1000});
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(a, b);
        // 18 inputs of latency at the start; up to one input's worth of outputs of rounding.
        const double ratio = row.out / row.in;
        EXPECT_NEAR(static_cast<double>(a.size()), (9000.0 - 18.0) * ratio, 2.0 + ratio);
    }
}

TEST_F(SampleRateConverterTest, OversizedBlocksAndShortOutputsAreRefusedWithoutOutput) {
    ConverterPtr c = MakeConverter(44100.0f, 48000.0f);
    std::vector<float> in(KzSampleRateConverter::kMaxBlockFrames + 1, 0.25f);
    std::vector<float> out(2 * KzSampleRateConverter::kMaxBlockFrames, -7.0f);
    std::uint32_t produced = 1234;
    // Over 40960 frames.
    EXPECT_FALSE(c->ProcessFloat(in.data(), KzSampleRateConverter::kMaxBlockFrames + 1, out.data(),
                                 static_cast<std::uint32_t>(out.size()), &produced));
    // 40000 frames would give about 43537 outputs.
    EXPECT_FALSE(c->ProcessFloat(in.data(), 40000, out.data(),
                                 static_cast<std::uint32_t>(out.size()), &produced));
    // The caller's output holds fewer samples than the block produces (89 for the first 100).
    EXPECT_FALSE(c->ProcessFloat(in.data(), 100, out.data(), 88, &produced));
    EXPECT_FALSE(c->ProcessFloat(nullptr, 100, out.data(), 200, &produced));
    EXPECT_FALSE(c->ProcessFloat(in.data(), 100, nullptr, 200, &produced));
    EXPECT_EQ(produced, 1234u);
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(c->readPosition(), 19u);
    EXPECT_EQ(c->phase(), 18);
    // The exact size passes.
    ASSERT_TRUE(c->ProcessFloat(in.data(), 100, out.data(), 200, &produced));
    std::uint32_t exact = produced;
    c->Reset();
    EXPECT_TRUE(c->ProcessFloat(in.data(), 100, out.data(), exact, &produced));
    EXPECT_EQ(produced, exact);
    EXPECT_EQ(out[exact], -7.0f);
}

TEST_F(SampleRateConverterTest, SineThroughBothDirectionsHasLowDistortion) {
    // Measured THD+N of a 1 kHz sine at -6 dBFS (after the first 100 outputs):
    // 48000 -> 44100: -94.8 dB; 44100 -> 48000: -87.6 dB. The linear interpolation between
    // adjacent phases dominates; the requirement keeps a margin.
    ConverterPtr down = MakeConverter(48000.0f, 44100.0f);
    const std::vector<float> down48 =
        ConvertFloat(*down, Sine(1000, 48000, 48000, 0.5), {480, 960, 37});
    const double thdDown = ThdPlusNoiseDb(down48, 1000, 44100, 100);
    ConverterPtr up = MakeConverter(44100.0f, 48000.0f);
    const std::vector<float> up44 = ConvertFloat(*up, Sine(1000, 44100, 44100, 0.5), {441});
    const double thdUp = ThdPlusNoiseDb(up44, 1000, 48000, 100);
    RecordProperty("thd_n_48000_to_44100_db", std::to_string(thdDown));
    RecordProperty("thd_n_44100_to_48000_db", std::to_string(thdUp));
    EXPECT_LT(thdDown, -80.0);
    EXPECT_LT(thdUp, -80.0);
}

TEST_F(SampleRateConverterTest, InterleavedPathSplitsConvertsAndWritesInTheOutputKind) {
    // 16-bit in, 24-bit out at equal rates; left constant above full scale, right negative.
    ConverterPtr c = MakeConverter(48000.0f, 48000.0f, 16, 24);
    std::vector<std::uint8_t> in(2 * 2 * 200);
    for (std::size_t k = 0; k < 200; ++k) {
        const std::int16_t l = 32767, r = -16384;
        std::memcpy(&in[4 * k], &l, 2);
        std::memcpy(&in[4 * k + 2], &r, 2);
    }
    std::vector<std::uint8_t> out(6 * 400, 0xEE);
    std::uint32_t produced = 0;
    ASSERT_TRUE(c->ProcessInterleaved(in.data(), 200, out.data(), 400, &produced));
    ASSERT_EQ(produced, 182u);  // 18 frames of latency
    auto sample24 = [&](std::size_t index) {
        const std::uint8_t* p = &out[3 * index];
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16)
                                         << 8) >>
               8;
    };
    // After the fade-in: left at (or clipped to) full scale, right at -0.5.
    const std::int32_t left = sample24(2 * 150);
    EXPECT_GE(left, 8388606 - 20000);
    EXPECT_LE(left, 8388606);
    EXPECT_NEAR(sample24(2 * 150 + 1), -0.50001526 * 8388607.0, 20000.0);
    EXPECT_EQ(out[6 * 182], 0xEE);  // nothing past the frames produced

    // A sample over full scale writes the positive 24-bit limit 8388606.
    ConverterPtr f = MakeConverter(48000.0f, 48000.0f, 32, 24);
    std::vector<float> loud(2 * 100, 2.0f);
    ASSERT_TRUE(f->ProcessInterleaved(reinterpret_cast<const std::uint8_t*>(loud.data()), 100,
                                      out.data(), 400, &produced));
    EXPECT_EQ(sample24(2 * 80), 8388606);
    EXPECT_EQ(sample24(2 * 80 + 1), 8388606);
}

TEST_F(SampleRateConverterTest, InterleavedAndFloatPathsAgree) {
    ConverterPtr stereo = MakeConverter(48000.0f, 44100.0f);
    ConverterPtr mono = MakeConverter(48000.0f, 44100.0f);
    const std::vector<float> left = Sine(997, 48000, 4800, 0.8);
    std::vector<float> interleaved(2 * left.size());
    for (std::size_t k = 0; k < left.size(); ++k) {
        interleaved[2 * k] = left[k];
        interleaved[2 * k + 1] = -left[k];
    }
    std::vector<float> out(2 * 4800);
    std::uint32_t produced = 0;
    ASSERT_TRUE(
        stereo->ProcessInterleaved(reinterpret_cast<const std::uint8_t*>(interleaved.data()), 4800,
                                   reinterpret_cast<std::uint8_t*>(out.data()), 4800, &produced));
    const std::vector<float> single = ConvertFloat(*mono, left, {4800});
    ASSERT_EQ(single.size(), produced);
    for (std::uint32_t k = 0; k < produced; ++k) {
        EXPECT_NEAR(out[2 * k], single[k], 1e-6f);
        EXPECT_NEAR(out[2 * k + 1], -single[k], 1e-6f);
    }
}

}  // namespace
