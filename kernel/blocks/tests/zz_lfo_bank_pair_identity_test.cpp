// The LFO bank's pair loop against the two banks' Process one after the other: every bus of both
// and every record after every run, and the shared generator's state where random LFOs draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/lfo_bank_reference.h"
#include "kernel/blocks/tests/support/loop_identity.h"

// Its own namespace: the test files compile in batches, whose file-local names meet.
namespace lfo_bank_pair {
namespace {

constexpr std::uint32_t kLfos = KzLfoBankBlock::kLfos;

// The two banks' waveform words (the sine is 2, 3 to 5 draw, silence 6, 7 to 15 leave an output
// alone). LFO 0 of bank A takes every word 0 to 15 in turn beside the shape's others.
struct PairShape {
    const char* name;
    std::uint32_t a[kLfos];
    std::uint32_t b[kLfos];
};

constexpr PairShape kShapes[] = {
    {"lone sines", {2, 6, 6, 6, 9, 9, 9, 9}, {2, 6, 6, 6, 9, 9, 9, 9}},
    {"sines at other outputs", {6, 6, 2, 6, 6, 6, 6, 6}, {6, 9, 6, 6, 6, 2, 15, 6}},
    {"a lone sine beside random steps", {2, 6, 6, 6, 6, 6, 6, 6}, {3, 6, 4, 6, 9, 9, 9, 9}},
    {"random walks in both", {5, 6, 2, 6, 9, 9, 9, 9}, {6, 5, 9, 3, 9, 9, 9, 9}},
    {"triangles and parabolas", {0, 1, 6, 6, 6, 6, 6, 6}, {2, 0, 1, 6, 9, 9, 9, 9}},
    {"nothing written", {9, 9, 9, 9, 9, 9, 9, 9}, {2, 6, 6, 6, 9, 9, 9, 9}},
};

// How the banks meet their buses: each on its own rig (apart), some outputs unbound, bank B on
// bank A's buses (the pair must run A's Process, then B's), and only B's silent output on A's
// sine's bus.
enum class PairBuses { kApart, kSomeUnbound, kSameBuses, kZeroOverSine };

struct Rigs {
    kz_test::BlockRig a{48000.0f};
    kz_test::BlockRig b{48000.0f};
    std::unique_ptr<KzBlock> bankA;
    std::unique_ptr<KzBlock> bankB;

    explicit Rigs(PairBuses buses) {
        if (buses == PairBuses::kSomeUnbound) {
            a.outputs[1] = nullptr;
            b.outputs[0] = nullptr;
            b.outputs[3] = nullptr;
        }
        if (buses == PairBuses::kZeroOverSine) {
            b.outputs[1] = a.outputs[0];
        }
        bankA = kz_test::CreateOnRig(0x245, a);
        bankB = kz_test::CreateOnRig(0x245, buses == PairBuses::kSameBuses ? a : b);
    }

    void Fill(float mark) {
        a.FillOutputs(mark);
        b.FillOutputs(-mark);
    }
};

void SetBank(KzBlock& bank, const std::uint32_t (&words)[kLfos], std::uint32_t seed) {
    for (std::uint32_t k = 0; k < kLfos; ++k) {
        const float f = static_cast<float>(k + 1 + seed);
        kz_test::SetFloat(bank, 0x20 + k, seed % 2 == 0 ? 440.0f * f : 3.0f + f);
        kz_test::SetFloat(bank, 0x30 + k, 0.5f * f);
        kz_test::SetFloat(bank, 0x40 + k, seed % 3 == 0 ? 1.0f : -2.5f * f);
        kz_test::SetFloat(bank, 0x50 + k, seed % 3 == 1 ? 0.0f : 0.125f * f);
        kz_test::SetBits(bank, 0x10 + k, words[k]);
    }
}

TEST(LfoBankPairIdentity, PairMatchesTwoSingleRuns) {
    const PairBuses kBindings[] = {PairBuses::kApart, PairBuses::kSomeUnbound,
                                   PairBuses::kSameBuses, PairBuses::kZeroOverSine};
    KzRandom& random = KzRandom::Shared();
    std::uint32_t pairedSines = 0;
    for (const PairBuses buses : kBindings) {
        SCOPED_TRACE(testing::Message() << "binding " << static_cast<int>(buses));
        for (const PairShape& shape : kShapes) {
            SCOPED_TRACE(shape.name);
            for (std::uint32_t word = 0; word < 16; ++word) {
                SCOPED_TRACE(testing::Message() << "bank A's LFO 0 word " << word);
                Rigs pair(buses);
                Rigs single(buses);
                ASSERT_NE(pair.bankA, nullptr);
                ASSERT_NE(pair.bankB, nullptr);
                std::uint32_t wordsA[kLfos];
                std::copy(std::begin(shape.a), std::end(shape.a), wordsA);
                wordsA[0] = word;
                for (Rigs* r : {&pair, &single}) {
                    SetBank(*r->bankA, wordsA, word);
                    SetBank(*r->bankB, shape.b, word + 1);
                }
                for (std::uint32_t run = 0; run < kz_test::kEveryLengthRuns.size(); ++run) {
                    const std::uint32_t frames = kz_test::kEveryLengthRuns[run];
                    if (run == 60) {  // a frequency moved between runs, in both banks
                        for (Rigs* r : {&pair, &single}) {
                            kz_test::SetFloat(*r->bankA, 0x20, 1234.5f);
                            kz_test::SetFloat(*r->bankB, 0x22, 7.25f);
                        }
                    }
                    const std::uint32_t seed = 0x9E3779B9u * (run + 1);
                    pairedSines += buses != PairBuses::kSameBuses &&
                                           KzLfoBankReference::LoneSine(*pair.bankA, frames) &&
                                           KzLfoBankReference::LoneSine(*pair.bankB, frames)
                                       ? 1
                                       : 0;
                    pair.Fill(3.0f + static_cast<float>(run));
                    single.Fill(3.0f + static_cast<float>(run));
                    random.Seed(seed);
                    ASSERT_TRUE(pair.bankA->ProcessPair(*pair.bankB, frames));
                    const std::uint32_t pairDraws = random.State();
                    random.Seed(seed);
                    single.bankA->Process(frames);
                    single.bankB->Process(frames);
                    ASSERT_EQ(pairDraws, random.State()) << "run " << run;
                    for (std::uint32_t k = 0; k < kLfos; ++k) {
                        ASSERT_TRUE(
                            kz_test::SameBits(pair.a.Out(k), single.a.Out(k), KZ_BLOCK_FRAMES))
                            << "run " << run << ", A's bus " << k;
                        ASSERT_TRUE(
                            kz_test::SameBits(pair.b.Out(k), single.b.Out(k), KZ_BLOCK_FRAMES))
                            << "run " << run << ", B's bus " << k;
                    }
                    KzLfoBankReference::ExpectSameState(*pair.bankA, *single.bankA);
                    KzLfoBankReference::ExpectSameState(*pair.bankB, *single.bankB);
                    ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
                }
            }
        }
    }
    // The interleaved sines ran (lone sines on buses apart), not only the fallback.
    EXPECT_GT(pairedSines, 1000u);
}

}  // namespace
}  // namespace lfo_bank_pair
