// The triple equaliser's three cascades stepped side by side against running them one after
// another, the loop it replaced, kept as the reference in the test support. Two blocks built alike,
// one through each loop: every output bus and every section's coefficients and state must match bit
// for bit over runs of 128, 7, 0, 1 and 65 frames, with the bands' designs changed between runs, on
// ordinary, silent, denormal, near-overflow and over-range input, and on input holding NaNs of
// their own bits (where the block must keep the one-after-another order); then with one
// channel's output bound to another's input and a channel's output to its own input.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/blocks/eq/band_eq_blocks.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/triple_eq_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::SetBits;
using kz_test::SetFloat;

// Band designs per run: every type over the runs, each band its own, with frequencies and
// gains that move between runs so that Design glides.
void BandSettings(KzBlock& block, std::uint32_t run) {
    for (std::uint32_t band = 1; band <= KZ_EQ_BANDS; ++band) {
        const std::uint32_t s = band << 10;
        const std::uint32_t type = (run * 5 + band) % KZ_BIQUAD_TYPE_COUNT;
        if (run % 3 == 0) {
            SetBits(block, s | 1, type);
        }
        SetFloat(block, s | 2, 150.0f * static_cast<float>(band) + 90.0f * static_cast<float>(run));
        SetFloat(block, s | 3, static_cast<float>(band) * 2.5f - 7.0f + static_cast<float>(run));
        SetFloat(block, s | 4, 0.4f + 0.3f * static_cast<float>((band + run) % 4));
    }
}

const kz_test::LoopCase kTripleEq = {"TripleEq",
                                     0x10023,
                                     KZ_TRIPLE_EQ_CHANNELS,
                                     KZ_TRIPLE_EQ_CHANNELS,
                                     &KzTripleEqReferenceLoop::Process,
                                     &BandSettings,
                                     &KzTripleEqReferenceLoop::ExpectSameState};

TEST(TripleEqLoopIdentity, MatchesTheCascadesOneAfterAnother) {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.update = true;
    options.passes = 2;
    kz_test::RunLoopIdentity(kTripleEq, options);
}

// Noise with NaNs of different signs and payloads on each channel, and an infinity: the states
// they reach are NaNs of their own bits, which must come out as the reference's.
TEST(TripleEqLoopIdentity, KeepsTheBitsOfNaNsOfTheirOwn) {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.update = true;
    options.signals.count = 2;
    options.signals.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        const float x = kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, i, channel);
        if (signal == 0 && i % 97 == 40 + channel) {
            return std::bit_cast<float>(0x7FC00001u + 0x80000000u * (channel & 1) + 0x100u * i);
        }
        if (signal == 1 && i == 300 + 5 * channel) {
            return channel == 1 ? -std::bit_cast<float>(kz_test::kInfBits)
                                : std::bit_cast<float>(0xFFC12345u - channel);
        }
        return x;
    };
    options.signals.name = [](std::uint32_t signal) {
        return signal == 0 ? "NaNs of their own" : "an infinity and a late NaN";
    };
    kz_test::RunLoopIdentity(kTripleEq, options);
}

// Buses shared between channels: output 0 is input 1's bus, output 1 is its own input's, output
// 2 is input 0's. One after another, channel 1 reads what channel 0 wrote and channel 2
// overwrites channel 0's input after channel 0 read it; the block must give that.
TEST(TripleEqLoopIdentity, ChannelsSharingBusesKeepTheirOrder) {
    kz_test::BlockRig newRig(48000.0f);
    kz_test::BlockRig oldRig(48000.0f);
    for (kz_test::BlockRig* rig : {&newRig, &oldRig}) {
        rig->outputs[0] = rig->inputs[1];
        rig->outputs[1] = rig->inputs[1];
        rig->outputs[2] = rig->inputs[0];
    }
    std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x10023, newRig);
    std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x10023, oldRig);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reference, nullptr);
    fresh->Update();
    reference->Update();
    std::uint32_t frame = 0;
    for (std::uint32_t run = 0; run < 6; ++run) {
        BandSettings(*fresh, run);
        BandSettings(*reference, run);
        for (std::uint32_t k = 0; k < KZ_TRIPLE_EQ_CHANNELS; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                newRig.In(k)[i] = oldRig.In(k)[i] =
                    kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame + i, k);
            }
        }
        const std::uint32_t frames = run == 3 ? 33 : KZ_BLOCK_FRAMES;
        frame += frames;
        fresh->Process(frames);
        KzTripleEqReferenceLoop::Process(*reference, frames);
        ASSERT_EQ(0, std::memcmp(newRig.bus.data(), oldRig.bus.data(), sizeof newRig.bus))
            << "run " << run;
        KzTripleEqReferenceLoop::ExpectSameState(*fresh, *reference);
    }
}

}  // namespace
