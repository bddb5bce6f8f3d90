// The composite modulation block's and the four-voice modulated delay's frame loops (smoothers,
// sections, feedback and line position in locals; the read times worked out ahead of the loop
// through the line) against the loops that stepped every member frame by frame, kept as the
// reference (the composite block's in a support header its other tests share). Two blocks built
// alike, one through each loop: every output bus and the state left behind (smoothers, sections,
// feedback, band-pass, the line's ring and position) must match bit for bit over runs of 128, 7, 0,
// 1 and 65 frames, with settings changed between runs and ordinary, silent, denormal, near-overflow
// and over-range input. The composite block's LFOs run through the runner in the reference; the
// block steps its last mixed sine in its own loop, and the four-voice delay its sines, one per
// lane, in the loop that plans the next chunk beside the current one's way through the sections
// (run again over lengths around its chunks and groups, with reads far enough back for that loop to
// run). Where the processor has 32 vector registers, the four-voice delay's loops built for them
// against its SSE2 loops the same way.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/tests/support/composite_modulation_reference.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/multi_voice_delay_reference.h"

namespace {

void MultiVoiceSettings(KzBlock& block, std::uint32_t run);
void MultiVoiceFarSettings(KzBlock& block, std::uint32_t run);

}  // namespace

struct KzMultiVoiceModDelayReferenceLoop {
    using Block = KzMultiVoiceModDelayBlock;

    // The frame loop with every smoother, voice, section, the feedback and the line stepped as
    // members.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const float* src = b.in[0];
        float* sources[Block::kLfos] = {b.out[2], b.out[3], b.out[4], b.out[5]};
        for (KzBiquadSection& s : b.biquads_) {
            s.Design();
        }
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            b.runner_.Run(b.lfos_[k], sources[k], frames);
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            float m = 0.0f;
            for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
                m += (sources[k][i] + KZ_ANTI_DENORMAL) * b.weights_[k].Step();
            }
            float taps[Block::kVoices];
            for (std::uint32_t k = 0; k < Block::kVoices; ++k) {
                taps[k] = b.line_.Read(b.voices_[k].Time(m));
                sources[k][i] = taps[k];
            }
            float lambda[Block::kVoices];
            for (std::uint32_t k = 0; k < Block::kVoices; ++k) {
                lambda[k] = b.levels_[k].Step();
            }
            const float sum = (taps[3] + KZ_ANTI_DENORMAL) * lambda[3] +
                              ((taps[0] + KZ_ANTI_DENORMAL) * lambda[0] +
                               (taps[1] + KZ_ANTI_DENORMAL) * lambda[1] +
                               (taps[2] + KZ_ANTI_DENORMAL) * lambda[2]);
            const float n = b.biquads_[1].ProcessSample(b.biquads_[0].ProcessSample(sum));
            b.line_.Write(b.feedback_.Feed(src[i], n, Block::kFeedbackLimit) * b.fade_.Step());
            b.out[0][i] = n;
            b.out[1][i] = n;
        }
    }

    // The same settings with the write position placed a few frames before the ring's end, so
    // that the reads, some forty frames back, step across the ring's first sample within a run.
    // Every fourth run gives the first sine a negative frequency: it then runs at the step that
    // the last sine run before it set, the last one's of the block before.
    static void RingEdgeSettings(KzBlock& base, std::uint32_t run) {
        MultiVoiceSettings(base, run);
        if (run % 4 == 3) {
            kz_test::SetFloat(base, KzMakeParamId(1, 0x20), -1.0f);
        }
        Block& b = static_cast<Block&>(base);
        b.line_.SetPosition(b.line_.Length() - 8 - run);
    }

    // Far reads with the write position placed a little after the ring's start: the reads, some
    // ninety frames back, step across the ring's end within a run.
    static void FarRingEdgeSettings(KzBlock& base, std::uint32_t run) {
        MultiVoiceFarSettings(base, run);
        Block& b = static_cast<Block&>(base);
        b.line_.SetPosition(60 + run);
    }

    // The chunked loop's reference compares the same state.
    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        KzMultiVoiceModDelayChunkReference::ExpectSameState(first, second);
    }
};

namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;

