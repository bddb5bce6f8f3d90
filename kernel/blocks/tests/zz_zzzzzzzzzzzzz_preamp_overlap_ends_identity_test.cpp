// The preamp's loop built for 32 vector registers at the shaper's factor 6 (RunOverlapped) at the
// two ends of a block: its first chunk's pre-equaliser steps with the post-equaliser's design and
// the gains taken between them, and its last chunk, where the post-equaliser steps beside the
// decimators in one half of the cascades' wide vectors, the decimators' third-band steps ahead
// of their half-band steps. Against the stages run one after another (the reference loop kept
// in tests/support) and against the block held to its SSE2 pipeline: outputs and the state left
// behind bit for bit, on every length of the last chunk (1 to 8 frames after each chunk
// boundary) and of short blocks, with the gains and the post-equaliser's sections gliding
// through those runs, on the identity signals and noise with NaN and infinite samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/preamp/preamp_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/preamp_reference_loop.h"

namespace preamp_overlap_ends {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;
using kz_test::SetPreampSection;
constexpr auto Id = kz_test::PreampId;

// Full blocks first, then every length of the last chunk after each chunk boundary (1 to 8
// frames past 0, 32, 64 and 96: the last loop with no frame, fewer and more frames than its
// third-band steps run ahead), and short blocks again after a full one.
const std::vector<std::uint32_t> kRuns = [] {
    std::vector<std::uint32_t> runs = {128, 128};
    for (std::uint32_t boundary = 0; boundary < KZ_BLOCK_FRAMES; boundary += 32) {
        for (std::uint32_t r = 1; r <= 8; ++r) {
            runs.push_back(boundary + r);
        }
        runs.push_back(128);
    }
    runs.insert(runs.end(), {0, 2, 128, 6, 31, 32, 33, 128, 127, 126, 125});
    return runs;
}();

// A setting at run 0; then every sixth run moves the mix, the level and a post-equaliser section
// (so that the gains glide and the post-equaliser is designed anew in the short runs too).
void Settings(KzBlock& b, std::uint32_t run) {
    if (run == 0) {
        EXPECT_EQ(SetBits(b, Id(5, 8), 6), KZ_ENGINE_OK);
        SetBits(b, Id(5, 1), 1);
        SetFloat(b, Id(5, 4), 200.0f);
        SetFloat(b, Id(5, 2), 12.0f);
        SetPreampSection(b, 1, KZ_BIQUAD_HIGHPASS2, 90.0f, 0.0f, 0.7f);
        SetPreampSection(b, 2, KZ_BIQUAD_PEAK_CONSTANT_Q, 800.0f, 6.0f, 1.2f);
        SetPreampSection(b, 7, KZ_BIQUAD_PEAK_BOOST, 2000.0f, 3.0f, 2.0f);
        SetPreampSection(b, 8, KZ_BIQUAD_HIGH_SHELF1, 4000.0f, -6.0f, 0.7f);
        return;
    }
    if (run % 6 == 3) {
        const float step = static_cast<float>(run % 5);
        SetFloat(b, Id(6, 1), -6.0f - step);
        SetFloat(b, Id(6, 2), -20.0f + step);
        SetFloat(b, Id(12, 1), 3.0f - step);
        SetFloat(b, Id(8, 2), 3000.0f + 400.0f * step);
        SetFloat(b, Id(7, 3), 2.0f + step);
    }
}

void SettingsHeldToSse2(KzBlock& b, std::uint32_t run) {
    static_cast<KzPreampBlock&>(b).AllowWideVectors(false);
    Settings(b, run);
}

void ProcessHeldToSse2(KzBlock& base, std::uint32_t frames) {
    KzPreampBlock& b = static_cast<KzPreampBlock&>(base);
    b.AllowWideVectors(false);
    b.Process(frames);
}

kz_test::LoopRunOptions Options() {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.runs = kRuns;
    options.update = true;
    options.signals = kz_test::SignalsWithNonFinite();
    return options;
}

struct Reference {
    const char* name;
    void (*process)(KzBlock& block, std::uint32_t frames);
};

void PrintTo(const Reference& r, std::ostream* os) {
    *os << r.name;
}

class PreampOverlapEnds : public testing::TestWithParam<Reference> {};

TEST_P(PreampOverlapEnds, WideLoopMatches) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 pipeline runs here";
    }
    const LoopCase c = {"quadratic",
                        0x200,
                        1,
                        2,
                        GetParam().process,
                        Settings,
                        KzPreampReferenceLoop::ExpectSameState};
    kz_test::RunLoopIdentity(c, Options());
}

// The SSE2 pipeline against the stages in turn on the same runs (where the processor lacks the
// wide loops, this is what runs).
TEST(PreampOverlapEndsSse2, PipelineMatchesStagesInTurn) {
    const LoopCase c = {"quadratic_sse2",
                        0x200,
                        1,
                        2,
                        KzPreampReferenceLoop::Process,
                        SettingsHeldToSse2,
                        KzPreampReferenceLoop::ExpectSameState};
    kz_test::RunLoopIdentity(c, Options());
}

const Reference kReferences[] = {
    {"stages_in_turn", KzPreampReferenceLoop::Process},
    {"sse2_pipeline", ProcessHeldToSse2},
};

INSTANTIATE_TEST_SUITE_P(Against, PreampOverlapEnds, testing::ValuesIn(kReferences),
                         [](const testing::TestParamInfo<Reference>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace preamp_overlap_ends
