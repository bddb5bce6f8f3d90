// The delay template 0x20c at the pair positions of the heaviest two-channel patches: its chains
// pair with their twins (the three in-place biquads as one series pair, the stretches around
// them one chain's after the other's, each chain on its own shared line), and a variant with
// pairing leaves all 43 bus buffers with the bits of one without after every block: with a biquad
// and the shaper's drive changed on channel B only, a chain and a single block switched off and on,
// a tap's delay changed on one channel (which reads what that chain's own writer stored), NaN and
// infinite input, and runs of 1 to 128 frames.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/tests/support/heaviest_patches.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"
#include "kernel/engine/variants/variant_t9.h"

// A named namespace: the test files compile in batches, where file-local names of one would meet
// another's.
namespace delay_template_pairs {

// Rows of template 0x20c as chain sections (row index + 1).
constexpr std::uint32_t kTapSection = 6;
constexpr std::uint32_t kSecondBiquadSection = 9;
constexpr std::uint32_t kShaperSection = 11;

// A command or a run of blocks, applied to both variants alike.
struct Op {
    enum Kind { kBuild, kEnable, kDisable, kParam, kBlocks } kind;
    std::uint32_t slot = 0;
    std::uint32_t value = 0;  // code, parameter id or blocks to run
    std::uint32_t bits = 0;   // the parameter's 32-bit value
};

Op Build(std::uint32_t slot, std::uint32_t code) {
    return {Op::kBuild, slot, code};
}
Op On(std::uint32_t slot) {
    return {Op::kEnable, slot};
}
Op Off(std::uint32_t slot) {
    return {Op::kDisable, slot};
}
Op Blocks(std::uint32_t n) {
    return {Op::kBlocks, 0, n};
}
Op Float(std::uint32_t slot, KzParamId id, float value) {
    return {Op::kParam, slot, id, KzBitsFromFloat(value)};
}
Op Integer(std::uint32_t slot, KzParamId id, std::uint32_t value) {
    return {Op::kParam, slot, id, value};
}

template <typename Variant>
struct Side {
    explicit Side(bool pairing) : variant(&buses, &ctx) {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        variant.Init();
        variant.SetPairing(pairing);
        Cmd(KzCommandVariant::kCommandRun, 0, 0);
        Cmd(KzCommandVariant::kCommandEnable, 0, 1);
    }
    void Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        variant.Command16(&m);
    }
    void Apply(const Op& op) {
        switch (op.kind) {
            case Op::kBuild:
                Cmd(KzCommandVariant::kCommandBuild, op.slot, op.value);
                Cmd(KzCommandVariant::kCommandEnable, op.slot, 1);
                break;
            case Op::kEnable:
            case Op::kDisable:
                Cmd(KzCommandVariant::kCommandEnable, op.slot, op.kind == Op::kEnable ? 1 : 0);
                break;
            case Op::kParam: {
                const KzEngineMessage m{
                    KzMakeMessageWord(KZ_ENGINE_CLASS_BLOCK_PARAM, op.slot, op.value), 0, op.bits,
                    0};
                variant.HandleMessage16(&m);
                break;
            }
            case Op::kBlocks:
                break;
        }
    }
    void Process(const std::vector<float>& left, const std::vector<float>& right,
                 std::uint32_t frames) {
        std::memcpy(buses.Bus(KZ_BUS_INPUT_LEFT), left.data(), frames * sizeof(float));
        std::memcpy(buses.Bus(KZ_BUS_INPUT_RIGHT), right.data(), frames * sizeof(float));
        variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                        buses.Bus(KZ_BUS_STAGE0_RIGHT), frames);
    }

    KzEngineContext ctx;
    KzEngineBusSet buses;
    Variant variant;
};