// Settings both loops share: LFOs that move the read times by several samples, a feedback that
// keeps the line busy, glides that do not settle within a run.
void ConfigureLfos(KzBlock& block, std::uint32_t lfos, std::uint32_t run) {
    for (std::uint32_t k = 0; k < lfos; ++k) {
        SetBits(block, KzMakeParamId(1, 0x10 | k),
                run % 3 == 2 && k == 1 ? KzLfoRunner::kRandomStep : KzLfoRunner::kSine);
        SetFloat(block, KzMakeParamId(1, 0x20 | k), 0.7f + 1.9f * static_cast<float>(k + run));
        SetFloat(block, KzMakeParamId(1, 0x40 | k), run % 2 == 0 ? 0.8f : 0.3f);
        SetFloat(block, KzMakeParamId(2, k), run % 2 == 0 ? -3.0f : -9.0f - static_cast<float>(k));
    }
}

void CompositeSettings(KzBlock& block, std::uint32_t run) {
    ConfigureLfos(block, KzCompositeModulationBlock::kMixedLfos, run);
    SetBits(block, KzMakeParamId(5, 0x10), KzLfoRunner::kTriangle);
    SetFloat(block, KzMakeParamId(5, 0x20), 2.5f);
    const float shaper[5] = {run % 4 == 0 ? -0.9f : 0.1f, 0.9f, -0.2f, 0.05f,
                             run % 2 == 0 ? 0.3f : -0.4f};
    for (std::uint32_t c = 0; c < 5; ++c) {
        SetFloat(block, KzMakeParamId(3, c), shaper[c]);
    }
    // Base times of a fraction of a sample, 4 ms and 50 ms. Every fourth run glides there at once
    // and offsets the shaper below zero: its reads fall to one sample behind the write, taking
    // what the same run wrote a frame or a few frames before.
    const float baseSeconds[4] = {0.00002f, 0.00002f, 0.004f, 0.05f};
    SetFloat(block, KzMakeParamId(4, 64), baseSeconds[run % 4]);
    SetFloat(block, KzMakeParamId(4, 192), run % 2 == 0 ? 0.002f : 0.0001f);
    // The other runs glide over many blocks.
    const float glide = run % 4 == 0 ? 1000.0f : 18.0f;
    SetFloat(block, KzMakeParamId(4, 320), glide);
    SetFloat(block, KzMakeParamId(4, 448), glide);
    SetFloat(block, KzMakeParamId(6, 1), 3.0f);
    SetFloat(block, KzMakeParamId(6, 2), 2.0f);
    SetFloat(block, KzMakeParamId(6, 3), 800.0f);
    SetFloat(block, KzMakeParamId(6, 4), 1500.0f);
    SetBits(block, KzMakeParamId(6, 5), run % 3 != 1 ? 1u : 0u);
    SetBits(block, KzMakeParamId(7, 0), KZ_BIQUAD_LOWPASS2);
    SetFloat(block, KzMakeParamId(7, 2), run % 2 == 0 ? 3000.0f : 900.0f);
    SetBits(block, KzMakeParamId(8, 0), KZ_BIQUAD_PEAK_CONSTANT_Q);
    SetFloat(block, KzMakeParamId(8, 3), 6.0f);
    SetBits(block, KzMakeParamId(9, 0), KZ_BIQUAD_HIGHPASS1);
    SetFloat(block, KzMakeParamId(9, 2), 120.0f);
    SetFloat(block, KzMakeParamId(10, 2), 2000.0f);
    SetBits(block, KzMakeParamId(10, 0), 1);
    // Drive modes: none, soft clipping, and soft clipping with squaring.
    SetBits(block, KzMakeParamId(11, 1), run % 3 == 0 ? 0u : (run % 3 == 1 ? 1u : 5u));
    SetFloat(block, KzMakeParamId(11, 2), run % 2 == 0 ? 9.0f : -3.0f);
    SetBits(block, KzMakeParamId(12, 0), KZ_BIQUAD_LOWPASS1);
    SetFloat(block, KzMakeParamId(12, 2), 5000.0f);
    SetFloat(block, KzMakeParamId(13, 1), 0.0f);
    SetFloat(block, KzMakeParamId(13, 2), -2.0f);
    SetFloat(block, KzMakeParamId(13, 3), 4000.0f);
    // Sections B and C keep their modes: section B's mode 4 took the outputs to NaN within the
    // first run, where any two loops compare equal.
    SetFloat(block, KzMakeParamId(15, 2), 300.0f);
    SetFloat(block, KzMakeParamId(16, 2), 6000.0f);
    SetFloat(block, KzMakeParamId(17, 2), run % 2 == 0 ? -1.0f : -8.0f);
}

