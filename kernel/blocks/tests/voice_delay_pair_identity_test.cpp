// The four-voice modulated delay's pair loop against two blocks run one after the other with
// Process: two blocks as a pair and two more alike on their own, the same inputs and settings,
// every buffer of each compared after every run with its single twin's and the shared generator
// compared too; at the end a run of all four through Process shows the state each left (LFOs,
// smoothers, glides, sections, feedback, lines) is the same. The two blocks get different
// settings (reads far behind the write and within a chunk of it on one block or both, sines
// stepped in the loop or run first, triangles and parabolas, random LFOs on one, which the pair
// then runs one after the other), a change on one alone, NaN, infinite, denormal and silent input
// on one, every run length from 0 to 128, on the wide loops and the SSE2 loops. Then buses that
// meet: the second block's LFO outputs on the first's (as both channels' delays of a variant
// are), the second writing what the first reads, reading what the first writes, and writing one
// bus twice; the pair must leave what the first block's Process and then the second's leave.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace voice_delay_pair {

using kz_test::BlockRig;
using kz_test::IdentitySignal;
using kz_test::SameBits;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr std::uint32_t kVoiceDelayType = 0x21a;

// How a block's reads lie: all far behind the write (chunks planned beside the one before),
// voice 0 within a chunk of it on some runs, or every run.
enum class Reads { kFar, kSometimesNear, kNear };

// Settings of run `run` for block `which` (0 or 1: the two get different ones).
void VoiceDelaySettings(KzBlock& block, std::uint32_t run, std::uint32_t which, Reads reads,
                        bool random) {
    const std::uint32_t r = run + 3 * which;
    for (std::uint32_t k = 0; k < KzMultiVoiceModDelayBlock::kLfos; ++k) {
        std::uint32_t waveform = KzLfoRunner::kSine;
        if (k == 1 && r % 3 == 1) {
            waveform = KzLfoRunner::kTriangle;
        } else if (k == 2 && r % 4 == 2) {
            waveform = KzLfoRunner::kParabola;
        } else if (k == 3 && random) {
            waveform = r % 2 == 0 ? KzLfoRunner::kRandomStep : KzLfoRunner::kRandomStepAlt;
        }
        SetBits(block, KzMakeParamId(1, 0x10 | k), waveform);
        // A negative frequency on every fifth run: the sines then run before the loop.
        const float hz = (k == 3 && r % 5 == 4) ? -1.0f : 0.7f + 1.9f * static_cast<float>(k + r);
        SetFloat(block, KzMakeParamId(1, 0x20 | k), random && k == 3 ? 1500.0f : hz);
        SetFloat(block, KzMakeParamId(1, 0x30 | k), 20.0f);
        SetFloat(block, KzMakeParamId(1, 0x40 | k), r % 2 == 0 ? 0.8f : 0.3f);
        SetFloat(block, KzMakeParamId(2, k), r % 2 == 0 ? -3.0f : -9.0f - static_cast<float>(k));
    }
    for (std::uint32_t v = 0; v < KzMultiVoiceModDelayBlock::kVoices; ++v) {
        const float shift = 0.0005f * static_cast<float>(v + which);
        const bool close =
            v == 0 && (reads == Reads::kNear || (reads == Reads::kSometimesNear && r % 4 == 1));
        SetFloat(block, KzMakeParamId(3 + v, 64), close ? 0.0f : 0.01f + shift);
        SetFloat(block, KzMakeParamId(3 + v, 320), close ? 10000.0f : 18.0f);
        SetFloat(block, KzMakeParamId(3 + v, 192), r % 2 == 0 ? 0.001f : 0.0002f + shift);
        SetFloat(block, KzMakeParamId(3 + v, 448), 30.0f);
        if (r == 6 && v % 2 == 1) {
            // Read times that swing past the end of the line, gliding there at once.
            SetFloat(block, KzMakeParamId(3 + v, 64), 2.0f);
            SetFloat(block, KzMakeParamId(3 + v, 192), 2.0f);
            SetFloat(block, KzMakeParamId(3 + v, 320), 10000.0f);
            SetFloat(block, KzMakeParamId(3 + v, 448), 10000.0f);
        }
        SetFloat(block, KzMakeParamId(7, v), r % 2 == 0 ? -2.0f : -6.0f - static_cast<float>(v));
    }
    SetBits(block, KzMakeParamId(8, 0), KZ_BIQUAD_LOWPASS2);
    SetFloat(block, KzMakeParamId(8, 2), r % 2 == 0 ? 4000.0f : 1200.0f);
    SetBits(block, KzMakeParamId(9, 0), KZ_BIQUAD_PEAK_CONSTANT_Q);
    SetFloat(block, KzMakeParamId(9, 3), r % 2 == 0 ? 9.0f : -4.0f);
    SetFloat(block, KzMakeParamId(12, 2), r % 2 == 0 ? -1.0f : -12.0f);
    SetFloat(block, KzMakeParamId(12, 3), 3000.0f);
    SetBits(block, KzMakeParamId(12, 4), r % 3 == 0 ? 1u : 0u);
}