// Runs the ops on a variant with pairing and one without; after every block every bus buffer
// holds the same bits. Answers the most pairs the variant with pairing planned.
template <typename Variant>
std::uint32_t RunBoth(const std::vector<Op>& ops) {
    Side<Variant> paired(true);
    Side<Variant> plain(false);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(128);
    std::vector<float> right(128);
    static constexpr std::uint32_t kFrames[] = {128, 1, 37, 128, 64, 128, 127};
    std::uint32_t block = 0;
    std::uint32_t most = 0;
    for (const Op& op : ops) {
        paired.Apply(op);
        plain.Apply(op);
        most = std::max(most, paired.variant.PairedSlotCount());
        EXPECT_EQ(plain.variant.PairedSlotCount(), 0u);
        const std::uint32_t blocks = op.kind == Op::kBlocks ? op.value : 1;
        for (std::uint32_t b = 0; b < blocks; ++b, ++block) {
            const std::uint32_t frames = kFrames[block % std::size(kFrames)];
            for (std::uint32_t i = 0; i < frames; ++i) {
                left[i] = noise(rng);
                right[i] = 0.5f * noise(rng);
            }
            if (block == 9) {
                left[3] = std::numeric_limits<float>::quiet_NaN();
                right[5] = std::numeric_limits<float>::infinity();
            }
            paired.Process(left, right, frames);
            plain.Process(left, right, frames);
            for (std::uint32_t i = 0; i < KZ_BUS_BUFFER_COUNT; ++i) {
                if (!kz_test::SameBits(paired.buses.Buffer(i), plain.buses.Buffer(i), 128)) {
                    ADD_FAILURE() << "buffer " << i << " after block " << block;
                    return most;
                }
            }
        }
    }
    return most;
}

// A heaviest patch's builds, every block enabled, and its fixed slots switched on.
std::vector<Op> Ops(const kz_test::HeaviestPatch& patch) {
    std::vector<Op> ops;
    for (const auto& [slot, code] : patch.builds) {
        ops.push_back(Build(slot, code));
    }
    for (std::uint32_t d : patch.switchedOn) {
        ops.push_back(On(d));
    }
    return ops;
}

// The life of a heavy patch after it is built: a biquad turned into a low-pass and the shaper's
// drive raised on channel B's chain at `chainB`, a tap's delay moved on channel A's `chainA`, the
// single block at `singleA` and the chain at `chainA` switched off and on.
std::vector<Op> Life(std::vector<Op> ops, std::uint32_t chainA, std::uint32_t chainB,
                     std::uint32_t singleA) {
    const std::vector<Op> more = {
        Blocks(10),
        Integer(chainB, KzMakeParamId(kSecondBiquadSection, KzBiquadSection::kParamType),
                KZ_BIQUAD_LOWPASS2),
        Float(chainB, KzMakeParamId(kSecondBiquadSection, KzBiquadSection::kParamFrequency),
              900.0f),
        Float(chainB, KzMakeParamId(kShaperSection, 2), 18.0f),
        Blocks(4),
        Float(chainA, KzMakeParamId(kTapSection, 1), 3.0f),
        Blocks(3),
        Off(chainA),
        Blocks(3),
        On(chainA),
        Off(singleA),
        Blocks(3),
        On(singleA),
        Blocks(3),
    };
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
}

// Type 9: the 36 preamp twins pair, and the chains of the twenty pair positions with their twins
// (channel A's 6 to 24 with 71 to 89, 136 to 154 with 156 to 174): 56 pairs. The chains need
// their shapers' delayed dry output (bus 5) written first as much as the biquads' pair loop:
// without that mark only the 36 preamps pair.
TEST(VariantPairsDelayTemplate, Type9HeaviestWithPreamps) {
    const std::uint32_t pairs = RunBoth<KzEngineVariantT9>(
        Life(Ops(kz_test::T9HeaviestPatch(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_20C)), 6, 71, 45));
    EXPECT_GE(pairs, 56u);
}

// Type 5: the eight chain pairs of the effect pairs and first-block-only positions beside the
// pairs of the single types: the stereo reverb (its outputs written first, six pairs) and the
// preamp (31).
TEST(VariantPairsDelayTemplate, Type5HeaviestPairs) {
    struct Single {
        std::uint32_t code;
        std::uint32_t pairs;
    };
    for (const Single single :
         {Single{KZ_EFFECT_STEREO_REVERB, 14}, Single{KZ_EFFECT_PREAMP, 39}}) {
        SCOPED_TRACE(single.code);
        const std::uint32_t pairs = RunBoth<KzEngineVariantT5>(
            Life(Ops(kz_test::T5HeaviestPatch(single.code, KZ_EFFECT_TEMPLATE_20C)), 9, 45, 5));
        EXPECT_GE(pairs, single.pairs);
    }
}

}  // namespace delay_template_pairs
