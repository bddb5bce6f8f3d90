// The four-voice modulated delay's wide loop mixes no LFO bus where every LFO is a sine stepped in
// the loop or silent (the type's defaults: LFO 0 a sine, the others silent), taking zeros for the
// silent ones. Against the chunked loop it came from (kernel/blocks/tests/support/
// multi_voice_delay_reference.h), with the defaults' silent LFOs beside a sine, gliding and at
// rest, and on the other side of the line: a silent LFO beside a triangle, or beside a sine that
// runs into its bus before the loop (a negative frequency). The LFO buses hold other samples
// before every call, and calls of part of a chunk leave frames the loop plans one at a time.
// After every call every output bus and the state left behind match bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/multi_voice_delay_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace voice_delay_silent_lfos {

using Block = KzMultiVoiceModDelayBlock;

struct Case {
    const char* name;
    bool settle;    // the glides at rest before every call
    bool triangle;  // LFO 2 a triangle (the others as the defaults leave them)
    bool negative;  // LFO 0's frequency negative: its sine runs into its bus before the loop
};

constexpr Case kCases[] = {
    {"DefaultsAtRest", true, false, false},
    {"DefaultsGliding", false, false, false},
    {"SilentBesideTriangle", true, true, false},
    {"SilentBesideSineRunFirst", true, false, true},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

void Apply(KzBlock& block, const Case& c) {
    auto setFloat = [&](std::uint32_t id, float value) {
        kz_test::SetBits(block, id, KzBitsFromFloat(value));
    };
    if (c.triangle) {
        kz_test::SetBits(block, KzMakeParamId(1, 0x12), KzLfoRunner::kTriangle);
        setFloat(KzMakeParamId(1, 0x22), 1.7f);
    }
    setFloat(KzMakeParamId(1, 0x20), c.negative ? -1.0f : 1.1f);
    setFloat(KzMakeParamId(1, 0x40), 0.8f);
    for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
        setFloat(KzMakeParamId(2, k), -3.0f - static_cast<float>(k));
    }
    for (std::uint32_t v = 0; v < Block::kVoices; ++v) {
        // 0.01 s is 120 samples at 12 kHz: every chunk far.
        setFloat(KzMakeParamId(3 + v, 64), 0.01f + 0.0009f * static_cast<float>(v));
        setFloat(KzMakeParamId(3 + v, 192), 0.002f);
        setFloat(KzMakeParamId(7, v), -4.0f - static_cast<float>(v));
    }
}

class VoiceDelaySilentLfos : public ::testing::TestWithParam<Case> {};

TEST_P(VoiceDelaySilentLfos, MatchesChunkedLoop) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    const Case& c = GetParam();
    kz_test::BlockRig rigs[2] = {kz_test::BlockRig(12000.0f), kz_test::BlockRig(12000.0f)};
    std::unique_ptr<KzBlock> blocks[2];
    for (std::uint32_t b = 0; b < 2; ++b) {
        blocks[b] = kz_test::CreateOnRig(0x21a, rigs[b]);
        ASSERT_NE(blocks[b], nullptr);
        Apply(*blocks[b], c);
    }
    constexpr std::uint32_t kFrames[6] = {128, 100, 128, 31, 128, 64};
    std::uint32_t frame = 0;
    for (std::uint32_t call = 0; call < 60; ++call) {
        // The same input on both, and other samples on the LFO buses.
        for (std::uint32_t b = 0; b < 2; ++b) {
            if (c.settle) {
                ASSERT_TRUE(KzMultiVoiceModDelayChunkReference::SettleGlides(*blocks[b]));
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                rigs[b].inputs[0][i] =
                    kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame + i, 0);
                for (std::uint32_t k = 2; k < 6; ++k) {
                    rigs[b].Out(k)[i] =
                        0.25f + 0.001f * static_cast<float>(i) + 0.1f * static_cast<float>(k);
                }
            }
        }
        const std::uint32_t frames = kFrames[call % 6];
        frame += frames;
        KzMultiVoiceModDelayChunkReference::ExpectSameCall(*blocks[0], rigs[0], *blocks[1], rigs[1],
                                                           frames);
        ASSERT_FALSE(HasFailure()) << "call " << call << " (" << frames << " frames)";
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, VoiceDelaySilentLfos, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace voice_delay_silent_lfos
