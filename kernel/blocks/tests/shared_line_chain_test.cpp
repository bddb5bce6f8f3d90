// The shared-line blocks inside a chain built by the factory from descriptors, as the templates
// build them: a tap standing before its writer reads an impulse back at its base delay (whole,
// fractional, and clamped to the newest sample), and a tap feeding a comb's feedback input on the
// same line repeats an impulse at the base delay with the comb's feedback gain per pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"

namespace {

using kz_test::F;

constexpr std::uint32_t kSignalBus = KZ_BUS_INPUT_LEFT;
constexpr std::uint32_t kTapBus = KZ_BUS_STAGE0_LEFT;
constexpr std::uint32_t kSettleFrames = 96000;  // 2 s: the writers' fades reach 1

KzBlockDescriptor Desc(std::uint32_t type, std::uint32_t in0, std::uint32_t in1, std::uint32_t out0,
                       std::uint32_t param0 = 0) {
    KzBlockDescriptor d{};
    d.type = type;
    d.inputs[0] = in0;
    d.inputs[1] = in1;
    d.outputs[0] = out0;
    d.parameters[0] = param0;
    d.lineIndex = 0;
    return d;
}

KzBlockDescriptor End() {
    KzBlockDescriptor d{};
    d.type = KZ_BLOCK_LIST_END;
    return d;
}

class SharedLineChain {
  public:
    SharedLineChain(float rate, const KzBlockDescriptor* list) {
        host_.rate = rate;
        host_.invRate = 1.0f / rate;
        chain_ = factory_.BuildChain(1, list, 0);
    }
    ~SharedLineChain() { delete chain_; }
    SharedLineChain(const SharedLineChain&) = delete;
    SharedLineChain& operator=(const SharedLineChain&) = delete;

    KzBlockChain* Chain() { return chain_; }

    std::uint32_t Set(std::uint32_t child, std::uint32_t index, float v) {
        const std::uint32_t bits = KzBitsFromFloat(v);
        return chain_->SetParam(KzMakeParamId(child + 1, index), &bits);
    }

    // Runs `signal` through the chain in 128-frame calls; what the tap wrote.
    std::vector<float> Run(const std::vector<float>& signal) {
        std::vector<float> tap;
        tap.reserve(signal.size());
        for (std::size_t start = 0; start < signal.size(); start += KZ_BLOCK_FRAMES) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::size_t>(KZ_BLOCK_FRAMES, signal.size() - start));
            std::copy_n(signal.begin() + start, n, buses_.Bus(kSignalBus));
            chain_->Process(n);
            tap.insert(tap.end(), buses_.Bus(kTapBus), buses_.Bus(kTapBus) + n);
        }
        return tap;
    }

  private:
    KzEngineContext host_{};
    KzEngineBusSet buses_;
    KzBlockFactory factory_{&buses_, &host_};
    KzBlockChain* chain_ = nullptr;
};

// An impulse at `at` after kSettleFrames of silence, `length` frames in all.
std::vector<float> Impulse(std::size_t at, std::size_t length) {
    std::vector<float> x(kSettleFrames + length, 0.0f);
    x[kSettleFrames + at] = 1.0f;
    return x;
}

struct TapCase {
    const char* name;
    double baseSamples;     // base delay in samples at the rate
    std::size_t impulseAt;  // frame of the impulse after the settling
    std::size_t expectAt;   // first frame of the response; silence before it
    std::vector<float> response;
};

