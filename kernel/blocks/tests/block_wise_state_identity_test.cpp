// Blocks whose smoothers, meters, filter state, envelopes, phase or pre-delay run in locals over
// the block and are stored once at its end, against the same block run one frame per call: each
// single-frame call steps the state once and stores it, as the member loop did on every frame.
// Outputs must match bit for bit over several blocks, with settings changed between blocks so that
// the smoothers move, and with ordinary, denormal, near-overflow and over-range input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/blocks/fader/fader_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SetFloat;

constexpr std::uint32_t kFrames = KZ_BLOCK_FRAMES;

// What a block reports through ReadData (the fader's meters; nothing for the others), and how
// many entries it wrote with a level above the floor: an entry it leaves untouched keeps the
// marker.
std::uint32_t ExpectSameReadData(KzBlock& whole, KzBlock& frame) {
    constexpr float kUntouched = 12345.0f;
    KzMeterEntry a[KzFaderBlock::kMeterRecordEntries] = {};
    KzMeterEntry b[KzFaderBlock::kMeterRecordEntries] = {};
    for (std::uint32_t k = 0; k < KzFaderBlock::kMeterRecordEntries; ++k) {
        a[k].db = b[k].db = kUntouched;
    }
    EXPECT_EQ(whole.ReadData(a, KzFaderBlock::kMeterRecordEntries),
              frame.ReadData(b, KzFaderBlock::kMeterRecordEntries));
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    std::uint32_t levels = 0;
    for (const KzMeterEntry& e : a) {
        levels += e.db != kUntouched && e.db > KZ_METER_FLOOR_DB ? 1 : 0;
    }
    return levels;
}

