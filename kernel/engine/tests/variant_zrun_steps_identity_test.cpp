// Processing walks the run order as one dense array of steps built when the order is planned.
// These cases hold that walk to a reference that runs the slots itself, one after another in
// slot order, each if it holds a block and its flag is set, as processing did before the run
// order existed: the heaviest shapes of types 5 and 9, pairing on and off, through both entry
// points (Process: from slot 1 on, with the fader's slot watched; ProcessSlots: every slot), with
// slots switched off and on between blocks (a flag processing reads at run time), the watched
// fader switched off (the last output stage then carries silence), a slot cleared and built
// again, NaN and infinite input and runs of 1 to 128 frames. All 43 bus buffers must hold the
// same bits after every block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/variant_pairing.h"

namespace {

using kz_test::pairing::kEnable;
using kz_test::pairing::Step;

enum class Entry { kProcess, kProcessSlots };

// What happens before a block, beside the patch's build.
struct Event {
    std::uint32_t block;  // before this block
    Step step;
};

struct RunStepsCase {
    const char* name;
    std::vector<Step> patch;
    std::vector<Event> events;
    std::uint32_t faderSlot;
};

// The reference: every slot from `first` on, in slot order, each if it holds a block and is
// enabled; the last output stage silenced when the fader did not run (Process's rule).
template <typename Variant>
void RunInSlotOrder(kz_test::pairing::Run<Variant>& r, Entry entry, std::uint32_t faderSlot,
                    std::uint32_t frames) {
    const bool graph = entry == Entry::kProcessSlots || r.variant.slot(0)->LoadEnabled() != 0;
    ASSERT_TRUE(graph) << "the reference runs the full graph only";
    const std::uint32_t first = entry == Entry::kProcess ? 1 : 0;
    bool faderRan = false;
    for (std::uint32_t s = first; s < r.variant.slotCountValue(); ++s) {
        const KzVariantSlot* slot = r.variant.slot(s);
        if (slot->block != nullptr && slot->LoadEnabled() != 0) {
            slot->block->Process(frames);
            faderRan = faderRan || s == faderSlot;
        }
    }
    if (entry == Entry::kProcess && !faderRan) {
        std::memset(r.buses.Bus(KZ_BUS_STAGE3_LEFT), 0, frames * sizeof(float));
        std::memset(r.buses.Bus(KZ_BUS_STAGE3_RIGHT), 0, frames * sizeof(float));
    }
}

template <typename Variant>
void Feed(kz_test::pairing::Run<Variant>& r, const std::vector<float>& left,
          const std::vector<float>& right, std::uint32_t frames) {
    std::memcpy(r.buses.Bus(KZ_BUS_INPUT_LEFT), left.data(), frames * sizeof(float));
    std::memcpy(r.buses.Bus(KZ_BUS_INPUT_RIGHT), right.data(), frames * sizeof(float));
}

template <typename Variant>
void RunCase(const RunStepsCase& c) {
    SCOPED_TRACE(c.name);
    kz_test::pairing::Run<Variant> paired(true);
    kz_test::pairing::Run<Variant> plain(false);
    kz_test::pairing::Run<Variant> reference(false);
    kz_test::pairing::Run<Variant>* const runs[] = {&paired, &plain, &reference};
    // Every run draws from the one shared generator from the same state, and leaves it alike.
    KzRandom& random = KzRandom::Shared();
    const auto lockstep = [&](auto&& step) {
        const std::uint32_t before = random.State();
        step(*runs[0]);
        const std::uint32_t after = random.State();
        for (std::uint32_t i = 1; i < 3; ++i) {
            random.Seed(before);
            step(*runs[i]);
            EXPECT_EQ(random.State(), after);
        }
    };
    lockstep([&](auto& r) {
        r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
        r.Cmd(kEnable, 0, 1);  // the full graph
        for (const Step& s : c.patch) {
            kz_test::pairing::Apply(r, s);
        }
    });
    EXPECT_GT(paired.variant.PairedSlotCount(), 0u);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(KZ_BLOCK_FRAMES);
    std::vector<float> right(KZ_BLOCK_FRAMES);
    static constexpr std::uint32_t kFrames[] = {128, 1, 37, 128, 64, 127, 2, 128};
    constexpr std::uint32_t kBlocks = 24;
    for (std::uint32_t block = 0; block < kBlocks; ++block) {
        for (const Event& e : c.events) {
            if (e.block == block) {
                lockstep([&](auto& r) { kz_test::pairing::Apply(r, e.step); });
            }
        }
        const std::uint32_t frames = kFrames[block % std::size(kFrames)];
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = noise(rng);
            right[i] = 0.5f * noise(rng);
        }
        if (block == 5) {
            left[0] = std::numeric_limits<float>::quiet_NaN();
            right[frames - 1] = std::numeric_limits<float>::infinity();
        }
        // Every third block through ProcessSlots (every slot, nothing watched).
        const Entry entry = block % 3 == 2 ? Entry::kProcessSlots : Entry::kProcess;
        lockstep([&](auto& r) {
            Feed(r, left, right, frames);
            if (&r == &reference) {
                RunInSlotOrder(r, entry, c.faderSlot, frames);
            } else if (entry == Entry::kProcess) {
                r.variant.Process(r.buses.Bus(KZ_BUS_INPUT_LEFT), r.buses.Bus(KZ_BUS_STAGE0_LEFT),
                                  r.buses.Bus(KZ_BUS_STAGE0_RIGHT), frames);
            } else {
                r.variant.ProcessSlots(frames);
            }
        });
        for (std::uint32_t i = 0; i < KZ_BUS_BUFFER_COUNT; ++i) {
            ASSERT_TRUE(kz_test::SameBits(paired.buses.Buffer(i), reference.buses.Buffer(i),
                                          KZ_BLOCK_FRAMES))
                << "pairing on, buffer " << i << " after block " << block;
            ASSERT_TRUE(kz_test::SameBits(plain.buses.Buffer(i), reference.buses.Buffer(i),
                                          KZ_BLOCK_FRAMES))
                << "pairing off, buffer " << i << " after block " << block;
        }
    }
}

