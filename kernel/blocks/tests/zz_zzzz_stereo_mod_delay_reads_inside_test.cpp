// The stereo modulated delay's reads inside its line on processors with the wide loops: both
// lines' reads of a group of four frames go as one (KzDelayLineChunk::ReadBoth, the index work in
// eight lanes, a lane past the line beside lanes inside it). Held first to each line's own Read,
// bit for bit, group by group through whole chunks, with every kind of lane mixed in a group:
// inside the line (anywhere, or sweeping slowly enough that a group's reads lie within one
// window of samples), past its end, below a sample, NaN and infinite, on a sample the chunk's
// writes overwrote, with its farther sample at the ring's end; then the block to the frame loop
// that stepped every member, with one voice's reads inside the line and the other's across its end.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/delay_line_chunk.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_reference.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"

namespace stereo_mod_delay_reads_inside {

using kz_test::SetFloat;

#if KZ_WIDE_VECTORS_BUILT && defined(__SSE__)

// Same bits, any NaN equal to any NaN.
bool Same(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// One lane's delay for frame `frame` of the chunk, of the kind `kind` draws.
float DelayOfKind(std::uint32_t kind, std::mt19937& rng, std::uint32_t length,
                  std::uint32_t position, std::uint32_t frame) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto lengthF = static_cast<float>(length);
    switch (kind) {
        case 0:  // past the end
            return lengthF + 3.0f * unit(rng);
        case 1:  // below a sample
            return -2.0f + 2.9f * unit(rng);
        case 2:
            return std::numeric_limits<float>::quiet_NaN();
        case 3:
            return std::numeric_limits<float>::infinity();
        case 4:  // on a sample the chunk's writes overwrote
            return lengthF - 1.0f - 2.0f * unit(rng);
        case 5: {  // the farther sample at the ring's end: the near one at index 0
            const std::uint32_t at = (position + frame) % length;
            const std::uint32_t back = at == 0 ? length : at;
            return static_cast<float>(back) + 0.5f * unit(rng);
        }
        case 6:  // a whole delay
            return static_cast<float>(1 + rng() % (length - 1));
        default:  // anywhere inside
            return 1.0f + (lengthF - 1.0f) * unit(rng);
    }
}

struct Line {
    explicit Line(std::uint32_t length, std::uint32_t position, std::mt19937& rng) : line(length) {
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (std::uint32_t k = 0; k < length; ++k) {
            line.Ring()[k] = sample(rng);
        }
        line.SetPosition(position);
    }
    KzReadWriteDelayLine line;
};

TEST(StereoModDelayReadsInside, BothLinesMatchEachLinesRead) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "no wide loops on this processor";
    }
    std::mt19937 rng(240);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uint32_t allInside = 0;
    std::uint32_t mixed = 0;
    for (const std::uint32_t length : {128u, 131u, 400u, 2400u}) {
        for (std::uint32_t trial = 0; trial < 24; ++trial) {
            const std::uint32_t position =
                trial < 4 ? (length - trial) % length : static_cast<std::uint32_t>(rng() % length);
            Line a(length, position, rng);
            Line b(length, position, rng);
            KzDelayLineChunk chunkA(a.line);
            KzDelayLineChunk chunkB(b.line);
            ASSERT_TRUE(chunkA.InStepWith(chunkB));
            // Groups wholly inside (anywhere, or sweeping up to 1.5 samples a frame, so that a
            // group's reads lie near each other), inside beside past, or any kind by lane.
            const std::uint32_t frames = KzDelayLineChunk::kMaxFrames;
            for (std::uint32_t i = 0; i < frames; i += 4) {
                KzFloat4 writeA, writeB, delayA, delayB;
                const std::uint32_t shape = static_cast<std::uint32_t>(rng() % 5);
                const float sweepFrom[2] = {DelayOfKind(7, rng, length, position, i),
                                            DelayOfKind(7, rng, length, position, i)};
                const float slope[2] = {-1.5f + 3.0f * (static_cast<float>(rng() % 1024) / 1024),
                                        -1.5f + 3.0f * (static_cast<float>(rng() % 1024) / 1024)};
                for (std::uint32_t k = 0; k < 4; ++k) {
                    writeA[k] = sample(rng);
                    writeB[k] = sample(rng);
                    std::uint32_t kinds[2];
                    for (std::uint32_t& kind : kinds) {
                        kind = shape == 0 || shape == 4 ? 7u
                               : shape == 1             ? (rng() % 2 == 0 ? 0u : 7u)
                                                        : static_cast<std::uint32_t>(rng() % 8);
                    }
                    delayA[k] = DelayOfKind(kinds[0], rng, length, position, i + k);
                    delayB[k] = DelayOfKind(kinds[1], rng, length, position, i + k);
                    if (shape == 4) {
                        delayA[k] = sweepFrom[0] + slope[0] * static_cast<float>(k);
                        delayB[k] = sweepFrom[1] + slope[1] * static_cast<float>(k);
                    }
                }
                chunkA.WriteNextFour(writeA);
                chunkB.WriteNextFour(writeB);
                KzFloat4 bothA, bothB;
                KzDelayLineChunk::ReadBoth(chunkA, chunkB, i, delayA, delayB, bothA, bothB);
                const KzFloat4 ownA = chunkA.Read(i, delayA);
                const KzFloat4 ownB = chunkB.Read(i, delayB);
                for (int k = 0; k < 4; ++k) {
                    ASSERT_TRUE(Same(bothA[k], ownA[k]))
                        << "line A, length " << length << " position " << position << " frame "
                        << i + k << " delay " << delayA[k] << ": " << bothA[k] << " against "
                        << ownA[k];
                    ASSERT_TRUE(Same(bothB[k], ownB[k]))
                        << "line B, length " << length << " position " << position << " frame "
                        << i + k << " delay " << delayB[k] << ": " << bothB[k] << " against "
                        << ownB[k];
                }
                allInside += shape == 0 || shape == 4 ? 1 : 0;
                mixed += shape == 1 ? 1 : 0;
            }
            chunkA.Advance();
            chunkB.Advance();
        }
    }
    EXPECT_GT(allInside, 300u);
    EXPECT_GT(mixed, 300u);
}