// The block's default shape: the first LFO the only mixed sine (set once, so its phase carries
// from run to run), the others silent, a triangle or random. The fifth LFO is a sine in every
// fourth run, which takes the sine out of the block's own loop; in the run after it the first
// LFO's frequency is negative and it runs at the step the fifth one left.
void CompositeOneSineSettings(KzBlock& block, std::uint32_t run) {
    CompositeSettings(block, run);
    if (run == 0) {
        SetBits(block, KzMakeParamId(1, 0x10), KzLfoRunner::kSine);
    }
    SetFloat(block, KzMakeParamId(1, 0x20), run % 4 == 2 ? -1.0f : 3.0f + static_cast<float>(run));
    SetBits(block, KzMakeParamId(1, 0x11), KzLfoRunner::kSilent);
    SetBits(block, KzMakeParamId(1, 0x12), KzLfoRunner::kTriangle);
    SetBits(block, KzMakeParamId(1, 0x13),
            run % 3 == 2 ? KzLfoRunner::kRandomStep : KzLfoRunner::kSilent);
    SetBits(block, KzMakeParamId(5, 0x10),
            run % 4 == 1 ? KzLfoRunner::kSine : KzLfoRunner::kTriangle);
    if (run == 6) {
        // Read times past the end of the 3-second line, reached at once: the reads take the
        // oldest sample alone.
        SetFloat(block, KzMakeParamId(4, 64), 3.5f);
        SetFloat(block, KzMakeParamId(4, 320), 10000.0f);
    }
}