Step Off(std::uint32_t slot) {
    return kz_test::pairing::Off(slot);
}
Step On(std::uint32_t slot) {
    return kz_test::pairing::On(slot);
}

// Switches between blocks: channel B's and A's twin of one pair position and of one single
// position (where a switched-off block drops its own children, and where only the flag stops
// it), the watched fader; a pair position cleared and built again (a new plan mid-stream).
std::vector<Event> Switches(std::uint32_t pairA, std::uint32_t pairB, std::uint32_t single,
                            std::uint32_t singleB, std::uint32_t fader, std::uint32_t pairCode) {
    return {
        {1, Off(singleB)},
        {2, On(singleB)},
        {3, Off(pairB)},
        {4, On(pairB)},
        {6, Off(pairA)},
        {7, Off(single)},
        {8, On(pairA)},
        {9, Off(fader)},
        {11, On(fader)},
        {11, On(single)},
        {13, kz_test::pairing::ClearAt(pairA)},
        {15, kz_test::pairing::Build(pairA, pairCode)},
        {17, Off(pairA)},
        {17, Off(pairB)},
        {19, On(pairA)},
        {20, On(pairB)},
    };
}

TEST(VariantRunSteps, Type9HeaviestShapesRunAsInSlotOrder) {
    constexpr std::uint32_t kFader = KzEngineVariantT9::kFaderSlot;
    // Slots 6 and 71 are the first pair position's two channels, 45 and 110 a single position's.
    const RunStepsCase cases[] = {
        {"0x200 with 0x20c", kz_test::pairing::T9Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_20C),
         Switches(6, 71, 45, 110, kFader, KZ_EFFECT_TEMPLATE_20C), kFader},
        {"0x240 with 0x219",
         kz_test::pairing::T9Heaviest(KZ_EFFECT_STEREO_MOD_DELAY, KZ_EFFECT_TEMPLATE_219),
         Switches(6, 71, 45, 110, kFader, KZ_EFFECT_TEMPLATE_219), kFader},
    };
    for (const RunStepsCase& c : cases) {
        RunCase<KzEngineVariantT9>(c);
    }
}

TEST(VariantRunSteps, Type5HeaviestShapesRunAsInSlotOrder) {
    constexpr std::uint32_t kFader = KzEngineVariantT5::kFaderSlot;
    // Slots 6 and 42 are the first effect pair's two channels, 4 and 40 a single position's.
    const RunStepsCase cases[] = {
        {"0x200 with 0x219", kz_test::pairing::T5Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_219),
         Switches(6, 42, 4, 40, kFader, KZ_EFFECT_TEMPLATE_219), kFader},
        {"0x221 with 0x20c",
         kz_test::pairing::T5Heaviest(KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_TEMPLATE_20C),
         Switches(6, 42, 4, 40, kFader, KZ_EFFECT_TEMPLATE_20C), kFader},
    };
    for (const RunStepsCase& c : cases) {
        RunCase<KzEngineVariantT5>(c);
    }
}

}  // namespace
