// The stereo modulated delay's lines read a chunk at a time (KzDelayLineChunk: the chunk's
// writes first, the samples they overwrite kept aside) against the frame loop that stepped every
// member, read and wrote frame by frame: every output bus and the state left behind bit for bit.
// The cases go where the chunk's reads differ from plain ring reads: read times that sweep across
// the last chunk of the line and past its end (a group of four frames with some lanes in range and
// some on the oldest sample, samples the chunk's own writes overwrote), and a line shorter than a
// chunk, which goes frame by frame; each with the wide loops and held to the SSE2 loops, over
// every run length from 0 to 128, with NaN and infinite bursts beside the identity signals; and
// with an output on the input's bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_reference.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"

namespace {

using kz_test::LoopCase;
using kz_test::SetFloat;

// Sections of every kind, rotors past a turn per frame, read times from a sample to past the line.
void StereoSettings(KzBlock& block, std::uint32_t run) {
    kz_test::StereoModDelaySettings(block, run);
}

// At 8 kHz the line holds 400 samples: base times of 340 to 380 samples with depths of 30 to 90
// sweep the read times across the line's last chunk (272 to 399) and past its end, the depth
// glide fast enough to get there within the first runs.
void NearLineEndSettings(KzBlock& block, std::uint32_t run) {
    kz_test::StereoModDelaySettings(block, run);
    for (std::uint32_t v = 0; v < 2; ++v) {
        const auto voice = static_cast<KzParamId>(12 + v);
        SetFloat(block, KzMakeParamId(voice, 64), 0.0425f + 0.005f * static_cast<float>(run % 2));
        SetFloat(block, KzMakeParamId(voice, 192),
                 0.00375f + 0.0075f * static_cast<float>((run + v) % 2));
        SetFloat(block, KzMakeParamId(voice, 448), 2000.0f);
    }
}

template <void (*kSettings)(KzBlock&, std::uint32_t)>
void HeldToSse2(KzBlock& block, std::uint32_t run) {
    static_cast<KzStereoModDelayBlock&>(block).AllowWideVectors(false);
    kSettings(block, run);
}

struct ChunkCase {
    const char* name;
    float rate;
    void (*settings)(KzBlock&, std::uint32_t);
    int outputOnInput = -1;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class StereoModDelayChunkReads : public testing::TestWithParam<ChunkCase> {};

TEST_P(StereoModDelayChunkReads, MatchMemberLoop) {
    const ChunkCase& c = GetParam();
    const std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
    kz_test::LoopRunOptions options;
    options.rate = c.rate;
    options.runs = runs;
    options.passes = 2;
    options.signals = kz_test::SignalsWithNonFinite();
    options.outputOnInput = c.outputOnInput;
    kz_test::RunLoopIdentity(LoopCase{c.name, 0x240, 1, 2, &KzStereoModDelayReferenceLoop::Process,
                                      c.settings, &KzStereoModDelayReferenceLoop::ExpectSameState},
                             options);
}

// 8 kHz: a 400-sample line, read a chunk at a time; 2 kHz: a 100-sample line, shorter than a
// chunk, read frame by frame. In place: an output on the input's bus, where the outputs of a
// chunk's first frames are written (beside the network) before its last frames are read.
INSTANTIATE_TEST_SUITE_P(
    Lines, StereoModDelayChunkReads,
    testing::Values(ChunkCase{"NearLineEnd", 8000.0f, &NearLineEndSettings},
                    ChunkCase{"NearLineEndSse2", 8000.0f, &HeldToSse2<&NearLineEndSettings>},
                    ChunkCase{"ShortLine", 2000.0f, &StereoSettings},
                    ChunkCase{"ShortLineSse2", 2000.0f, &HeldToSse2<&StereoSettings>},
                    ChunkCase{"InPlaceFirst", 8000.0f, &NearLineEndSettings, 0},
                    ChunkCase{"InPlaceSecondSse2", 8000.0f, &HeldToSse2<&StereoSettings>, 1}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

}  // namespace
