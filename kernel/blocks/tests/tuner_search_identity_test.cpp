// The tuner's block-wise lag search against the frame-by-frame search (tuner_frame_by_frame.h).
// The sums, result words and outputs must match bit for bit, on the wide loop (eight lags to a
// vector, where the processor has it) and on the SSE2 loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/blocks/pitch/tuner_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/tuner_frame_by_frame.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::BlockRig;
using kz_test::FrameByFrameTuner;
using kz_test::SetBits;
using kz_test::SetFloat;

struct SearchCase {
    std::string name;
    float rate;
    float reference;
    std::uint32_t blockFrames;  // frames per Process call; 0: 1, 2, ... 128, 1, 2, ... in turn
    float (*signal)(std::uint32_t n, float rate);
    std::uint32_t blocks = 160;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

float Chord(std::uint32_t n, float rate) {
    const double t = n / static_cast<double>(rate);
    return static_cast<float>(0.4 * std::sin(2.0 * M_PI * 110.0 * t) +
                              0.2 * std::sin(2.0 * M_PI * 164.81 * t + 0.3) +
                              0.1 * std::sin(2.0 * M_PI * 1318.5 * t));
}
float Silence(std::uint32_t n, float) {
    return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kSilence, n);
}
float Denormals(std::uint32_t n, float) {
    return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kDenormals, n);
}
float Noise(std::uint32_t n, float) {
    return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, n);
}
// A bass note that sweeps, then stops dead mid-analysis.
float SweepThenSilence(std::uint32_t n, float rate) {
    if (n > 9000) {
        return 0.0f;
    }
    const double t = n / static_cast<double>(rate);
    return static_cast<float>(0.7 * std::sin(2.0 * M_PI * (41.0 + 30.0 * t) * t));
}

class TunerSearchIdentity : public ::testing::TestWithParam<SearchCase> {};

void RunSearchCase(const SearchCase& c, bool wide) {
    BlockRig rig(c.rate);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    tuner.AllowWideVectors(wide);
    ASSERT_EQ(tuner.Update(), 0u);
    ASSERT_EQ(SetFloat(tuner, 1, c.reference), 0u);
    ASSERT_EQ(SetBits(tuner, 2, 0), 0u);  // unmuted: the output carries the input
    FrameByFrameTuner reference(&rig.ctx, c.reference);

    std::uint32_t frame = 0;
    for (std::uint32_t block = 0; block < c.blocks; ++block) {
        const std::uint32_t frames = c.blockFrames != 0 ? c.blockFrames : block % 128 + 1;
        for (std::uint32_t i = 0; i < frames; ++i) {
            rig.In(0)[i] = c.signal(frame + i, c.rate);
        }
        tuner.Process(frames);
        reference.Process(rig.In(0), frames);
        frame += frames;
        ASSERT_EQ(0, std::memcmp(tuner.Sums(), reference.sums_, sizeof reference.sums_))
            << "block " << block;
        ASSERT_EQ(SetBits(tuner, 0, 0), reference.result_) << "block " << block;
        for (std::uint32_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::isfinite(rig.Out(0)[i]));
        }
    }
}

TEST_P(TunerSearchIdentity, SumsResultsAndOutputMatchTheFrameByFrameSearch) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide loop" : "SSE2 loop");
        RunSearchCase(GetParam(), wide);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TunerSearchIdentity,
    ::testing::Values(SearchCase{"Chord44100", 44100.0f, 440.0f, 128, Chord},
                      SearchCase{"Chord48000OddBlocks", 48000.0f, 440.0f, 37, Chord},
                      SearchCase{"NoiseSingleFrames", 44100.0f, 432.0f, 1, Noise},
                      SearchCase{"Silence", 48000.0f, 440.0f, 128, Silence},
                      SearchCase{"Denormals", 44100.0f, 440.0f, 64, Denormals},
                      SearchCase{"SweepThenSilence", 32000.0f, 451.5f, 100, SweepThenSilence},
                      // Lags beyond the history (read its oldest sample) and below one frame.
                      SearchCase{"LowReferenceLongLags", 48000.0f, 8.0f, 128, Noise},
                      SearchCase{"HighReferenceShortLags", 44100.0f, 30000.0f, 128, Chord},
                      // Lags 0 to 12 beyond the history: a group of eight partly so.
                      SearchCase{"MidReferenceSomeOldestLags", 48000.0f, 100.0f, 128, Chord},
                      // Every run length, so that runs start at every place of the ring and
                      // analyses fall anywhere in a run.
                      SearchCase{"EveryRunLength", 44100.0f, 440.0f, 0, Noise, 1200},
                      SearchCase{"EveryRunLengthChord", 48000.0f, 446.0f, 0, Chord, 1200}),
    [](const auto& info) { return info.param.name; });

}  // namespace