// Four blocks on rigs of their own: 0 and 1 the pair, 2 and 3 their twins run alone.
struct VoiceQuad {
    explicit VoiceQuad(bool wide) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            rig[k] = std::make_unique<BlockRig>(48000.0f);
            block[k] = kz_test::CreateOnRig(kVoiceDelayType, *rig[k]);
            static_cast<KzMultiVoiceModDelayBlock&>(*block[k]).AllowWideVectors(wide);
        }
    }
    bool Same(std::uint32_t k) const {
        return SameBits(rig[k]->bus[0].data(), rig[k + 2]->bus[0].data(),
                        rig[k]->bus.size() * KZ_BLOCK_FRAMES);
    }
    std::unique_ptr<BlockRig> rig[4];
    std::unique_ptr<KzBlock> block[4];
};

struct PairCase {
    Reads reads[2];
    bool random[2];
};

void RunVoicePairCase(bool wide, IdentitySignal signal, const PairCase& c) {
    VoiceQuad q(wide);
    KzRandom& generator = KzRandom::Shared();
    std::uint32_t frame = 0;
    constexpr std::uint32_t kRuns = 180;
    for (std::uint32_t run = 0; run < kRuns; ++run) {
        if (run % 8 == 0 || run % 8 == 3) {
            // Every eighth run both blocks change; three runs later the first alone.
            for (std::uint32_t k = 0; k < 4; ++k) {
                if (run % 8 == 0 || k % 2 == 0) {
                    VoiceDelaySettings(*q.block[k], run / 8 + run % 8, k % 2, c.reads[k % 2],
                                       c.random[k % 2]);
                }
            }
        }
        const std::uint32_t frames = run < 129 ? (run * 37) % 129 : 128;
        // The pair and the singles start from one generator state and must leave it alike.
        const std::uint32_t before = generator.State();
        for (std::uint32_t k = 0; k < 4; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                q.rig[k]->In(0)[i] =
                    kz_test::PairRunInput(signal, frame, i, run, k % 2, k % 2 == 0);
            }
        }
        generator.Seed(before);
        ASSERT_TRUE(q.block[0]->ProcessPair(*q.block[1], frames));
        const std::uint32_t afterPair = generator.State();
        generator.Seed(before);
        q.block[2]->Process(frames);
        q.block[3]->Process(frames);
        ASSERT_EQ(generator.State(), afterPair) << "run " << run;
        ASSERT_TRUE(q.Same(0)) << "run " << run << ", " << frames << " frames";
        ASSERT_TRUE(q.Same(1)) << "run " << run << ", " << frames << " frames";
        frame += frames;
    }
    // The states left behind: each side alone through Process, from one generator state.
    const std::uint32_t before = generator.State();
    for (std::uint32_t k = 0; k < 4; ++k) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            q.rig[k]->In(0)[i] = kz_test::IdentitySignalAt(signal, frame + i, k % 2);
        }
    }
    for (std::uint32_t side = 0; side < 2; ++side) {
        generator.Seed(before);
        q.block[2 * side]->Process(128);
        q.block[2 * side + 1]->Process(128);
    }
    EXPECT_TRUE(q.Same(0));
    EXPECT_TRUE(q.Same(1));
}

