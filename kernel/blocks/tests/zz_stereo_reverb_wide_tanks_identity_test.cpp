// The stereo reverb's block loop with its two tanks as the halves of one 256-bit vector (where
// the processor has the wide loops and both tanks run staged) and held to its four-lane loops,
// each against the reference call (each smoother on its own, the mix and kernel a frame at a
// time): every output bus and the state left behind bit for bit. Delays of two half-rate frames
// (frame by frame), four (the shortest wavefront), forty (staged or not with the run's length)
// and 800 (always staged), the two tanks on different ones, over every run length from 0 to 128
// (odd ones carry a frame to the next call), with NaN and infinite bursts beside the identity
// signals. Then the same with a different filter on each output section (those settings leave
// both passing, where a lane's words or state taken from the other section, or a frame through the
// wrong lane, would not show: the two sections step as the two lanes of one vector, B a frame
// behind A, a call's first and last frames through one of them alone), changed with every run.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_reverb_reference.h"

namespace {

void HeldToFourLanes(KzBlock& block, std::uint32_t run) {
    static_cast<KzStereoReverbBlock&>(block).AllowWideVectors(false);
    KzStereoReverbReferenceLoop::Settings(block, run);
}

}  // namespace

namespace stereo_reverb_sections {

struct SectionFilter {
    std::uint32_t type;
    float hz;
    float gainDb;
    float q;
};

// A and B of each run: unlike types, cut-offs and gains, one of them passing in the last row.
struct SectionPair {
    SectionFilter a;
    SectionFilter b;
};

constexpr SectionPair kPairs[] = {
    {{KZ_BIQUAD_LOWPASS2, 1200.0f, 0.0f, 2.0f}, {KZ_BIQUAD_PEAK_CONSTANT_Q, 300.0f, 9.0f, 3.0f}},
    {{KZ_BIQUAD_HIGHPASS2, 150.0f, 0.0f, 0.7f}, {KZ_BIQUAD_LOWPASS2, 2500.0f, 0.0f, 5.0f}},
    {{KZ_BIQUAD_LOW_SHELF1, 400.0f, -8.0f, 1.0f}, {KZ_BIQUAD_BANDPASS, 900.0f, 0.0f, 4.0f}},
    {{KZ_BIQUAD_PASS, 1000.0f, 0.0f, 1.0f}, {KZ_BIQUAD_HIGH_SHELF1, 1500.0f, 6.0f, 1.0f}},
};

void SetSection(KzBlock& block, std::uint32_t section, const SectionFilter& f) {
    EXPECT_EQ(0u,
              kz_test::SetBits(block, KzMakeParamId(section, KzBiquadSection::kParamType), f.type));
    EXPECT_EQ(0u, kz_test::SetFloat(block, KzMakeParamId(section, KzBiquadSection::kParamFrequency),
                                    f.hz));
    EXPECT_EQ(0u, kz_test::SetFloat(block, KzMakeParamId(section, KzBiquadSection::kParamGain),
                                    f.gainDb));
    EXPECT_EQ(0u, kz_test::SetFloat(block, KzMakeParamId(section, KzBiquadSection::kParamQ), f.q));
}

void WithSections(KzBlock& block, std::uint32_t run) {
    KzStereoReverbReferenceLoop::Settings(block, run);
    const SectionPair& pair = kPairs[run % std::size(kPairs)];
    SetSection(block, 7, pair.a);
    SetSection(block, 8, pair.b);
}

void WithSectionsFourLanes(KzBlock& block, std::uint32_t run) {
    static_cast<KzStereoReverbBlock&>(block).AllowWideVectors(false);
    WithSections(block, run);
}

// The block with `settings` against the reference call over every run length, twice.
void RunAgainstReference(const char* name, void (*settings)(KzBlock& block, std::uint32_t run)) {
    KzStereoReverbReferenceLoop::RunAgainst(name, settings);
}

}  // namespace stereo_reverb_sections

namespace {

using stereo_reverb_sections::RunAgainstReference;

class StereoReverbWideTanks : public testing::TestWithParam<bool> {};

TEST_P(StereoReverbWideTanks, MatchReferenceCall) {
    if (GetParam()) {
        RunAgainstReference("StereoReverbWide", &KzStereoReverbReferenceLoop::Settings);
    } else {
        RunAgainstReference("StereoReverbFourLanes", &HeldToFourLanes);
    }
}

TEST_P(StereoReverbWideTanks, TwoOutputFiltersMatchReferenceCall) {
    if (GetParam()) {
        RunAgainstReference("StereoReverbSectionsWide", &stereo_reverb_sections::WithSections);
    } else {
        RunAgainstReference("StereoReverbSectionsFourLanes",
                            &stereo_reverb_sections::WithSectionsFourLanes);
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, StereoReverbWideTanks, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Wide" : "FourLanes");
                         });

}  // namespace
