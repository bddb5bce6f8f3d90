// Two composite modulations run as one pair on one set of buses against the same two run one
// after the other with Process on a copy of that set: where the second's LFO buses lie apart from
// the first's the pair plans both blocks side by side (after both blocks' LFOs have run); where
// one of the second's LFOs sits on a bus of the first's mixed LFOs (a layout the pair accepts) the
// first must plan before the second's LFOs overwrite that bus. Every bus bit for bit after every
// run, on the wide and the SSE2 loops.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace composite_modulation_pair_plans {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr std::uint32_t kType = 0x10019;

// Two blocks on one rig: the first on input 0 and outputs 0 to 6, the second on input 1, inputs
// 2 to 7 and output 7 as its outputs, or with its first LFO (output 2) on the first block's fourth
// mixed LFO.
struct Layout {
    Layout(bool wide, bool shareLfo) : rig(48000.0f) {
        first = kz_test::CreateOnRig(kType, rig);
        KzBlockCreateArgs args;
        args.host = &rig.ctx;
        args.inputs[0] = rig.In(1);
        for (std::uint32_t k = 0; k < 7; ++k) {
            args.outputs[k] = k < 6 ? rig.In(2 + k) : rig.Out(7);
        }
        if (shareLfo) {
            args.outputs[2] = rig.Out(5);  // the first block's fourth mixed LFO
        }
        second = kz_test::CreateFromTable(kType, args);
        for (KzBlock* b : {first.get(), second.get()}) {
            static_cast<KzCompositeModulationBlock&>(*b).AllowWideVectors(wide);
        }
    }
    BlockRig rig;
    std::unique_ptr<KzBlock> first;
    std::unique_ptr<KzBlock> second;
};

// Sine LFOs on every mixed source (the last one steps in the plan), read times 4 and 6 ms back
// swept by the mix.
void Settings(KzBlock& block, std::uint32_t channel) {
    for (std::uint32_t k = 0; k < KzCompositeModulationBlock::kMixedLfos; ++k) {
        SetBits(block, KzMakeParamId(1, 0x10 | k), KzLfoRunner::kSine);
        SetFloat(block, KzMakeParamId(1, 0x20 | k), 1.3f + 2.1f * static_cast<float>(k + channel));
        SetFloat(block, KzMakeParamId(1, 0x40 | k), 0.6f);
        SetFloat(block, KzMakeParamId(2, k), -6.0f);
    }
    SetFloat(block, KzMakeParamId(3, 1), 1.0f);
    SetFloat(block, KzMakeParamId(4, 64), channel == 0 ? 0.004f : 0.006f);
    SetFloat(block, KzMakeParamId(4, 192), 0.002f);
    SetFloat(block, KzMakeParamId(13, 2), -4.0f);
    block.Update();
}

void Fill(BlockRig& rig, std::uint32_t at) {
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        rig.In(0)[i] = kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, at + i, 0);
        rig.In(1)[i] = kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, at + i, 1);
    }
}

TEST(CompositeModulationPairPlans, PairRunsAsTheSinglesWithLfoBusesApartOrShared) {
    for (const bool wide : {true, false}) {
        for (const bool shareLfo : {false, true}) {
            SCOPED_TRACE(wide ? "wide" : "SSE2");
            SCOPED_TRACE(shareLfo ? "the second's LFO on the first's" : "LFO buses apart");
            Layout pair(wide, shareLfo);
            Layout singles(wide, shareLfo);
            for (Layout* l : {&pair, &singles}) {
                Settings(*l->first, 0);
                Settings(*l->second, 1);
            }
            std::uint32_t at = 0;
            for (std::uint32_t run = 0; run < 40; ++run) {
                const std::uint32_t frames = run % 4 == 3 ? 77 : KZ_BLOCK_FRAMES;
                Fill(pair.rig, at);
                Fill(singles.rig, at);
                ASSERT_TRUE(pair.first->ProcessPair(*pair.second, frames)) << "run " << run;
                singles.first->Process(frames);
                singles.second->Process(frames);
                for (std::uint32_t k = 0; k < 2 * KZ_BLOCK_BUSES; ++k) {
                    ASSERT_TRUE(kz_test::SameBits(pair.rig.bus[k].data(), singles.rig.bus[k].data(),
                                                  KZ_BLOCK_FRAMES))
                        << "run " << run << ", bus " << k;
                }
                at += frames;
            }
        }
    }
}

}  // namespace composite_modulation_pair_plans
