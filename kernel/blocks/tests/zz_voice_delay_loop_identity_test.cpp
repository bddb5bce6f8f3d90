// The four-voice modulated delay's loops (the wide loop that plans four frames of each voice at a
// time and gathers a chunk's reads, and the SSE2 loop) against the chunked loop they came from,
// kept in kernel/blocks/tests/support/multi_voice_delay_reference.h. Two blocks built alike, one
// through Process and one through the reference, the same input and settings before every run:
// after each run every output bus whole, the shared generator and the state left behind
// (smoothers, glides, LFO records, sections, feedback, the line's ring and position) must match
// bit for bit. The runs take every length from 0 to 128 frames and then full blocks; the settings
// take every LFO waveform 0 to 4 on every LFO (four sines stepped in the loop, sines beside LFOs
// run first, random LFOs that draw, a sine with a negative frequency), glides that settle at once
// or over many blocks, glides and a fade at rest, depths gliding beside the rest at rest, reads
// far behind the write, within a chunk of it
// and past the line's end, and the write position just before the ring's end; the input is each
// identity signal (noise, silence, denormals, huge, over range) and noise with NaN and infinities
// in it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/multi_voice_delay_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace voice_delay_loop {

using Block = KzMultiVoiceModDelayBlock;
using kz_test::SameBits;
using kz_test::SetBits;
using kz_test::SetFloat;

// Every length from 0 to 128 frames, then full blocks.
std::vector<std::uint32_t> Runs() {
    std::vector<std::uint32_t> runs;
    for (std::uint32_t n = 0; n <= KZ_BLOCK_FRAMES; ++n) {
        runs.push_back(n);
    }
    runs.insert(runs.end(), 12, KZ_BLOCK_FRAMES);
    return runs;
}

// How the voices' reads lie; kResting reads as kSometimesNear with the glides and the fade moved
// to where they come to rest before three runs in four (the wide loop then takes them as
// constants); kDepthsGliding the same with the depths left gliding slowly toward a new target
// each run (the wide loop then steps them alone).
enum class Reads { kFar, kSometimesNear, kRingEdge, kResting, kDepthsGliding };

struct LoopCase {
    const char* name;
    Reads reads;
    bool wide;
    // The input bus is output 0: each frame's input must be read before its output is written.
    bool inPlace = false;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

// The identity signals, then noise with NaN and infinities among it.
constexpr std::uint32_t kSignals = 6;

float SignalAt(std::uint32_t signal, std::uint32_t i) {
    if (signal < 5) {
        return kz_test::IdentitySignalAt(static_cast<kz_test::IdentitySignal>(signal), i, 0);
    }
    switch (i % 61) {
        case 7:
            return std::numeric_limits<float>::quiet_NaN();
        case 23:
            return std::numeric_limits<float>::infinity();
        case 41:
            return -std::numeric_limits<float>::infinity();
        default:
            return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, i, 0);
    }
}

