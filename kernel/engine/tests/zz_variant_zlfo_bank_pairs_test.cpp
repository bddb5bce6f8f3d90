// LFO banks of the two channels as one pair: twin slots of type 9 pair while neither bank draws
// from the shared generator (two that draw keep slot order), and the buses after every block are
// those of slot order whatever the words.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace lfo_bank_pairs {

using namespace kz_test::pairing;

constexpr KzParamId kWaveform0 = 0x10;
constexpr KzParamId kFrequency0 = 0x20;
constexpr KzParamId kCutoff0 = 0x30;
// Type 9 names channel A's slot 7 and channel B's 72 as twins.
constexpr std::uint32_t kBankA = 7;
constexpr std::uint32_t kBankB = 72;

std::vector<Step> TwinBanks() {
    return {LfoBank(kBankA, false, KZ_BUS_CHANNEL_SPARE46),
            LfoBank(kBankB, true, KZ_BUS_CHANNEL_SPARE46), ParamAt(kBankA, kFrequency0, 3.0f),
            ParamAt(kBankB, kFrequency0, 1500.0f), ParamAt(kBankB, kCutoff0, 50.0f)};
}

struct Word {
    std::uint32_t slot;
    std::uint32_t word;
    std::uint32_t pairs;
};

// A sine beside a sine pairs; a random LFO beside a sine too (one bank draws); two that draw
// keep slot order; a word that leaves the output alone pairs (nothing is written).
constexpr Word kWords[] = {{kBankB, 3, 1}, {kBankA, 5, 0}, {kBankA, 11, 1}, {kBankB, 2, 1},
                           {kBankA, 6, 1}, {kBankA, 2, 1}, {kBankA, 4, 1},  {kBankB, 4, 0},
                           {kBankB, 0, 1}, {kBankA, 2, 1}};

TEST(VariantLfoBankPairs, TwinBanksPairWhileAtMostOneDraws) {
    kz_test::pairing::Run<KzEngineVariantT9> r(true);
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kEnable, 0, 1);
    for (const Step& s : TwinBanks()) {
        Apply(r, s);
    }
    EXPECT_EQ(r.variant.PairedSlotCount(), 1u);
    for (const Word& w : kWords) {
        SCOPED_TRACE(::testing::Message() << "slot " << w.slot << " word " << w.word);
        Apply(r, ParamWordAt(w.slot, kWaveform0, w.word));
        EXPECT_EQ(r.variant.PairedSlotCount(), w.pairs);
    }
}

TEST(VariantLfoBankPairs, TwinBanksMatchSlotOrder) {
    std::vector<Step> steps = Then(TwinBanks(), {Blocks(4)});
    for (const Word& w : kWords) {
        steps.push_back(ParamWordAt(w.slot, kWaveform0, w.word));
        steps.push_back(Blocks(3));
    }
    steps = Then(steps, {Off(kBankA), Blocks(2), On(kBankA), Blocks(2), Off(kBankB), Blocks(2),
                         On(kBankB), Blocks(2)});
    RunPatchCase<KzEngineVariantT9>({"twin banks", steps, true, 1});
}

}  // namespace lfo_bank_pairs