TEST(VoiceDelayPairIdentity, PairMatchesTwoSingleRuns) {
    const PairCase cases[] = {
        {{Reads::kFar, Reads::kFar}, {false, false}},
        {{Reads::kSometimesNear, Reads::kFar}, {false, false}},
        {{Reads::kFar, Reads::kNear}, {false, false}},
        {{Reads::kSometimesNear, Reads::kSometimesNear}, {false, false}},
        {{Reads::kFar, Reads::kFar}, {true, false}},
        {{Reads::kFar, Reads::kSometimesNear}, {true, true}},
    };
    for (const bool wide : {true, false}) {
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            for (const IdentitySignal s :
                 {IdentitySignal::kNoise, IdentitySignal::kSilence, IdentitySignal::kDenormals,
                  IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
                SCOPED_TRACE(testing::Message() << "wide " << wide << " case " << c << " signal "
                                                << static_cast<int>(s));
                RunVoicePairCase(wide, s, cases[c]);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// Two blocks bound to one set of buffers: the pair's blocks on one set, their twins on another
// laid out alike and run one after the other. Buffers 0 and 1 are the inputs, 2 to 7 the first
// block's outputs; `layout` says where the second block's lie.
struct MeetingBuses {
    MeetingBuses(std::uint32_t layout, bool wide) {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        // The second block's input and six outputs, as buffer numbers.
        static constexpr std::uint32_t kLayouts[][7] = {
            {1, 8, 9, 4, 5, 6, 7},      // its LFO outputs on the first's, as in a variant
            {1, 0, 9, 10, 11, 12, 13},  // its first output on the first's input
            {2, 8, 9, 10, 11, 12, 13},  // its input on the first's first output
            {1, 8, 9, 4, 5, 4, 7},      // one of its buses twice, and on the first's
            {1, 8, 9, 10, 11, 12, 13},  // nothing shared
        };
        for (Set& set : sets) {
            for (std::uint32_t k = 0; k < 2; ++k) {
                KzBlockCreateArgs args;
                args.host = &ctx;
                for (std::uint32_t j = 0; j < KZ_BLOCK_BUSES; ++j) {
                    args.inputs[j] = set.spare.data();
                }
                args.inputs[0] = set.buffer[k == 0 ? 0 : kLayouts[layout][0]].data();
                for (std::uint32_t j = 0; j < 6; ++j) {
                    args.outputs[j] = set.buffer[k == 0 ? 2 + j : kLayouts[layout][1 + j]].data();
                }
                // Outputs 6 on: buffers of their own, which the block never writes.
                for (std::uint32_t j = 6; j < KZ_BLOCK_BUSES; ++j) {
                    args.outputs[j] = set.unused[k].data();
                }
                set.block[k] = kz_test::CreateFromTable(kVoiceDelayType, args);
                static_cast<KzMultiVoiceModDelayBlock&>(*set.block[k]).AllowWideVectors(wide);
            }
        }
    }
    struct Set {
        std::array<std::array<float, KZ_BLOCK_FRAMES>, 14> buffer{};
        std::array<float, KZ_BLOCK_FRAMES> spare{};
        std::array<std::array<float, KZ_BLOCK_FRAMES>, 2> unused{};
        std::unique_ptr<KzBlock> block[2];
    };
    KzEngineContext ctx{};
    Set sets[2];  // the pair's, the singles'
};

TEST(VoiceDelayPairIdentity, MeetingBusesLeaveWhatTheFirstAndThenTheSecondLeave) {
    for (const bool wide : {true, false}) {
        for (std::uint32_t layout = 0; layout < 5; ++layout) {
            SCOPED_TRACE(testing::Message() << "wide " << wide << " layout " << layout);
            MeetingBuses m(layout, wide);
            for (MeetingBuses::Set& set : m.sets) {
                VoiceDelaySettings(*set.block[0], 1, 0, Reads::kFar, false);
                VoiceDelaySettings(*set.block[1], 2, 1, Reads::kSometimesNear, false);
            }
            std::uint32_t frame = 0;
            for (std::uint32_t run = 0; run < 40; ++run) {
                const std::uint32_t frames = run < 30 ? (run * 37) % 129 : 128;
                for (MeetingBuses::Set& set : m.sets) {
                    for (std::uint32_t b = 0; b < 2; ++b) {
                        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                            set.buffer[b][i] = kz_test::PairRunInput(IdentitySignal::kNoise, frame,
                                                                     i, run, b, b == 0);
                        }
                    }
                }
                ASSERT_TRUE(m.sets[0].block[0]->ProcessPair(*m.sets[0].block[1], frames));
                m.sets[1].block[0]->Process(frames);
                m.sets[1].block[1]->Process(frames);
                for (std::uint32_t b = 0; b < 14; ++b) {
                    ASSERT_TRUE(SameBits(m.sets[0].buffer[b].data(), m.sets[1].buffer[b].data(),
                                         KZ_BLOCK_FRAMES))
                        << "run " << run << ", " << frames << " frames, buffer " << b;
                }
                frame += frames;
            }
        }
    }
}

}  // namespace voice_delay_pair