void MultiVoiceSettings(KzBlock& block, std::uint32_t run) {
    ConfigureLfos(block, KzMultiVoiceModDelayBlock::kLfos, run);
    for (std::uint32_t v = 0; v < KzMultiVoiceModDelayBlock::kVoices; ++v) {
        const float shift = 0.0005f * static_cast<float>(v);
        // Every fourth run takes voice 0 to the latency alone at once: its reads then lie three
        // frames behind the write, taking what the same run wrote a few frames before.
        const bool close = run % 4 == 1 && v == 0;
        SetFloat(block, KzMakeParamId(3 + v, 64), close ? 0.0f : 0.004f + shift);
        SetFloat(block, KzMakeParamId(3 + v, 320), close ? 10000.0f : 18.0f);
        SetFloat(block, KzMakeParamId(3 + v, 192), run % 2 == 0 ? 0.001f : 0.0002f + shift);
        SetFloat(block, KzMakeParamId(3 + v, 448), 30.0f);
        if (run == 4 && v % 2 == 1) {
            // Read times that swing past the end of the 3-second line, gliding there at once.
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
    SetFloat(block, KzMakeParamId(12, 1), 0.0f);
    SetFloat(block, KzMakeParamId(12, 2), run % 2 == 0 ? -1.0f : -12.0f);
    SetFloat(block, KzMakeParamId(12, 3), 3000.0f);
    SetBits(block, KzMakeParamId(12, 4), run % 3 == 0 ? 1u : 0u);
}

// Reads far enough behind the write (80 samples and more) for a chunk to be planned beside the
// one before it; voice 0 still comes close every fourth run, and run 4 swings past the line.
void MultiVoiceFarSettings(KzBlock& block, std::uint32_t run) {
    MultiVoiceSettings(block, run);
    for (std::uint32_t v = 0; v < KzMultiVoiceModDelayBlock::kVoices; ++v) {
        if (!(run % 4 == 1 && v == 0) && !(run == 4 && v % 2 == 1)) {
            SetFloat(block, KzMakeParamId(3 + v, 64), 0.01f + 0.0005f * static_cast<float>(v));
        }
    }
}

// The same with the block's own LFO shape: the first a sine, the others silent.
void MultiVoiceOneSineSettings(KzBlock& block, std::uint32_t run) {
    MultiVoiceFarSettings(block, run);
    for (std::uint32_t k = 1; k < KzMultiVoiceModDelayBlock::kLfos; ++k) {
        SetBits(block, KzMakeParamId(1, 0x10 | k), KzLfoRunner::kSilent);
    }
}

// Runs of every length around the four-frame groups and the 32-frame chunks, whose plans run
// beside the chunk before them.
constexpr std::uint32_t kChunkEdgeRuns[] = {2,  3,  4,  5,  31, 32, 33, 127, 128,
                                            63, 64, 65, 96, 97, 1,  0,  128, 128};

class ModulationLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(ModulationLoopIdentity, LoopMatchesMemberLoop) {
    kz_test::RunLoopIdentity(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ModulationLoopIdentity,
    testing::Values(
        LoopCase{"CompositeModulation", 0x10019, 1, 7, &KzCompositeModulationReferenceLoop::Process,
                 &CompositeSettings, &KzCompositeModulationReferenceLoop::ExpectSameState},
        LoopCase{"CompositeModulationOneSine", 0x10019, 1, 7,
                 &KzCompositeModulationReferenceLoop::Process, &CompositeOneSineSettings,
                 &KzCompositeModulationReferenceLoop::ExpectSameState},
        LoopCase{"MultiVoiceModDelay", 0x21a, 1, 6, &KzMultiVoiceModDelayReferenceLoop::Process,
                 &MultiVoiceSettings, &KzMultiVoiceModDelayReferenceLoop::ExpectSameState},
        LoopCase{"MultiVoiceModDelayRingEdge", 0x21a, 1, 6,
                 &KzMultiVoiceModDelayReferenceLoop::Process,
                 &KzMultiVoiceModDelayReferenceLoop::RingEdgeSettings,
                 &KzMultiVoiceModDelayReferenceLoop::ExpectSameState}),
    kz_test::LoopCaseName());

class MultiVoiceChunkEdgeIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(MultiVoiceChunkEdgeIdentity, LoopMatchesMemberLoop) {
    kz_test::LoopRunOptions options;
    options.runs = kChunkEdgeRuns;
    kz_test::RunLoopIdentity(GetParam(), options);
}

const LoopCase kMultiVoiceChunkCases[] = {
    LoopCase{"FourSines", 0x21a, 1, 6, &KzMultiVoiceModDelayReferenceLoop::Process,
             &MultiVoiceSettings, &KzMultiVoiceModDelayReferenceLoop::ExpectSameState},
    LoopCase{"OneSine", 0x21a, 1, 6, &KzMultiVoiceModDelayReferenceLoop::Process,
             &MultiVoiceOneSineSettings, &KzMultiVoiceModDelayReferenceLoop::ExpectSameState},
    LoopCase{"FarFourSines", 0x21a, 1, 6, &KzMultiVoiceModDelayReferenceLoop::Process,
             &MultiVoiceFarSettings, &KzMultiVoiceModDelayReferenceLoop::ExpectSameState},
    LoopCase{"RingEdge", 0x21a, 1, 6, &KzMultiVoiceModDelayReferenceLoop::Process,
             &KzMultiVoiceModDelayReferenceLoop::RingEdgeSettings,
             &KzMultiVoiceModDelayReferenceLoop::ExpectSameState},
    LoopCase{"FarRingEdge", 0x21a, 1, 6, &KzMultiVoiceModDelayReferenceLoop::Process,
             &KzMultiVoiceModDelayReferenceLoop::FarRingEdgeSettings,
             &KzMultiVoiceModDelayReferenceLoop::ExpectSameState},
};

INSTANTIATE_TEST_SUITE_P(Blocks, MultiVoiceChunkEdgeIdentity,
                         testing::ValuesIn(kMultiVoiceChunkCases), kz_test::LoopCaseName());

// The SSE2 loops, on a block held to them.
void MultiVoiceHeldToSse2(KzBlock& base, std::uint32_t frames) {
    KzMultiVoiceModDelayBlock& b = static_cast<KzMultiVoiceModDelayBlock&>(base);
    b.AllowWideVectors(false);
    b.Process(frames);
}

// Where the processor has 32 vector registers the block runs its loops built for them: against
// its SSE2 loops, every case above over the usual runs and those around the chunks.
class MultiVoiceWideLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(MultiVoiceWideLoopIdentity, MatchesSse2Loop) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    LoopCase c = GetParam();
    c.reference = &MultiVoiceHeldToSse2;
    for (const std::span<const std::uint32_t> runs :
         {std::span<const std::uint32_t>(kz_test::kLoopRuns),
          std::span<const std::uint32_t>(kChunkEdgeRuns)}) {
        kz_test::LoopRunOptions options;
        options.runs = runs;
        kz_test::RunLoopIdentity(c, options);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, MultiVoiceWideLoopIdentity,
                         testing::ValuesIn(kMultiVoiceChunkCases), kz_test::LoopCaseName());

}  // namespace