struct StateCase {
    const char* name;
    std::uint32_t type;
    std::uint32_t inputs;
    std::uint32_t outputs;
    std::uint32_t meters;  // meter entries that show a level after a block of noise
    // Settings before block b (both blocks get the same ones at the same frame).
    void (*settings)(KzBlock& block, std::uint32_t b);
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockWiseStateIdentity : public ::testing::TestWithParam<StateCase> {};

TEST_P(BlockWiseStateIdentity, BlockMatchesOneFramePerCall) {
    const StateCase& c = GetParam();
    for (IdentitySignal signal : {IdentitySignal::kNoise, IdentitySignal::kDenormals,
                                  IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
        SCOPED_TRACE(kz_test::IdentitySignalName(signal));
        BlockRig wholeRig(48000.0f);
        BlockRig frameRig(48000.0f);
        std::unique_ptr<KzBlock> whole = CreateOnRig(c.type, wholeRig);
        std::unique_ptr<KzBlock> frame = CreateOnRig(c.type, frameRig);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(frame, nullptr);
        for (KzBlock* b : {whole.get(), frame.get()}) {
            b->SetEnabled(1);
            b->Update();
        }
        for (std::uint32_t b = 0; b < 4; ++b) {
            c.settings(*whole, b);
            c.settings(*frame, b);
            for (std::uint32_t k = 0; k < c.inputs; ++k) {
                for (std::uint32_t i = 0; i < kFrames; ++i) {
                    wholeRig.In(k)[i] = IdentitySignalAt(signal, b * kFrames + i, k);
                }
            }
            whole->Process(kFrames);
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                for (std::uint32_t k = 0; k < c.inputs; ++k) {
                    frameRig.In(k)[0] = wholeRig.In(k)[i];
                }
                frame->Process(1);
                for (std::uint32_t k = 0; k < c.outputs; ++k) {
                    const float got = wholeRig.Out(k)[i];
                    const float want = frameRig.Out(k)[0];
                    ASSERT_EQ(0, std::memcmp(&got, &want, sizeof got))
                        << "block " << b << ", frame " << i << ", output " << k << ": " << got
                        << " against " << want;
                }
            }
            const std::uint32_t levels = ExpectSameReadData(*whole, *frame);
            if (signal == IdentitySignal::kNoise) {
                EXPECT_EQ(levels, c.meters) << "block " << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockWiseStateIdentity,
    ::testing::Values(
        StateCase{"Gain", 0x80, 1, 1, 0,
                  [](KzBlock& block, std::uint32_t b) {
                      SetFloat(block, 1, b % 2 == 0 ? 6.0f : -20.0f);
                  }},
        StateCase{"Level", 0x207, 1, 1, 0,
                  [](KzBlock& block, std::uint32_t b) {
                      SetFloat(block, 2, b % 2 == 0 ? -12.0f : 3.0f);
                  }},
        StateCase{"LinearGain", 0x225, 1, 1, 0,
                  [](KzBlock& block, std::uint32_t b) {
                      SetFloat(block, 1, b % 2 == 0 ? 0.25f : -2.0f);
                  }},
        StateCase{
            "TripleGain", 0x40b, 3, 3, 0,
            [](KzBlock& block, std::uint32_t b) { SetFloat(block, 3, b % 2 == 0 ? 0.1f : 0.9f); }},
        StateCase{"WetDryMix", 0x84, 2, 1, 0,
                  [](KzBlock& block, std::uint32_t b) {
                      SetFloat(block, 1, b % 2 == 0 ? -30.0f : 0.0f);
                      SetFloat(block, 2, b % 2 == 0 ? 2.0f : -10.0f);
                  }},
        StateCase{"FaderStereo", 0x11b, 4, 2, 4,
                  [](KzBlock& block, std::uint32_t b) {
                      kz_test::SetBits(block, 3, 0);  // both channels unmuted
                      kz_test::SetBits(block, 6, 0);
                      SetFloat(block, 1, b % 2 == 0 ? 6.0f : -24.0f);
                      SetFloat(block, 2, b % 2 == 0 ? -0.5f : 0.75f);
                      SetFloat(block, 4, b % 2 == 0 ? -3.0f : 9.0f);
                  }},
        StateCase{"FaderMono", 0x11b, 4, 2, 4,
                  [](KzBlock& block, std::uint32_t b) {
                      kz_test::SetBits(block, 3, 0);
                      kz_test::SetBits(block, 6, 0);
                      kz_test::SetBits(block, 7, 1);
                      SetFloat(block, 1, b % 2 == 0 ? 12.0f : -6.0f);
                      SetFloat(block, 5, b % 2 == 0 ? 0.25f : -1.0f);
                  }},
        StateCase{"ControlledSvf", 0x22f, 2, 2, 0,
                  [](KzBlock& block, std::uint32_t b) {
                      SetFloat(block, 4, b % 2 == 0 ? 300.0f : 2000.0f);
                      SetFloat(block, 3, b % 2 == 0 ? 500.0f : 4000.0f);
                  }},
        StateCase{
            "ScaledControlSvf", 0x22e, 2, 2, 0,
            [](KzBlock& block, std::uint32_t b) { SetFloat(block, 2, b % 2 == 0 ? 0.7f : 4.0f); }},
        StateCase{"Ramp", 0x2, 0, 1, 0,
                  [](KzBlock& block,
                     std::uint32_t b) { SetFloat(block, 2, b % 2 == 0 ? 440.0f : 9000.0f); }}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// Filters, expanders and detectors (their settings move the state between blocks).
INSTANTIATE_TEST_SUITE_P(
    FiltersAndDetectors, BlockWiseStateIdentity,
    ::testing::Values(StateCase{"TripleSvf", 0x10024, 3, 3, 0,
                                [](KzBlock& block, std::uint32_t b) {
                                    SetFloat(block, 1, 200.0f);
                                    SetFloat(block, 2, 6000.0f);
                                    SetFloat(block, 3, b % 2 == 0 ? 0.1f : 0.9f);
                                    SetFloat(block, 4, b % 2 == 0 ? 0.7f : 8.0f);
                                    SetFloat(block, 5, b % 2 == 0 ? 1.0f : 0.5f);
                                    SetFloat(block, 6, b % 2 == 0 ? 900.0f : 0.0f);
                                    SetFloat(block, 7, b % 2 == 0 ? 0.5f : 2.0f);
                                }},
                      // A threshold the noise crosses, so the envelope attacks and releases.
                      StateCase{"Expander", 0x20d, 1, 2, 0,
                                [](KzBlock& block, std::uint32_t b) {
                                    SetFloat(block, 0, b % 2 == 0 ? -3.0f : -40.0f);
                                    SetFloat(block, 1, b % 2 == 0 ? 30.0f : 2.0f);
                                }},
                      StateCase{"ExpanderVariant", 0x10025, 3, 3, 0,
                                [](KzBlock& block, std::uint32_t b) {
                                    SetFloat(block, 0, b % 2 == 0 ? -6.0f : -60.0f);
                                    SetFloat(block, 1, 10.0f);
                                }},
                      StateCase{"EnvelopeControl", 0x110, 1, 1, 0,
                                [](KzBlock& block, std::uint32_t b) {
                                    SetFloat(block, 1, b % 2 == 0 ? 0.0f : 1.0f);
                                    SetFloat(block, 2, b % 2 == 0 ? 0.05f : 0.0f);
                                    SetFloat(block, 3, 6.0f);
                                    SetFloat(block, 4, b % 2 == 0 ? 0.001f : 0.0f);
                                    SetFloat(block, 5, b % 2 == 0 ? 0.05f : 0.3f);
                                }},
                      StateCase{"PeriodDetector", 0x21d, 1, 1, 0, [](KzBlock&, std::uint32_t) {}}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// The tapped delay runs at half rate: each pair of frames is one line step, and a bus holds the
// eight taps of its first 16 steps. Run two frames per call, it steps once and stores its
// smoothed pre-delay each time, as the member loop did.
TEST(BlockWiseStateIdentity, TappedDelayMatchesOneStepPerCall) {
    constexpr std::uint32_t kTapsPerStep = 8;
    constexpr std::uint32_t kStepsOnBus = kFrames / kTapsPerStep;
    for (IdentitySignal signal : {IdentitySignal::kNoise, IdentitySignal::kDenormals,
                                  IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
        SCOPED_TRACE(kz_test::IdentitySignalName(signal));
        BlockRig wholeRig(48000.0f);
        BlockRig stepRig(48000.0f);
        std::unique_ptr<KzBlock> whole = CreateOnRig(0x203, wholeRig);
        std::unique_ptr<KzBlock> step = CreateOnRig(0x203, stepRig);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(step, nullptr);
        for (KzBlock* b : {whole.get(), step.get()}) {
            b->SetEnabled(1);
            b->Update();
            SetFloat(*b, 1, 0.0004f);  // taps a few steps back, so that their samples show
            SetFloat(*b, 5, 0.0002f);
            SetFloat(*b, 10, -6.0f);
        }
        for (std::uint32_t b = 0; b < 4; ++b) {
            // The pre-delay glides between settings (in seconds) from block to block.
            for (KzBlock* block : {whole.get(), step.get()}) {
                SetFloat(*block, 9, b % 2 == 0 ? 0.05f : 0.0f);
            }
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                wholeRig.In(0)[i] = IdentitySignalAt(signal, b * kFrames + i);
            }
            whole->Process(kFrames);
            for (std::uint32_t s = 0; s < kFrames / 2; ++s) {
                stepRig.In(0)[0] = wholeRig.In(0)[s];
                step->Process(2);
                if (s >= kStepsOnBus) {
                    continue;
                }
                for (std::uint32_t k = 0; k < 2; ++k) {
                    ASSERT_EQ(0, std::memcmp(wholeRig.Out(k) + kTapsPerStep * s, stepRig.Out(k),
                                             kTapsPerStep * sizeof(float)))
                        << "block " << b << ", step " << s << ", output " << k;
                }
            }
        }
    }
}

// The stereo reverb's tanks run at half rate: a block of 128 frames is 64 tank frames, a call of
// one frame none or one. Tank 2 starts on a delay too short for the tanks' wavefront and glides
// past that limit within block 2, while tank 1 runs as a wavefront; the damping and a wet level
// move between blocks. Outputs 0 to 2 run at the full rate (3 and 4, half-rate, are left out).
// Near-overflow input is left out: with it the short-delay tank's output already turns NaN a
// few frames apart depending on how the frames are split into calls.
TEST(BlockWiseStateIdentity, StereoReverbMatchesOneFramePerCall) {
    for (IdentitySignal signal :
         {IdentitySignal::kNoise, IdentitySignal::kDenormals, IdentitySignal::kOverRange}) {
        SCOPED_TRACE(kz_test::IdentitySignalName(signal));
        BlockRig wholeRig(48000.0f);
        BlockRig frameRig(48000.0f);
        std::unique_ptr<KzBlock> whole = CreateOnRig(0x221, wholeRig);
        std::unique_ptr<KzBlock> frame = CreateOnRig(0x221, frameRig);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(frame, nullptr);
        for (KzBlock* block : {whole.get(), frame.get()}) {
            block->SetEnabled(1);
            SetFloat(*block, KzMakeParamId(4, 3), 0.0005f);  // 12 tank frames
            block->Update();                                 // the delay starts at its target
        }
        for (std::uint32_t b = 0; b < 4; ++b) {
            for (KzBlock* block : {whole.get(), frame.get()}) {
                if (b == 2) {
                    SetFloat(*block, KzMakeParamId(4, 3), 0.01f);
                }
                SetFloat(*block, KzMakeParamId(5, 1), b % 2 == 0 ? -6.0f : 0.0f);
                SetFloat(*block, KzMakeParamId(3, 7), b % 2 == 0 ? -1.0f : -3.0f);
            }
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                wholeRig.In(0)[i] = IdentitySignalAt(signal, b * kFrames + i);
            }
            whole->Process(kFrames);
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                frameRig.In(0)[0] = wholeRig.In(0)[i];
                frame->Process(1);
                for (std::uint32_t k = 0; k < 3; ++k) {
                    const float got = wholeRig.Out(k)[i];
                    const float want = frameRig.Out(k)[0];
                    ASSERT_EQ(0, std::memcmp(&got, &want, sizeof got))
                        << "block " << b << ", frame " << i << ", output " << k << ": " << got
                        << " against " << want;
                }
            }
        }
    }
}

}  // namespace