#endif

// At 8 kHz the line holds 400 samples. Voice A's reads stay inside it (base 0.01 s, depth
// 0.003 s: 56 to 104 samples), voice B's sweep across its end (base 0.045 s, depth 0.01 s), the
// rotors from slow to fast, so that groups have both lines inside, one inside and one past, and
// lanes past beside lanes inside.
void InsideSettings(KzBlock& block, std::uint32_t run, bool wide) {
    static_cast<KzStereoModDelayBlock&>(block).AllowWideVectors(wide);
    kz_test::StereoModDelaySettings(block, run);
    const float base[2] = {0.01f, 0.045f};
    const float depth[2] = {0.003f, 0.01f};
    for (std::uint32_t v = 0; v < 2; ++v) {
        const auto voice = static_cast<KzParamId>(12 + v);
        SetFloat(block, KzMakeParamId(voice, 64), base[v]);
        SetFloat(block, KzMakeParamId(voice, 192), depth[v]);
        SetFloat(block, KzMakeParamId(voice, 320), 2000.0f);
        SetFloat(block, KzMakeParamId(voice, 448), 2000.0f);
    }
}

void Wide(KzBlock& block, std::uint32_t run) {
    InsideSettings(block, run, true);
}

void HeldToSse2(KzBlock& block, std::uint32_t run) {
    InsideSettings(block, run, false);
}

struct InsideCase {
    const char* name;
    void (*settings)(KzBlock&, std::uint32_t);
};

void PrintTo(const InsideCase& c, std::ostream* os) {
    *os << c.name;
}

class StereoModDelayReadsInsideBlock : public testing::TestWithParam<InsideCase> {};

TEST_P(StereoModDelayReadsInsideBlock, MatchesMemberLoop) {
    const InsideCase& c = GetParam();
    const std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
    kz_test::LoopRunOptions options;
    options.rate = 8000.0f;
    options.runs = runs;
    options.passes = 2;
    options.signals = kz_test::SignalsWithNonFinite();
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{c.name, 0x240, 1, 2, &KzStereoModDelayReferenceLoop::Process, c.settings,
                          &KzStereoModDelayReferenceLoop::ExpectSameState},
        options);
}

INSTANTIATE_TEST_SUITE_P(Lines, StereoModDelayReadsInsideBlock,
                         testing::Values(InsideCase{"Wide", &Wide},
                                         InsideCase{"Sse2", &HeldToSse2}),
                         [](const testing::TestParamInfo<InsideCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace stereo_mod_delay_reads_inside