void Settings(KzBlock& block, std::uint32_t run, Reads reads) {
    for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
        // Four sines in the loop; every waveform 0 to 4 on each LFO in turn; a sine beside them.
        std::uint32_t waveform = KzLfoRunner::kSine;
        if (run % 3 == 1) {
            waveform = (run / 3 + k) % 5;
        } else if (run % 3 == 2 && k != 0) {
            waveform = (run + k) % 5;
        }
        SetBits(block, KzMakeParamId(1, 0x10 | k), waveform);
        const bool random =
            waveform == KzLfoRunner::kRandomStep || waveform == KzLfoRunner::kRandomStepAlt;
        float hz = random ? 900.0f + 300.0f * static_cast<float>(k)
                          : 0.7f + 1.9f * static_cast<float>(k + run % 7);
        if (k == 2 && run % 11 == 5) {
            hz = -1.0f;  // a negative frequency: the sines run before the loop
        }
        SetFloat(block, KzMakeParamId(1, 0x20 | k), hz);
        SetFloat(block, KzMakeParamId(1, 0x30 | k), 20.0f);
        // A NaN amplitude now and then: every read time NaN, read as one sample back.
        const bool nanTimes = k == 3 && run % 13 == 6;
        SetFloat(block, KzMakeParamId(1, 0x40 | k),
                 nanTimes ? std::numeric_limits<float>::quiet_NaN() : (run % 2 == 0 ? 0.8f : 0.3f));
        SetFloat(block, KzMakeParamId(1, 0x50 | k), run % 4 == 0 ? 0.1f : 0.0f);
        SetFloat(block, KzMakeParamId(2, k), run % 2 == 0 ? -3.0f : -9.0f - static_cast<float>(k));
    }
    for (std::uint32_t v = 0; v < Block::kVoices; ++v) {
        const float shift = 0.0007f * static_cast<float>(v);
        const bool settling = reads == Reads::kResting || reads == Reads::kDepthsGliding;
        const bool close = (reads == Reads::kSometimesNear || settling) && v == 0 && run % 4 == 1;
        // Voice 2 of every fourth run reads just over a chunk (32 frames) back, 28.2 samples at
        // 12 kHz and the latency (4.9): a far chunk then takes samples the chunk before wrote last.
        const bool overChunk = v == 2 && run % 4 == 3;
        SetFloat(block, KzMakeParamId(3 + v, 64),
                 close ? 0.0f : (overChunk ? 28.2f / 12000.0f : 0.01f + shift));
        // Glides that settle at once, over a few blocks and over many.
        const float glides[3] = {10000.0f, 18.0f, 0.5f};
        SetFloat(block, KzMakeParamId(3 + v, 320),
                 close || overChunk ? 10000.0f : glides[(run + v) % 3]);
        SetFloat(block, KzMakeParamId(3 + v, 192),
                 overChunk ? 0.00002f : (run % 2 == 0 ? 0.002f : 0.0002f + shift));
        SetFloat(block, KzMakeParamId(3 + v, 448),
                 reads == Reads::kDepthsGliding ? 0.5f : glides[(run + v + 1) % 3]);
        if ((run % 29 == 13 || (reads == Reads::kRingEdge && run % 16 == 0)) && v % 2 == 1) {
            // Read times that swing past the end of the line, gliding there at once.
            SetFloat(block, KzMakeParamId(3 + v, 64), 2.0f);
            SetFloat(block, KzMakeParamId(3 + v, 192), 2.0f);
            SetFloat(block, KzMakeParamId(3 + v, 320), 10000.0f);
            SetFloat(block, KzMakeParamId(3 + v, 448), 10000.0f);
        }
        SetFloat(block, KzMakeParamId(7, v), run % 2 == 0 ? -2.0f : -6.0f - static_cast<float>(v));
    }
    SetBits(block, KzMakeParamId(8, 0), KZ_BIQUAD_LOWPASS2);
    SetFloat(block, KzMakeParamId(8, 2), run % 2 == 0 ? 4000.0f : 1200.0f);
    SetBits(block, KzMakeParamId(9, 0), KZ_BIQUAD_PEAK_CONSTANT_Q);
    SetFloat(block, KzMakeParamId(9, 3), run % 2 == 0 ? 9.0f : -4.0f);
    SetFloat(block, KzMakeParamId(12, 1), run % 5 == 0 ? 6.0f : 0.0f);
    SetFloat(block, KzMakeParamId(12, 2), run % 2 == 0 ? -1.0f : -12.0f);
    SetFloat(block, KzMakeParamId(12, 3), 3000.0f);
    SetBits(block, KzMakeParamId(12, 4), run % 3 == 0 ? 1u : 0u);
    if (reads == Reads::kRingEdge && run % 16 == 0) {
        // Writes that reach the ring's end within the run, or reads that lie across it.
        const std::uint32_t length = static_cast<Block&>(block).LineLength();
        KzMultiVoiceModDelayChunkReference::SetLinePosition(
            block, run % 32 == 0 ? length - 5 - run / 32 : 3 + run / 32);
    }
}

class VoiceDelayLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(VoiceDelayLoopIdentity, MatchesChunkedLoop) {
    const LoopCase& c = GetParam();
    if (c.wide && !KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    const std::vector<std::uint32_t> runs = Runs();
    KzRandom& generator = KzRandom::Shared();
    for (std::uint32_t signal = 0; signal < kSignals; ++signal) {
        SCOPED_TRACE(signal);
        // A low rate keeps the 3-second lines short enough to compare whole after every run.
        kz_test::BlockRig newRig(12000.0f);
        kz_test::BlockRig oldRig(12000.0f);
        if (c.inPlace) {
            newRig.inputs[0] = newRig.Out(0);
            oldRig.inputs[0] = oldRig.Out(0);
        }
        std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x21a, newRig);
        std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x21a, oldRig);
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(reference, nullptr);
        static_cast<Block&>(*fresh).AllowWideVectors(c.wide);
        ASSERT_EQ(static_cast<Block&>(*fresh).WideVectors(), c.wide);
        generator.Seed(777u + signal);
        std::uint32_t frame = 0;
        for (std::uint32_t run = 0; run < runs.size(); ++run) {
            Settings(*fresh, run, c.reads);
            Settings(*reference, run, c.reads);
            if (run % 41 == 20) {
                // From a reset the fade glides up from zero for thousands of frames.
                const std::uint32_t seed = generator.State();
                fresh->Reset();
                const std::uint32_t drawn = generator.State();
                generator.Seed(seed);
                reference->Reset();
                ASSERT_EQ(drawn, generator.State());
            }
            if ((c.reads == Reads::kResting || c.reads == Reads::kDepthsGliding) && run % 4 != 3) {
                const bool depths = c.reads == Reads::kResting;
                ASSERT_TRUE(KzMultiVoiceModDelayChunkReference::SettleGlides(*fresh, depths));
                ASSERT_TRUE(KzMultiVoiceModDelayChunkReference::SettleGlides(*reference, depths));
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                newRig.inputs[0][i] = oldRig.inputs[0][i] = SignalAt(signal, frame + i);
            }
            frame += runs[run];
            const std::uint32_t seed = generator.State();
            fresh->Process(runs[run]);
            const std::uint32_t drawn = generator.State();
            generator.Seed(seed);
            KzMultiVoiceModDelayChunkReference::Process(*reference, runs[run]);
            ASSERT_EQ(drawn, generator.State()) << "run " << run;
            for (std::uint32_t k = 0; k < 6; ++k) {
                ASSERT_TRUE(SameBits(newRig.Out(k), oldRig.Out(k), KZ_BLOCK_FRAMES))
                    << "run " << run << " (" << runs[run] << " frames), output " << k;
            }
            KzMultiVoiceModDelayChunkReference::ExpectSameState(*fresh, *reference);
            ASSERT_FALSE(HasFailure()) << "run " << run << " (" << runs[run] << " frames)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, VoiceDelayLoopIdentity,
    testing::Values(
        LoopCase{"Far", Reads::kFar, true}, LoopCase{"SometimesNear", Reads::kSometimesNear, true},
        LoopCase{"RingEdge", Reads::kRingEdge, true}, LoopCase{"Resting", Reads::kResting, true},
        LoopCase{"DepthsGliding", Reads::kDepthsGliding, true},
        LoopCase{"FarInPlace", Reads::kFar, true, true}, LoopCase{"FarSse2", Reads::kFar, false},
        LoopCase{"SometimesNearSse2", Reads::kSometimesNear, false},
        LoopCase{"RingEdgeSse2", Reads::kRingEdge, false}),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace voice_delay_loop