TEST(SharedLineChain, TapBeforeItsWriterReadsAnImpulseAtTheBaseDelay) {
    // Tap (modulation unbound, so depth times input is 0), then a 1 s writer, on line 0.
    const KzBlockDescriptor list[] = {
        Desc(KZ_BLOCK_TYPE_MODULATED_TAP, KZ_BUS_UNBOUND, KZ_BUS_UNBOUND, kTapBus),
        Desc(KZ_BLOCK_TYPE_DELAY_WRITER, kSignalBus, KZ_BUS_UNBOUND, KZ_BUS_UNBOUND, F(1.0f)),
        End()};
    // One block of ones, then silence again.
    std::vector<float> wholeBlock(KZ_BLOCK_FRAMES, 1.0f);
    wholeBlock.push_back(0.0f);
    for (const float rate : {44100.0f, 48000.0f}) {
        const TapCase cases[] = {
            {"whole", 441.0, 10, 451, {1.0f, 0.0f}},
            {"fractional", 441.25, 10, 451, {0.75f, 0.25f, 0.0f}},
            // Below one frame the delay reads the newest sample before the block: an impulse on
            // the last frame of one block fills the whole next block.
            {"clamped to the newest sample", 0.0, KZ_BLOCK_FRAMES - 1, KZ_BLOCK_FRAMES, wholeBlock},
        };
        for (const TapCase& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.name);
            SharedLineChain rig(rate, list);
            ASSERT_NE(rig.Chain(), nullptr);
            ASSERT_EQ(rig.Chain()->ChildCount(), 2u);
            EXPECT_EQ(rig.Set(0, 64, static_cast<float>(c.baseSamples / rate)), 0u);
            EXPECT_EQ(rig.Set(0, 192, 0.0f), 0u);
            EXPECT_EQ(rig.Chain()->Update(), 0u);
            rig.Chain()->Reset();

            const std::vector<float> tap = rig.Run(Impulse(c.impulseAt, 1024));
            // Before the response only silence (the line's 1e-15 floor).
            const std::size_t first = kSettleFrames + c.expectAt;
            for (std::size_t n = kSettleFrames; n < first; ++n) {
                ASSERT_NEAR(tap[n], 0.0f, 1e-9) << "frame " << n - kSettleFrames;
            }
            for (std::size_t k = 0; k < c.response.size(); ++k) {
                EXPECT_NEAR(tap[first + k], c.response[k], 2e-4)
                    << "frame " << first + k - kSettleFrames;
            }
        }
    }
}

TEST(SharedLineChain, TapIntoACombOnTheSameLineRepeatsAtTheBaseDelay) {
    // Tap to the comb's feedback input; the comb writes input 0 at 0 dB plus the feedback, at
    // -6 dB and unfiltered. Echo k of an impulse comes back after k base delays at g^(k-1).
    const KzBlockDescriptor list[] = {
        Desc(KZ_BLOCK_TYPE_MODULATED_TAP, KZ_BUS_UNBOUND, KZ_BUS_UNBOUND, kTapBus),
        Desc(KZ_BLOCK_TYPE_COMB_FILTER, kSignalBus, kTapBus, KZ_BUS_UNBOUND), End()};
    constexpr std::size_t kDelay = 300;
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        SharedLineChain rig(rate, list);
        ASSERT_NE(rig.Chain(), nullptr);
        EXPECT_EQ(rig.Set(0, 64, static_cast<float>(kDelay / double(rate))), 0u);
        EXPECT_EQ(rig.Set(0, 192, 0.0f), 0u);
        EXPECT_EQ(rig.Set(1, 1, 0.0f), 0u);
        EXPECT_EQ(rig.Set(1, 2, -6.0f), 0u);
        EXPECT_EQ(rig.Chain()->Update(), 0u);
        rig.Chain()->Reset();

        const std::vector<float> tap = rig.Run(Impulse(5, 5 * kDelay));
        const double g = std::pow(10.0, -6.0 / 20.0);
        for (std::size_t k = 1; k <= 4; ++k) {
            const std::size_t at = kSettleFrames + 5 + k * kDelay;
            SCOPED_TRACE(k);
            EXPECT_NEAR(tap[at], std::pow(g, double(k - 1)), 2e-4);
            EXPECT_NEAR(tap[at - 1], 0.0f, 2e-4);
            EXPECT_NEAR(tap[at + 1], 0.0f, 2e-4);
        }
    }
}

}  // namespace
